/*
 * Keeps the latest id list the instrument publishes. Each matching message is copied out of the
 * protobuf, stored under the lock for callers that poll, and only then passed to the listeners, so
 * a listener that calls getFeedbackObjectIds() never sees a list older than the one it was given.
 */
#include "RemotePerformanceMixerFeedback.h"

#include "Client.h"

#include "API/Message/ServerMessages.pb.h"

namespace Calypter
{

RemotePerformanceMixerFeedback::RemotePerformanceMixerFeedback(Client& owner)
    : client(owner)
{
    client.addServerMessageListener(1, this);
}

RemotePerformanceMixerFeedback::~RemotePerformanceMixerFeedback()
{
    client.removeServerMessageListener(1, this);
}

void RemotePerformanceMixerFeedback::addListener(Listener* listener)
{
    listeners.add(listener);
}

void RemotePerformanceMixerFeedback::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

std::vector<int64_t> RemotePerformanceMixerFeedback::getFeedbackObjectIds() const
{
    std::lock_guard<std::mutex> guard(idsLock);
    return feedbackObjectIds;
}

void RemotePerformanceMixerFeedback::handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message)
{
    if (message.server_message_type_case() != ZarvProtocolMessage::ServerPublishMessage::kPerformanceMixerFeedback)
        return;
    const auto& ids = message.performance_mixer_feedback().feedback_object_id();
    std::vector<int64_t> received(ids.begin(), ids.end());
    {
        std::lock_guard<std::mutex> guard(idsLock);
        feedbackObjectIds = received;
    }
    // Passes the local copy with the lock already released: idsLock is not recursive, so a
    // listener calling getFeedbackObjectIds() while it was held would deadlock.
    listeners.call([&received](Listener* listener) { listener->mixerFeedbackChanged(received); });
}

} // namespace Calypter
