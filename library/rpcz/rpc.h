#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "rpcz/proto/rpcz.pb.h"
#include "rpcz/sync_event.h"

namespace rpcz {

class connection_manager;

typedef rpc_response_header::status_code status_code;
typedef rpc_response_header::application_error_code application_error_code;

// The status values of a call, as the schema numbers them.
namespace status {
constexpr status_code OK = rpc_response_header::OK;
constexpr status_code INACTIVE = rpc_response_header::INACTIVE;
constexpr status_code ACTIVE = rpc_response_header::ACTIVE;
constexpr status_code CANCELLED = rpc_response_header::CANCELLED;
constexpr status_code APPLICATION_ERROR = rpc_response_header::APPLICATION_ERROR;
constexpr status_code DEADLINE_EXCEEDED = rpc_response_header::DEADLINE_EXCEEDED;
constexpr status_code TERMINATED = rpc_response_header::TERMINATED;
}  // namespace status

// The runtime's own application error codes.
namespace application_error {
constexpr int NO_ERROR = rpc_response_header::NO_ERROR;
constexpr int INVALID_HEADER = rpc_response_header::INVALID_HEADER;
constexpr int NO_SUCH_SERVICE = rpc_response_header::NO_SUCH_SERVICE;
constexpr int NO_SUCH_METHOD = rpc_response_header::NO_SUCH_METHOD;
constexpr int INVALID_MESSAGE = rpc_response_header::INVALID_MESSAGE;
constexpr int METHOD_NOT_IMPLEMENTED = rpc_response_header::METHOD_NOT_IMPLEMENTED;
// Beyond the schema's list: a service dropped its reply handle unanswered.
constexpr int NO_REPLY = -6;
// The server took the request in but had as many of that peer's requests
// waiting as its limits allow; it was not handled (peer_limits).
constexpr int BUSY = -7;
}  // namespace application_error

// The text of a NO_REPLY error.
constexpr const char* kNoReplyText = "The service dropped the call without answering.";
// The text of a BUSY error.
constexpr const char* kBusyText =
    "Too many requests of this client are waiting; it was not handled.";

// The state of one call on the calling side. The caller owns it and keeps it
// alive until the call has ended; one rpc serves exactly one call.
//
// The status and error fields are written by one thread of the runtime
// before the completion event is signalled; read them after wait() returns
// (or in the call's completion closure).
class rpc {
 public:
  rpc();
  ~rpc();
  rpc(const rpc&) = delete;
  rpc& operator=(const rpc&) = delete;

  bool ok() const { return get_status() == status::OK; }
  status_code get_status() const { return status_.load(std::memory_order_relaxed); }
  const std::string& get_error_message() const { return error_message_; }
  int get_application_error_code() const { return application_error_code_; }
  int64_t get_deadline_ms() const { return deadline_ms_; }

  // Set before the call is made; -1 means no deadline.
  void set_deadline_ms(int64_t deadline_ms) { deadline_ms_ = deadline_ms; }
  void set_status(status_code status) { status_.store(status, std::memory_order_relaxed); }
  // Sets APPLICATION_ERROR with the given code and text.
  void set_failed(int application_error_code, const std::string& error_message);

  // Blocks until the call has ended; returns at once when it already has.
  // Fatal check when the call was never made. Returns 0.
  int wait();

  // "status: NAME", then "(code)" for APPLICATION_ERROR, then ": text".
  std::string to_string() const;

 private:
  friend class rpc_channel_impl;
  sync_event& completion_event() { return sync_event_; }
  // The call's reply may be read by the thread that waits for it (a call
  // made without a closure, sent by the calling thread).
  // `guard` keeps the manager's lifetime record, through which the waiter
  // learns whether the manager still runs.
  void set_reply_source(connection_manager* manager, std::shared_ptr<void> guard,
                        uint64_t connection, uint64_t event_id) {
    reply_manager_ = manager;
    reply_guard_ = std::move(guard);
    reply_connection_ = connection;
    reply_event_id_ = event_id;
  }

  // Atomic only so that wait() may test it while a worker completes the call;
  // the completion event orders everything else.
  std::atomic<status_code> status_;
  std::string error_message_;
  int application_error_code_;
  int64_t deadline_ms_;
  sync_event sync_event_;
  connection_manager* reply_manager_ = nullptr;
  std::shared_ptr<void> reply_guard_;
  uint64_t reply_connection_ = 0;
  uint64_t reply_event_id_ = 0;
};

}  // namespace rpcz
