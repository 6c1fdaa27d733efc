#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <zmq.hpp>

namespace rpcz {

// Frame helpers. Each sends one frame with the given flags (0, ZMQ_SNDMORE,
// ZMQ_DONTWAIT). They return true when the frame was sent and false when the
// socket cannot take it now (the frame is dropped); an interrupted send is
// retried; any other failure throws zmq::error_t.
bool send_frame(zmq::socket_t& socket, zmq::message_t& frame, int flags = 0);
bool send_empty_frame(zmq::socket_t& socket, int flags = 0);
bool send_char(zmq::socket_t& socket, char code, int flags = 0);
bool send_uint64(zmq::socket_t& socket, uint64_t value, int flags = 0);
bool send_string(zmq::socket_t& socket, const std::string& text, int flags = 0);
// Sends every frame in order, all but the last with ZMQ_SNDMORE, the last with
// `flags`. The frames are emptied (their contents move to the socket).
bool send_frame_list(zmq::socket_t& socket, zmq::message_t* frames, size_t count, int flags = 0);
bool send_frame_list(zmq::socket_t& socket, std::vector<zmq::message_t>& frames, int flags = 0);

std::string frame_to_string(const zmq::message_t& frame);
zmq::message_t string_to_frame(const std::string& text);

// Reads an 8-byte little-endian number; false when the frame is not 8 bytes.
bool frame_to_uint64(const zmq::message_t& frame, uint64_t* value);

namespace internal {
// ThreadSanitizer does not see the ordering that ZeroMQ's pipes give, so the
// hand-over of a record is annotated in ThreadSanitizer builds (GCC defines
// __SANITIZE_THREAD__, clang answers __has_feature).
#if defined(__SANITIZE_THREAD__)
#define RPCZ_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RPCZ_THREAD_SANITIZER 1
#endif
#endif
#ifdef RPCZ_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
inline void handover_release(void* record) { __tsan_release(record); }
inline void handover_acquire(void* record) { __tsan_acquire(record); }
#else
inline void handover_release(void*) {}
inline void handover_acquire(void*) {}
#endif

template <typename T>
void delete_owned_object(void* data, void*) {
  handover_acquire(data);
  static_cast<T*>(data)->~T();
  ::operator delete(data);
}
}  // namespace internal

// For in-process sockets only: moves the object into a heap record and sends a
// frame whose bytes are that record (make_owned_frame makes the frame alone);
// releasing the frame destroys the record.
// The receiving thread takes the object out with take_owned_object.
template <typename T>
zmq::message_t make_owned_frame(T object) {
  void* record = ::operator new(sizeof(T));
  new (record) T(std::move(object));
  internal::handover_release(record);
  return zmq::message_t(record, sizeof(T), &internal::delete_owned_object<T>, nullptr);
}

template <typename T>
bool send_owned_object(zmq::socket_t& socket, T object, int flags = 0) {
  zmq::message_t frame = make_owned_frame(std::move(object));
  return send_frame(socket, frame, flags);
}

// Moves the object out of a frame made by send_owned_object (the frame keeps
// a moved-from record until it is released).
template <typename T>
T take_owned_object(zmq::message_t& frame) {
  internal::handover_acquire(frame.data());
  T object = std::move(*static_cast<T*>(frame.data()));
  internal::handover_release(frame.data());
  return object;
}

// One incoming multipart message on one socket. Destruction receives and
// discards the frames that were not read, so the socket stands at the start
// of the next message.
class message_iterator {
 public:
  explicit message_iterator(zmq::socket_t& socket) : socket_(&socket), has_more_(true) {}
  // An iterator with nothing to read when `has_more` is false.
  message_iterator(zmq::socket_t& socket, bool has_more) : socket_(&socket), has_more_(has_more) {}
  // The rest of a message received already: `count` frames (may be 0), which
  // next() hands out in turn. The frames must outlive the iterator.
  message_iterator(zmq::message_t* frames, size_t count)
      : socket_(nullptr), stored_(frames), stored_count_(count), has_more_(count > 0) {}
  ~message_iterator();
  message_iterator(const message_iterator&) = delete;
  message_iterator& operator=(const message_iterator&) = delete;

  // Whether a further frame of the message can be received.
  bool has_more() const { return has_more_; }
  // Receives the next frame (valid until the next call). Precondition:
  // has_more(). Throws zmq::error_t on failure (context terminated).
  zmq::message_t& next();
  // The first frame of a message without waiting: null when no message is
  // waiting (the iterator then holds nothing). Otherwise as next().
  zmq::message_t* try_first();
  // Sends every frame left in the message to `out`, all but the last with
  // ZMQ_SNDMORE, the last with `flags`; false when there was none or the
  // socket could not take it (the rest of the message is then dropped).
  bool forward_rest(zmq::socket_t& out, int flags = 0);
  // Receives and drops the rest of the message.
  void discard_rest();

 private:
  zmq::socket_t* socket_;  // null: the frames are stored_
  zmq::message_t* stored_ = nullptr;
  size_t stored_count_ = 0;
  size_t stored_next_ = 0;
  zmq::message_t frame_;
  bool has_more_;
};

}  // namespace rpcz
