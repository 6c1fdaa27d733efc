/*
 * Turns changes of watched objects into Subscription messages for remote subscribers. Listener
 * callbacks end in handleValueChange or notifyAll, which consult the product and go through
 * sendPartial or sendNotify to queueMessage; the timer's flushQueue later empties the queue into
 * the send function. The subscription map and subscriptionOrder hold the same IDs, so a change to
 * one goes with a change to the other. The mutex is not recursive, so methods that take it must be
 * called with it released; several therefore copy what they need in a short block and act
 * afterwards.
 */
#include "MIDI/MidiCi/MIDI_CI_SubscriptionDeviceManager.h"

#include "Context/Context.h"
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "MIDI/MidiCi/MidiCiProductInterface.h"
#include "MIDI/MidiResources.h"
#include "Object/ServerObject.h"

#include <algorithm>

namespace Calypter::Midi::MidiCi
{
namespace
{

// Gives the text queueMessage puts in the header's command field. Any value other than partial or
// notify yields "end", so a new command needs its own case here or it would go out as an end.
const char* commandName(int32_t command)
{
    switch (command)
    {
    case SubscriptionParameters::partial: return "partial";
    case SubscriptionParameters::notify: return "notify";
    default: return "end";
    }
}

// Bounds the search for a zero byte in valueTextOf, because the UUID bytes need not contain one.
constexpr size_t uuidSize = 16;

} // namespace

// Neither listens nor starts the timer; start and watchObject do that. The MIDI resources are kept
// by reference, and their device manager pointer is read anew for each message.
MIDI_CI_SubscriptionDeviceManager::MIDI_CI_SubscriptionDeviceManager(Context& owner,
                                                                     MidiCiProductInterface* productInterface)
    : context(owner), midi(owner.get<MidiResources>()), product(productInterface)
{
}

MIDI_CI_SubscriptionDeviceManager::~MIDI_CI_SubscriptionDeviceManager()
{
    // Comes first because a later flush would use members that are being emptied and could send
    // the end messages built below.
    stopTimer(context, true);

    std::vector<Object*> listenedTo;
    std::vector<std::string> remaining;
    {
        std::lock_guard<std::mutex> guard(lock);
        listenedTo.swap(watchedObjects);
        // The object start found may also be listed through watchObject. It is added only when
        // absent, so each object is left once.
        if (Object* object = std::exchange(watched, nullptr);
            object != nullptr && std::find(listenedTo.begin(), listenedTo.end(), object) == listenedTo.end())
            listenedTo.push_back(object);
        remaining = subscriptionOrder;
    }
    // Runs with the lock released, since the listener callbacks take it, as does sendEnd below.
    for (Object* object : listenedTo)
        object->removeListener(this);

    // The subscribers' end messages are built, but the timer that would send
    // them is stopped: they go with the queue.
    for (const std::string& subscribeId : remaining)
        sendEnd(subscribeId);
    std::lock_guard<std::mutex> guard(lock);
    subscriptions.clear();
    subscriptionOrder.clear();
    queue.clear();
    valueCache.clear();
    sendFunction = nullptr;
}

void MIDI_CI_SubscriptionDeviceManager::start()
{
    // The path is resolved on each call, so calling start again follows a replaced object, and a
    // null result lets go of the former one.
    ServerObject* root = context.getServer();
    Object* found = root != nullptr ? root->resolvePath(watchedPath) : nullptr;
    Object* previous = nullptr;
    bool stillWatched = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        previous = std::exchange(watched, found);
        // An object that watchObject has also registered must keep its listener when start lets go
        // of it.
        stillWatched = std::find(watchedObjects.begin(), watchedObjects.end(), previous) != watchedObjects.end();
    }
    if (previous == found)
        return;
    if (previous != nullptr && !stillWatched)
        previous->removeListener(this);
    if (found != nullptr)
        found->addListener(this);
}

Object* MIDI_CI_SubscriptionDeviceManager::getWatchedObject() const
{
    std::lock_guard<std::mutex> guard(lock);
    return watched;
}

// Drops both kinds of pointer to the dying object without calling removeListener, so that neither
// start nor the destructor touches it later.
void MIDI_CI_SubscriptionDeviceManager::objectDeleted(Object* object)
{
    std::lock_guard<std::mutex> guard(lock);
    if (object == watched)
        watched = nullptr;
    watchedObjects.erase(std::remove(watchedObjects.begin(), watchedObjects.end(), object), watchedObjects.end());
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
    // Tested before operator[] below, which would create the entry. Adding a known ID again
    // replaces its data but keeps its place, so the order holds no duplicates.
    if (subscriptions.count(subscribeId) == 0)
        subscriptionOrder.push_back(subscribeId);
    subscriptions[subscribeId] = Subscription{subscriberMuid, notifyOnChildChanges};
}

