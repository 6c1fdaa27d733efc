#pragma once

#include <functional>
#include <memory>
#include <string>

#include <zmq.hpp>

namespace rpcz {

class connection_manager;
class rpc_channel;

struct application_options {
  // Worker threads of the connection manager; at least 1.
  int worker_threads = 3;
  // A context to use (not owned), or null to make and own one.
  zmq::context_t* zmq_context = nullptr;
  // I/O threads of an own context (ignored when a context is given).
  int io_threads = 1;
  // Called once on each worker thread as it starts, before its socket exists.
  std::function<void()> worker_start_hook;
  // Whether the sockets of channels (connect) try again by themselves: after
  // a refused first attempt and after a lost connection (ZeroMQ's default,
  // every 100 ms). Off, each tries its endpoint once and, once its link is
  // lost, stays without one (its calls end by their deadlines); the caller
  // decides when to try again, through new channels.
  bool reconnect = true;
};

// The entry object of the RPC runtime: owns the connection manager with its
// broker and worker threads, and creates channels.
class application {
 public:
  // Returns when the runtime's threads are running. Throws zmq::error_t when
  // an own context cannot be made.
  explicit application(const application_options& options = application_options());
  // Stops every thread (pending calls end with TERMINATED), then terminates
  // an own context.
  virtual ~application();
  application(const application&) = delete;
  application& operator=(const application&) = delete;

  // A new channel to `endpoint` (such as "tcp://127.0.0.1:50000"), owned by
  // the caller, who must not use it once the application is destroyed.
  // Throws zmq::error_t when ZeroMQ rejects the endpoint.
  virtual std::unique_ptr<rpc_channel> create_rpc_channel(const std::string& endpoint);
  // Blocks until terminate() is called. Neither stops a thread.
  virtual void run();
  virtual void terminate();

  connection_manager* get_connection_manager() const { return connection_manager_.get(); }
  zmq::context_t* get_context() const { return context_; }

 private:
  bool owns_context_;
  zmq::context_t* context_;
  std::unique_ptr<connection_manager> connection_manager_;
};

}  // namespace rpcz
