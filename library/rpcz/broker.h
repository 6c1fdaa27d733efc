// The broker of a connection_manager: one thread that runs the reactor over
// the frontend ROUTER and every network socket. Private to the runtime.
//
// Who owns which socket when: the broker creates every network socket and
// its reactor owns it until the broker closes it; the frontend ROUTER is the
// broker's alone. The network sockets are shared with the threads that send
// and read on them, each use under its side's mutex (see manager_state.h for
// why that is safe). Its methods are spread over files by job: the loop and
// the workers (broker.cpp), connections (connections.cpp), calls and their
// replies (calls.cpp), deadlines (deadlines.cpp), requests (requests.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <zmq.hpp>

#include "rpcz/manager_state.h"
#include "rpcz/reactor.h"
#include "rpcz/sync_event.h"
#include "rpcz/zmq_utils.h"

namespace rpcz {
namespace internal {

class broker {
 public:
  // Runs the broker on the calling thread: signals `ready` once every
  // worker has reported, returns once the loop and the shutdown are done.
  static void run(connection_manager* manager, zmq::context_t* context, int worker_count,
                  sync_event* ready, zmq::socket_t* frontend,
                  std::atomic<uint64_t>* refused_requests, std::atomic<uint64_t>* handled_counts,
                  connection_manager::worker_inbox* inboxes,
                  std::deque<connection_manager::request_handler>* handlers,
                  connection_manager::server_side* server,
                  connection_manager::client_side* client);

 private:
  broker(connection_manager* manager, zmq::context_t* context, zmq::socket_t* frontend,
         std::atomic<uint64_t>* refused_requests, std::atomic<uint64_t>* handled_counts,
         connection_manager::worker_inbox* inboxes,
         std::deque<connection_manager::request_handler>* handlers,
         connection_manager::server_side* server, connection_manager::client_side* client);

  // A worker: its routing identity, its index, the count of commands it has
  // finished (raised by the worker itself, so that finishing one costs the
  // broker no wake-up), the count handed to it and its queue. It is idle when
  // the two counts are equal. These count the broker's own hand-offs
  // (closures, completions); requests go to the server side's free workers.
  struct worker_record {
    std::string identity;
    uint64_t index;
    std::atomic<uint64_t>* handled;
    uint64_t sent;
    connection_manager::worker_inbox* inbox;
  };

  // --- The loop and the workers (broker.cpp) ---
  void wait_for_workers_ready(int worker_count);
  // Handles the messages waiting on a socket without waiting, at most
  // kServeBatch at a time so that the other sockets get their turn; `handle`
  // takes each one's first frame and the iterator standing after it.
  template <typename Handle>
  reactor::served serve(zmq::socket_t& socket, Handle handle) {
    for (int handled = 0; handled < kServeBatch && !reactor_.should_quit(); ++handled) {
      message_iterator iter(socket);
      zmq::message_t* first = iter.try_first();
      if (first == nullptr) return handled == 0 ? reactor::served::nothing : reactor::served::all;
      handle(*first, iter);
    }
    return reactor::served::some;
  }
  void handle_frontend_message(zmq::message_t& first, message_iterator& iter);
  // The first idle worker, else one by rotation; null when no worker takes
  // commands any more (they have been told to quit).
  worker_record* pick_worker();
  void send_worker_command(worker_record& worker, worker_command&& command);
  // Picks a worker and hands it the command. False (the command untouched)
  // when no worker takes commands any more.
  bool hand_to_worker(worker_command&& command);
  // Hands a worker the completion of a call: its record, status and reply
  // frames. False when no worker takes commands any more.
  bool complete_on_worker(zmq::message_t& record, connection_manager::status status,
                          zmq::message_t* frames = nullptr, size_t count = 0);
  // A call that a waiting caller's read ended, for a worker:
  // [record][status][reply frames]. Run here once no worker takes it.
  void complete_on_worker(message_iterator& iter);
  // The same on this thread.
  void complete_here(message_iterator& iter);
  // Ends a call that gets no reply frames: its callback runs here or on a
  // worker, as the call asked.
  void end_call(zmq::message_t& record, connection_manager::status status);
  // Runs a callback on this thread: one sent on_broker, any other only once
  // no worker may take it.
  void complete_now(connection_manager::response_callback& callback,
                    connection_manager::status status);
  // Ends every pending call with TERMINATED (on the workers ahead of their
  // quit command, unless sent on_broker), then tells every worker to quit.
  void handle_quit();
  void remove_worker(const std::string& sender);
  // Moves every pending call to unfinished_; from now on callers hand their
  // calls to the broker, which ends them.
  void take_pending_calls();
  // After the loop: whatever is still pending or still queued on the frontend
  // ends here, so that no caller is left waiting.
  void finish();

  // --- Connections (connections.cpp); the last three under the client mutex ---
  void handle_connect_command(const std::string& sender, const std::string& endpoint);
  void handle_bind_command(const std::string& sender, const std::string& endpoint,
                           bind_command command);
  // A waiting caller ended the last call on a connection, or may have taken
  // in the socket's news of a reply.
  void handle_serve_connection(uint64_t index);
  // No handle of the connection is left: its socket closes once no call on
  // it is pending, so that those still end by their replies. Calls made
  // afterwards through a handle that does not own it end with TERMINATED.
  void handle_close_command(uint64_t index);
  // A caller reading the socket has the broker close it once it leaves.
  void call_ended(uint64_t index);
  // Replies still on their way to the socket are dropped with it.
  void close_connection(uint64_t index);

  // --- Calls and their replies (calls.cpp) ---
  // A request that a caller handed over instead of sending it itself.
  void send_request(message_iterator& iter);
  // The replies waiting on a connection socket, at most kServeBatch of them.
  reactor::served serve_connection(uint64_t index);

  // --- Deadlines (deadlines.cpp) ---
  // Has the deadline timer run by the earliest deadline, and tells the
  // callers when it runs. Under the client mutex.
  void arm_deadlines();
  // Ends the calls whose deadline has come, then waits for the next one.
  void check_deadlines();

  // --- Requests on bound sockets (requests.cpp) ---
  // The requests waiting on a server socket, at most kServeBatch of them.
  reactor::served serve_server_socket(uint64_t index);
  // The timer that has the replies held for their peers tried again.
  void retry_held_replies();

  connection_manager* manager_;
  zmq::context_t* context_;
  zmq::socket_t* frontend_;  // owned by the reactor
  std::atomic<uint64_t>* refused_requests_;  // the manager's counter
  std::atomic<uint64_t>* handled_counts_;    // the manager's, one per worker
  connection_manager::worker_inbox* inboxes_;  // the manager's, one per worker
  // Calls ended by the shutdown that no worker has taken yet.
  std::vector<zmq::message_t> unfinished_;
  // The deadline timer, when one is set, and when it runs.
  bool timer_set_ = false;
  reactor::timer timer_;
  uint64_t timer_due_ = 0;
  // Every send on a watched socket touches it in the reactor (see reactor).
  std::vector<size_t> server_reactor_index_;                   // per server socket
  std::deque<connection_manager::request_handler>* handlers_;  // the manager's
  connection_manager::server_side* server_;                    // the manager's
  connection_manager::client_side* client_;                    // the manager's
  std::vector<worker_record> workers_;
  size_t current_worker_ = 0;
  bool quitting_ = false;
  bool retry_set_ = false;  // retry_held_replies is due
  // Declared last: destroyed first, closing the sockets above.
  reactor reactor_;
};

}  // namespace internal
}  // namespace rpcz
