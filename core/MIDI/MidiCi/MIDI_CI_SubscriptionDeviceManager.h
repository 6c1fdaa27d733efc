#pragma once

#include "Context/SharedThreadTimer.h"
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
struct MidiResources;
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

class MidiCiProductInterface;

/** The instrument's side of MIDI-CI Property Exchange subscriptions: the
    active subscriptions, the Subscription messages (sub-ID#2 0x38) waiting
    to go out, the objects it watches and the last value text of each.

    start finds "|Current Performance" under the context's server and listens
    to it (nothing is watched while the server or that object is missing).
    The product watches further objects with watchObject; the first watched
    object starts the 100 ms flush timer (on the context's shared timer
    thread), and uncaching the last cached value stops it.

    A value or database id change of a watched object asks the product which
    subscriptions it concerns: a notify entry queues a notify message, any
    other entry whose first value differs from the cached text stores that
    text and queues one partial message per change. A child changed or added
    queues a notify for every subscription that asked for child changes and
    tells the product.

    sendPartial, sendNotify and sendEnd build a message from the own MUID to
    the subscriber (request id 0) and queue it; a queued partial for the same
    subscribe ID and key, or notify for the same subscribe ID, is replaced by
    the newer one at the end of the queue; end messages are never merged.
    flushQueue hands every queued message, in order, to the send function the
    engine installs (without one they are dropped).

    Threads: any thread; the subscriptions, the value cache, the queue, the
    watched objects and the send function are guarded by one mutex, which is
    never held while the product or the send function is called (flushes are
    expected on one thread at a time). The context owns the manager and
    deletes it before the engine, the server and the timer thread; the
    destructor stops the timer (waiting for a running flush), leaves every
    watched object's listeners, and drops the end messages it builds for the
    remaining subscriptions unsent. */
class MIDI_CI_SubscriptionDeviceManager : public Object::Listener, public SharedThreadTimer
{
public:
    using SendFunction =
        std::function<void(const MidiCiPropertyExchangeMessagePayloadBase&, const SubscriptionParameters&)>;

    static constexpr const char* watchedPath = "|Current Performance";
    static constexpr uint8_t subscriptionMessageType = 0x38;
    static constexpr int32_t flushPeriodMs = 100;

    enum WatchMode : int32_t
    {
        watch = 0,
        stopWatching = 1
    };

    /** product: asked about value changes and told of child notifications;
        may be null (then value changes concern no subscription). */
    MIDI_CI_SubscriptionDeviceManager(Context& context, MidiCiProductInterface* product);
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

    /** watch: listens to the object, starts the flush timer when it is
        stopped and caches the text of the object's current value (an int as
        its display text in double quotes, a text as it is, a UUID's bytes up
        to the first zero byte; other kinds cache nothing). stopWatching:
        stops listening, uncaches the object's path and stops the timer when
        the cache is then empty. Other modes do nothing. */
    void watchObject(Object& object, int32_t mode);

    void cacheValue(const std::string& path, const std::string& text);
    void uncacheValue(const std::string& path);
    /** The cached text of the path; "" when the path is not cached. */
    std::string getCachedValue(const std::string& path) const;

    /** Queues {"/key":value} for the subscribe ID (value as JSON text: a
        text value carries its own quotes). A subscribe ID not known is
        entered with MUID 0 and the message goes to MUID 0. */
    void sendPartial(const std::string& subscribeId, const std::string& key, const std::string& value);
    void sendNotify(const std::string& subscribeId);
    void sendEnd(const std::string& subscribeId);

    /** A watched object's value or database id changed (see the class). */
    void handleValueChange(Object& changed);
    /** A watched object's children changed (see the class). */
    void notifyAll();

    size_t getNumQueued() const;
    /** Hands the queued messages, in order, to the send function and empties
        the queue. */
    void flushQueue();

    void objectDeleted(Object* object) override;
    void objectValueChanged(Object* object, int changeType) override;
    void objectDatabaseIdChanged(Object* object, bool changedDuringWrite) override;
    void objectChildChanged(Object* object, int index, Object* oldChild) override;
    void objectChildAdded(Object* object, int startIndex, int count) override;
    void timerCallback() override;

private:
    struct Subscription
    {
        int32_t muid = 0;
        bool notifyOnChildChanges = false;
    };
    using QueuedMessage = std::pair<MidiCiPropertyExchangeMessagePayloadBase, SubscriptionParameters>;

    void queueMessage(const std::string& subscribeId, int32_t command, const std::string& key,
                      const std::string& propertyData);
    /** The text watchObject caches for the object's current value; false
        when its kind caches nothing. */
    static bool valueTextOf(const Object& object, std::string& text);

    Context& context;
    const MidiResources& midi;
    MidiCiProductInterface* const product;
    mutable std::mutex lock;
    Object* watched = nullptr;
    std::vector<Object*> watchedObjects;
    std::unordered_map<std::string, Subscription> subscriptions;
    /** Subscribe IDs in the order they were first entered. */
    std::vector<std::string> subscriptionOrder;
    std::unordered_map<std::string, std::string> valueCache;
    std::vector<QueuedMessage> queue;
    SendFunction sendFunction;
};

} // namespace Calypter::Midi::MidiCi
