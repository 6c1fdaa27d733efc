#pragma once

#include <memory>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include "rpcz/rpc.h"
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
  // Runs one call; the method's reply handle takes over `channel`.
  virtual void call_method(const google::protobuf::MethodDescriptor* method,
                           const google::protobuf::Message& request,
                           std::unique_ptr<server_channel> channel) = 0;
};

// The reply handle a service method receives: it owns the call's server
// channel until the call is answered. Move-only; answer exactly once, with
// send() or send_error(), from any thread (answering twice is a fatal check).
// A handle destroyed without an answer sends the error NO_REPLY, so the caller
// learns of it at once instead of at its deadline.
template <typename MessageType>
class reply {
 public:
  explicit reply(std::unique_ptr<server_channel> channel) : channel_(std::move(channel)) {}
  reply(reply&& other) noexcept = default;
  reply& operator=(reply&& other) noexcept {
    if (this != &other) {
      abandon();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  reply(const reply&) = delete;
  reply& operator=(const reply&) = delete;
  ~reply() { abandon(); }

  // Throws invalid_message_error when the response cannot be serialized; the
  // call is then still unanswered.
  void send(const MessageType& response) {
    GOOGLE_CHECK(channel_ != nullptr) << "reply answered twice";
    channel_->send(response);
    channel_.reset();
  }

  void send_error(int application_error, const std::string& error_message = "") {
    GOOGLE_CHECK(channel_ != nullptr) << "reply answered twice";
    channel_->send_error(application_error, error_message);
    channel_.reset();
  }

  // The same as send_error.
  void error(int application_error, const std::string& error_message = "") {
    send_error(application_error, error_message);
  }

  // True once answered (or moved from): nothing is left to answer.
  bool replied() const { return channel_ == nullptr; }

 private:
  void abandon() noexcept {
    if (channel_ == nullptr) return;
    try {
      channel_->send_error(application_error::NO_REPLY, kNoReplyText);
    } catch (...) {
      // The caller then ends at its deadline.
    }
    channel_.reset();
  }

  std::unique_ptr<server_channel> channel_;
};

}  // namespace rpcz
