#pragma once

#include "ServerMessageListener.h"

#include "Utility/ListenerList.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Calypter
{

class Client;

/** Receiver of the instrument's performance mixer feedback (server-wide
    notifications, object id 1): the ids of the mixer signal selectors whose
    choice closes a loop, as the last notification listed them. Made by every
    connect and deleted by the close.

    Notifications arrive on the client's "Client" thread, which calls the
    listeners there, one after the other, without any lock held (a listener
    may add or remove listeners, itself included). The ids are read as a copy
    under a lock, from any thread. */
class RemotePerformanceMixerFeedback : public ServerMessageListener
{
public:
    /** Told the whole list after each notification. Not owned. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void mixerFeedbackChanged(const std::vector<int64_t>& feedbackObjectIds) = 0;
    };

    /** Registers for object id 1. client is not owned and outlives the receiver. */
    explicit RemotePerformanceMixerFeedback(Client& client);
    /** Leaves the client's listeners for object id 1. */
    ~RemotePerformanceMixerFeedback() override;

    /** A listener already in the list is not added twice. */
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** A copy of the ids of the last notification (empty before the first). */
    std::vector<int64_t> getFeedbackObjectIds() const;

    /** Takes performance_mixer_feedback (replaces the ids, then tells every
        listener, also of an empty list); ignores every other case. */
    void handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message) override;

private:
    Client& client;
    ListenerList<Listener> listeners;
    mutable std::mutex idsLock;
    std::vector<int64_t> feedbackObjectIds; // under idsLock
};

} // namespace Calypter