void MIDI_CI_SubscriptionDeviceManager::removeSubscription(const std::string& subscribeId)
{
    std::lock_guard<std::mutex> guard(lock);
    // An ID erased from the map is also in the order vector, so find cannot return end here.
    // Messages already queued for the ID stay in the queue.
    if (subscriptions.erase(subscribeId) != 0)
        subscriptionOrder.erase(std::find(subscriptionOrder.begin(), subscriptionOrder.end(), subscribeId));
}

bool MIDI_CI_SubscriptionDeviceManager::hasSubscription(const std::string& subscribeId) const
{
    std::lock_guard<std::mutex> guard(lock);
    return subscriptions.count(subscribeId) != 0;
}

// handleValueChange compares this text directly with the product's, so both need the same form. An
// integer displayed as 64 is cached as "64" including the quotes; a text value gets none added.
// When the result is false, text is left untouched.
bool MIDI_CI_SubscriptionDeviceManager::valueTextOf(const Object& object, std::string& text)
{
    const ParameterValue value = object.getValue();
    switch (value.getKind())
    {
    case ParameterValue::Int:
        text = "\"" + object.getValueAsText(value) + "\"";
        return true;
    case ParameterValue::ShortText:
    case ParameterValue::LongText:
    {
        const char* chars = value.getTextPointer();
        text = chars != nullptr ? chars : "";
        return true;
    }
    case ParameterValue::Uuid:
    {
        const auto* bytes = reinterpret_cast<const char*>(value.getUuidBytes());
        // Takes all 16 bytes when none is zero; a UUID that begins with a zero byte gives an empty
        // text.
        text.assign(bytes, std::find(bytes, bytes + uuidSize, '\0'));
        return true;
    }
    default:
        return false;
    }
}

void MIDI_CI_SubscriptionDeviceManager::watchObject(Object& object, int32_t mode)
{
    const std::string path = object.getFullPath();
    if (mode == stopWatching)
    {
        bool stillWatched = false;
        bool cacheEmpty = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            watchedObjects.erase(std::remove(watchedObjects.begin(), watchedObjects.end(), &object),
                                 watchedObjects.end());
            // The object start found keeps its listener even after its entry in the list is gone.
            stillWatched = &object == watched;
            valueCache.erase(path);
            cacheEmpty = valueCache.empty();
        }
        if (!stillWatched)
            object.removeListener(this);
        // Done after the lock is released, because the timer's callback takes the same lock in
        // flushQueue.
        if (cacheEmpty && isTimerRunning())
            stopTimer(context, false);
    }
    else if (mode == watch)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            // Listed before addListener, so that a deletion reported right afterwards finds an
            // entry to remove. Watching an object twice keeps one entry.
            if (std::find(watchedObjects.begin(), watchedObjects.end(), &object) == watchedObjects.end())
                watchedObjects.push_back(&object);
        }
        object.addListener(this);
        startTimerIfStopped(context, flushPeriodMs);
        std::string text;
        // With the present text cached, a later report of the same text queues nothing. A kind
        // without text adds no entry, which handleValueChange treats like an empty text.
        if (valueTextOf(object, text))
            cacheValue(path, text);
    }
}

void MIDI_CI_SubscriptionDeviceManager::cacheValue(const std::string& path, const std::string& text)
{
    std::lock_guard<std::mutex> guard(lock);
    valueCache[path] = text;
}

// Unlike stopWatching, this leaves the object's listener in place and lets the timer run on even
// when the cache becomes empty.
void MIDI_CI_SubscriptionDeviceManager::uncacheValue(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock);
    valueCache.erase(path);
}

std::string MIDI_CI_SubscriptionDeviceManager::getCachedValue(const std::string& path) const
{
    std::lock_guard<std::mutex> guard(lock);
    const auto found = valueCache.find(path);
    return found != valueCache.end() ? found->second : std::string();
}

