// MIDI-CI subscriptions driven by the objects they watch: the value cache
// decides which value changes become partial messages, child changes notify
// the subscriptions that asked for them, the flush timer runs while objects
// are watched and delivers the queue from the shared timer thread.
#include "../support/TestProductBase.h"
#include "MIDI/MidiResources.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "MIDI/MidiCi/MIDI_CI_SubscriptionDeviceManager.h"
#include "Object/ServerObject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Calypter;
using namespace Calypter::Midi::MidiCi;

namespace
{

/** Reports the change entries it is given; records child notifications. */
class SubscribingProduct : public TestSupport::MidiCiTestProduct
{
public:
    // Hands out the entries of the last report() on each call, as a copy, so one report can serve
    // several notifications. The result tells the manager whether the change concerns any
    // subscription at all.
    bool getSubscriptionChanges(Context&, Object&, std::vector<SubscriptionChange>& changes) override
    {
        std::lock_guard<std::mutex> guard(lock);
        changes = entries;
        return concerned;
    }
    void subscriptionNotified(Context&, const std::string& subscribeId) override
    {
        std::lock_guard<std::mutex> guard(lock);
        notified.push_back(subscribeId);
    }
    // Sets the result and the entries under one lock, so a caller on another thread can't see the
    // new one together with the old other.
    void report(bool concerns, std::vector<SubscriptionChange> changes)
    {
        std::lock_guard<std::mutex> guard(lock);
        concerned = concerns;
        entries = std::move(changes);
    }

    std::mutex lock;
    bool concerned = false;
    std::vector<SubscriptionChange> entries;
    std::vector<std::string> notified;
};

/** An object whose value the test sets; its display text is "#<int>". */
class ValueObject : public ServerObject
{
public:
    explicit ValueObject(const std::string& name) : ServerObject(name) {}
    ParameterValue getValue() const override { return value; }
    std::string getValueAsText(const ParameterValue& shown) const override
    {
        return "#" + std::to_string(shown.toInt());
    }
    // Null until a test assigns it. Assigning alone tells the manager nothing: the test has to
    // call a notify method of the object as well.
    ParameterValue value;
};

struct SubscriptionFixture : ::testing::Test
{
    SubscriptionFixture()
        : context(std::make_unique<EngineContext>()), manager(*context->get<MidiResources>().midiCiSubscriptionManager)
    {
        // Starts without a receiver for messages. A test that needs them installs its own function
        // or calls drain().
        manager.setSendFunction(nullptr);
    }

    /** The (subscribe ID, command, key) of every queued message, in order. */
    std::vector<std::string> drain()
    {
        std::vector<std::string> sent;
        // The function holds a reference to the local sent, so it has to be removed again before
        // this method returns. A later flush would otherwise write to a vector that is gone.
        manager.setSendFunction([&sent](const MidiCiPropertyExchangeMessagePayloadBase& payload,
                                        const SubscriptionParameters& parameters) {
            // A partial reads like "s1 1 knob {...}". A notify has command 2 with neither key nor
            // data, which leaves two spaces at the end, as in "s3 2  ".
            sent.push_back(parameters.subscribeId + " " + std::to_string(parameters.command) + " "
                           + parameters.key + " " + payload.propertyData);
        });
        manager.flushQueue();
        manager.setSendFunction(nullptr);
        return sent;
    }

    SubscribingProduct product;
    std::unique_ptr<Context> context;
    // Refers into the context and is therefore declared, and so initialised, after it.
    MIDI_CI_SubscriptionDeviceManager& manager;
};

} // namespace

