/*
 * Hands server messages to the listeners registered for an object id, deletes objects and
 * descriptors queued for later, and lets a caller wait until the notification of a checkpoint has
 * been handled. dispatchServerMessage() wraps the client in a MessageListenerOwner, through which
 * a listener list reaches the shared lock, the dispatch depth and the set of lists to compact.
 * Lists emptied during a dispatch stay in the registry until the outermost dispatch ends.
 * checkpoint() asks the server for an id, and checkpointReached() ends the wait for it. Separate
 * mutexes guard the registry, the pending queues and the checkpoint state.
 */
#include "Client.h"

#include "ClientInternal.h"
#include "RemoteParameterDescriptor.h"
#include "ServerMessageListener.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "Object/Object.h"
#include "Thread/Clock.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace Calypter
{

namespace
{
// Bounds checkpointIdsSeen while a call is out: once it holds 256 ids, the next one pushes out the
// oldest.
constexpr std::size_t maxCheckpointIdsSeen = 256;
} // namespace

class Client::MessageListenerOwner : public ListenerListOwner
{
public:
    MessageListenerOwner(Client& owner, uint64_t id)
        : client(owner), objectId(id), generation(owner.connectionGeneration)
    {
    }

    std::mutex& listenerMutex() override { return client.listenerLock; }
    void enterDispatch() override { ++client.dispatchDepth; }
    // Compacts only when the outermost dispatch leaves, since an outer one may still be walking a
    // list. If a close resets a depth of 2 to 0, each of the two leaves that follow counts down to
    // -1 and is set back to 0.
    void leaveDispatch() override
    {
        if (--client.dispatchDepth > 0)
            return;
        client.dispatchDepth = 0; // also after a close reset it under a nested dispatch
        for (const uint64_t id : client.listenersToCompact)
            client.compactListenerList(id);
        client.listenersToCompact.clear();
    }
    bool isDispatching() override { return client.dispatchDepth > 0; }
    void scheduleCompaction(ListenerListBase&) override { client.listenersToCompact.insert(objectId); }
    bool dispatchCancelled() override { return generation != client.connectionGeneration; }

private:
    Client& client;
    const uint64_t objectId;
    const uint64_t generation; // read under listenerLock when made
};

// --- Message listeners ----------------------------------------------------------

void Client::dispatchServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message)
{
    const uint64_t objectId = static_cast<uint64_t>(message.object_id());

    std::unique_lock<std::mutex> lock(listenerLock);
    auto found = messageListeners.find(objectId);
    if (found == messageListeners.end())
        return;

    // A close inside a handler empties the registry: the owner then stops
    // the dispatch before it touches the list again.
    MessageListenerOwner owner(*this, objectId);
    found->second.dispatchLocked(owner, lock, [&message](ServerMessageListener* listener) {
        try
        {
            listener->handleServerMessage(message);
        }
        catch (...)
        {
            // A faulty handler must not end the thread or starve the others.
        }
    });
}

// Takes no lock itself, so the caller must hold listenerLock. An id whose list is already gone,
// for example after a close emptied the registry, is skipped.
void Client::compactListenerList(uint64_t objectId)
{
    const auto found = messageListeners.find(objectId);
    if (found == messageListeners.end())
        return;
    found->second.compact();
    if (found->second.empty())
        messageListeners.erase(found);
}

// The first listener for an id creates its list through operator[]. A null listener or a closed
// client is ignored, and the caller is not told.
void Client::addServerMessageListener(uint64_t objectId, ServerMessageListener* listener)
{
    if (disconnected || !socketsOpen || listener == nullptr)
        return;
    std::lock_guard<std::mutex> guard(listenerLock);
    messageListeners[objectId].addLocked(listener);
}

void Client::removeServerMessageListener(uint64_t objectId, ServerMessageListener* listener)
{
    if (disconnected || !socketsOpen)
        return;
    std::lock_guard<std::mutex> guard(listenerLock);
    const auto found = messageListeners.find(objectId);
    if (found == messageListeners.end())
        return;
    MessageListenerOwner owner(*this, objectId);
    found->second.removeLocked(owner, listener);
    // During a dispatch the emptied list must stay in the map, because dispatchServerMessage()
    // still holds a reference to it. The depth counts for the whole client, so a dispatch for
    // object 5 also keeps the emptied list of object 9.
    if (dispatchDepth <= 0 && found->second.empty())
        messageListeners.erase(found);
}

int Client::getNumServerMessageListeners(uint64_t objectId) const
{
    std::lock_guard<std::mutex> guard(listenerLock);
    const auto found = messageListeners.find(objectId);
    return found != messageListeners.end() ? static_cast<int>(found->second.numListeners()) : 0;
}

// --- Pending objects ------------------------------------------------------------

void Client::queuePendingObject(Object* object)
{
    if (object == nullptr)
        return;
    std::lock_guard<std::mutex> guard(pendingObjectLock);
    pendingObjects.insert(object);
}

