#pragma once

#include "CallOutcome.h"

#include "rpcz/application.h"
#include "rpcz/closure.h"
#include "rpcz/rpc.h"
#include "rpcz/rpc_channel.h"
#include "rpcz/rpc_error.h"

#include <zmq.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

namespace Calypter
{

/** Everything that lives for one link to an instrument: one stub per service
    (each owning a channel of its own to the RPC endpoint) and the
    notification (SUB) and control (PAIR) sockets that the client's "Client"
    thread reads.

    Lifetime: Client::connectToEndpoint makes it and Client::closeConnection
    retires it; it is shared (std::shared_ptr), and each call holds it alive
    until the call returns, so a reconnect never frees a stub under a caller.
    retire() ends every call waiting on the connection at once with
    connectionClosed (a reply that comes later is dropped), and every call
    started afterwards ends at once the same way.

    Threads: the stubs are added before the connection is shared and never
    changed afterwards; call() and retire() may be used from any thread. The
    sockets belong to the thread that sets them up, then to the "Client"
    thread while it runs, then to the thread that closes them. The runtime
    (application) must outlive the connection. */
class ClientConnection
{
public:
    ClientConnection(rpcz::application& application, std::string rpcEndpoint);
    ~ClientConnection();

    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    const std::string& getRpcEndpoint() const { return rpcEndpoint; }

    // --- Stubs (before the connection is shared) ----------------------------
    /** Adds a stub of the service over a new channel to the RPC endpoint,
        replacing one of the same type. @throws zmq::error_t */
    template <class Stub>
    void addStub()
    {
        stubs[std::type_index(typeid(Stub))] =
            std::make_unique<StubSlotOf<Stub>>(application.create_rpc_channel(rpcEndpoint));
    }

    /** The seven stubs of an instrument client, in this order: client,
        object, parameter-descriptor, undo, event, sound-library and
        file-system service. @throws zmq::error_t */
    void addClientStubs();

    /** Whether a stub of the service was added. */
    template <class Stub>
    bool hasStub() const
    {
        return stubs.count(std::type_index(typeid(Stub))) != 0;
    }

    // --- Calls ----------------------------------------------------------------
    /** Sends the request through the connection's stub of entry's service
        (its asynchronous entry) and waits until the reply, the deadline
        (milliseconds, -1: none) or the connection's retirement. On success
        response holds the reply; on any failure it is left as it was. The
        outcome is ok only for a reply whose result is RESULT_OK. A service
        without a stub gives noConnection. Never throws but std::bad_alloc. */
    template <class Stub, class Request, class Response>
    CallOutcome call(void (Stub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*),
                     const Request& request, Response& response, std::int32_t deadlineMs);

    /** Sends the request through the asynchronous entry of the stub and
        returns at once; the reply is never read. The call state lives on the
        heap until the runtime completes the call (deadline in milliseconds,
        -1: none). False when the service has no stub, the connection is
        retired or the request could not be sent. Never throws but
        std::bad_alloc. */
    template <class Stub, class Request, class Response>
    bool post(void (Stub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*), const Request& request,
              std::int32_t deadlineMs);

    /** Sends the request through the asynchronous entry of the stub and
        returns at once (deadline in milliseconds, -1: none; a call past it
        finishes with ok false). finish(ok, response) runs exactly
        once: on a worker thread of the runtime when the call ends (ok for a
        reply with RESULT_OK; response is the reply, or a default message when
        none came), with ok false and a default response when the connection
        is retired first (a later reply is dropped), and on the calling
        thread, with ok false, before startCall returns when the call cannot be
        started. Never throws but std::bad_alloc. */
    template <class Stub, class Request, class Response>
    void startCall(void (Stub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*), const Request& request,
                   std::function<void(bool ok, Response& response)> finish, std::int32_t deadlineMs = -1);

    /** Ends the calls waiting now and refuses later ones (connectionClosed);
        the started calls still pending finish with ok false on a worker
        thread. Any thread; a second call does nothing. */
    void retire();
    bool isRetired() const;

    // --- Notification sockets ----------------------------------------------
    /** Sets up the sockets: SUB with no receive limit, linger 0, IPv6 and no
        reconnection, connected to notificationEndpoint and subscribed to
        everything; PAIR
        bound to controlEndpoint with linger 0. @throws zmq::error_t, with
        every socket made so far closed again. */
    void openSockets(zmq::context_t& context, const std::string& notificationEndpoint,
                     const std::string& controlEndpoint);
    /** Removes the subscription; errors are ignored. */
    void unsubscribe();
    /** Disconnects, unbinds and closes both sockets; errors are ignored. */
    void closeSockets();
    bool hasSockets() const { return notificationSocket != nullptr; }
    /** Item 0 the notification socket, item 1 the control socket, both for
        input; empty items without sockets. */
    zmq_pollitem_t* getPollItems() { return pollItems; }

private:
    struct StubSlot
    {
        virtual ~StubSlot() = default;
    };
    template <class Stub>
    struct StubSlotOf : StubSlot
    {
        explicit StubSlotOf(std::unique_ptr<rpcz::rpc_channel> channel) : stub(std::move(channel)) {}
        Stub stub;
    };

    /** One call: shared by the caller, the connection's list of waiting
        calls and the completion closure, which may run after both others
        have gone. */
    struct PendingCall
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;      // under mutex: the runtime ended the call
        bool abandoned = false; // under mutex: the connection was retired first
        rpcz::rpc state;

        static void complete(std::shared_ptr<PendingCall> call);
    };

    /** One started call: held by the runtime's closure and, while it has
        not finished, reachable from the connection's list of started calls. */
    struct StartedCall
    {
        virtual ~StartedCall() = default;
        std::mutex mutex;
        bool finished = false; // under mutex
        rpcz::rpc state;

