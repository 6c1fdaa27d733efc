// A caller reading its own reply: a thread about to wait for a call it made
// with `on_broker` reads the connection's replies itself, so that the reply
// reaches it with no hand-off through the broker and a worker.
//
// Who owns which socket when: the broker's reactor owns the connected DEALER
// throughout. While a caller reads it (connection_record::reader names its
// wake descriptor) it is that caller's to read, each receive under the client
// mutex; the broker's epoll no longer wakes for it, and the broker, finding
// the reader set, pokes the reader instead of reading. Other callers still
// send on it under the same mutex and poke the reader when their send may
// have taken in the news of a reply. Its own pending call keeps the socket
// open, and the broker closes no socket while a reader is on it (at shutdown
// it waits for every reader to leave). The reader sleeps in poll() on the
// socket's ZMQ_FD and its wake descriptor, without the mutex and without
// touching the socket; when it leaves, it gives the descriptor's wake-ups
// back to the broker and hands the socket back by kServeConnection when
// anything may be waiting on it.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "rpcz/clock.h"
#include "rpcz/connection_manager.h"
#include "rpcz/manager_state.h"
#include "rpcz/reactor.h"
#include "rpcz/zmq_utils.h"

namespace rpcz {

namespace {

// The descriptor a thread reading its own reply sleeps on besides the
// connection's socket: whoever needs it to look again (a send that may have
// taken in the socket's news of a reply, its call ended by someone else, the
// shutdown) writes to it. Made on first use; -1 when it cannot be made.
struct wake_descriptor {
  int fd = -1;
  bool tried = false;
  ~wake_descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int get() {
    if (!tried) {
      tried = true;
      fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    return fd;
  }
};
thread_local wake_descriptor tls_wake;

void clear_pokes(int fd) {
  uint64_t count = 0;
  while (::read(fd, &count, sizeof(count)) < 0 && errno == EINTR) {
  }
}

// One caller reading a connection until its own call has ended: it ends the
// other calls whose replies it takes in as the broker would.
class own_reply_reader {
 public:
  own_reply_reader(connection_manager& manager, connection_manager::client_side& client,
                   uint64_t index, uint64_t event_id, int wake)
      : manager_(manager),
        client_(client),
        index_(index),
        event_id_(event_id),
        wake_(wake),
        lock_(client.mutex) {}

  // Makes this thread the connection's reader, then lets `alive` go: false
  // (nothing changed) when the call has ended, another caller reads the
  // connection or the manager is shutting down.
  bool start(std::shared_lock<std::shared_mutex>& alive);
  // Takes in replies until the call has ended by its reply or deadline, or
  // the shutdown has come; sleeps without the mutex.
  void read();
  // Gives the socket back to the broker and ends the calls taken in here.
  void leave();

 private:
  // Calls whose replies came here: [record][status][frames].
  struct ended_call {
    zmq::message_t record;
    connection_manager::status how = connection_manager::REPLIED;
    zmq::message_t frames[internal::kMaxReplyFrames];
    size_t count = 0;
  };

  // Takes the call out of the table into ended_. Under the mutex.
  void take(uint64_t id, connection_manager::status how, zmq::message_t* frames = nullptr,
            size_t count = 0);
  // Ends the calls in ended_ (without the mutex): a call sent on_broker
  // here, as the broker would, any other on a worker through the broker.
  void complete();

