/*
 * Checks how a client hands server notifications to listeners registered per object id, against a
 * test instrument the fixture connects to. A test registers recording listeners, publishes values
 * through deliver, and compares what each listener kept. Because deliver returns only after a
 * checkpoint, expectations can follow it directly without polling. Several tests change the
 * registrations, throw or call back into the client from inside a handler, since dispatch has to
 * survive that.
 */
#include "ClientTestSupport.h"
#include "TestInstrument.h"

#include "VKMClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace client_test;
using Calypter::VKMClient;

namespace
{

class ClientListeners : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no test runs on an unconnected
        // client.
        ASSERT_EQ(0, client.connect("Updater", "1.0.3", instrument.host(), instrument.port(), ""));
    }

    void TearDown() override { client.disconnect(); }

    /** Publishes value for objectId and waits until it has been handled. */
    void deliver(uint64_t objectId, int value)
    {
        // The checkpoint is requested after the value is published, so its success means the
        // value's handlers have run. A failed ASSERT leaves only this helper, not the calling
        // test.
        instrument.publishValueChanged(static_cast<int64_t>(objectId), value);
        ASSERT_TRUE(client.checkpoint(10000));
    }

    TestInstrument instrument;
    VKMClient client;
};

} // namespace

TEST_F(ClientListeners, ListenersOfAnIdHearItInRegistrationOrder)
{
    // The handlers fill this without a lock; the test reads it only once deliver's checkpoint has
    // come back.
    std::vector<std::string> order;
    RecordingMessageListener first;
    RecordingMessageListener second;
    RecordingMessageListener other;
    first.action = [&](const auto&) { order.push_back("first"); };
    second.action = [&](const auto&) { order.push_back("second"); };
    client.addServerMessageListener(9, &first);
    client.addServerMessageListener(9, &second);
    // A repeated registration must neither add a second call nor move the listener: the expected
    // order is first, second, with no third entry.
    client.addServerMessageListener(9, &first); // already there
    client.addServerMessageListener(10, &other);

    deliver(9, 1);
    EXPECT_EQ(std::vector<std::string>({ "first", "second" }), order);
    EXPECT_TRUE(other.received().empty());

    client.removeServerMessageListener(10, &other);
    EXPECT_EQ(0, client.getNumServerMessageListeners(10));
    deliver(10, 2);
    EXPECT_TRUE(other.received().empty());
}

TEST_F(ClientListeners, ListenerRemovingItselfDoesNotStopTheOthers)
{
    RecordingMessageListener first;
    RecordingMessageListener second;
    // The recorder stores the value before running its action, so first keeps 1 although it
    // unregisters while handling it. second must still hear 1 in that same dispatch.
    first.action = [&](const auto&) { client.removeServerMessageListener(9, &first); };
    client.addServerMessageListener(9, &first);
    client.addServerMessageListener(9, &second);

    deliver(9, 1);
    deliver(9, 2);
    EXPECT_EQ(std::vector<int>({ 1 }), first.received());
    EXPECT_EQ(std::vector<int>({ 1, 2 }), second.received());
    EXPECT_EQ(1, client.getNumServerMessageListeners(9));
}

TEST_F(ClientListeners, ListenerRemovedByAnEarlierOneIsNotCalled)
{
    RecordingMessageListener first;
    RecordingMessageListener second;
    // second is still registered when the dispatch of 1 begins, so dispatch must check that a
    // listener is still there just before calling it.
    first.action = [&](const auto&) { client.removeServerMessageListener(9, &second); };
    client.addServerMessageListener(9, &first);
    client.addServerMessageListener(9, &second);

    deliver(9, 1);
    EXPECT_TRUE(second.received().empty());
    EXPECT_EQ(1, client.getNumServerMessageListeners(9));
}

TEST_F(ClientListeners, ListenerAddedDuringDispatchHearsOnlyLaterNotifications)
{
    RecordingMessageListener first;
    RecordingMessageListener late;
    // This runs for both values. On 2 the listener is already registered, so the count ends at 2,
    // not 3.
    first.action = [&](const auto&) { client.addServerMessageListener(9, &late); };
    client.addServerMessageListener(9, &first);

    deliver(9, 1);
    EXPECT_TRUE(late.received().empty());
    deliver(9, 2);
    EXPECT_EQ(std::vector<int>({ 2 }), late.received());
    EXPECT_EQ(2, client.getNumServerMessageListeners(9));
}

TEST_F(ClientListeners, ThrowingHandlerDoesNotEndTheClientThread)
{
    RecordingMessageListener thrower;
    RecordingMessageListener second;
    thrower.action = [](const auto&) { throw std::runtime_error("handler failed"); };
    client.addServerMessageListener(9, &thrower);
    client.addServerMessageListener(9, &second);

    deliver(9, 1);
    deliver(9, 2);
    // The value is stored before the throw, so 1 and 2 here prove that the thrower stayed
    // registered and was called again.
    EXPECT_EQ(std::vector<int>({ 1, 2 }), thrower.received());
    EXPECT_EQ(std::vector<int>({ 1, 2 }), second.received());
    EXPECT_TRUE(client.isThreadRunning());
    EXPECT_TRUE(client.isConnected());
}

TEST_F(ClientListeners, CheckpointFromAHandlerProcessesTheNotificationsBeforeIt)
{
    RecordingMessageListener trigger;
    RecordingMessageListener others;
    bool checkpointResult = false;
    std::vector<int> seenAtCheckpoint;
    // Set last in the handler, so once the test sees it true, the plain checkpointResult and
    // seenAtCheckpoint are complete and can be read.
    std::atomic<bool> handlerDone { false };
    trigger.action = [&](const auto&) {
        instrument.publishValueChanged(12, 5);
        // The handler is still running while it waits, so checkpoint itself has to process what is
        // queued. The value 5 for id 12 must reach others before this returns.
        checkpointResult = client.checkpoint(10000);
        seenAtCheckpoint = others.received();
        handlerDone = true;
    };
    client.addServerMessageListener(11, &trigger);
    client.addServerMessageListener(12, &others);

    // The main thread's own checkpoint may be handled inside the handler's
    // nested steps and return before the handler ends.
    instrument.publishValueChanged(11, 1);
    ASSERT_TRUE(waitUntil([&] { return handlerDone.load(); }, 20000));
    EXPECT_TRUE(checkpointResult);
    EXPECT_EQ(std::vector<int>({ 5 }), seenAtCheckpoint);
    EXPECT_EQ(0, client.getNumCheckpointWaits());
}

TEST_F(ClientListeners, RegistrationsEndWithTheConnection)
{
    RecordingMessageListener listener;
    client.addServerMessageListener(9, &listener);
    client.disconnect();
    EXPECT_EQ(0, client.getNumServerMessageListeners(9));
    client.addServerMessageListener(9, &listener); // ignored while disconnected
    EXPECT_EQ(0, client.getNumServerMessageListeners(9));
}
