// The connection manager: the runtime's threads and sockets.
//
// Who owns which socket when: the broker thread creates every network socket
// and its reactor owns each until the broker closes it; callers and replying
// threads borrow them, each use under the mutex of its side (client or
// server), which is why that sharing is safe (manager_state.h says exactly
// why). Each thread's DEALER to the in-process frontend is its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "rpcz/peer_limits.h"
#include "rpcz/sync_event.h"

namespace rpcz {

class closure;
class connection_handle;
class message_iterator;
struct client_connection;

namespace internal {
// One step of the event-id sequence: ((2 * state) mod 2^64) mod (2^63 - 165).
inline uint64_t next_event_id(uint64_t state) {
  return (state * 2) % 9223372036854775643ULL;
}
}  // namespace internal

// Runs the runtime's threads: one broker thread that creates and closes every
// network socket and runs the deadline timer and the worker lists, and a
// fixed number of worker threads that run service handlers, closures and the
// completions of calls made with a closure (the broker completes the others
// itself). The broker receives every request and, unless the caller waiting
// for it reads it itself (read_reply), every reply; a thread that makes a
// call or replies to a request sends on the network socket itself, under a
// lock it shares with the broker, so that neither wakes the broker. For
// anything else a thread talks to the broker through a DEALER socket of its own (made
// on first use) connected to the in-process frontend. The broker hands its
// commands to a worker through that worker's in-memory queue, so that waking
// a sleeping worker costs one futex wake-up.
//
// Each peer of a bound socket is held to the peer_limits given to bind: the
// largest frame it may send, the replies queued for it, its requests in
// flight and those waiting (further ones are answered at once with the error
// BUSY, so that it cannot crowd out the other peers). A request goes to a
// worker only when one is free; the free workers take the peers' waiting
// requests in turn, and one peer's requests never hold every worker.
//
// Every operation may be called from any thread.
class connection_manager {
 public:
  // How a call ended, as handed to its response callback.
  enum status {
    INACTIVE = 0,
    ACTIVE = 1,
    REPLIED = 2,            // the iterator stands at the response header
    DEADLINE_EXCEEDED = 3,  // the iterator holds no further frame
    TERMINATED = 4,         // the runtime shut down first; no further frame
  };

  // Runs when a call ends: on a worker thread, or for a request sent with
  // `on_broker` on the thread that ends it (see connection_handle::send_request).
  // Must not throw.
  typedef std::function<void(status, message_iterator&)> response_callback;
  // Runs on a worker thread for every request that arrives on a bound socket,
  // the iterator standing at the request header. Must not throw.
  typedef std::function<void(const client_connection&, message_iterator&)> request_handler;
  // Whether a request, by its header frame, is one of those that its peer's
  // requests of the same rule have handled one at a time, in the order they
  // arrived. Runs on the broker thread for every request; must be quick and
  // must not throw.
  typedef std::function<bool(const zmq::message_t& header)> order_rule;

  // Starts `worker_threads` workers (each calls `worker_start_hook`, when
  // given, once as it starts) and the broker; returns when all run. The
  // context is not owned and must outlive the manager.
  // `reconnect`: whether the sockets that connect() makes try again by
  // themselves (see application_options::reconnect).
  connection_manager(zmq::context_t* context, int worker_threads,
                     std::function<void()> worker_start_hook = {}, bool reconnect = true);
  // Stops every thread. Calls still pending end with TERMINATED; the
  // per-thread frontend sockets of all threads are closed.
  virtual ~connection_manager();
  connection_manager(const connection_manager&) = delete;
  connection_manager& operator=(const connection_manager&) = delete;

  // Makes a DEALER connected to `endpoint`; blocks until the broker has it.
  // Once the handle and all its copies are gone, the broker closes the socket
  // as soon as no call on it is pending (each ends by its reply, deadline or
  // shutdown, as before). Throws zmq::error_t when ZeroMQ rejects the
  // endpoint or no further socket can be made.
  virtual connection_handle connect(const std::string& endpoint);
  // Binds a ROUTER to `endpoint` whose requests go to `handler`, each of its
  // peers held to `limits`, those that `in_order` names handled one at a
  // time per peer (none when it is empty); blocks until bound. Throws
  // zmq::error_t when the bind fails (address in use, ...).
  virtual void bind(const std::string& endpoint, request_handler handler,
                    const peer_limits& limits = peer_limits(), order_rule in_order = {});
  // Runs the closure on a worker thread later (a one-shot one then deletes
  // itself).
  virtual void add_closure(closure* callback);
  // Blocks until terminate() is called; neither stops a thread.
  virtual void run();
  virtual void terminate();

  // The calling thread's DEALER to the frontend, made on the first call.
  zmq::socket_t& get_frontend_socket();
  // The socket for a command that gets no answer (a request, a closure): on
  // a worker thread of this manager the worker's own socket; elsewhere
  // get_frontend_socket().
  zmq::socket_t& get_command_socket();

