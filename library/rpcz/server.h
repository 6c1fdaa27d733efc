#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <zmq.hpp>

#include "rpcz/connection_manager.h"
#include "rpcz/server_channel.h"

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace rpcz {

class application;
class message_iterator;
class service;

// One registered service as the server sees it.
class rpc_service {
 public:
  virtual ~rpc_service() {}
  // Takes over `channel`: answers through it or hands it on.
  virtual void dispatch_request(const std::string& method, const void* payload, size_t payload_len,
                                std::unique_ptr<server_channel> channel) = 0;
};

// Forwards requests to a generated service (not owned).
class proto_rpc_service : public rpc_service {
 public:
  explicit proto_rpc_service(service* wrapped) : service_(wrapped) {}
  void dispatch_request(const std::string& method, const void* payload, size_t payload_len,
                        std::unique_ptr<server_channel> channel) override;

 private:
  service* service_;
};

// The reply path of one request: sends through the broker back to the
// request's sender, with the request's event id. Owns the parsed request.
class server_channel_impl : public server_channel {
 public:
  explicit server_channel_impl(const client_connection& connection);
  void send(const google::protobuf::Message& response) override;
  void send_error(int application_error, const std::string& error_message = "") override;
  ~server_channel_impl() override;
  void send_raw(const std::string& response) override;

  // Takes ownership of the request message (replacing one it held).
  void set_request(google::protobuf::Message* request);

 private:
  void send_frames(zmq::message_t& header, zmq::message_t& body);

  client_connection connection_;
  std::unique_ptr<google::protobuf::Message> request_;
};

// Serves generated services on endpoints of an application. Register every
// service before the first bind; the map is read by the workers without a
// lock. The server must not outlive its application; the services must
// outlive the server. Once destroyed, the server dispatches nothing more:
// its destructor waits (on a condition) for requests being dispatched, and
// later requests on its endpoints are dropped unanswered.
class server {
 public:
  explicit server(application& app);
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // How the requests of one peer for a service are handled.
  enum class request_order {
    concurrent,  // several at once, as workers are free
    arrival,     // one at a time, in the order they arrived
  };

  // Enters the service under its descriptor's unqualified name; a later
  // registration of that name replaces the earlier one. Not owned.
  void register_service(service* wrapped, request_order order = request_order::concurrent);
  // The same under an explicit name.
  void register_service(service* wrapped, const std::string& name,
                        request_order order = request_order::concurrent);
  // Binds a ROUTER to `endpoint` (such as "tcp://*:50000"), each of its
  // peers held to `limits`; returns when bound. Throws zmq::error_t when the
  // bind fails.
  void bind(const std::string& endpoint, const peer_limits& limits = peer_limits());

  struct state;

 private:
  // Tells the broker which requests go in arrival order (empty: none).
  connection_manager::order_rule order_rule() const;

  connection_manager* connection_manager_;
  std::shared_ptr<state> state_;  // shared with the request handlers
};

}  // namespace rpcz