        /** True for the one caller that finishes the call. */
        bool claim()
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (finished)
                return false;
            finished = true;
            return true;
        }
        virtual void finish(bool replied) = 0;
        /** The runtime ended the call. */
        static void replied(std::shared_ptr<StartedCall> call);
        /** The connection was retired first. */
        static void abandoned(std::shared_ptr<StartedCall> call);
    };
    template <class Response>
    struct StartedCallFor : StartedCall
    {
        Response response;
        std::function<void(bool, Response&)> done;

        void finish(bool replied) override
        {
            if (!claim())
                return;
            std::function<void(bool, Response&)> run = std::move(done);
            if (replied && state.ok())
            {
                run(CallOutcome::fromResponse(response).isOk(), response);
                return;
            }
            Response none;
            run(false, none);
        }
    };

    /** Enters a started call; false once retired. Forgets the calls that ended. */
    bool beginStartedCall(const std::shared_ptr<StartedCall>& call);

    /** The closure of a posted call: frees its state. */
    static void finishPostedCall(rpcz::rpc* state) { delete state; }
    template <class Response>
    struct PendingCallFor : PendingCall
    {
        Response response;
    };

    template <class Stub>
    Stub* findStub() const
    {
        const auto found = stubs.find(std::type_index(typeid(Stub)));
        return found != stubs.end() ? &static_cast<StubSlotOf<Stub>*>(found->second.get())->stub : nullptr;
    }

    /** Enters the call in the waiting list; false once retired. */
    bool beginCall(const std::shared_ptr<PendingCall>& call);
    /** Takes the call out of the waiting list. */
    void endCall(const std::shared_ptr<PendingCall>& call);
    /** Waits for the end or the retirement, then ends the call. */
    CallOutcome waitFor(const std::shared_ptr<PendingCall>& call);

    rpcz::application& application;
    const std::string rpcEndpoint;
    std::map<std::type_index, std::unique_ptr<StubSlot>> stubs;

    mutable std::mutex mutex;
    bool retired = false;                          // under mutex
    std::set<std::shared_ptr<PendingCall>> waiting; // under mutex
    std::vector<std::weak_ptr<StartedCall>> started; // under mutex

    std::unique_ptr<zmq::socket_t> notificationSocket;
    std::unique_ptr<zmq::socket_t> controlSocket;
    std::string notificationEndpoint;
    std::string controlEndpoint;
    zmq_pollitem_t pollItems[2] {};
};

template <class Stub, class Request, class Response>
CallOutcome ClientConnection::call(void (Stub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*),
                                   const Request& request, Response& response, std::int32_t deadlineMs)
{
    Stub* stub = findStub<Stub>();
    if (stub == nullptr)
        return CallOutcome(CallOutcome::Kind::noConnection, 0, std::string());

    auto pending = std::make_shared<PendingCallFor<Response>>();
    pending->state.set_deadline_ms(deadlineMs);
    std::shared_ptr<PendingCall> shared = pending;
    if (!beginCall(shared))
        return CallOutcome(CallOutcome::Kind::connectionClosed, 0, std::string());

    rpcz::closure* done = rpcz::new_callback(&PendingCall::complete, shared);
    try
    {
        (stub->*entry)(request, &pending->response, &pending->state, done);
    }
    catch (const rpcz::invalid_message_error& error)
    {
        delete done; // the request was not sent
        endCall(shared);
        return CallOutcome::fromException(error);
    }
    catch (const std::exception& error)
    {
        // The runtime may hold the closure: it stays with it.
        endCall(shared);
        return CallOutcome::fromException(error);
    }

    const CallOutcome ended = waitFor(shared);
    if (!ended.isOk())
        return ended;
    response.Swap(&pending->response);
    return CallOutcome::fromResponse(response);
}

template <class Stub, class Request, class Response>
bool ClientConnection::post(void (Stub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*),
                            const Request& request, std::int32_t deadlineMs)
{
    Stub* stub = findStub<Stub>();
    if (stub == nullptr || isRetired())
        return false;

    auto* state = new rpcz::rpc;
    state->set_deadline_ms(deadlineMs);
    rpcz::closure* done = rpcz::new_callback(&ClientConnection::finishPostedCall, state);
    try
    {
        (stub->*entry)(request, nullptr, state, done);
    }
    catch (const rpcz::invalid_message_error&)
    {
        delete done; // the request was not sent
        delete state;
        return false;
    }
    catch (const std::exception&)
    {
        return false; // the runtime may hold the closure: it stays with it
    }
    return true;
}

template <class Stub, class Request, class Response>
void ClientConnection::startCall(void (Stub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*),
                                 const Request& request, std::function<void(bool ok, Response& response)> finish,
                                 std::int32_t deadlineMs)
{
    auto call = std::make_shared<StartedCallFor<Response>>();
    call->done = std::move(finish);
    call->state.set_deadline_ms(deadlineMs);
    Stub* stub = findStub<Stub>();
    std::shared_ptr<StartedCall> shared = call;
    if (stub == nullptr || !beginStartedCall(shared))
    {
        call->finish(false);
        return;
    }
    rpcz::closure* done = rpcz::new_callback(&StartedCall::replied, shared);
    try
    {
        (stub->*entry)(request, &call->response, &call->state, done);
    }
    catch (const rpcz::invalid_message_error&)
    {
        delete done; // the request was not sent
        call->finish(false);
    }
    catch (const std::exception&)
    {
        call->finish(false); // the runtime may hold the closure: it stays with it
    }
}

} // namespace Calypter
