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
#include "rpcz/connection_manager.h"
#include "rpcz/manager_state.h"
#include "rpcz/proto/rpcz.pb.h"
#include "rpcz/rpc.h"
#include "rpcz/zmq_utils.h"

namespace rpcz {
namespace internal {

namespace {

// The reply to a request its peer may not queue: [identity][""][event id]
// [header: APPLICATION_ERROR, BUSY][empty body], sent without waiting (a
// peer that cannot take it loses it, as any other reply).
void answer_busy(zmq::socket_t& socket, zmq::message_t* frames) {
  static const std::string header = [] {
    rpc_response_header busy;
    busy.set_status(status::APPLICATION_ERROR);
    busy.set_application_error(application_error::BUSY);
    busy.set_error(kBusyText);
    return busy.SerializeAsString();
  }();
  zmq::message_t reply[5] = {std::move(frames[0]), zmq::message_t(), std::move(frames[2]),
                             zmq::message_t(header.data(), header.size()), zmq::message_t()};
  send_frame_list(socket, reply, 5, ZMQ_DONTWAIT);
}

}  // namespace

// The requests waiting on a server socket, at most kServeBatch of them:
// each waits in its peer's queue (identity first) for a free worker, unless
// that queue is as long as its limits allow; then it is answered BUSY at once.
reactor::served broker::serve_server_socket(uint64_t index) {
  for (int handled = 0; handled < kServeBatch && !reactor_.should_quit(); ++handled) {
    std::lock_guard<std::mutex> lock(server_->mutex);
    message_iterator iter(*server_->sockets[index]);
    zmq::message_t* first = iter.try_first();
    if (first == nullptr) return handled == 0 ? reactor::served::nothing : reactor::served::all;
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
      if (addressed) answer_busy(*server_->sockets[index], frames);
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
    server.end_in_flight(peer_key(socket_index, sender), event_id, 0);
    // The peer may go on with what waits (a handled request also frees its worker).
    if (handled) {
      server.command_handled(tls_worker_index);
    } else {
      server.hand_out();
    }
    // Never wait on a peer: a reply to a peer that cannot take it (gone, or
    // its queue full) is lost.
    zmq::socket_t& socket = *server.sockets[socket_index];
    zmq::message_t address[3] = {string_to_frame(sender), zmq::message_t(),
                                 string_to_frame(event_id)};
    if (send_frame_list(socket, address, 3, ZMQ_SNDMORE | ZMQ_DONTWAIT)) {
      send_frame_list(socket, frames, ZMQ_DONTWAIT);
    }
    // The send may have taken in the socket's news of a request that has
    // come since the broker last looked, which then would not wake it.
    more_input = (socket.get(zmq::sockopt::events) & ZMQ_POLLIN) != 0;
  }
  if (more_input) {
    zmq::socket_t& socket = manager->get_command_socket();
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char(socket, kServe, ZMQ_SNDMORE);
    send_uint64(socket, socket_index);
  }
}

}  // namespace rpcz
