// An application: the ZeroMQ context (its own, or the one it was given) and
// the connection manager over it.
//
// Who owns which socket when: none here. Every socket the application's
// servers and channels use is made and closed by its connection manager,
// which goes before the context it owns.
#include "rpcz/application.h"

#include "rpcz/connection_manager.h"
#include "rpcz/rpc_channel_impl.h"

namespace rpcz {

application::application(const application_options& options)
    : owns_context_(options.zmq_context == nullptr), context_(options.zmq_context) {
  if (owns_context_) {
    context_ = new zmq::context_t(options.io_threads, 1023);
  }
  try {
    connection_manager_.reset(
        new connection_manager(context_, options.worker_threads, options.worker_start_hook,
                               options.reconnect));
  } catch (...) {
    if (owns_context_) delete context_;
    throw;
  }
}

application::~application() {
  connection_manager_.reset();
  if (owns_context_) delete context_;
}

std::unique_ptr<rpc_channel> application::create_rpc_channel(const std::string& endpoint) {
  return std::make_unique<rpc_channel_impl>(connection_manager_->connect(endpoint));
}

void application::run() { connection_manager_->run(); }

void application::terminate() { connection_manager_->terminate(); }

}  // namespace rpcz
