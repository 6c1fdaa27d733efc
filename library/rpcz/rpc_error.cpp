/*
 * Copies the call's outcome into the exception, which so stays readable after the rpc is gone.
 */
#include "rpcz/rpc_error.h"

namespace rpcz {

rpc_error::rpc_error(const rpc& call)
    : std::runtime_error(call.to_string()),
      status_(call.get_status()),
      error_message_(call.get_error_message()),
      application_error_code_(call.get_application_error_code()) {}

}  // namespace rpcz