TEST_F(SubscriptionFixture, WatchingCachesTheValueTextByKind)
{
    ValueObject object("Knob");
    const struct
    {
        const char* name;
        ParameterValue value;
        bool cached;
        // An integer is cached as its display text in quotes, a string as it is, without quotes or
        // escapes. A UUID is read as characters up to the first zero byte: 41 42 43 00 gives
        // "ABC", and with no zero all 16 bytes count. Floats and null leave the cache empty.
        std::string text;
    } cases[] = {
        {"int", ParameterValue(int32_t{5}), true, "\"#5\""},
        {"text", ParameterValue(std::string("say \"x\"")), true, "say \"x\""},
        {"long text", ParameterValue(std::string(80, 't')), true, std::string(80, 't')},
        {"uuid", ParameterValue(Poco::UUID("41424300-0000-0000-0000-000000000000")), true, "ABC"},
        {"uuid without zero", ParameterValue(Poco::UUID("41414141-4141-4141-4141-414141414141")), true,
         std::string(16, 'A')},
        {"float", ParameterValue(1.5f), false, ""},
        {"null", ParameterValue(), false, ""},
    };
    for (const auto& c : cases)
    {
        // Clears the text of the previous case, which could otherwise be mistaken for the result
        // of this one, above all where nothing is to be cached.
        manager.uncacheValue(object.getFullPath());
        object.value = c.value;
        manager.watchObject(object, MIDI_CI_SubscriptionDeviceManager::watch);
        EXPECT_EQ(manager.getCachedValue(object.getFullPath()), c.text) << c.name;
    }
    manager.watchObject(object, 7);
    EXPECT_EQ(manager.getCachedValue(object.getFullPath()), "") << "other modes do nothing";
    // The object is a local and dies before the fixture's context, so the manager has to let go of
    // it first.
    manager.watchObject(object, MIDI_CI_SubscriptionDeviceManager::stopWatching);
}

TEST_F(SubscriptionFixture, ValueChangesBecomePartialsWhenTheFirstValueDiffersFromTheCache)
{
    ValueObject object("Knob");
    object.value = ParameterValue(int32_t{5});
    manager.addSubscription("s1", 0x123, false);
    manager.watchObject(object, MIDI_CI_SubscriptionDeviceManager::watch);
    ASSERT_EQ(manager.getCachedValue("|Knob"), "\"#5\"");
    // The queue is flushed by hand here.
    manager.stopTimer(*context, true);

    // Just the first value of an entry is compared with the cache. It is still "#5", so nothing is
    // queued, although a second value is reported with it.
    product.report(true, {{false, "s1", {{"knob", "\"#5\""}, {"other", "1"}}}});
    object.notifyValueChanged(2);
    EXPECT_EQ(manager.getNumQueued(), 0u) << "the first value is the cached one";

    // Three kinds of entry at once: s1 has a new first value, so both its values go out as
    // partials and the cache moves to "#6". s2 has neither values nor the flag and gets nothing.
    // s3 has the flag set and gets a notify.
    product.report(true, {{false, "s1", {{"knob", "\"#6\""}, {"other", "2"}}}, {false, "s2", {}}, {true, "s3", {}}});
    object.notifyValueChanged(2);
    EXPECT_EQ(manager.getCachedValue("|Knob"), "\"#6\"");
    EXPECT_EQ(drain(), (std::vector<std::string>{"s1 1 knob {\"/knob\":\"#6\"}", "s1 1 other {\"/other\":2}",
                                                 "s3 2  "}));

    product.report(false, {{false, "s1", {{"knob", "\"#7\""}}}});
    object.notifyDatabaseIdChanged(false);
    EXPECT_EQ(manager.getNumQueued(), 0u) << "the change concerns no subscription";
    // The same entry as before, now reported as concerning a subscription. That it goes out shows
    // that the rejected change left the cache at "#6", or else "#7" would count as unchanged.
    product.report(true, {{false, "s1", {{"knob", "\"#7\""}}}});
    object.notifyDatabaseIdChanged(false);
    EXPECT_EQ(drain(), (std::vector<std::string>{"s1 1 knob {\"/knob\":\"#7\"}"}));
    manager.watchObject(object, MIDI_CI_SubscriptionDeviceManager::stopWatching);
    object.notifyValueChanged(2);
    EXPECT_EQ(manager.getNumQueued(), 0u) << "no longer listened to";
}

