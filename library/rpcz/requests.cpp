// Requests on bound sockets: the broker takes them in and queues them for
// the workers, holding each peer to its limits; whichever thread replies
// sends the reply on the bound socket itself.
//
// Who owns which socket when: the broker's reactor owns each bound ROUTER
// from its bind until the reactor is destroyed after the loop. The broker
// receives on it and a replying thread (a worker, or any thread holding a
// reply) sends on it, each under the server mutex, which keeps their uses
// apart and is the memory barrier ZeroMQ needs when a socket passes between
// threads. Once the loop has ended the broker marks the sockets closed under
// that mutex, and later replies are dropped. A reply may take in the socket's
// news of a request, so the replier asks ZMQ_EVENTS after it and wakes the
// broker (kServe) when a request waits.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rpcz/broker.h"
#include "rpcz/clock.h"
#include "rpcz/closure.h"
#include "rpcz/connection_manager.h"
#include "rpcz/manager_state.h"
#include "rpcz/proto/rpcz.pb.h"
#include "rpcz/rpc.h"
#include "rpcz/zmq_utils.h"

namespace rpcz {
namespace internal {

namespace {

// The reply to a request its peer may not queue: [identity][""][event id]
// [header: APPLICATION_ERROR, BUSY][empty body], sent behind the peer's held
// replies (held only up to a bound: past it a peer that does not read its
// replies loses it).
void answer_busy(connection_manager::server_side& server, const peer_key& peer,
                 zmq::message_t* frames) {
  static const std::string header = [] {
    rpc_response_header busy;
    busy.set_status(status::APPLICATION_ERROR);
    busy.set_application_error(application_error::BUSY);
    busy.set_error(kBusyText);
    return busy.SerializeAsString();
  }();
  std::vector<zmq::message_t> reply;
  reply.reserve(5);
  reply.push_back(std::move(frames[0]));
  reply.emplace_back();
  reply.push_back(std::move(frames[2]));
  reply.emplace_back(header.data(), header.size());
  reply.emplace_back();
  server.deliver(peer, std::move(reply), false);
}

}  // namespace

// The requests waiting on a server socket, at most kServeBatch of them:
// each waits in its peer's queue (identity first) for a free worker, unless
// that queue is as long as its limits allow; then it is answered BUSY at once.
// First and last, the replies held for room in their peers' pipes are tried
// again; while any is left, a timer has this run again soon.
reactor::served broker::serve_server_socket(uint64_t index) {
  {
    std::lock_guard<std::mutex> lock(server_->mutex);
    server_->flush_held();
  }
  for (int handled = 0; handled < kServeBatch && !reactor_.should_quit(); ++handled) {
    std::lock_guard<std::mutex> lock(server_->mutex);
    message_iterator iter(*server_->sockets[index]);
    zmq::message_t* first = iter.try_first();
    if (first == nullptr) {
      // The receive took in the socket's news, of room in a pipe too.
      server_->flush_held();
      if (!server_->holding.empty() && !retry_set_) {
        retry_set_ = true;
        reactor_.run_closure_at(clock_ms() + kHeldRetryMs,
                                new_callback(this, &broker::retry_held_replies));
      }
      return handled == 0 ? reactor::served::nothing : reactor::served::all;
    }
    waiting_request request;
    zmq::message_t* frames = request.command.frames;
    size_t count = 0;
    frames[count++] = std::move(*first);
    int64_t bytes = static_cast<int64_t>(frames[0].size());
    while (iter.has_more() && count < kMaxRequestFrames) {
      frames[count] = std::move(iter.next());
      bytes += static_cast<int64_t>(frames[count++].size());
    }
    if (iter.has_more()) continue;  // too many frames for a request
    if (server_->stopping) continue;
    const peer_key peer(index, frame_to_string(frames[0]));
    // [identity][""][event id][header][body]; what the worker drops
    // unanswered counts until the worker has handled it, under an empty
    // event id.
    const bool addressed = count >= 3 && frames[1].size() == 0;
    if (addressed) request.event_id = frame_to_string(frames[2]);
    if (!server_->may_wait(peer, bytes)) {
      ++*refused_requests_;
      if (addressed) answer_busy(*server_, peer, frames);
      continue;
    }
    const connection_manager::order_rule& in_order = server_->orders[index];
    request.in_order = addressed && count >= 4 && in_order && in_order(frames[3]);
    request.bytes = bytes;
    request.command.code = kHandleRequest;
    // By address: the manager keeps its handlers until every thread is gone.
    connection_manager::request_handler* handler = &(*handlers_)[index];
    internal::handover_release(handler);
    request.command.address = reinterpret_cast<uint64_t>(handler);
    request.command.value = index;
    request.command.count = count;
    server_->add_waiting(peer, std::move(request));
  }
  return reactor::served::some;
}

void broker::retry_held_replies() {
  // A timed closure has every socket served again, which tries them.
  retry_set_ = false;
}

}  // namespace internal

using internal::kServe;
using internal::peer_key;
using internal::tls_current_request;
using internal::tls_worker_index;
using internal::tls_worker_manager_id;

void client_connection::reply(std::vector<zmq::message_t>& frames) const {
  connection_manager::server_side& server = *manager->server_;
  // The first reply that a worker's handler sends to its own request also
  // reports that request handled.
  internal::current_request* current = tls_current_request;
  const bool handled =
      current != nullptr && !current->replied && tls_worker_manager_id == manager->id_ &&
      current->connection->manager == manager &&
      current->connection->socket_index == socket_index &&
      current->connection->event_id == event_id && current->connection->sender == sender;
  bool more_input = false;
  {
    std::lock_guard<std::mutex> lock(server.mutex);
    if (handled) current->replied = true;
    if (server.closed || socket_index >= server.sockets.size()) return;
    const peer_key peer(socket_index, sender);
    const bool answer = server.end_in_flight(peer, event_id, 0);
    // Never wait on a peer: a reply its pipe has no room for is held (its
    // request keeping its slot), one to a peer that is gone is dropped.
    std::vector<zmq::message_t> reply;
    reply.reserve(3 + frames.size());
    reply.push_back(string_to_frame(sender));
    reply.emplace_back();
    reply.push_back(string_to_frame(event_id));
    for (zmq::message_t& frame : frames) reply.push_back(std::move(frame));
    const bool was_holding = !server.holding.empty();
    server.deliver(peer, std::move(reply), answer);
    // The peer may go on with what waits (a handled request also frees its worker).
    if (handled) {
      server.command_handled(tls_worker_index);
    } else {
      server.hand_out();
    }
    // The send may have taken in the socket's news of a request that has
    // come since the broker last looked, which then would not wake it; and
    // the broker retries held replies only once it knows of them.
    zmq::socket_t& socket = *server.sockets[socket_index];
    more_input = (socket.get(zmq::sockopt::events) & ZMQ_POLLIN) != 0 ||
                 (!was_holding && !server.holding.empty());
  }
  if (more_input) {
    zmq::socket_t& socket = manager->get_command_socket();
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char(socket, kServe, ZMQ_SNDMORE);
    send_uint64(socket, socket_index);
  }
}

}  // namespace rpcz