void MIDI_CI_SubscriptionDeviceManager::sendPartial(const std::string& subscribeId, const std::string& key,
                                                    const std::string& value)
{
    // The slash is added here, so key comes without one: key volume with the value "5" gives
    // {"/volume":"5"}.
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

// The object serves to ask the product and to form the cache path; the new texts come from the
// product's entries, not from the object's value.
void MIDI_CI_SubscriptionDeviceManager::handleValueChange(Object& changed)
{
    std::vector<SubscriptionChange> entries;
    if (product == nullptr || !product->getSubscriptionChanges(context, changed, entries))
        return;
    const std::string path = changed.getFullPath();
    for (const SubscriptionChange& entry : entries)
    {
        if (entry.notify)
        {
            sendNotify(entry.subscribeId);
            continue;
        }
        // Also guards the call of front below, which needs at least one change.
        if (entry.changes.empty())
            continue;
        {
            std::lock_guard<std::mutex> guard(lock);
            const auto cached = valueCache.find(path);
            const std::string& first = entry.changes.front().second;
            // Only the first change of an entry decides. With "5" cached, a first value of "5" is
            // skipped, while "6" is stored and all the entry's changes are queued. Without a
            // cached text, an empty first value counts as unchanged.
            if (cached != valueCache.end() ? cached->second == first : first.empty())
                continue;
            valueCache[path] = first;
        }
        for (const auto& change : entry.changes)
            sendPartial(entry.subscribeId, change.first, change.second);
    }
}

void MIDI_CI_SubscriptionDeviceManager::notifyAll()
{
    // The IDs are copied because sendNotify takes the lock again and the product is called without
    // it.
    std::vector<std::string> notified;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& subscribeId : subscriptionOrder)
            if (subscriptions[subscribeId].notifyOnChildChanges)
                notified.push_back(subscribeId);
    }
    for (const std::string& subscribeId : notified)
    {
        // The notify is already in the queue when the product is told.
        sendNotify(subscribeId);
        if (product != nullptr)
            product->subscriptionNotified(context, subscribeId);
    }
}

void MIDI_CI_SubscriptionDeviceManager::objectValueChanged(Object* object, int)
{
    if (object != nullptr)
        handleValueChange(*object);
}

void MIDI_CI_SubscriptionDeviceManager::objectDatabaseIdChanged(Object* object, bool)
{
    if (object != nullptr)
        handleValueChange(*object);
}

// The arguments are not needed. A burst of child changes calls notifyAll each time, and
// queueMessage keeps one waiting notify per subscribe ID.
void MIDI_CI_SubscriptionDeviceManager::objectChildChanged(Object*, int, Object*)
{
    notifyAll();
}

void MIDI_CI_SubscriptionDeviceManager::objectChildAdded(Object*, int, int)
{
    notifyAll();
}

void MIDI_CI_SubscriptionDeviceManager::timerCallback()
{
    flushQueue();
}

// The subscriber's MUID is fixed when the message is queued; a later addSubscription for the same
// ID does not redirect messages already waiting.
void MIDI_CI_SubscriptionDeviceManager::queueMessage(const std::string& subscribeId, int32_t command,
                                                     const std::string& key, const std::string& propertyData)
{
    // Read before the lock is taken, so this mutex and the device manager's are not held together.
    // Without a device manager the source MUID is 0.
    const MIDI_CI_DeviceManager* devices = midi.midiCiDeviceManager;
    const int64_t ownMuid = devices != nullptr ? devices->getOwnMuid() : 0;

    std::lock_guard<std::mutex> guard(lock);
    // The entry made here remains, so hasSubscription is true for the ID afterwards. It does not
    // ask for child notifies.
    if (subscriptions.count(subscribeId) == 0)
    {
        subscriptions.emplace(subscribeId, Subscription());
        subscriptionOrder.push_back(subscribeId);
    }
    const Subscription& subscription = subscriptions[subscribeId];
    QueuedMessage message;
    MidiCiPropertyExchangeMessagePayloadBase& payload = message.first;
    makeMessageHeader(payload, subscriptionMessageType, ownMuid, subscription.muid);
    payload.setHeader(std::string("{\"command\":\"") + commandName(command) + "\",\"subscribeId\":\"" + subscribeId
                      + "\"}");
    payload.setChunkNumbers(1, 1);
    payload.setPropertyData(propertyData);
    message.second = SubscriptionParameters{subscribeId, command, key};

    // If partial volume "5" and then a notify wait for s1, a new partial volume "6" removes the
    // first and leaves notify, "6". One search is enough, as this step keeps at most one match in
    // the queue. An end removes nothing queued before it.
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
        // The swap leaves an empty queue, so messages queued during sending wait for the next
        // flush and do not disturb the loop below.
        taken.swap(queue);
        // A copy lets setSendFunction install another function during a flush, which then finishes
        // with the old one.
        send = sendFunction;
    }
    if (!send)
        return;
    for (const QueuedMessage& message : taken)
        send(message.first, message.second);
}

} // namespace Calypter::Midi::MidiCi
