// A server: the services registered with it, bound through the connection
// manager, and the replies of their methods.
//
// Who owns which socket when: a bound socket is the connection manager's
// (its broker's reactor owns it); a reply borrows it through
// client_connection::reply, under the manager's server mutex.
#include "rpcz/server.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include "rpcz/application.h"
#include "rpcz/proto/rpcz.pb.h"
#include "rpcz/rpc.h"
#include "rpcz/rpc_error.h"
#include "rpcz/service.h"
#include "rpcz/zmq_utils.h"

namespace rpcz {

// Looks the method up by name, parses the payload into a fresh request and passes both on with the
// channel. An unknown method or an unparsable payload is answered here, and the service never sees
// it.
void proto_rpc_service::dispatch_request(const std::string& method, const void* payload,
                                         size_t payload_len,
                                         std::unique_ptr<server_channel> channel) {
  const google::protobuf::MethodDescriptor* descriptor =
      service_->GetDescriptor()->FindMethodByName(method);
  if (descriptor == nullptr) {
    channel->send_error(application_error::NO_SUCH_METHOD);
    return;
  }
  // New() hands ownership to the caller; the prototype itself stays with the service.
  google::protobuf::Message* request = service_->GetRequestPrototype(descriptor).New();
  GOOGLE_CHECK(request != nullptr)
      << "'service_->GetRequestPrototype(descriptor).New()' Must be non NULL";
  // The channel owns the request, which so lives until the reply is sent.
  static_cast<server_channel_impl*>(channel.get())->set_request(request);
  // ParseFromArray takes an int, so the length is checked before the cast: 2147483648 bytes would
  // otherwise arrive as a negative size.
  if (payload_len > static_cast<size_t>(INT32_MAX) ||
      !request->ParseFromArray(payload, static_cast<int>(payload_len))) {
    channel->send_error(application_error::INVALID_MESSAGE);
    return;
  }
  // Moving the channel moves only the pointer to it, so the reference to the request it owns stays
  // valid.
  service_->call_method(descriptor, *request, std::move(channel));
}

server_channel_impl::server_channel_impl(const client_connection& connection)
    : connection_(connection) {}

server_channel_impl::~server_channel_impl() = default;

void server_channel_impl::set_request(google::protobuf::Message* request) {
  request_.reset(request);
}

void server_channel_impl::send(const google::protobuf::Message& response) {
  // This call also caches the sizes that SerializeWithCachedSizesToArray relies on, so it must
  // come first and the response must not change in between.
  const size_t size = response.ByteSizeLong();
  zmq::message_t body(size);
  if (!response.IsInitialized() ||
      !response.SerializeWithCachedSizesToArray(static_cast<uint8_t*>(body.data()))) {
    // Thrown before any frame is sent, so the channel can still carry an error reply.
    throw invalid_message_error("Invalid response message");
  }
  zmq::message_t header;  // an OK header has every field at its default
  send_frames(header, body);
}

void server_channel_impl::send_error(int application_error, const std::string& error_message) {
  rpc_response_header generic_rpc_response;
  generic_rpc_response.set_status(status::APPLICATION_ERROR);
  generic_rpc_response.set_application_error(application_error);
  if (!error_message.empty()) generic_rpc_response.set_error(error_message);
  const size_t msg_size = generic_rpc_response.ByteSizeLong();
  zmq::message_t header(msg_size);
  GOOGLE_CHECK(generic_rpc_response.SerializeToArray(header.data(), static_cast<int>(msg_size)));
  // An error reply has two frames as well; the client stops at the header's status and leaves this
  // empty one unread.
  zmq::message_t body;
  send_frames(header, body);
}

void server_channel_impl::send_raw(const std::string& response) {
  zmq::message_t header;
  zmq::message_t body(response.data(), response.size());
  send_frames(header, body);
}

// Moves both messages into the reply, header first, as complete_call on the client reads them; the
// caller's messages are not to be used afterwards.
void server_channel_impl::send_frames(zmq::message_t& header, zmq::message_t& body) {
  std::vector<zmq::message_t> frames;
  frames.reserve(2);
  frames.push_back(std::move(header));
  frames.push_back(std::move(body));
  connection_.reply(frames);
}

// What the request handlers share with the server. `dispatching` counts the
// workers inside handle_request; once `closed` is set no new one enters.
struct server::state {
  std::map<std::string, std::unique_ptr<rpc_service>> service_map;
  std::set<std::string> in_arrival_order;  // services whose calls are ordered per peer
  std::mutex mutex;
  std::condition_variable idle;
  int dispatching = 0;  // under mutex
  bool closed = false;  // under mutex

