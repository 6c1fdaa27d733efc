#pragma once

#include <string>

#include "rpcz/server_channel.h"

namespace google {
namespace protobuf {
class Message;
class MethodDescriptor;
class ServiceDescriptor;
}  // namespace protobuf
}  // namespace google

namespace rpcz {

// The base of every generated service base. The server calls a registered
// service only through these operations, on worker threads of the runtime.
class service {
 public:
  virtual ~service() {}
  virtual const google::protobuf::ServiceDescriptor* GetDescriptor() = 0;
  virtual const google::protobuf::Message& GetRequestPrototype(
      const google::protobuf::MethodDescriptor* method) const = 0;
  virtual const google::protobuf::Message& GetResponsePrototype(
      const google::protobuf::MethodDescriptor* method) const = 0;
  // Runs one call; takes ownership of `channel`, which the reply deletes.
  virtual void call_method(const google::protobuf::MethodDescriptor* method,
                           const google::protobuf::Message& request,
                           server_channel* channel) = 0;
};

// The reply handle a service method receives (by value): it owns the call's
// server channel until the call is answered. Answer exactly once, with send()
// or send_error(), from any thread.
template <typename MessageType>
class reply {
 public:
  explicit reply(server_channel* channel) : channel_(channel), replied_(false) {}

  void send(const MessageType& response) {
    channel_->send(response);
    delete channel_;
    replied_ = true;
  }

  void send_error(int application_error, const std::string& error_message = "") {
    channel_->send_error(application_error, error_message);
    delete channel_;
    replied_ = true;
  }

  // The same as send_error.
  void error(int application_error, const std::string& error_message = "") {
    send_error(application_error, error_message);
  }

  bool replied() const { return replied_; }

 private:
  server_channel* channel_;
  bool replied_;
};

}  // namespace rpcz
