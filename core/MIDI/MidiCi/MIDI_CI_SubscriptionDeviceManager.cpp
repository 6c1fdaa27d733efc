#include "MIDI/MidiCi/MIDI_CI_SubscriptionDeviceManager.h"

#include "Context/Context.h"
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "Object/ServerObject.h"

#include <algorithm>

namespace Calypter::Midi::MidiCi
{
namespace
{

const char* commandName(int32_t command)
{
    switch (command)
    {
    case SubscriptionParameters::partial: return "partial";
    case SubscriptionParameters::notify: return "notify";
    default: return "end";
    }
}

} // namespace

MIDI_CI_SubscriptionDeviceManager::MIDI_CI_SubscriptionDeviceManager(Context& owner) : context(owner)
{
}

MIDI_CI_SubscriptionDeviceManager::~MIDI_CI_SubscriptionDeviceManager()
{
    Object* object = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        object = std::exchange(watched, nullptr);
    }
    if (object != nullptr)
        object->removeListener(this);
}

void MIDI_CI_SubscriptionDeviceManager::start()
{
    ServerObject* root = context.getServer();
    Object* found = root != nullptr ? root->resolvePath(watchedPath) : nullptr;
    Object* previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        previous = std::exchange(watched, found);
    }
    if (previous == found)
        return;
    if (previous != nullptr)
        previous->removeListener(this);
    if (found != nullptr)
        found->addListener(this);
}

Object* MIDI_CI_SubscriptionDeviceManager::getWatchedObject() const
{
    std::lock_guard<std::mutex> guard(lock);
    return watched;
}

void MIDI_CI_SubscriptionDeviceManager::objectDeleted(Object* object)
{
    std::lock_guard<std::mutex> guard(lock);
    if (object == watched)
        watched = nullptr;
}

void MIDI_CI_SubscriptionDeviceManager::setSendFunction(SendFunction function)
{
    std::lock_guard<std::mutex> guard(lock);
    sendFunction = std::move(function);
}

void MIDI_CI_SubscriptionDeviceManager::addSubscription(const std::string& subscribeId, int32_t subscriberMuid,
                                                        bool notifyOnChildChanges)
{
    std::lock_guard<std::mutex> guard(lock);
    subscriptions[subscribeId] = Subscription{subscriberMuid, notifyOnChildChanges};
}

void MIDI_CI_SubscriptionDeviceManager::removeSubscription(const std::string& subscribeId)
{
    std::lock_guard<std::mutex> guard(lock);
    subscriptions.erase(subscribeId);
}

bool MIDI_CI_SubscriptionDeviceManager::hasSubscription(const std::string& subscribeId) const
{
    std::lock_guard<std::mutex> guard(lock);
    return subscriptions.count(subscribeId) != 0;
}

void MIDI_CI_SubscriptionDeviceManager::sendPartial(const std::string& subscribeId, const std::string& key,
                                                    const std::string& value)
{
    queueMessage(subscribeId, SubscriptionParameters::partial, key, "{\"/" + key + "\":" + value + "}");
}

void MIDI_CI_SubscriptionDeviceManager::sendNotify(const std::string& subscribeId)
{
    queueMessage(subscribeId, SubscriptionParameters::notify, std::string(), std::string());
}

void MIDI_CI_SubscriptionDeviceManager::sendEnd(const std::string& subscribeId)
{
    queueMessage(subscribeId, SubscriptionParameters::end, std::string(), std::string());
}

void MIDI_CI_SubscriptionDeviceManager::queueMessage(const std::string& subscribeId, int32_t command,
                                                     const std::string& key, const std::string& propertyData)
{
    const MIDI_CI_DeviceManager* devices = context.getMidiCiDeviceManager();
    const int64_t ownMuid = devices != nullptr ? devices->getOwnMuid() : 0;

    std::lock_guard<std::mutex> guard(lock);
    const Subscription& subscription = subscriptions[subscribeId];
    QueuedMessage message;
    MidiCiPropertyExchangeMessagePayloadBase& payload = message.first;
    makeMessageHeader(payload, subscriptionMessageType, ownMuid, subscription.muid);
    payload.setHeader(std::string("{\"command\":\"") + commandName(command) + "\",\"subscribeId\":\"" + subscribeId
                      + "\"}");
    payload.setChunkNumbers(1, 1);
    payload.setPropertyData(propertyData);
    message.second = SubscriptionParameters{subscribeId, command, key};

    if (command != SubscriptionParameters::end)
    {
        const auto same = std::find_if(queue.begin(), queue.end(), [&](const QueuedMessage& queued) {
            return queued.second.subscribeId == subscribeId && queued.second.command == command
                   && queued.second.key == key;
        });
        if (same != queue.end())
            queue.erase(same);
    }
    queue.push_back(std::move(message));
}

size_t MIDI_CI_SubscriptionDeviceManager::getNumQueued() const
{
    std::lock_guard<std::mutex> guard(lock);
    return queue.size();
}

void MIDI_CI_SubscriptionDeviceManager::flushQueue()
{
    std::vector<QueuedMessage> taken;
    SendFunction send;
    {
        std::lock_guard<std::mutex> guard(lock);
        taken.swap(queue);
        send = sendFunction;
    }
    if (!send)
        return;
    for (const QueuedMessage& message : taken)
        send(message.first, message.second);
}

} // namespace Calypter::Midi::MidiCi
