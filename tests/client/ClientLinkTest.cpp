#include "ClientTestSupport.h"
#include "TestInstrument.h"

#include "VKMClient.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace client_test;
using Calypter::Client;
using Calypter::VKMClient;

namespace
{

constexpr uint64_t watchedId = 9;

struct Connected
{
    explicit Connected(const Client::Timing& timing = Client::Timing())
        : client(timing)
    {
        client.addConnectionListener(&listener);
        if (client.connect("Updater", "1.0.3", instrument.host(), instrument.port(), "") != 0)
            throw std::runtime_error("connect failed");
    }

    bool waitForLoss(int timeoutMs)
    {
        return waitUntil([this] { return listener.count("disconnected") > 0; }, timeoutMs);
    }

    TestInstrument instrument;
    VKMClient client;
    RecordingConnectionListener listener;
};

void expectLostWithoutRemove(Connected& c)
{
    EXPECT_EQ(std::vector<std::string>({ "connected", "disconnecting", "disconnected" }), c.listener.events());
    EXPECT_TRUE(c.client.disconnected.load());
    EXPECT_EQ(-1, c.client.clientId.load());
    EXPECT_TRUE(waitUntil([&] { return !c.client.isThreadRunning(); }, 10000));
    EXPECT_FALSE(c.client.hasNotificationSocket());
    EXPECT_FALSE(c.instrument.waitForRemoves(1, 300)) << "a lost link sends no Remove";
    c.client.disconnect(); // nothing left to do
    EXPECT_EQ(3u, c.listener.events().size());
}

} // namespace

// The real durations: three empty polls of 1000 ms after the last ping.
TEST(ClientLink, LostAfterThreeEmptyPolls)
{
    Connected c;
    ASSERT_TRUE(c.client.checkpoint(10000));
    c.instrument.setPingsEnabled(false);
    const int64_t lastPing = c.instrument.lastPingSentMs.load();

    ASSERT_TRUE(c.waitForLoss(8000));
    const int64_t lostAfter = steadyNowMs() - lastPing;
    EXPECT_GE(lostAfter, 2950);
    EXPECT_LE(lostAfter, 4500);
    expectLostWithoutRemove(c);
}

TEST(ClientLink, NotificationLongAfterTheLastPingEndsTheLinkUndispatched)
{
    Client::Timing timing;
    timing.pingTimeoutMs = 1000;
    Connected c(timing);
    RecordingMessageListener messages;
    c.client.addServerMessageListener(watchedId, &messages);

    c.instrument.publishValueChanged(watchedId, 1);
    ASSERT_TRUE(c.client.checkpoint(10000));
    EXPECT_EQ(std::vector<int>({ 1 }), messages.received());

    c.instrument.setPingsEnabled(false);
    // The client's clock starts when the last ping reaches it, which on a
    // loaded machine may be long after it was sent: once a checkpoint behind
    // it has come back, the client has taken it. Later than the ping time-out
    // from then, sooner than three empty polls after the checkpoint.
    ASSERT_TRUE(c.client.checkpoint(10000));
    const int64_t lastPingTakenBy = steadyNowMs();
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::milliseconds(lastPingTakenBy + 1500)));
    c.instrument.publishValueChanged(watchedId, 2);

    ASSERT_TRUE(c.waitForLoss(10000));
    EXPECT_EQ(std::vector<int>({ 1 }), messages.received());
    expectLostWithoutRemove(c);
}

TEST(ClientLink, ServerQuittingEndsTheLink)
{
    Connected c;
    c.instrument.publishQuitting();
    ASSERT_TRUE(c.waitForLoss(10000));
    expectLostWithoutRemove(c);
}

TEST(ClientLink, SendServerQuitEndsTheLinkThroughTheNotification)
{
    Connected c;
    c.client.sendServerQuit();
    ASSERT_TRUE(c.waitForLoss(10000));
    expectLostWithoutRemove(c);
}

