#pragma once

#include <string>
#include <vector>

#include <zmq.hpp>

#include "rpcz/connection_manager.h"
#include "rpcz/rpc_channel.h"

namespace rpcz {

// What a worker needs to complete one call.
struct rpc_response_context {
  rpc* call;                                // not owned
  google::protobuf::Message* response_msg;  // not owned; null for a raw call
  std::string* response_str;                // not owned; null unless wanted raw
  closure* user_closure;                    // not owned; may be null
};

class rpc_channel_impl : public rpc_channel {
 public:
  explicit rpc_channel_impl(connection_handle connection);

  void call_method(const std::string& service_name,
                   const google::protobuf::MethodDescriptor* method,
                   const google::protobuf::Message& request, google::protobuf::Message* response,
                   rpc* call, closure* done) override;
  void call_method_raw(const std::string& service_name, const std::string& method_name,
                       const std::string& request, std::string* response, rpc* call,
                       closure* done) override;
  // Frees the channel; the manager stays. The connection closes once no
  // copy of its handle is left and no call on it is pending.
  ~rpc_channel_impl() override;

  // Completes a call on a worker thread (for a call without a closure on the
  // thread that takes its reply in: the broker or the waiting caller): parses the reply (or records the deadline or the shutdown) into
  // the call state, signals it, then runs the completion closure.
  virtual void handle_client_response(rpc_response_context& context,
                                      connection_manager::status status,
                                      message_iterator& iter);

 private:
  // The completion itself; needs nothing of the channel, so a call still
  // completes (for example at shutdown) after its channel has been deleted.
  static void complete_call(rpc_response_context& context, connection_manager::status status,
                            message_iterator& iter);

  void send_request(const std::string& service_name, const std::string& method_name,
                    zmq::message_t& body, rpc_response_context context);

  connection_handle connection_;
};

}  // namespace rpcz
