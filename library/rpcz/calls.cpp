// Calls: a caller registers its call and sends the request on the
// connection itself; the broker sends the requests handed to it and takes
// in the replies that no waiting caller reads.
//
// Who owns which socket when: the broker's reactor owns each connected
// DEALER; the calling thread borrows it for one send under the client mutex,
// after checking under that mutex that it is open and not released, and the
// broker borrows it the same way to send a handed-over request or to take in
// replies. The mutex is what makes the borrowing safe: ZeroMQ needs a full
// memory barrier between two threads' uses of a socket and forbids uses at
// once; the mutex gives both. A send may take in the socket's news of a
// reply, which then no longer wakes whoever sleeps on its descriptor, so the
// sender asks ZMQ_EVENTS after it and wakes the reader or the broker.
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "rpcz/broker.h"
#include "rpcz/clock.h"
#include "rpcz/connection_manager.h"
#include "rpcz/manager_state.h"
#include "rpcz/zmq_utils.h"

namespace rpcz {

using internal::kArmDeadlines;
using internal::kSendRequest;
using internal::kServeConnection;
using internal::poke;

void connection_handle::send_request(std::vector<zmq::message_t>& frames, int64_t deadline_ms,
                                     connection_manager::response_callback callback, bool on_broker,
                                     uint64_t* event_id) {
  const uint64_t start_time = clock_ms();
  // A call with no time to run, or one made during shutdown or on a closed
  // connection, goes through the broker, which ends it.
  if (event_id != nullptr) *event_id = 0;
  if (deadline_ms != 0 && manager_->send_on_connection(connection_index_, frames, deadline_ms,
                                                       start_time, callback, on_broker, event_id)) {
    return;
  }
  zmq::socket_t& socket = manager_->get_command_socket();
  send_empty_frame(socket, ZMQ_SNDMORE);
  send_char(socket, kSendRequest, ZMQ_SNDMORE);
  send_uint64(socket, connection_index_, ZMQ_SNDMORE);
  send_owned_object(socket,
                    pending_response{deadline_ms, start_time, std::move(callback), on_broker},
                    ZMQ_SNDMORE);
  send_frame_list(socket, frames);
}

bool connection_manager::send_on_connection(uint64_t index, std::vector<zmq::message_t>& frames,
                                            int64_t deadline_ms, uint64_t start_time,
                                            response_callback& callback, bool on_broker,
                                            uint64_t* sent_event_id) {
  client_side& client = *client_;
  char wake = 0;  // the command that wakes the broker, if any
  {
    std::lock_guard<std::mutex> lock(client.mutex);
    if (client.quitting || index >= client.connections.size() ||
        client.connections[index].socket == nullptr || client.connections[index].released) {
      return false;
    }
    zmq::socket_t& socket = *client.connections[index].socket;
    const uint64_t event_id = client.add_call(
        index,
        make_owned_frame(pending_response{deadline_ms, start_time, std::move(callback), on_broker}),
        deadline_ms, start_time);
    const bool timed = deadline_ms != -1;
    const uint64_t due = start_time + static_cast<uint64_t>(deadline_ms);
    // The broker's timer has to run earlier for this call.
    if (timed && due < client.armed) {
      client.armed = due;
      wake = kArmDeadlines;
    }
    const client_side::connection_record& connection = client.connections[index];
    try {
      // Never wait on a peer: when its queue is full the request is dropped
      // and the call ends by its deadline, as when a server never answers.
      if (send_empty_frame(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT) &&
          send_uint64(socket, event_id, ZMQ_SNDMORE | ZMQ_DONTWAIT)) {
        send_frame_list(socket, frames, ZMQ_DONTWAIT);
      }
      // The send may have taken in the socket's news of a reply that has
      // come since its reader last looked, which then would not wake it.
      if ((socket.get(zmq::sockopt::events) & ZMQ_POLLIN) != 0) {
        if (connection.reader != -1) {
          poke(connection.reader);
        } else {
          wake = kServeConnection;
        }
      }
    } catch (const zmq::error_t&) {
      // The context is going away: the call is not made.
      uint64_t connection = 0;
      zmq::message_t record = client.take_call(client.pending.find(event_id), &connection);
      --client.connections[connection].pending;
      throw;
    }
    if (sent_event_id != nullptr) *sent_event_id = event_id;
  }
  if (wake == kServeConnection) {
    zmq::socket_t& socket = get_command_socket();
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char(socket, kServeConnection, ZMQ_SNDMORE);
    send_uint64(socket, index);
  } else if (wake == kArmDeadlines) {
    zmq::socket_t& socket = get_command_socket();
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char(socket, kArmDeadlines);
  }
  return true;
}

namespace internal {

void broker::send_request(message_iterator& iter) {
  const uint64_t index = read_number(iter.next());
  // The record stays in its frame, which later goes on to the worker as it is.
  zmq::message_t record = std::move(iter.next());
  pending_response& pending = *static_cast<pending_response*>(record.data());
  if (quitting_) {
    complete_now(pending.callback, connection_manager::TERMINATED);
    return;
  }
  const bool timed = pending.deadline_ms != -1;
  const uint64_t due = pending.start_time + static_cast<uint64_t>(pending.deadline_ms);
  // A deadline already passed ends the call here, whatever reply may come.
  const bool overdue = timed && clock_ms() >= due;
  std::unique_lock<std::mutex> lock(client_->mutex);
  GOOGLE_CHECK_LT(index, client_->connections.size());
  connection_manager::client_side::connection_record& connection = client_->connections[index];
  if (connection.socket == nullptr) {
    // Only a handle that does not own the connection, or a copy released
    // on another thread whose request came in after the close, gets here.
    lock.unlock();
    end_call(record, connection_manager::TERMINATED);
    return;
  }
  const int64_t deadline_ms = overdue ? -1 : pending.deadline_ms;
  const uint64_t event_id =
      client_->add_call(index, std::move(record), deadline_ms, pending.start_time);
  if (timed && !overdue) arm_deadlines();
  zmq::socket_t& socket = *connection.socket;
  reactor_.touch(connection.reactor_index);
  // Never wait on a peer: when its queue is full the request is dropped and
  // the call ends by its deadline, as when a server never answers.
  if (send_empty_frame(socket, ZMQ_SNDMORE | ZMQ_DONTWAIT)) {
    send_uint64(socket, event_id, ZMQ_SNDMORE | ZMQ_DONTWAIT);
    iter.forward_rest(socket, ZMQ_DONTWAIT);
  }
  if (!overdue) return;
  uint64_t ended = 0;
  zmq::message_t late = client_->take_call(client_->pending.find(event_id), &ended);
  call_ended(ended);
  lock.unlock();
  end_call(late, connection_manager::DEADLINE_EXCEEDED);
}

// The replies waiting on a connection socket, at most kServeBatch of them:
// [""][event id][header][body]. Anything else, or an event id with no
// pending call, is dropped. A reply is taken in under the client mutex and
// handed on after it, so that a caller woken by it does not wait for the
// mutex. A waiting caller that reads the socket itself is left to it.
reactor::served broker::serve_connection(uint64_t index) {
  for (int handled = 0; handled < kServeBatch && !reactor_.should_quit(); ++handled) {
    zmq::message_t frames[kMaxReplyFrames];
    size_t count = 0;
    zmq::message_t record;
    {
      std::lock_guard<std::mutex> lock(client_->mutex);
      connection_manager::client_side::connection_record& connection =
          client_->connections[index];
      // Closed by the last reply: the reactor drops it once this returns.
      if (connection.socket == nullptr) return reactor::served::all;
      if (connection.reader != -1) {
        // A send here may have taken in the socket's news of a reply.
        poke(connection.reader);
        return reactor::served::nothing;
      }
      uint64_t event_id = 0;
      const int taken = take_reply(*client_, *connection.socket, &event_id, frames, &count);
      if (taken < 0) return handled == 0 ? reactor::served::nothing : reactor::served::all;
      if (taken == 0) continue;
      uint64_t ended = 0;
      record = client_->take_call(client_->pending.find(event_id), &ended);
      call_ended(ended);
    }
    message_iterator rest(frames, count);
    pending_response& pending = *static_cast<pending_response*>(record.data());
    if (pending.on_broker) {
      pending.callback(connection_manager::REPLIED, rest);
      continue;
    }
    complete_on_worker(record, connection_manager::REPLIED, frames, count);
  }
  return reactor::served::some;
}

}  // namespace internal
}  // namespace rpcz
