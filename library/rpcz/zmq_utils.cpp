// Frame helpers.
//
// Who owns which socket when: they own none; each works on a socket its
// caller may use at that moment (its own, or one it holds the mutex for).
#include "rpcz/zmq_utils.h"

#include <cerrno>
#include <cstring>

#include <google/protobuf/stubs/logging.h>

namespace rpcz {

bool send_frame(zmq::socket_t& socket, zmq::message_t& frame, int flags) {
  // Must come before the send: once it succeeds, the receiving thread may already be reading or
  // freeing these bytes. An empty frame carries nothing to hand over.
  if (frame.size() != 0) internal::handover_release(frame.data());
  for (;;) {
    if (zmq_msg_send(frame.handle(), socket.handle(), flags) >= 0) return true;
    const int err = zmq_errno();
    if (err == EINTR) continue;
    if (err == EAGAIN) return false;
    throw zmq::error_t();
  }
}

bool send_empty_frame(zmq::socket_t& socket, int flags) {
  zmq::message_t frame;
  return send_frame(socket, frame, flags);
}

bool send_char(zmq::socket_t& socket, char code, int flags) {
  zmq::message_t frame(1);
  *static_cast<char*>(frame.data()) = code;
  return send_frame(socket, frame, flags);
}

bool send_uint64(zmq::socket_t& socket, uint64_t value, int flags) {
  zmq::message_t frame(8);
  unsigned char* bytes = static_cast<unsigned char*>(frame.data());
  // Lowest byte first whatever the host's byte order: 0x0102 goes out as 02 01 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return send_frame(socket, frame, flags);
}

bool send_string(zmq::socket_t& socket, const std::string& text, int flags) {
  zmq::message_t frame(text.data(), text.size());
  return send_frame(socket, frame, flags);
}

bool send_frame_list(zmq::socket_t& socket, zmq::message_t* frames, size_t count, int flags) {
  for (size_t i = 0; i < count; ++i) {
    // Of three frames the first two get ZMQ_SNDMORE, and the third ends the message unless `flags`
    // says otherwise. A count of 0 sends nothing and returns true.
    const bool last = i + 1 == count;
    if (!send_frame(socket, frames[i], last ? flags : (flags | ZMQ_SNDMORE))) return false;
  }
  return true;
}

bool send_frame_list(zmq::socket_t& socket, std::vector<zmq::message_t>& frames, int flags) {
  return send_frame_list(socket, frames.data(), frames.size(), flags);
}

// Copies by length, so zero bytes inside a frame, such as in a peer's identity, are kept.
std::string frame_to_string(const zmq::message_t& frame) {
  return std::string(static_cast<const char*>(frame.data()), frame.size());
}

zmq::message_t string_to_frame(const std::string& text) {
  return zmq::message_t(text.data(), text.size());
}

bool frame_to_uint64(const zmq::message_t& frame, uint64_t* value) {
  if (frame.size() != 8) return false;
  const unsigned char* bytes = static_cast<const unsigned char*>(frame.data());
  uint64_t result = 0;
  // Starts at the highest byte, each shift making room for the next lower one, which reverses
  // send_uint64().
  for (int i = 7; i >= 0; --i) result = (result << 8) | bytes[i];
  *value = result;
  return true;
}

message_iterator::~message_iterator() {
  try {
    discard_rest();
  } catch (const zmq::error_t&) {
    // The context is going away; nothing is left to read.
  }
}

zmq::message_t& message_iterator::next() {
  GOOGLE_CHECK(has_more_) << "Read past the end of a message";
  if (socket_ == nullptr) {
    // Stored frames are handed out by reference, so a caller that sends one empties the caller's
    // array entry.
    zmq::message_t& frame = stored_[stored_next_++];
    has_more_ = stored_next_ < stored_count_;
    return frame;
  }
  for (;;) {
    if (zmq_msg_recv(frame_.handle(), socket_->handle(), 0) >= 0) break;
    const int err = zmq_errno();
    // A receive timeout set on the socket shows up as EAGAIN; the wait then simply goes on.
    if (err == EINTR || err == EAGAIN) continue;
    // Cleared before throwing, or the destructor's discard_rest() would try to receive again.
    has_more_ = false;
    throw zmq::error_t();
  }
  has_more_ = frame_.more();
  if (frame_.size() != 0) internal::handover_acquire(frame_.data());
  return frame_;
}

// Needs an iterator made on a socket, because it receives directly and does not look at stored
// frames.
zmq::message_t* message_iterator::try_first() {
  GOOGLE_CHECK(has_more_) << "Read past the end of a message";
  for (;;) {
    if (zmq_msg_recv(frame_.handle(), socket_->handle(), ZMQ_DONTWAIT) >= 0) break;
    const int err = zmq_errno();
    if (err == EINTR) continue;
    // Cleared for EAGAIN too, so destruction does not block waiting for a message that has not
    // come.
    has_more_ = false;
    if (err == EAGAIN) return nullptr;
    throw zmq::error_t();
  }
  has_more_ = frame_.more();
  if (frame_.size() != 0) internal::handover_acquire(frame_.data());
  return &frame_;
}

bool message_iterator::forward_rest(zmq::socket_t& out, int flags) {
  if (!has_more_) return false;
  while (has_more_) {
    zmq::message_t& frame = next();
    // next() has already updated has_more_, so it tells here whether this frame is the last.
    if (!send_frame(out, frame, has_more_ ? (flags | ZMQ_SNDMORE) : flags)) {
      discard_rest();
      return false;
    }
  }
  return true;
}

void message_iterator::discard_rest() {
  while (has_more_) next();
}

}  // namespace rpcz
