#pragma once

#include <stdexcept>
#include <string>

#include "rpcz/rpc.h"

namespace rpcz {

// Thrown by a blocking call that did not end with status OK. Its text is the
// call's to_string() at the time it was made.
class rpc_error : public std::runtime_error {
 public:
  explicit rpc_error(const rpc& call);

  status_code get_status() const { return status_; }
  const std::string& get_error_message() const { return error_message_; }
  int get_application_error_code() const { return application_error_code_; }

 private:
  status_code status_;
  std::string error_message_;
  int application_error_code_;
};

// Thrown when a request (on the calling thread) or a response (on the replying
// thread) cannot be serialized.
class invalid_message_error : public std::runtime_error {
 public:
  explicit invalid_message_error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace rpcz