  void handle_request(const client_connection& connection, message_iterator& iter);
};

server::server(application& app)
    : connection_manager_(app.get_connection_manager()), state_(std::make_shared<state>()) {}

// Closes the state under the mutex that handlers check it with, so a request is either counted
// already or turned away. With two workers inside, the first to leave brings the count to 1 and
// the second to 0, which ends the wait. Must not run inside a handler: that worker's own count
// would never drop.
server::~server() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->closed = true;
  state_->idle.wait(lock, [this] { return state_->dispatching == 0; });
}

void server::register_service(service* wrapped, request_order order) {
  register_service(wrapped, wrapped->GetDescriptor()->name(), order);
}

void server::register_service(service* wrapped, const std::string& name, request_order order) {
  // Replacing an entry deletes the earlier wrapper but not the service it pointed to.
  state_->service_map[name].reset(new proto_rpc_service(wrapped));
  if (order == request_order::arrival) {
    state_->in_arrival_order.insert(name);
  } else {
    // The name may have been registered with arrival order before; the latest registration
    // decides.
    state_->in_arrival_order.erase(name);
  }
}

void server::bind(const std::string& endpoint, const peer_limits& limits) {
  // The handler holds the state and not the server, so a request that comes in after the server is
  // destroyed still finds `closed` to read.
  std::shared_ptr<state> shared = state_;
  connection_manager_->bind(
      endpoint,
      [shared](const client_connection& connection, message_iterator& iter) {
        {
          std::lock_guard<std::mutex> lock(shared->mutex);
          if (shared->closed) return;
          ++shared->dispatching;
        }
        // A destructor does the count down, so it also happens when handle_request throws; a
        // missed one would block ~server for good.
        struct leave {
          state& s;
          ~leave() {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (--s.dispatching == 0) s.idle.notify_all();
          }
        } on_exit{*shared};
        shared->handle_request(connection, iter);
      },
      limits, order_rule());
}

connection_manager::order_rule server::order_rule() const {
  // Decided at bind time: an endpoint bound while no service wants arrival order gets no rule, and
  // a later registration does not change that.
  if (state_->in_arrival_order.empty()) return {};
  std::shared_ptr<state> shared = state_;
  return [shared](const zmq::message_t& header_frame) {
    rpc_request_header header;
    // The size is tested before the cast to int, and the name is read only from a header that
    // parsed. A malformed header yields false and so claims no order.
    return header_frame.size() <= static_cast<size_t>(INT32_MAX) &&
           header.ParseFromArray(header_frame.data(), static_cast<int>(header_frame.size())) &&
           shared->in_arrival_order.count(header.service()) != 0;
  };
}

// Expects exactly two frames from `iter`, header then body, and routes by the header's service
// name. Runs without the mutex, so several workers can be in here at once, reading the same
// service map.
void server::state::handle_request(const client_connection& connection, message_iterator& iter) {
  if (!iter.has_more()) return;
  // Made before the header is parsed, since even the INVALID_HEADER answer goes through it. On the
  // silent returns below it is destroyed without sending anything.
  std::unique_ptr<server_channel_impl> channel(new server_channel_impl(connection));
  const zmq::message_t& header_frame = iter.next();
  rpc_request_header header;
  if (!header.ParseFromArray(header_frame.data(), static_cast<int>(header_frame.size()))) {
    channel->send_error(application_error::INVALID_HEADER);
    return;
  }
  if (!iter.has_more()) return;  // no body: no reply
  const zmq::message_t& body = iter.next();
  if (iter.has_more()) return;  // more than one body frame: no reply
  auto found = service_map.find(header.service());
  if (found == service_map.end()) {
    channel->send_error(application_error::NO_SUCH_SERVICE);
    return;
  }
  found->second->dispatch_request(header.method(), body.data(), body.size(), std::move(channel));
}

}  // namespace rpcz
