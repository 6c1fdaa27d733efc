/*
 * Receives the server's published messages on the client's own thread and acts on them one step at
 * a time. run() repeats processServerMessage() until it returns false, and a handler that waits in
 * checkpoint() runs the same function nested. A step polls the sockets, updates the client's state
 * from the message, passes object messages to dispatchServerMessage() and then deletes queued
 * objects. The connection is closed when the server falls silent or its pings stay away too long.
 */
#include "Client.h"

#include "ClientInternal.h"

#include "API/Message/ServerMessages.pb.h"
#include "Thread/Clock.h"

#include <cerrno>
#include <exception>

namespace Calypter
{

namespace
{
using PublishCase = ZarvProtocolMessage::ServerPublishMessage::ServerMessageTypeCase;
} // namespace

// --- The "Client" thread ------------------------------------------------------

void Client::run()
{
    try
    {
        while (!shouldStop())
        {
            if (!processServerMessage(0, false))
                break;
        }
    }
    catch (...)
    {
        // Nothing may leave the thread's body: treat it as a lost link.
        try
        {
            closeConnection(true);
        }
        catch (...)
        {
        }
    }
}

bool Client::processServerMessage(uint32_t checkpointId, bool waiting)
{
    // Held for the step: a close inside a handler leaves the sockets alone
    // until the step has returned.
    const std::shared_ptr<ClientConnection> link = getConnection();
    if (disconnected || !socketsOpen || !link || !link->hasSockets())
        return false; // closed by a nested step

    zmq_pollitem_t* pollItems = link->getPollItems();
    const int polled = zmq_poll(pollItems, 2, timing.pollTimeoutMs);
    if (polled < 0)
    {
        // An interrupted poll is no failure and does not count as an empty one; the next step
        // simply polls again.
        if (zmq_errno() != EINTR)
        {
            closeConnection(true);
            return false;
        }
        return true;
    }

    // Checked before the message socket, so a disconnect wins over messages that are still queued.
    if ((pollItems[1].revents & ZMQ_POLLIN) != 0)
        return false; // woken by disconnect()

    if ((pollItems[0].revents & ZMQ_POLLIN) != 0)
    {
        bool received = true;
        if (zmq_msg_recv(receiveMessage.handle(), pollItems[0].socket, ZMQ_DONTWAIT) < 0)
        {
            const int error = zmq_errno();
            if (error != EAGAIN && error != EINTR)
            {
                closeConnection(true);
                return false;
            }
            received = false;
        }
        emptyPollCount = 0;

        // Tested before the message is parsed, so a ping that comes too late cannot renew its own
        // deadline. Complete silence does not get here and is caught by emptyPollCount below.
        if (getMillisecondTimeHiRes() - lastPingTimeMs > timing.pingTimeoutMs)
        {
            closeConnection(true);
            return false;
        }

        // Parsed into a local copy, because a nested step receives into the same receiveMessage
        // while a handler is still using this message.
        ZarvProtocolMessage::ServerPublishMessage message;
        if (received && message.ParseFromArray(receiveMessage.data(), static_cast<int>(receiveMessage.size())))
        {
            switch (message.server_message_type_case())
            {
                case PublishCase::kServerQuitting:
                    closeConnection(true);
                    return false;

                case PublishCase::kServerPing:
                    lastPingTimeMs = getMillisecondTimeHiRes();
                    break;

                case PublishCase::kCheckpoint:
                {
                    const uint32_t id = message.checkpoint().checkpoint_id();
                    checkpointReached(id);
                    // checkpointReached() has already marked the wait, so the nested step goes
                    // straight back to its caller.
                    if (waiting && id == checkpointId)
                        return true;
                    break;
                }

                case PublishCase::kSynthRunningChanged:
                    synthRunning = message.synth_running_changed().running();
                    tellConnectionListeners([this](ConnectionListener* listener) {
                        try
                        {
                            listener->synthRunningChanged(this);
                        }
                        catch (const std::exception&)
                        {
                        }
                    });
                    break;

                case PublishCase::kObjectRenamed:
                    // The client's own record is updated before the handlers run, so a lookup made
                    // in a handler meets the new state. The next two cases keep the same order.
                    renameRemoteObject(static_cast<uint64_t>(message.object_id()), message.object_renamed().name());
                    dispatchServerMessage(message);
                    break;

                case PublishCase::kObjectChildChanged:
                    removeRemoteObjectsUnder(static_cast<uint64_t>(message.object_child_changed().old_child_object_id()));
                    dispatchServerMessage(message);
                    break;

                case PublishCase::kObjectDeleted:
                    forgetRemoteObjectId(static_cast<uint64_t>(message.object_id()));
                    dispatchServerMessage(message);
                    break;

                default:
                    dispatchServerMessage(message);
                    break;
            }
        }
        deletePendingObjects();
        return true;
    }

    // Counts polls in a row that brought nothing: with a timeout of 100 ms and a limit of 50, the
    // link would close after about 5 seconds.
    if (++emptyPollCount >= timing.maxEmptyPolls)
    {
        closeConnection(true);
        return false;
    }
    deletePendingObjects();
    return true;
}

} // namespace Calypter