TEST_F(SubscriptionFixture, ChildChangesNotifyOnlyTheSubscriptionsThatAskedForThem)
{
    ValueObject object("Performance");
    // The last argument asks for notifications of child changes. "quiet" doesn't, so it must
    // appear neither in the queue nor in the product's record.
    manager.addSubscription("quiet", 1, false);
    manager.addSubscription("loud", 2, true);
    manager.addSubscription("also", 3, true);
    manager.watchObject(object, MIDI_CI_SubscriptionDeviceManager::watch);
    manager.stopTimer(*context, true);
    object.notifyChildAdded(0, 1);
    object.notifyChildChanged(0, nullptr);
    EXPECT_EQ(drain(), (std::vector<std::string>{"loud 2  ", "also 2  "})) << "notify messages merge";
    // The product is told about each of the two changes, so both ids appear twice here, while the
    // queue above holds one merged notify for each.
    EXPECT_EQ(product.notified, (std::vector<std::string>{"loud", "also", "loud", "also"}));
    manager.watchObject(object, MIDI_CI_SubscriptionDeviceManager::stopWatching);
}

TEST_F(SubscriptionFixture, TheFlushTimerRunsWhileValuesAreCachedAndDeliversFromItsThread)
{
    ValueObject first("First");
    ValueObject second("Second");
    first.value = ParameterValue(int32_t{1});
    second.value = ParameterValue(int32_t{2});
    EXPECT_FALSE(manager.isTimerRunning());
    manager.watchObject(first, MIDI_CI_SubscriptionDeviceManager::watch);
    EXPECT_TRUE(manager.isTimerRunning());
    EXPECT_EQ(manager.getTimerInterval(), MIDI_CI_SubscriptionDeviceManager::flushPeriodMs);
    manager.watchObject(second, MIDI_CI_SubscriptionDeviceManager::watch);

    // The send function captures these three by reference and runs on the timer's thread. It must
    // be taken out again before they go out of scope, which the last line of the test does.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> delivered;
    manager.setSendFunction([&](const MidiCiPropertyExchangeMessagePayloadBase&,
                                const SubscriptionParameters& parameters) {
        std::lock_guard<std::mutex> guard(lock);
        delivered.push_back(parameters.subscribeId);
        arrived.notify_all();
    });
    manager.sendNotify("s1");
    {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate looks at the vector, so a delivery that arrives before the wait begins
        // isn't missed. The 30 seconds are an upper limit for a slow machine and not a delay.
        ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(30), [&] { return !delivered.empty(); }));
        EXPECT_EQ(delivered, std::vector<std::string>{"s1"});
    }

    // The timer serves all watched objects together: leaving the first must not stop it while the
    // second is cached, and leaving the second does.
    manager.watchObject(first, MIDI_CI_SubscriptionDeviceManager::stopWatching);
    EXPECT_TRUE(manager.isTimerRunning()) << "a value is still cached";
    manager.watchObject(second, MIDI_CI_SubscriptionDeviceManager::stopWatching);
    EXPECT_FALSE(manager.isTimerRunning());
    manager.setSendFunction(nullptr);
}

// Uses no fixture, because the context has to be destroyed in the middle of the test while the
// object and the product live on.
TEST(MidiCiSubscriptionManager, DestructionLeavesEveryWatchedObject)
{
    ValueObject object("Knob");
    object.value = ParameterValue(int32_t{1});
    SubscribingProduct product;
    {
        EngineContext context;
        MIDI_CI_SubscriptionDeviceManager& manager = *context.get<MidiResources>().midiCiSubscriptionManager;
        // Asks for child notifications, so that the child change at the end would show up in
        // product.notified if it still reached the manager.
        manager.addSubscription("s1", 1, true);
        manager.watchObject(object, MIDI_CI_SubscriptionDeviceManager::watch);
        EXPECT_EQ(object.getNumListenerEntries(), 1);
    }
    // The manager has taken its listener entry back on destruction. If one were left, the two
    // notifications that follow would call into a destroyed manager.
    EXPECT_EQ(object.getNumListenerEntries(), 0);
    object.notifyValueChanged(2);
    object.notifyChildAdded(0, 1);
    EXPECT_TRUE(product.notified.empty());
}