TEST(ClientLink, SynthRunningChangedReachesTheConnectionListeners)
{
    Connected c;
    c.instrument.publishSynthRunning(false);
    ASSERT_TRUE(waitUntil([&] { return c.listener.count("synth") == 1; }, 10000));
    EXPECT_FALSE(c.client.synthRunning.load());
    c.instrument.publishSynthRunning(true);
    ASSERT_TRUE(waitUntil([&] { return c.listener.count("synth") == 2; }, 10000));
    EXPECT_TRUE(c.client.synthRunning.load());
    c.client.disconnect();
}

// The notification arrives before the reply (the instrument answers late).
TEST(ClientCheckpoint, TrueWhenTheNotificationArrivesBeforeTheReply)
{
    Connected c;
    c.instrument.checkpointReplyDelayMs = 300;
    EXPECT_TRUE(c.client.checkpoint(10000));
    EXPECT_TRUE(c.client.checkpoint(10000));
    EXPECT_EQ(0, c.client.getNumCheckpointWaits());
    c.client.disconnect();
}

TEST(ClientCheckpoint, FalseAboutOneSecondAfterALostNotification)
{
    Connected c;
    c.instrument.dropCheckpointNotifications = true;
    const auto start = steadyNowMs();
    EXPECT_FALSE(c.client.checkpoint(1000));
    const auto elapsed = steadyNowMs() - start;
    EXPECT_GE(elapsed, 990);
    EXPECT_LT(elapsed, 2500);
    EXPECT_EQ(0, c.client.getNumCheckpointWaits());
    EXPECT_TRUE(c.client.isConnected());
    c.client.disconnect();
}

TEST(ClientCheckpoint, WaiterReturnsFalseWhenTheConnectionCloses)
{
    Connected c;
    c.instrument.dropCheckpointNotifications = true;
    const auto start = steadyNowMs();
    auto waiter = std::async(std::launch::async, [&] { return c.client.checkpoint(10000); });
    ASSERT_TRUE(waitUntil([&] { return c.client.getNumCheckpointWaits() == 1; }, 10000));
    c.instrument.publishQuitting();
    EXPECT_FALSE(waiter.get());
    EXPECT_LT(steadyNowMs() - start, 5000);
    EXPECT_EQ(0, c.client.getNumCheckpointWaits());
    ASSERT_TRUE(c.waitForLoss(10000));

    // While disconnected a checkpoint fails at once.
    EXPECT_FALSE(c.client.checkpoint(1000));
}

// A graceful disconnect on the main thread racing a close of the "Client"
// thread: the listeners hear of one close, and nothing crashes.
TEST(ClientLink, DisconnectRacingALostLinkClosesOnce)
{
    TestInstrument instrument;
    VKMClient client;
    client.requestTimeoutMs = 1000;
    for (int round = 0; round < 25; ++round)
    {
        SCOPED_TRACE(round);
        RecordingConnectionListener listener;
        client.addConnectionListener(&listener);
        ASSERT_EQ(0, client.connect("Updater", "1.0.3", instrument.host(), instrument.port(), ""));

        // The quit notice reaches the "Client" thread within microseconds;
        // a spread of delays lets either side begin the close first.
        instrument.publishQuitting();
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(40 * (round % 8));
        while (std::chrono::steady_clock::now() < until)
        {
        }
        client.disconnect();

        EXPECT_EQ(1, listener.count("disconnecting"));
        EXPECT_EQ(1, listener.count("disconnected"));
        EXPECT_FALSE(client.hasNotificationSocket());
        EXPECT_FALSE(client.isThreadRunning());
        client.removeConnectionListener(&listener);
    }
    // Which side won each round (a graceful close sends Remove).
    std::lock_guard<std::mutex> guard(instrument.recordLock);
    RecordProperty("graceful_closes", static_cast<int>(instrument.removedClientIds.size()));
}
