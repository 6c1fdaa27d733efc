/*
 * Turns the ways a call can end into a CallOutcome and renders one as English. A finished call and
 * a caught rpc_error both pass through one status mapping, so the same failure gets the same kind
 * by either route. The description is built from the stored kind, code and text alone.
 */
#include "CallOutcome.h"

#include "API/Message/QueryResult.pb.h"
#include "rpcz/rpc.h"
#include "rpcz/rpc_error.h"

namespace Calypter
{

namespace
{

CallOutcome fromStatus(rpcz::status_code status, int code, const std::string& text)
{
    using Kind = CallOutcome::Kind;
    switch (status)
    {
    case rpcz::status::OK:
        return CallOutcome::success();
    case rpcz::status::DEADLINE_EXCEEDED:
        // Here and for a closed connection the code is set to 0; only the text is kept.
        return CallOutcome(Kind::deadlineExceeded, 0, text);
    case rpcz::status::TERMINATED:
    case rpcz::status::CANCELLED:
        // The runtime stopped with the call pending.
        return CallOutcome(Kind::connectionClosed, 0, text);
    case rpcz::status::APPLICATION_ERROR:
        if (code == rpcz::application_error::METHOD_NOT_IMPLEMENTED)
            return CallOutcome(Kind::notImplemented, code, text);
        if (code == rpcz::application_error::INVALID_MESSAGE)
            return CallOutcome(Kind::invalidMessage, code, text);
        return CallOutcome(Kind::rpcError, code, text);
    default:
        // The status itself is not stored, so other statuses differ only by code and text.
        return CallOutcome(Kind::rpcError, code, text);
    }
}

} // namespace

CallOutcome CallOutcome::fromRpc(const rpcz::rpc& call)
{
    return fromStatus(call.get_status(), call.get_application_error_code(), call.get_error_message());
}

CallOutcome CallOutcome::fromException(const std::exception& error)
{
    if (const auto* failed = dynamic_cast<const rpcz::rpc_error*>(&error))
        return fromStatus(failed->get_status(), failed->get_application_error_code(), failed->get_error_message());
    // Supplies the code itself, so the outcome has the same kind and code as an INVALID_MESSAGE
    // reply.
    if (dynamic_cast<const rpcz::invalid_message_error*>(&error) != nullptr)
        return CallOutcome(Kind::invalidMessage, rpcz::application_error::INVALID_MESSAGE, error.what());
    return CallOutcome(Kind::rpcError, 0, error.what());
}

std::string CallOutcome::describe() const
{
    // Leaves out the colon when there is no text.
    auto withText = [this](std::string head) {
        return text.empty() ? head : head + ": " + text;
    };
    switch (kind)
    {
    case Kind::ok:
        return "ok";
    case Kind::noConnection:
        return "no connection";
    case Kind::connectionClosed:
        return "connection closed";
    case Kind::deadlineExceeded:
        return "no reply before the deadline";
    case Kind::notImplemented:
        return withText("not implemented by the instrument");
    case Kind::invalidMessage:
        return withText("invalid message");
    case Kind::rpcError:
        // These two codes share the kind rpcError and are told apart only in the wording.
        if (code == rpcz::application_error::NO_SUCH_SERVICE)
            return withText("unknown service");
        if (code == rpcz::application_error::NO_SUCH_METHOD)
            return withText("unknown method");
        return withText("error " + std::to_string(code));
    case Kind::refused:
    {
        // A number outside the enum has no name, so its digits are shown instead.
        const std::string name = ZarvProtocolMessage::QueryResult_IsValid(code)
                                     ? ZarvProtocolMessage::QueryResult_Name(
                                           static_cast<ZarvProtocolMessage::QueryResult>(code))
                                     : std::to_string(code);
        return withText("refused with " + name);
    }
    case Kind::localFailure:
        return withText("failed");
    }
    // Reached only when kind holds a value outside the enum.
    return "unknown";
}

} // namespace Calypter
