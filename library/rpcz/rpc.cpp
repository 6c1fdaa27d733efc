/*
 * Keeps the outcome of one call on the calling side and lets the caller block until it is there. A
 * call starts INACTIVE and turns ACTIVE when sent; its completion writes status and error before
 * signalling the event that wait() blocks on.
 */
#include "rpcz/rpc.h"

#include <google/protobuf/stubs/logging.h>

#include "rpcz/connection_manager.h"

namespace rpcz {

rpc::rpc()
    : status_(status::INACTIVE),
      application_error_code_(0),
      deadline_ms_(-1) {}

rpc::~rpc() = default;

void rpc::set_failed(int application_error_code, const std::string& error_message) {
  set_status(status::APPLICATION_ERROR);
  application_error_code_ = application_error_code;
  error_message_ = error_message;
}

int rpc::wait() {
  GOOGLE_CHECK_NE(get_status(), status::INACTIVE) << "Request must be sent before calling wait()";
  // Only a call sent without a closure has a reply source, so its waiter may read the reply
  // itself.
  if (reply_guard_ != nullptr && !sync_event_.is_signalled()) {
    connection_manager::read_reply(reply_manager_, reply_guard_, reply_connection_,
                                   reply_event_id_);
  }
  sync_event_.wait();
  return 0;
}

std::string rpc::to_string() const {
  std::string text = "status: " + rpc_response_header::status_code_Name(get_status());
  if (get_status() == status::APPLICATION_ERROR) {
    text += "(" + std::to_string(application_error_code_) + ")";
  }
  if (!error_message_.empty()) text += ": " + error_message_;
  return text;
}

}  // namespace rpcz
