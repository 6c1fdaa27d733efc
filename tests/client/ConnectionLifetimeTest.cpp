// The life of a connection under calls from other threads: reconnects while
// calls wait, calls on a closed or missing connection, and checkpoints while
// the "Client" thread delivers notifications and another thread disconnects.
// These also run under ThreadSanitizer (tests/client/tsan).
#include "ClientTestSupport.h"
#include "TestInstrument.h"

#include "RemoteEventManager.h"
#include "RemoteFileSystem.h"
#include "VKMClient.h"

#include "API/Message/ClientMessages.rpcz.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

using namespace client_test;
using Calypter::CallOutcome;
using Calypter::Client;
using Calypter::VKMClient;
namespace pb = ZarvProtocolMessage;

namespace
{

constexpr uint64_t lifetimeWatchedId = 9;

int connect(Client& client, TestInstrument& instrument)
{
    return client.connect("Updater", "1.0.3", instrument.host(), instrument.port(), "");
}

bool writeSomething(Client& client)
{
    return client.getFileSystem()->writeFile(Poco::Path("/Updater/CurrentUpdater/a.bin", Poco::Path::PATH_UNIX), 0,
                                             std::string(64, 'x'));
}

} // namespace

// A write blocked on the old link while the client reconnects: the write ends
// at once with "connection closed" (its stub and channel are still alive
// under it), the reply that comes later meets nothing, and the new
// connection serves the next write.
TEST(ConnectionLifetime, ReconnectWhileAWriteIsBlockedOnTheOldLink)
{
    TestInstrument instrument;
    VKMClient client;
    client.dataTimeoutMs = 120000; // the write must not end by its deadline
    ASSERT_EQ(0, connect(client, instrument));

    instrument.fileSystemService.holdWrites = true;
    bool written = true;
    CallOutcome outcome;
    std::thread writer([&] {
        written = writeSomething(client);
        outcome = client.getFileSystem()->getLastOutcome();
    });
    ASSERT_TRUE(instrument.fileSystemService.waitForHeldWrites(1, 20000));

    ASSERT_EQ(0, connect(client, instrument)) << "disconnects the old link first";
    writer.join();
    EXPECT_FALSE(written);
    EXPECT_EQ(CallOutcome::Kind::connectionClosed, outcome.getKind()) << outcome.describe();

    instrument.fileSystemService.releaseWrites(); // the old call's reply, now dropped
    EXPECT_TRUE(writeSomething(client));
    EXPECT_TRUE(client.getFileSystem()->getLastOutcome().isOk());
    EXPECT_EQ(2, instrument.fileSystemService.writes.load());
}

// Calls made before any connection, and after a close, end at once with a
// cause of their own; the proxies keep it for the calling thread.
TEST(ConnectionLifetime, CallsWithoutAnOpenConnectionEndAtOnceWithTheirCause)
{
    TestInstrument instrument;
    VKMClient client;
    client.requestTimeoutMs = 120000;
    client.dataTimeoutMs = 120000;

    struct Case
    {
        const char* when;
        CallOutcome::Kind expected;
    };
    for (const Case& c : { Case { "before connecting", CallOutcome::Kind::noConnection },
                           Case { "after disconnecting", CallOutcome::Kind::connectionClosed } })
    {
        if (c.expected == CallOutcome::Kind::connectionClosed)
        {
            ASSERT_EQ(0, connect(client, instrument));
            client.disconnect();
        }
        EXPECT_FALSE(writeSomething(client)) << c.when;
        EXPECT_EQ(c.expected, client.getFileSystem()->getLastOutcome().getKind()) << c.when;

        client.getEventManager()->noteOn(1, 60, 100);
        EXPECT_EQ(c.expected, client.getEventManager()->getLastOutcome().getKind()) << c.when;

        pb::ClientPingResponse pong;
        EXPECT_EQ(c.expected, client.call(&pb::ClientService_Stub::Ping, pb::ClientPingRequest(), pong, 120000)
                                  .getKind())
            << c.when;
    }
    EXPECT_EQ(0, instrument.fileSystemService.writes.load());
}

// Writers on three threads while the client reconnects again and again:
// every write ends, either answered or with "connection closed", and none
// touches a connection that is gone.
TEST(ConnectionLifetime, WritersKeepCallingThroughReconnects)
{
    TestInstrument instrument;
    VKMClient client;
    client.dataTimeoutMs = 120000;
    ASSERT_EQ(0, connect(client, instrument));

    std::atomic<bool> stop { false };
    std::mutex kindsLock;
    std::set<CallOutcome::Kind> kinds;
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i)
    {
        writers.emplace_back([&] {
            while (!stop)
            {
                writeSomething(client);
                const CallOutcome outcome = client.getFileSystem()->getLastOutcome();
                std::lock_guard<std::mutex> guard(kindsLock);
                kinds.insert(outcome.getKind());
            }
        });
    }
    for (int round = 0; round < 8; ++round)
    {
        const int writesBefore = instrument.fileSystemService.writes.load();
        ASSERT_TRUE(waitUntil([&] { return instrument.fileSystemService.writes.load() > writesBefore + 3; }, 20000));
        ASSERT_EQ(0, connect(client, instrument));
    }
    stop = true;
    for (auto& writer : writers)
        writer.join();

    for (const CallOutcome::Kind kind : kinds)
        EXPECT_TRUE(kind == CallOutcome::Kind::ok || kind == CallOutcome::Kind::connectionClosed)
            << static_cast<int>(kind);
    EXPECT_TRUE(kinds.count(CallOutcome::Kind::ok));
    EXPECT_TRUE(writeSomething(client));
}

// checkpoint on one thread while the "Client" thread delivers a stream of
// notifications to a listener and a third thread disconnects: checkpoints
// succeed until the close, fail after it, and no wait is left behind.
TEST(ConnectionLifetime, CheckpointsWhileNotificationsFlowAndAnotherThreadDisconnects)
{
    TestInstrument instrument;
    VKMClient client;
    ASSERT_EQ(0, connect(client, instrument));
    RecordingMessageListener messages;
    client.addServerMessageListener(lifetimeWatchedId, &messages);

    std::atomic<bool> stop { false };
    std::thread publisher([&] {
        for (int value = 0; !stop; ++value)
        {
            instrument.publishValueChanged(lifetimeWatchedId, value);
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // a stream, not a flood
        }
    });

    std::atomic<int> reached { 0 };
    std::atomic<int> failedAfterClose { 0 };
    std::thread checkpointing([&] {
        while (!stop)
        {
            const bool wasConnected = client.isConnected();
            const bool ok = client.checkpoint(10000);
            if (ok)
                ++reached;
            else if (!wasConnected || client.disconnected.load())
                ++failedAfterClose;
        }
    });

    ASSERT_TRUE(waitUntil([&] { return reached.load() >= 5 && messages.received().size() >= 20; }, 20000));
    std::thread disconnecting([&] { client.disconnect(); });
    disconnecting.join();
    ASSERT_TRUE(waitUntil([&] { return failedAfterClose.load() > 0; }, 20000));
    stop = true;
    checkpointing.join();
    publisher.join();

    EXPECT_EQ(0, client.getNumCheckpointWaits());
    EXPECT_FALSE(client.checkpoint(1000));
    EXPECT_EQ(CallOutcome::Kind::noConnection, client.getLastOutcome().getKind());
    EXPECT_TRUE(instrument.waitForRemoves(1, 10000));
}