  // Called by a thread about to wait for the call of that event id, made
  // on that connection with `on_broker` by send_request. Unless another
  // waiting thread reads the connection, this thread reads its
  // replies itself (ending the other calls they answer as the broker would)
  // until its call has ended by its reply or deadline, then completes it.
  // Otherwise, or when the call has ended already or the manager is shutting
  // down or gone, it returns at once and whoever ends the call completes it.
  // `guard` is the manager's lifetime_guard(): the manager may have been
  // destroyed meanwhile.
  static void read_reply(connection_manager* manager, const std::shared_ptr<void>& guard,
                         uint64_t connection_index, uint64_t event_id);
  // Held by a waiter that may read its reply: tells it whether the manager
  // still runs.
  std::shared_ptr<void> lifetime_guard() const { return lifetime_; }

  // Requests that bound sockets answered BUSY because their peer had as
  // many waiting as its limits allow, since the manager started. Any thread.
  uint64_t refused_requests() const { return refused_requests_.load(); }

  zmq::context_t* context() const { return context_; }
  bool reconnects() const { return reconnect_; }
  const std::string& frontend_endpoint() const { return frontend_endpoint_; }

  struct frontend_slot;
  struct lifetime;
  struct worker_inbox;
  struct server_side;
  struct client_side;

 private:
  friend struct client_connection;
  friend class connection_handle;

  // read_reply once the manager is known to run.
  void read_own_reply(std::shared_lock<std::shared_mutex>& alive, uint64_t index,
                      uint64_t event_id);
  // Registers a call and sends its request on the connection from the
  // calling thread; false (the callback untouched) when the call has to go
  // through the broker instead.
  bool send_on_connection(uint64_t index, std::vector<zmq::message_t>& frames, int64_t deadline_ms,
                          uint64_t start_time, response_callback& callback, bool on_broker,
                          uint64_t* event_id);

  zmq::context_t* context_;
  const uint64_t id_;
  const bool reconnect_;
  std::string frontend_endpoint_;
  std::thread broker_thread_;
  std::vector<std::thread> worker_threads_;
  std::mutex slots_mutex_;  // guards slots_: taken once per thread, on first use
  std::vector<std::shared_ptr<frontend_slot>> slots_;
  sync_event terminated_;
  std::atomic<uint64_t> refused_requests_{0};  // counted by the broker
  // Commands each worker has finished; raised by the worker, read by the broker.
  std::unique_ptr<std::atomic<uint64_t>[]> handled_counts_;
  // The commands the broker has handed to each worker, one queue per worker.
  std::unique_ptr<worker_inbox[]> inboxes_;
  // The request handler of each bound socket, by socket index: added by the
  // broker, called by workers through the address a request carries; kept
  // until every thread has ended.
  std::deque<request_handler> handlers_;
  // The bound sockets, shared by the broker and every thread that replies.
  std::unique_ptr<server_side> server_;
  // The connected sockets and the pending calls, shared by the broker and
  // every thread that makes a call.
  std::unique_ptr<client_side> client_;
  // Whether the manager still takes commands: cleared first thing by the
  // destructor; the last copy of a connection's handle looks at it before it
  // has the broker close the socket.
  std::shared_ptr<lifetime> lifetime_;
};

// The address of one request's sender, built by the worker for every request.
struct client_connection {
  connection_manager* manager;
  uint64_t socket_index;  // the server socket the request came in on
  std::string sender;     // routing identity (opaque bytes)
  std::string event_id;   // the request's event-id frame (opaque bytes)

  // Sends the reply frames (header, body) to the peer on the bound socket
  // itself. Any thread.
  void reply(std::vector<zmq::message_t>& frames) const;
};

// The record that accompanies a request to the broker.
struct pending_response {
  int64_t deadline_ms;   // -1: none
  uint64_t start_time;   // clock_ms() when the caller handed the request over
  connection_manager::response_callback callback;
  bool on_broker;  // the thread that takes the reply in runs the callback
};

// One connected socket of a manager, held by each channel. The handles that
// connect() returns share the socket's ownership among their copies: when
// the last of them is destroyed, the broker closes the socket.
class connection_handle {
 public:
  connection_handle() : manager_(nullptr), connection_index_(0) {}
  // A handle that does not own the connection.
  connection_handle(connection_manager* manager, uint64_t connection_index)
      : manager_(manager), connection_index_(connection_index) {}

  // Hands a request (header and body frames) to the broker on the calling
  // thread's command socket; the callback runs on a worker when the call
  // ends. With `on_broker` the thread that takes the reply in from the
  // connection's socket (the broker, or a caller waiting in read_reply) runs
  // it, sparing the call the hand-off to a worker: only for a callback that
  // is short and never waits (one that records the reply and wakes the
  // caller). Throws zmq::error_t on a failure
  // of that socket. `event_id`, when given, receives the call's event id
  // when the calling thread sent the request itself, else 0.
  void send_request(std::vector<zmq::message_t>& frames, int64_t deadline_ms,
                    connection_manager::response_callback callback, bool on_broker = false,
                    uint64_t* event_id = nullptr);

  connection_manager* manager() const { return manager_; }
  uint64_t connection_index() const { return connection_index_; }

  struct owner;

 private:
  friend class connection_manager;

  connection_manager* manager_;
  uint64_t connection_index_;
  std::shared_ptr<owner> owner_;  // null for a handle that does not own
};

}  // namespace rpcz
