// A channel over one connection: it encodes a call's header and body and
// hands them to the connection manager.
//
// Who owns which socket when: the channel holds a connection_handle, which
// shares the connected socket's ownership with its copies; the broker's
// reactor owns the socket itself and closes it once the last handle is gone
// and no call on it is pending. The calling thread sends a request on it
// under the manager's client mutex, or hands it to the broker.
#include "rpcz/rpc_channel_impl.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include "rpcz/closure.h"
#include "rpcz/proto/rpcz.pb.h"
#include "rpcz/rpc.h"
#include "rpcz/rpc_error.h"
#include "rpcz/zmq_utils.h"

namespace rpcz {

rpc_channel_impl::rpc_channel_impl(connection_handle connection) : connection_(connection) {}

rpc_channel_impl::~rpc_channel_impl() = default;

void rpc_channel_impl::call_method(const std::string& service_name,
                                   const google::protobuf::MethodDescriptor* method,
                                   const google::protobuf::Message& request,
                                   google::protobuf::Message* response, rpc* call,
                                   closure* done) {
  GOOGLE_CHECK_EQ(call->get_status(), status::INACTIVE);
  const size_t size = request.ByteSizeLong();
  zmq::message_t body(size);
  if (!request.IsInitialized() ||
      !request.SerializeWithCachedSizesToArray(static_cast<uint8_t*>(body.data()))) {
    throw invalid_message_error("Request serialization failed.");
  }
  send_request(service_name, method->name(), body,
               rpc_response_context{call, response, nullptr, done});
}

void rpc_channel_impl::call_method_raw(const std::string& service_name,
                                       const std::string& method_name,
                                       const std::string& request, std::string* response,
                                       rpc* call, closure* done) {
  GOOGLE_CHECK_EQ(call->get_status(), status::INACTIVE);
  zmq::message_t body(request.data(), request.size());
  send_request(service_name, method_name, body,
               rpc_response_context{call, nullptr, response, done});
}

void rpc_channel_impl::send_request(const std::string& service_name,
                                    const std::string& method_name, zmq::message_t& body,
                                    rpc_response_context context) {
  rpc_request_header generic_request;
  generic_request.set_service(service_name);
  generic_request.set_method(method_name);
  const size_t msg_size = generic_request.ByteSizeLong();
  std::vector<zmq::message_t> frames;
  frames.reserve(2);
  frames.emplace_back(msg_size);
  GOOGLE_CHECK(generic_request.SerializeToArray(frames[0].data(), static_cast<int>(msg_size)));
  frames.push_back(std::move(body));
  context.call->set_status(status::ACTIVE);
  // Without a closure the completion only fills the response and wakes the
  // waiter: the thread that takes the reply in does it, with no worker
  // between.
  const bool on_broker = context.user_closure == nullptr;
  rpc* call = context.call;
  uint64_t event_id = 0;
  connection_.send_request(
      frames, call->get_deadline_ms(),
      [context](connection_manager::status status, message_iterator& iter) mutable {
        complete_call(context, status, iter);
      },
      on_broker, &event_id);
  // Its waiter may read the reply itself (see connection_manager::read_reply).
  // A call with a closure is never waited for, and its closure may already
  // have ended it (and freed it): it is not touched after the send.
  if (on_broker && event_id != 0) {
    call->set_reply_source(connection_.manager(), connection_.manager()->lifetime_guard(),
                           connection_.connection_index(), event_id);
  }
}

void rpc_channel_impl::handle_client_response(rpc_response_context& context,
                                              connection_manager::status status,
                                              message_iterator& iter) {
  complete_call(context, status, iter);
}

void rpc_channel_impl::complete_call(rpc_response_context& context,
                                     connection_manager::status status,
                                     message_iterator& iter) {
  rpc* call = context.call;
  switch (status) {
    case connection_manager::REPLIED: {
      if (!iter.has_more()) {
        call->set_failed(application_error::INVALID_MESSAGE, "");
        break;
      }
      const zmq::message_t& header_frame = iter.next();
      rpc_response_header header;
      if (!header.ParseFromArray(header_frame.data(), static_cast<int>(header_frame.size()))) {
        call->set_failed(application_error::INVALID_MESSAGE, "");
        break;
      }
      if (header.status() != status::OK) {
        call->set_failed(header.application_error(), header.error());
        break;
      }
      if (!iter.has_more()) {  // an OK header without a body
        call->set_failed(application_error::INVALID_MESSAGE, "");
        break;
      }
      const zmq::message_t& body = iter.next();
      call->set_status(status::OK);
      if (context.response_msg != nullptr) {
        if (!context.response_msg->ParseFromArray(body.data(), static_cast<int>(body.size()))) {
          call->set_failed(application_error::INVALID_MESSAGE, "");
        }
      } else if (context.response_str != nullptr) {
        context.response_str->assign(static_cast<const char*>(body.data()), body.size());
      }
      break;
    }
    case connection_manager::DEADLINE_EXCEEDED:
      call->set_status(status::DEADLINE_EXCEEDED);
      break;
    case connection_manager::TERMINATED:
      call->set_status(status::TERMINATED);
      break;
    default:
      GOOGLE_CHECK(false) << "Unexpected status: " << static_cast<int>(status);
  }
  // Read before signalling: a waiter may destroy the call at once.
  closure* done = context.user_closure;
  call->completion_event().signal();
  if (done != nullptr) done->run();
}

}  // namespace rpcz
