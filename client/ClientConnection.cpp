/*
 * Keeps track of the calls in flight over one link, so that retiring the link can end them, and
 * manages its two ZeroMQ sockets. A blocking call enters the waiting set and sleeps on its own
 * condition variable until the runtime or retire() wakes it; a started call is listed weakly and
 * finishes through whichever of the two claims it first. One mutex guards both lists and the
 * retired flag, so a call is either listed in time to be ended or refused. The socket functions
 * take no lock and need one thread at a time.
 */
#include "ClientConnection.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/EventMessages.rpcz.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/ParameterDescriptorMessages.rpcz.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "API/Message/UndoMessages.rpcz.h"
#include "rpcz/connection_manager.h"

#include <algorithm>
#include <vector>

namespace Calypter
{

ClientConnection::ClientConnection(rpcz::application& app, std::string endpoint)
    : application(app), rpcEndpoint(std::move(endpoint))
{
}

ClientConnection::~ClientConnection()
{
    retire();
    closeSockets();
}

void ClientConnection::addClientStubs()
{
    addStub<ZarvProtocolMessage::ClientService_Stub>();
    addStub<ZarvProtocolMessage::ObjectService_Stub>();
    addStub<ZarvProtocolMessage::ParameterDescriptorService_Stub>();
    addStub<ZarvProtocolMessage::UndoService_Stub>();
    addStub<ZarvProtocolMessage::EventService_Stub>();
    addStub<ZarvProtocolMessage::SoundLibraryService_Stub>();
    addStub<ZarvProtocolMessage::FileSystemService_Stub>();
}

// --- Calls ----------------------------------------------------------------------

void ClientConnection::PendingCall::complete(std::shared_ptr<PendingCall> call)
{
    // Setting the flag under the call's mutex keeps waitFor() from testing it, missing the
    // notification and then sleeping. The by-value pointer outlives the lock, so the mutex still
    // exists when it is released, even if the caller has left.
    std::lock_guard<std::mutex> lock(call->mutex);
    call->done = true;
    call->changed.notify_all();
}

void ClientConnection::StartedCall::replied(std::shared_ptr<StartedCall> call)
{
    // True says only that the runtime ended the call; finish() still checks state.ok(), so a
    // failed call comes out as ok false.
    call->finish(true);
}

void ClientConnection::StartedCall::abandoned(std::shared_ptr<StartedCall> call)
{
    // With false, finish() leaves the state and response alone, which the runtime may still be
    // writing, and passes a fresh default message.
    call->finish(false);
}

bool ClientConnection::beginStartedCall(const std::shared_ptr<StartedCall>& call)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (retired)
        return false;
    // Nothing unlists a started call when it ends, so expired entries are swept at each new start:
    // three entries with two expired shrink to one, then grow to two.
    started.erase(std::remove_if(started.begin(), started.end(),
                                 [](const std::weak_ptr<StartedCall>& entry) { return entry.expired(); }),
                  started.end());
    started.push_back(call);
    return true;
}

bool ClientConnection::beginCall(const std::shared_ptr<PendingCall>& call)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (retired)
        return false;
    waiting.insert(call);
    return true;
}

void ClientConnection::endCall(const std::shared_ptr<PendingCall>& call)
{
    std::lock_guard<std::mutex> lock(mutex);
    waiting.erase(call);
}

CallOutcome ClientConnection::waitFor(const std::shared_ptr<PendingCall>& call)
{
    bool done;
    {
        std::unique_lock<std::mutex> lock(call->mutex);
        // The flags are tested before sleeping, so a call that has already ended returns at once.
        // The wait has no timeout of its own; the deadline was set on the call's rpc state.
        call->changed.wait(lock, [&] { return call->done || call->abandoned; });
        done = call->done; // a reply that came with the retirement still counts
    }
    endCall(call);
    // An abandoned call's state is not read, since the runtime may still write to it.
    if (!done)
        return CallOutcome(CallOutcome::Kind::connectionClosed, 0, std::string());
    return CallOutcome::fromRpc(call->state);
}

