#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace rpcz
{
class rpc;
}

namespace Calypter
{

/** How one call to an instrument ended: the one place where the RPC
    runtime's failures and the services' results become a cause that callers
    can show and log. A value; copyable. */
class CallOutcome
{
public:
    enum class Kind
    {
        ok,               ///< the reply came with RESULT_OK
        noConnection,     ///< no connection had been made
        connectionClosed, ///< the connection was closed before the call or while it waited
        deadlineExceeded, ///< no reply before the deadline
        notImplemented,   ///< the instrument does not implement the method (-5, its text)
        invalidMessage,   ///< the request or the reply could not be (de)serialized (-4)
        rpcError,         ///< any other error reply (code and text as sent)
        refused,          ///< the service answered another result (code = result, text = its result_string)
        localFailure      ///< the work failed on this side before or between calls (text tells)
    };

    CallOutcome() = default;
    CallOutcome(Kind kind, std::int32_t code, std::string text)
        : kind(kind), code(code), text(std::move(text))
    {
    }

    static CallOutcome success() { return CallOutcome(); }
    static CallOutcome local(std::string text) { return CallOutcome(Kind::localFailure, 0, std::move(text)); }

    /** From a call state that ended (any status but OK gives a failure). */
    static CallOutcome fromRpc(const rpcz::rpc& call);
    /** From an exception of a call: rpcz::rpc_error, rpcz::invalid_message_error,
        or anything else (rpcError with its text). */
    static CallOutcome fromException(const std::exception& error);
    /** From a reply's result and, when the message has one, its
        result_string; a reply without a result (a ping) is a success. */
    template <class Response>
    static CallOutcome fromResponse(const Response& response)
    {
        if constexpr (!hasResult<Response>::value)
            return success();
        else
        {
            const auto result = static_cast<std::int32_t>(response.result());
            if (result == 0)
                return success();
            if constexpr (hasResultString<Response>::value)
                return CallOutcome(Kind::refused, result, response.result_string());
            else
                return CallOutcome(Kind::refused, result, std::string());
        }
    }

    bool isOk() const { return kind == Kind::ok; }
    /** A reply came, whatever its result (ok or refused). */
    bool replied() const { return kind == Kind::ok || kind == Kind::refused; }
    Kind getKind() const { return kind; }
    /** The application error code, or the service's result for refused. */
    std::int32_t getCode() const { return code; }
    /** The error text, or the service's result_string for refused. */
    const std::string& getText() const { return text; }

    /** A short English description, for logs and messages. */
    std::string describe() const;

    bool operator==(const CallOutcome& other) const
    {
        return kind == other.kind && code == other.code && text == other.text;
    }
    bool operator!=(const CallOutcome& other) const { return !(*this == other); }

private:
    template <class R, class = void>
    struct hasResult : std::false_type
    {
    };
    template <class R>
    struct hasResult<R, std::void_t<decltype(std::declval<const R&>().result())>> : std::true_type
    {
    };
    template <class R, class = void>
    struct hasResultString : std::false_type
    {
    };
    template <class R>
    struct hasResultString<R, std::void_t<decltype(std::declval<const R&>().result_string())>> : std::true_type
    {
    };

    Kind kind = Kind::ok;
    std::int32_t code = 0;
    std::string text;
};

/** The outcome of the last call that each thread made through one proxy, so
    that a caller reads the cause of its own false. Any thread. */
class LastCallOutcome
{
public:
    /** Records the calling thread's outcome and returns ok(). */
    bool record(const CallOutcome& outcome)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (outcomes.size() >= maxThreads && outcomes.find(std::this_thread::get_id()) == outcomes.end())
            outcomes.clear(); // threads come and go; keep the record small
        outcomes[std::this_thread::get_id()] = outcome;
        return outcome.isOk();
    }

    /** The calling thread's last outcome; ok when it made no call. */
    CallOutcome get() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = outcomes.find(std::this_thread::get_id());
        return found != outcomes.end() ? found->second : CallOutcome();
    }

private:
    static constexpr std::size_t maxThreads = 64;
    mutable std::mutex mutex;
    std::unordered_map<std::thread::id, CallOutcome> outcomes;
};

} // namespace Calypter
