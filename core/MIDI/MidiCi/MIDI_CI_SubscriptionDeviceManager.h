#pragma once

#include "MIDI/MidiCi/MidiCiPropertyExchangeMessagePayloadBase.h"
#include "Object/Object.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Calypter
{
class Context;
}

namespace Calypter::Midi::MidiCi
{

/** What travels with each Subscription message the manager sends. */
struct SubscriptionParameters
{
    enum Command : int32_t
    {
        partial = 1,
        notify = 2,
        end = 3
    };

    std::string subscribeId;
    int32_t command = 0;
    /** The changed property's key for partial, empty for notify and end. */
    std::string key;
};

/** The instrument's side of MIDI-CI Property Exchange subscriptions: the
    active subscriptions, the Subscription messages (sub-ID#2 0x38) waiting
    to go out, and the current performance it watches.

    start finds "|Current Performance" under the context's server and listens
    to it (nothing is watched while the server or that object is missing).
    sendPartial, sendNotify and sendEnd build a message from the own MUID to
    the subscriber and queue it; a queued partial for the same subscribe ID
    and key, or notify for the same subscribe ID, is replaced by the newer
    one at the end of the queue; end messages are never merged. flushQueue
    hands every queued message, in order, to the send function the engine
    installs (without one they are dropped).

    Threads: any thread; the subscriptions, the queue and the send function
    are guarded by one mutex, which is not held while the send function runs
    (flushes are expected on one thread at a time). The context owns the
    manager and deletes it before the engine and the server. */
class MIDI_CI_SubscriptionDeviceManager : public Object::Listener
{
public:
    using SendFunction =
        std::function<void(const MidiCiPropertyExchangeMessagePayloadBase&, const SubscriptionParameters&)>;

    static constexpr const char* watchedPath = "|Current Performance";
    static constexpr uint8_t subscriptionMessageType = 0x38;

    explicit MIDI_CI_SubscriptionDeviceManager(Context& context);
    /** Leaves the watched object's listeners; queued messages are dropped. */
    ~MIDI_CI_SubscriptionDeviceManager() override;

    MIDI_CI_SubscriptionDeviceManager(const MIDI_CI_SubscriptionDeviceManager&) = delete;
    MIDI_CI_SubscriptionDeviceManager& operator=(const MIDI_CI_SubscriptionDeviceManager&) = delete;

    /** Watches the current performance object when the server has one. */
    void start();
    /** The object start found, or null (also once it was deleted). */
    Object* getWatchedObject() const;

    void setSendFunction(SendFunction function);

    /** Sets the entry of the subscribe ID, replacing an existing one. */
    void addSubscription(const std::string& subscribeId, int32_t subscriberMuid, bool notifyOnChildChanges);
    void removeSubscription(const std::string& subscribeId);
    bool hasSubscription(const std::string& subscribeId) const;

    /** Queues {"/key":value} for the subscribe ID (value as JSON text: a
        text value carries its own quotes). A subscribe ID not known is
        entered with MUID 0 and the message goes to MUID 0. */
    void sendPartial(const std::string& subscribeId, const std::string& key, const std::string& value);
    void sendNotify(const std::string& subscribeId);
    void sendEnd(const std::string& subscribeId);

    size_t getNumQueued() const;
    /** Hands the queued messages, in order, to the send function and empties
        the queue. */
    void flushQueue();

    void objectDeleted(Object* object) override;

private:
    struct Subscription
    {
        int32_t muid = 0;
        bool notifyOnChildChanges = false;
    };
    using QueuedMessage = std::pair<MidiCiPropertyExchangeMessagePayloadBase, SubscriptionParameters>;

    void queueMessage(const std::string& subscribeId, int32_t command, const std::string& key,
                      const std::string& propertyData);

    Context& context;
    mutable std::mutex lock;
    Object* watched = nullptr;
    std::unordered_map<std::string, Subscription> subscriptions;
    std::vector<QueuedMessage> queue;
    SendFunction sendFunction;
};

} // namespace Calypter::Midi::MidiCi