void ClientConnection::retire()
{
    // Gathered under the lock but ended after it: a finish callback that starts another call here
    // would lock the same non-recursive mutex again.
    std::vector<std::shared_ptr<PendingCall>> calls;
    std::vector<std::shared_ptr<StartedCall>> pendingStarts;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (retired)
            return;
        retired = true;
        // Copied, not moved out: each woken caller erases its own entry through endCall().
        calls.assign(waiting.begin(), waiting.end());
        for (const auto& entry : started)
            if (auto call = entry.lock())
                pendingStarts.push_back(std::move(call));
        started.clear();
    }
    for (auto& call : pendingStarts)
    {
        // Finished on a worker, like a reply; the runtime's own closure then finds it finished.
        rpcz::closure* finish = rpcz::new_callback(&StartedCall::abandoned, call);
        try
        {
            application.get_connection_manager()->add_closure(finish);
        }
        catch (const std::exception&)
        {
            delete finish;
            call->finish(false);
        }
    }
    for (const auto& call : calls)
    {
        std::lock_guard<std::mutex> lock(call->mutex);
        call->abandoned = true;
        call->changed.notify_all();
    }
}

bool ClientConnection::isRetired() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return retired;
}

// --- Notification sockets ---------------------------------------------------------

void ClientConnection::openSockets(zmq::context_t& context, const std::string& notificationEndpointIn,
                                   const std::string& controlEndpointIn)
{
    closeSockets();
    try
    {
        notificationSocket = std::make_unique<zmq::socket_t>(context, zmq::socket_type::sub);
        controlSocket = std::make_unique<zmq::socket_t>(context, zmq::socket_type::pair);
        // ZeroMQ applies this option, like ipv6 and reconnect_ivl below, only to later
        // connections, so all three must come before connect().
        notificationSocket->set(zmq::sockopt::rcvhwm, 0);
        controlSocket->bind(controlEndpointIn);
        // Recorded only once bind() has succeeded, because closeSockets() takes a non-empty
        // endpoint as one to undo.
        controlEndpoint = controlEndpointIn;
        notificationSocket->set(zmq::sockopt::linger, 0);
        controlSocket->set(zmq::sockopt::linger, 0);
        notificationSocket->set(zmq::sockopt::ipv6, 1);
        // One attempt, as the RPC channels make: a lost link stays lost.
        notificationSocket->set(zmq::sockopt::reconnect_ivl, -1);
        notificationSocket->connect(notificationEndpointIn);
        notificationEndpoint = notificationEndpointIn;
        notificationSocket->set(zmq::sockopt::subscribe, std::string());
    }
    catch (const zmq::error_t&)
    {
        closeSockets();
        throw;
    }
    pollItems[0] = { notificationSocket->handle(), 0, ZMQ_POLLIN, 0 };
    pollItems[1] = { controlSocket->handle(), 0, ZMQ_POLLIN, 0 };
}

void ClientConnection::unsubscribe()
{
    try
    {
        if (notificationSocket)
            notificationSocket->set(zmq::sockopt::unsubscribe, std::string());
    }
    catch (const zmq::error_t&)
    {
    }
}

void ClientConnection::closeSockets()
{
    pollItems[0] = {};
    pollItems[1] = {};
    if (notificationSocket && !notificationEndpoint.empty())
    {
        try
        {
            notificationSocket->disconnect(notificationEndpoint);
        }
        catch (const zmq::error_t&)
        {
        }
    }
    if (controlSocket && !controlEndpoint.empty())
    {
        try
        {
            controlSocket->unbind(controlEndpoint);
        }
        catch (const zmq::error_t&)
        {
        }
    }
    // Reached even when disconnect or unbind threw. With sockets and endpoints cleared, a second
    // call, such as the destructor's, has nothing left to undo.
    notificationSocket.reset();
    controlSocket.reset();
    notificationEndpoint.clear();
    controlEndpoint.clear();
}

} // namespace Calypter
