#pragma once

#include <string>

namespace google {
namespace protobuf {
class Message;
class MethodDescriptor;
}  // namespace protobuf
}  // namespace google

namespace rpcz {

class closure;
class rpc;

// The calling side's path to one server endpoint; every generated stub calls
// it. Both calls return once the request has been handed to the runtime; the
// caller keeps `call`, the response and `done` alive until the call has ended
// (see rpc::wait), when a thread of the runtime fills the response and the
// call state, wakes the waiter and then runs `done` (when not null) on a
// worker thread.
//
// Any number of threads may use one channel at once. A channel must not be
// used once its application has been destroyed.
class rpc_channel {
 public:
  // `call` must be INACTIVE (fatal check). Throws invalid_message_error
  // ("Request serialization failed.") when the request cannot be serialized:
  // then nothing was sent and `call` stays INACTIVE. A null `response` drops
  // the reply's body.
  virtual void call_method(const std::string& service_name,
                           const google::protobuf::MethodDescriptor* method,
                           const google::protobuf::Message& request,
                           google::protobuf::Message* response, rpc* call, closure* done) = 0;

  // The same with already serialized request bytes; a null `response` drops
  // the reply's body.
  virtual void call_method_raw(const std::string& service_name, const std::string& method_name,
                               const std::string& request, std::string* response, rpc* call,
                               closure* done) = 0;

  virtual ~rpc_channel() {}
};

}  // namespace rpcz