// Deletes descriptors first, then objects, taking one at a time and running each delete without
// the lock. A destructor that queues another object would otherwise lock pendingObjectLock twice
// on this thread. Descriptors queued while the objects are being deleted wait for the next call.
void Client::deletePendingObjects()
{
    for (;;)
    {
        RemoteParameterDescriptor* descriptor = nullptr;
        {
            std::lock_guard<std::mutex> guard(pendingObjectLock);
            if (pendingDescriptors.empty())
                break;
            descriptor = pendingDescriptors.back();
            pendingDescriptors.pop_back();
        }
        delete descriptor;
    }
    for (;;)
    {
        Object* object = nullptr;
        {
            std::lock_guard<std::mutex> guard(pendingObjectLock);
            if (pendingObjects.empty())
                return;
            object = *pendingObjects.begin();
        }
        delete object;
        std::lock_guard<std::mutex> guard(pendingObjectLock);
        pendingObjects.erase(object);
    }
}

// --- Checkpoints ----------------------------------------------------------------

void Client::removeCheckpointWait(const std::shared_ptr<CheckpointWait>& wait)
{
    // Callers hold checkpointLock. A wait that is no longer in the list is left alone.
    const auto it = std::find(checkpointWaits.begin(), checkpointWaits.end(), wait);
    if (it != checkpointWaits.end())
        checkpointWaits.erase(it);
}

void Client::checkpointReached(uint32_t checkpointId)
{
    {
        std::lock_guard<std::mutex> guard(checkpointLock);
        for (auto& wait : checkpointWaits)
        {
            // Only a wait that is still waiting changes, so one that ended another way keeps its
            // result.
            if (wait->checkpointId == checkpointId && wait->state == CheckpointWait::waiting)
                wait->state = CheckpointWait::reached;
        }
        if (checkpointCallsOut > 0)
        {
            // A caller whose reply is still on its way looks for its id here.
            if (checkpointIdsSeen.size() >= maxCheckpointIdsSeen)
                checkpointIdsSeen.erase(checkpointIdsSeen.begin());
            checkpointIdsSeen.push_back(checkpointId);
        }
    }
    // Notified after the lock is released, so a woken caller can take checkpointLock at once.
    checkpointChanged.notify_all();
}

// Sends the request, then waits for the notification that carries the returned id. If the reply
// brings id 7 and 7 was already seen during the call, it returns true without waiting. No
// connection, a failed call, a close or a timeout gives false.
bool Client::checkpoint(int timeoutMs)
{
    if (!isConnected())
        return lastOutcome.record(CallOutcome(CallOutcome::Kind::noConnection, 0, std::string()));

    {
        std::lock_guard<std::mutex> guard(checkpointLock);
        ++checkpointCallsOut;
    }
    ZarvProtocolMessage::CheckpointRequest request;
    ZarvProtocolMessage::CheckpointResponse response;
    // No lock across the call: the "Client" thread notes the ids it sees
    // meanwhile, so a notification that overtakes the reply is not lost.
    const CallOutcome outcome =
        call(&pb::ClientService_Stub::Checkpoint, request, response, requestTimeoutMs.load());
    lastOutcome.record(outcome);

    // The lock stays held from this search until the new wait is in the list. A notification is
    // therefore either found among the ids seen or ends the wait; it cannot fall between the two.
    std::unique_lock<std::mutex> lock(checkpointLock);
    const uint32_t id = response.checkpoint_id();
    const bool seen = std::find(checkpointIdsSeen.begin(), checkpointIdsSeen.end(), id) != checkpointIdsSeen.end();
    // Counted down before the failure check, so a failed call does not leave the recording of ids
    // switched on. The ids stay while another caller's reply is still due.
    if (--checkpointCallsOut == 0)
        checkpointIdsSeen.clear();
    if (!outcome.isOk() || disconnected)
        return false; // failed, or closed during the call: no one would end the wait
    if (seen)
        return true;

    auto wait = std::make_shared<CheckpointWait>(id);
    checkpointWaits.push_back(wait);

    // Another thread can sleep on the condition variable, which releases the lock meanwhile. The
    // "Client" thread must not, as it is the one that handles the notification.
    if (!isOnClientThread())
    {
        checkpointChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs + 1),
                                   [&wait] { return wait->state != CheckpointWait::waiting; });
        removeCheckpointWait(wait);
        return wait->state == CheckpointWait::reached;
    }
    lock.unlock();
    return checkpointOnClientThread(wait, timeoutMs);
}

bool Client::checkpointOnClientThread(const std::shared_ptr<CheckpointWait>& wait, int timeoutMs)
{
    // Called from a handler: run further processing steps here until the
    // notification of this checkpoint has been handled.
    const uint32_t start = static_cast<uint32_t>(getMillisecondTime());
    bool reached = false;
    try
    {
        for (;;)
        {
            {
                std::lock_guard<std::mutex> guard(checkpointLock);
                reached = wait->state == CheckpointWait::reached;
            }
            if (reached)
                break;
            // Unsigned subtraction survives a wrap of the 32-bit clock: a start of 4294967290 and
            // a current time of 10 give 16 ms. A timeout of 0 only checks whether the checkpoint
            // was already reached.
            const uint32_t elapsed = static_cast<uint32_t>(getMillisecondTime()) - start;
            if (elapsed >= static_cast<uint32_t>(timeoutMs) || !isConnected())
                break;
            if (!processServerMessage(wait->checkpointId, true))
                break;
        }
    }
    catch (const std::exception&)
    {
        reached = false;
    }
    std::lock_guard<std::mutex> guard(checkpointLock);
    removeCheckpointWait(wait);
    return reached;
}

int Client::getNumCheckpointWaits() const
{
    std::lock_guard<std::mutex> guard(checkpointLock);
    return static_cast<int>(checkpointWaits.size());
}

} // namespace Calypter