  connection_manager& manager_;
  connection_manager::client_side& client_;
  const uint64_t index_;
  const uint64_t event_id_;
  const int wake_;
  std::unique_lock<std::mutex> lock_;  // the client mutex
  uint64_t due_ = UINT64_MAX;
  zmq::socket_t* socket_ = nullptr;
  int descriptor_ = -1;
  size_t reactor_index_ = 0;
  std::vector<ended_call> ended_;
};

bool own_reply_reader::start(std::shared_lock<std::shared_mutex>& alive) {
  if (client_.quitting || index_ >= client_.connections.size()) return false;
  connection_manager::client_side::connection_record& connection = client_.connections[index_];
  if (connection.socket == nullptr || connection.reader != -1) return false;
  auto mine = client_.pending.find(event_id_);
  if (mine == client_.pending.end()) return false;
  due_ = mine->second.timed ? mine->second.deadline->first : UINT64_MAX;
  // The socket stays open while a call on it is pending, and at shutdown
  // until the last reader has left.
  socket_ = connection.socket;
  descriptor_ = connection.descriptor;
  reactor_index_ = connection.reactor_index;
  // Its replies no longer wake the broker.
  reactor::set_woken(client_.broker_wait, descriptor_, reactor_index_, false);
  connection.reader = wake_;
  // Counted among the readers, which the broker waits for: the manager no
  // longer needs `alive` to stay.
  ++client_.readers;
  alive.unlock();
  clear_pokes(wake_);
  return true;
}

void own_reply_reader::read() {
  pollfd items[2] = {{descriptor_, POLLIN, 0}, {wake_, POLLIN, 0}};
  while (!client_.quitting && client_.pending.count(event_id_) != 0) {
    uint64_t id = 0;
    zmq::message_t frames[internal::kMaxReplyFrames];
    size_t count = 0;
    const int taken = internal::take_reply(client_, *socket_, &id, frames, &count);
    if (taken > 0) {
      take(id, connection_manager::REPLIED, frames, count);
      if (id == event_id_) break;
      continue;
    }
    if (taken == 0) continue;
    const uint64_t now = clock_ms();
    if (now >= due_) {
      take(event_id_, connection_manager::DEADLINE_EXCEEDED);
      break;
    }
    if (!ended_.empty()) {
      lock_.unlock();
      complete();
      lock_.lock();
      continue;
    }
    lock_.unlock();
    const uint64_t wait_ms = due_ == UINT64_MAX ? UINT64_MAX : due_ - now;
    const int ready = ::poll(items, 2, wait_ms > INT_MAX ? -1 : static_cast<int>(wait_ms));
    if (ready > 0 && items[1].revents != 0) clear_pokes(wake_);
    lock_.lock();
  }
}

void own_reply_reader::leave() {
  // A send that failed in read() may have left the mutex to others.
  if (!lock_.owns_lock()) lock_.lock();
  // The broker reads the socket again: at once while calls on it are
  // pending (this thread may have taken in the news of their replies), and
  // it closes a connection whose last handle is gone once none is.
  connection_manager::client_side::connection_record& connection = client_.connections[index_];
  connection.reader = -1;
  reactor::set_woken(client_.broker_wait, descriptor_, reactor_index_, true);
  // Asking the socket also has its next message signal the descriptor.
  bool more = false;
  try {
    more = !client_.quitting && (socket_->get(zmq::sockopt::events) & ZMQ_POLLIN) != 0;
  } catch (const zmq::error_t&) {
    // The context is going away.
  }
  const bool hand_over =
      !client_.quitting && (connection.pending > 0 || connection.dropped || more);
  lock_.unlock();
  try {
    if (hand_over) {
      zmq::socket_t& command = manager_.get_command_socket();
      send_empty_frame(command, ZMQ_SNDMORE);
      send_char(command, internal::kServeConnection, ZMQ_SNDMORE);
      send_uint64(command, index_);
    }
    complete();
  } catch (const zmq::error_t&) {
    // The context is going away.
  }
  // Counted until here: the manager stays until every reader has left.
  lock_.lock();
  if (--client_.readers == 0) client_.readers_gone.notify_all();
}

void own_reply_reader::take(uint64_t id, connection_manager::status how, zmq::message_t* frames,
                            size_t count) {
  ended_call call;
  uint64_t connection = 0;
  call.record = client_.take_call(client_.pending.find(id), &connection);
  --client_.connections[connection].pending;
  call.how = how;
  for (size_t i = 0; i < count; ++i) call.frames[i] = std::move(frames[i]);
  call.count = count;
  ended_.push_back(std::move(call));
}

void own_reply_reader::complete() {
  for (ended_call& call : ended_) {
    pending_response& pending = *static_cast<pending_response*>(call.record.data());
    if (pending.on_broker) {
      message_iterator rest(call.frames, call.count);
      pending.callback(call.how, rest);
      continue;
    }
    zmq::socket_t& command = manager_.get_command_socket();
    send_empty_frame(command, ZMQ_SNDMORE);
    send_char(command, internal::kCompleteCall, ZMQ_SNDMORE);
    send_frame(command, call.record, ZMQ_SNDMORE);
    send_uint64(command, call.how, call.count > 0 ? ZMQ_SNDMORE : 0);
    if (call.count > 0) send_frame_list(command, call.frames, call.count);
  }
  ended_.clear();
}

}  // namespace

void connection_manager::read_reply(connection_manager* manager, const std::shared_ptr<void>& guard,
                                    uint64_t index, uint64_t event_id) {
  lifetime& life = *static_cast<lifetime*>(guard.get());
  // Until it is counted among the readers, which the broker waits for, the
  // manager is kept by this lock.
  std::shared_lock<std::shared_mutex> alive(life.mutex);
  if (!life.alive) return;
  manager->read_own_reply(alive, index, event_id);
}

void connection_manager::read_own_reply(std::shared_lock<std::shared_mutex>& alive, uint64_t index,
                                        uint64_t event_id) {
  const int wake = tls_wake.get();
  if (wake < 0) return;
  own_reply_reader reader(*this, *client_, index, event_id, wake);
  if (!reader.start(alive)) return;
  try {
    reader.read();
  } catch (const zmq::error_t&) {
    // The context is going away: the broker ends the call.
  }
  reader.leave();
}

}  // namespace rpcz
