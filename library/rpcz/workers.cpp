// The workers: each takes the commands the broker hands it through its
// inbox (closures, requests for their handlers, completions of calls) and
// reports each one done through its count.
//
// Who owns which socket when: a worker owns its DEALER to the frontend for
// its whole life and is the only thread that uses it (to report ready and
// done, and for the commands its handlers send); it holds no network socket.
// A handler that replies borrows the bound socket under the server mutex
// (see requests.cpp).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "rpcz/closure.h"
#include "rpcz/connection_manager.h"
#include "rpcz/manager_state.h"
#include "rpcz/zmq_utils.h"

namespace rpcz {
namespace internal {

thread_local uint64_t tls_worker_manager_id = 0;
thread_local zmq::socket_t* tls_worker_socket = nullptr;
thread_local uint64_t tls_worker_index = 0;
thread_local current_request* tls_current_request = nullptr;

void worker_thread(connection_manager* manager, uint64_t manager_id, uint64_t index,
                   std::atomic<uint64_t>* handled, connection_manager::worker_inbox* inbox,
                   connection_manager::server_side* server, zmq::context_t* context,
                   std::string frontend_endpoint, std::function<void()> start_hook) {
  if (start_hook) start_hook();
  zmq::socket_t socket(*context, ZMQ_DEALER);
  struct worker_socket_scope {
    worker_socket_scope(uint64_t manager_id, zmq::socket_t* socket, uint64_t index) {
      tls_worker_manager_id = manager_id;
      tls_worker_socket = socket;
      tls_worker_index = index;
    }
    ~worker_socket_scope() {
      tls_worker_manager_id = 0;
      tls_worker_socket = nullptr;
    }
  } scope(manager_id, &socket, index);
  try {
    socket.connect(frontend_endpoint);
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char(socket, kReady, ZMQ_SNDMORE);
    send_uint64(socket, index);
    bool should_quit = false;
    while (!should_quit) {
      worker_command command = inbox->pop();
      message_iterator iter(command.frames, command.count);
      // Whether the broker still waits for word that a request is handled.
      bool report = false;
      switch (command.code) {
        case kRunClosure: {
          closure* callback = reinterpret_cast<closure*>(command.address);
          internal::handover_acquire(callback);
          callback->run();
          break;
        }
        case kHandleRequest: {
          report = true;
          auto* handler = reinterpret_cast<connection_manager::request_handler*>(command.address);
          internal::handover_acquire(handler);
          client_connection connection;
          connection.manager = manager;
          connection.socket_index = command.value;
          // From a peer: [identity][""][event id][header][body].
          if (!iter.has_more()) break;
          connection.sender = frame_to_string(iter.next());
          if (!iter.has_more() || iter.next().size() != 0 || !iter.has_more()) break;
          connection.event_id = frame_to_string(iter.next());
          current_request current{&connection, false};
          struct current_scope {
            explicit current_scope(current_request* request) { tls_current_request = request; }
            ~current_scope() { tls_current_request = nullptr; }
          } scope_of_request(&current);
          (*handler)(connection, iter);
          report = !current.replied;
          break;
        }
        case kHandleResponse: {
          pending_response pending = take_owned_object<pending_response>(command.record);
          pending.callback(static_cast<connection_manager::status>(command.value), iter);
          break;
        }
        case kWorkerQuit:
          should_quit = true;
          break;
        default:
          break;
      }
      if (should_quit) break;
      if (report) {
        std::lock_guard<std::mutex> lock(server->mutex);
        server->command_handled(index);
      }
      // Idle again: the broker reads the count when it picks a worker, so
      // finishing a command costs it no wake-up.
      if (command.counted) handled->fetch_add(1, std::memory_order_release);
    }
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char(socket, kWorkerDone);
  } catch (const zmq::error_t&) {
    // The context was terminated: nothing more can be done on this thread.
  }
}

}  // namespace internal
}  // namespace rpcz
