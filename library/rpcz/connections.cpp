// Connections: connect and bind, on the calling thread and on the broker, and
// the close of a connection once its last handle is gone.
//
// Who owns which socket when: the broker makes every network socket and hands
// it to its reactor, which owns it from then on; the calling thread only
// waits for the answer on its own frontend DEALER. A connected socket is
// shared with the callers (see calls.cpp and own_reply.cpp) under the client
// mutex, and closed only by the broker under that mutex once its last handle
// is gone, no call on it is pending and no caller reads it, so that a thread
// that found it open under the mutex may use it until it lets go. A bound
// socket is shared with the replying threads under the server mutex and stays
// open until the broker's loop has ended.
#include <cerrno>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "rpcz/broker.h"
#include "rpcz/connection_manager.h"
#include "rpcz/manager_state.h"
#include "rpcz/zmq_utils.h"

namespace rpcz {

using internal::bind_command;
using internal::kBind;
using internal::kCloseConnection;
using internal::kOpenConnection;
using internal::read_number;

// Held by every copy of a handle that connect() made; the last copy's
// release tells the broker that no handle of the connection is left.
struct connection_handle::owner {
  connection_manager* manager;
  uint64_t index;
  std::shared_ptr<connection_manager::lifetime> lifetime;

  ~owner();
};

connection_handle::owner::~owner() {
  // Shared: closes from any number of threads go on together, and the
  // manager's destructor waits for them. A manager on its way out closes
  // every socket itself.
  std::shared_lock<std::shared_mutex> lock(lifetime->mutex);
  if (!lifetime->alive) return;
  {
    // Calls made from now on go through the broker, behind the close.
    connection_manager::client_side& client = *manager->client_;
    std::lock_guard<std::mutex> released(client.mutex);
    if (index < client.connections.size()) client.connections[index].released = true;
  }
  try {
    zmq::socket_t& socket = manager->get_command_socket();
    send_empty_frame(socket, ZMQ_SNDMORE);
    send_char(socket, kCloseConnection, ZMQ_SNDMORE);
    send_uint64(socket, index);
  } catch (const zmq::error_t&) {
    // The context was terminated: the socket goes with it.
  }
}

connection_handle connection_manager::connect(const std::string& endpoint) {
  zmq::socket_t& socket = get_frontend_socket();
  send_empty_frame(socket, ZMQ_SNDMORE);
  send_char(socket, kOpenConnection, ZMQ_SNDMORE);
  send_string(socket, endpoint);
  message_iterator iter(socket);
  iter.next();
  const uint64_t index = read_number(iter.next());
  const uint64_t error = read_number(iter.next());
  if (error != 0) {
    errno = static_cast<int>(error);
    throw zmq::error_t();
  }
  connection_handle handle(this, index);
  handle.owner_.reset(new connection_handle::owner{this, index, lifetime_});
  return handle;
}

void connection_manager::bind(const std::string& endpoint, request_handler handler,
                              const peer_limits& limits, order_rule in_order) {
  zmq::socket_t& socket = get_frontend_socket();
  send_empty_frame(socket, ZMQ_SNDMORE);
  send_char(socket, kBind, ZMQ_SNDMORE);
  send_string(socket, endpoint, ZMQ_SNDMORE);
  send_owned_object(socket, bind_command{std::move(handler), limits, std::move(in_order)});
  message_iterator iter(socket);
  iter.next();
  iter.next();
  const uint64_t error = read_number(iter.next());
  if (error != 0) {
    errno = static_cast<int>(error);
    throw zmq::error_t();
  }
}

namespace internal {

void broker::handle_connect_command(const std::string& sender, const std::string& endpoint) {
  std::unique_ptr<zmq::socket_t> socket;
  try {
    socket.reset(new zmq::socket_t(*context_, ZMQ_DEALER));
  } catch (const zmq::error_t& error) {
    if (error.num() == ETERM) throw;
    // Such as EMFILE, at the context's limit of sockets: the caller's error.
    send_string(*frontend_, sender, ZMQ_SNDMORE);
    send_empty_frame(*frontend_, ZMQ_SNDMORE);
    send_uint64(*frontend_, 0, ZMQ_SNDMORE);
    send_uint64(*frontend_, static_cast<uint64_t>(error.num()));
    return;
  }
  socket->set(zmq::sockopt::linger, 0);
  socket->set(zmq::sockopt::ipv6, 1);
  // -1: no further attempt after a refused first one or a lost link; the
  // endpoint is then dropped and sends find no peer.
  if (!manager_->reconnects()) socket->set(zmq::sockopt::reconnect_ivl, -1);
  uint64_t error = 0;
  if (zmq_connect(socket->handle(), endpoint.c_str()) != 0) error = zmq_errno();
  // Never reused: a late command for a closed connection cannot reach
  // another one.
  std::unique_lock<std::mutex> lock(client_->mutex);
  const uint64_t index = client_->connections.size();
  if (error == 0) {
    connection_manager::client_side::connection_record connection;
    connection.socket = socket.get();
    connection.reactor_index =
        reactor_.add_socket(socket.release(), [this, index] { return serve_connection(index); });
    connection.descriptor = reactor_.socket_descriptor(connection.reactor_index);
    client_->broker_wait = reactor_.wait_descriptor();
    client_->connections.push_back(connection);
  }
  lock.unlock();
  send_string(*frontend_, sender, ZMQ_SNDMORE);
  send_empty_frame(*frontend_, ZMQ_SNDMORE);
  send_uint64(*frontend_, index, ZMQ_SNDMORE);
  send_uint64(*frontend_, error);
}

void broker::handle_bind_command(const std::string& sender, const std::string& endpoint,
                                 bind_command command) {
  std::unique_ptr<zmq::socket_t> socket(new zmq::socket_t(*context_, ZMQ_ROUTER));
  socket->set(zmq::sockopt::linger, 0);
  socket->set(zmq::sockopt::ipv6, 1);
  socket->set(zmq::sockopt::maxmsgsize, command.limits.max_message_bytes);
  socket->set(zmq::sockopt::sndhwm, command.limits.max_queued_replies);
  // A reply to a full pipe fails instead of being dropped (and is held).
  socket->set(zmq::sockopt::router_mandatory, 1);
  uint64_t error = 0;
  if (zmq_bind(socket->handle(), endpoint.c_str()) != 0) error = zmq_errno();
  if (error == 0) {
    const uint64_t index = server_reactor_index_.size();
    handlers_->push_back(std::move(command.handler));
    {
      std::lock_guard<std::mutex> lock(server_->mutex);
      server_->sockets.push_back(socket.get());
      server_->limits.push_back(command.limits);
      server_->orders.push_back(std::move(command.in_order));
    }
    server_reactor_index_.push_back(reactor_.add_socket(
        socket.release(), [this, index] { return serve_server_socket(index); }));
  }
  send_string(*frontend_, sender, ZMQ_SNDMORE);
  send_empty_frame(*frontend_, ZMQ_SNDMORE);
  send_empty_frame(*frontend_, ZMQ_SNDMORE);
  send_uint64(*frontend_, error);
}

void broker::handle_serve_connection(uint64_t index) {
  std::lock_guard<std::mutex> lock(client_->mutex);
  arm_deadlines();
  if (index >= client_->connections.size() || client_->connections[index].socket == nullptr) {
    return;
  }
  connection_manager::client_side::connection_record& connection = client_->connections[index];
  if (connection.dropped && connection.pending == 0 && connection.reader == -1) {
    close_connection(index);  // a waiting caller ended its last call
  } else {
    reactor_.touch(connection.reactor_index);
  }
}

void broker::handle_close_command(uint64_t index) {
  if (index >= client_->connections.size()) return;
  connection_manager::client_side::connection_record& connection = client_->connections[index];
  if (connection.socket == nullptr || connection.dropped) return;
  connection.dropped = true;
  if (connection.pending == 0 && connection.reader == -1) close_connection(index);
}

void broker::call_ended(uint64_t index) {
  connection_manager::client_side::connection_record& connection = client_->connections[index];
  --connection.pending;
  if (connection.dropped && connection.pending == 0 && connection.reader == -1) {
    close_connection(index);
  }
}

void broker::close_connection(uint64_t index) {
  connection_manager::client_side::connection_record& connection = client_->connections[index];
  reactor_.remove_socket(connection.reactor_index);
  connection.socket = nullptr;
}

}  // namespace internal
}  // namespace rpcz
