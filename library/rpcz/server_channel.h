#pragma once

#include <string>

namespace google {
namespace protobuf {
class Message;
}  // namespace protobuf
}  // namespace google

namespace rpcz {

// The reply path of one request on the serving side. Each operation may be
// called from any thread (it uses that thread's command socket). A request
// is answered once; its holder then deletes the channel.
class server_channel {
 public:
  // An OK reply with the serialized response as body. Throws
  // invalid_message_error ("Invalid response message") and sends nothing
  // when the response cannot be serialized.
  virtual void send(const google::protobuf::Message& response) = 0;
  // An APPLICATION_ERROR reply with the code and (when not empty) the text.
  virtual void send_error(int application_error, const std::string& error_message = "") = 0;
  virtual ~server_channel() {}
  // An OK reply with a copy of the bytes as body.
  virtual void send_raw(const std::string& response) = 0;
};

}  // namespace rpcz
