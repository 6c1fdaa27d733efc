/*
 * Runs a client against a TestInstrument and checks both ends: the client's return codes and
 * fields, and the calls the instrument recorded. connect returns 0 on success and otherwise a code
 * for what failed: 1 for the host, 2 for the sockets, 3 for a refused registration, 4 for no
 * answer, 5 for an unfit API or client kind, 6 for the product filter. After a failure or a
 * disconnect, expectClosed checks that no socket, thread or endpoint remains. Before the
 * instrument's recorded data is read, the tests wait for the expected removals or hold recordLock.
 */
#include "ClientTestSupport.h"
#include "TestInstrument.h"

#include "RemoteEventManager.h"
#include "RemoteFileSystem.h"
#include "VKMClient.h"
#include "Utility/DeletedAtShutdown.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>

using namespace client_test;
using Calypter::Client;
using Calypter::VKMClient;

namespace
{

// The client id is left out because it differs by path: a refused attempt leaves 0, a disconnect
// leaves -1.
void expectClosed(const Client& client)
{
    EXPECT_FALSE(client.hasNotificationSocket());
    EXPECT_TRUE(client.disconnected.load());
    EXPECT_FALSE(client.isThreadRunning());
    EXPECT_TRUE(client.getControlEndpoint().empty());
}

} // namespace

TEST(ClientConnect, ConnectsIdentifiesRegistersAndDisconnectsGracefully)
{
    TestInstrument instrument;
    instrument.removeReplyDelayMs = 3000; // Remove must give up after 500 ms
    VKMClient client;
    RecordingConnectionListener listener;
    client.addConnectionListener(&listener);
    // Adding the same listener twice has no further effect; each event below is recorded once.
    client.addConnectionListener(&listener);

    ASSERT_EQ(0, client.connect("Updater", "1.0.3", instrument.host(), instrument.port(), "Zarv quadrix"));
    EXPECT_EQ(7, client.clientId.load());
    EXPECT_TRUE(client.isConnected());
    EXPECT_TRUE(client.isThreadRunning());
    EXPECT_EQ("Zarv quadrix", client.getProductName());
    EXPECT_EQ("2.4.1", client.getProductVersion());
    EXPECT_EQ("aarch64", client.getSystemArchitecture());
    EXPECT_EQ("QX-1", client.getProductModelName());
    EXPECT_EQ("0123456789abcdef", client.uniqueSystemId);
    EXPECT_TRUE(client.synthRunning.load());
    EXPECT_NE(nullptr, client.getSoundLibrary());
    EXPECT_EQ(std::vector<std::string>({ "connected" }), listener.events());

    const auto start = steadyNowMs();
    client.disconnect();
    const auto elapsed = steadyNowMs() - start;

    // disconnect gives up before the reply comes, so its return does not prove that the instrument
    // has noted the removal. The wait has to come before removedClientIds is read.
    ASSERT_TRUE(instrument.waitForRemoves(1, 10000));
    EXPECT_EQ(std::vector<int32_t>({ 7 }), instrument.removedClientIds);
    // The lower bound shows that disconnect did wait for its deadline, with 50 ms of slack; the
    // upper one lies below the 3000 ms reply delay.
    EXPECT_GE(elapsed, 450);
    EXPECT_LT(elapsed, 2000) << "Remove waits no longer than its 500 ms deadline";
    EXPECT_EQ(std::vector<std::string>({ "connected", "disconnecting", "disconnected" }), listener.events());
    // Still registered while being told it is going; the id is gone afterwards.
    EXPECT_EQ(std::vector<int>({ 7, 7, -1 }), listener.clientIds());
    EXPECT_EQ(-1, client.clientId.load());
    EXPECT_EQ(nullptr, client.getSoundLibrary());
    expectClosed(client);

    // A second disconnect does nothing.
    client.disconnect();
    EXPECT_EQ(3u, listener.events().size());
    // The 200 ms leave time for a stray second removal to arrive; a wait that fails is the wanted
    // result.
    EXPECT_FALSE(instrument.waitForRemoves(2, 200));

    // The same client connects again.
    instrument.removeReplyDelayMs = 0;
    // An empty product filter accepts the instrument, just as its exact name did above. The new
    // connection gets id 8, not the old 7.
    ASSERT_EQ(0, client.connect("Updater", "1.0.3", instrument.host(), instrument.port(), ""));
    EXPECT_EQ(8, client.clientId.load());
    client.disconnect();
    ASSERT_TRUE(instrument.waitForRemoves(2, 10000));
    EXPECT_EQ(8, instrument.removedClientIds.back());
}

TEST(ClientConnect, FailedAttemptsReturnTheirCodeAndLeaveNoSocket)
{
    struct Case
    {
        const char* name;
        std::function<void(TestInstrument&)> setUp;
        bool plainClient;
        std::string productFilter;
        int expected;
    };
    // Each row changes one thing in a setup that otherwise connects. A wrong API version, a wrong
    // API name and a plain Client share code 5.
    const std::vector<Case> cases = {
        { "api version 2", [](TestInstrument& i) { i.apiVersion = 2; }, false, "", 5 },
        { "other api name", [](TestInstrument& i) { i.apiName = "Other"; }, false, "", 5 },
        { "plain client", [](TestInstrument&) {}, true, "", 5 },
        { "product filter", [](TestInstrument&) {}, false, "Zarv tidewell", 6 },
        { "refused", [](TestInstrument& i) { i.refusalReason = "Too many clients"; }, false, "", 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestInstrument instrument;
        c.setUp(instrument);
        std::unique_ptr<Client> client = c.plainClient ? std::make_unique<Client>() : std::make_unique<VKMClient>();
        RecordingConnectionListener listener;
        client->addConnectionListener(&listener);

        EXPECT_EQ(c.expected, client->connect("Updater", "1.0.3", instrument.host(), instrument.port(), c.productFilter));
        expectClosed(*client);
        EXPECT_TRUE(listener.events().empty());
        if (c.expected == 3)
        {
            EXPECT_EQ("Too many clients", client->rejectionReason);
            EXPECT_EQ(0, client->clientId.load());
        }
        if (c.expected == 6)
        {
            EXPECT_EQ("Zarv quadrix", client->getProductName()) << "identity is stored before the filter";
        }
        // These attempts end before registration, so the instrument has no client to remove.
        if (c.expected == 5)
        {
            EXPECT_EQ(0, instrument.addCalls.load());
        }
    }
}

// Each connection takes seven channels of the client's runtime, whose context
// has sockets for about 140 of them at once: the sockets of a closed
// connection are given back.
TEST(ClientConnect, ManyConnectionsInOneSessionDoNotRunOutOfSockets)
{
    TestInstrument instrument;
    VKMClient client;
    // 160 rounds exceed the roughly 140 connections that fit at once, so sockets kept after
    // disconnect would make a later round fail.
    for (int i = 0; i < 160; ++i)
    {
        ASSERT_EQ(0, client.connect("Updater", "1.0.3", instrument.host(), instrument.port(), "")) << "connection " << i;
        client.disconnect();
    }
    ASSERT_TRUE(instrument.waitForRemoves(160, 10000));
}

TEST(ClientConnect, NothingAnsweringGivesFourAfterTheRequestTimeout)
{
    const int port = freePortPair();
    VKMClient client;
    client.requestTimeoutMs = 300;
    const auto start = steadyNowMs();
    // ZeroMQ accepts a connect to an address where nobody listens, so the missing reply is the
    // sign of failure and the code arrives after the 300 ms timeout.
    EXPECT_EQ(4, client.connect("Updater", "1.0.3", "127.0.0.1", port, ""));
    const auto elapsed = steadyNowMs() - start;
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 3000);
    expectClosed(client);
}

TEST(ClientConnect, UnresolvableOrEmptyHostGivesOne)
{
    VKMClient client;
    // The .invalid domain is reserved and does not resolve. A single dot is the trailing-dot case
    // reduced to nothing: once the dot is removed, the host is empty.
    for (const char* host : { "no-such-host.invalid", "no-such-host.invalid.", "", "." })
    {
        SCOPED_TRACE(host);
        EXPECT_EQ(1, client.connect("Updater", "1.0.3", host, 50000, ""));
        expectClosed(client);
    }
}

TEST(ClientConnect, SocketSetupFailureGivesTwo)
{
    VKMClient client;
    // Calling connectToEndpoint directly skips the making of endpoints from a host, so the failure
    // comes from the sockets. The second endpoint names no address to connect to.
    EXPECT_EQ(2, client.connectToEndpoint("Updater", "1.0.3", "inproc://unused", "tcp://", ""));
    expectClosed(client);
}

TEST(ClientConnect, EndpointsFromHostAndPort)
{
    struct Case
    {
        std::string host;
        int port;
        std::string rpc;
        std::string notification;
    };
    // The notification port is the given port plus one. The host inproc selects the transport, and
    // the port number then serves as the name.
    const std::vector<Case> cases = {
        { "inproc", 7000, "inproc://7000", "inproc://7001" },
        { "127.0.0.1", 50000, "tcp://127.0.0.1:50000", "tcp://127.0.0.1:50001" },
        { "127.0.0.1.", 50000, "tcp://127.0.0.1:50000", "tcp://127.0.0.1:50001" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.host);
        std::string rpc;
        std::string notification;
        ASSERT_EQ(0, Client::makeEndpoints(c.host, c.port, rpc, notification));
        EXPECT_EQ(c.rpc, rpc);
        EXPECT_EQ(c.notification, notification);
    }

    // "localhost." loses its dot; its first address is 127.0.0.1 or ::1,
    // and ::1 is written as "localhost".
    std::string rpc;
    std::string notification;
    ASSERT_EQ(0, Client::makeEndpoints("localhost.", 50000, rpc, notification));
    EXPECT_TRUE(rpc == "tcp://127.0.0.1:50000" || rpc == "tcp://localhost:50000") << rpc;

    if (Client::makeEndpoints("::1", 50000, rpc, notification) == 0)
    {
        EXPECT_EQ("tcp://localhost:50000", rpc);
        EXPECT_EQ("tcp://localhost:50001", notification);
    }
    else
    {
        std::cout << "::1 does not resolve here (no IPv6 configured)" << std::endl;
    }
}

TEST(ClientConnect, ConnectsOverTcpWithATrailingDot)
{
    TestInstrument instrument(TestInstrument::Transport::tcp);
    VKMClient client;
    ASSERT_EQ(0, client.connect("Updater", "1.0.3", "127.0.0.1.", instrument.port(), ""));
    EXPECT_EQ("tcp://127.0.0.1:" + std::to_string(instrument.port()), client.rpcEndpoint);
    EXPECT_EQ("tcp://127.0.0.1:" + std::to_string(instrument.port() + 1), client.getNotificationEndpoint());
    EXPECT_TRUE(client.checkpoint(10000)) << "notifications arrive over TCP";
    client.disconnect();
    EXPECT_TRUE(instrument.waitForRemoves(1, 10000));
}

// The last engine context of a process releases its singletons, the ZeroMQ
// context among them; a client made before keeps working on its own share.
TEST(ClientConnect, AClientOutlivesTheProcessShutdownOfItsZeroMqContext)
{
    VKMClient client;
    Calypter::DeletedAtShutdown::deleteAll();
    // TCP is needed here: inproc endpoints connect only within one ZeroMQ context, and the
    // instrument is created after the shared context was released.
    TestInstrument instrument(TestInstrument::Transport::tcp);
    ASSERT_EQ(0, client.connect("Updater", "1.0.3", "127.0.0.1", instrument.port(), ""));
    EXPECT_TRUE(client.checkpoint(10000));
    client.disconnect();
    EXPECT_TRUE(instrument.waitForRemoves(1, 10000));
}

TEST(ClientConnect, SetDateTimeSendsTheCurrentUtcTime)
{
    TestInstrument instrument;
    VKMClient client;
    ASSERT_EQ(0, client.connect("Updater", "1.0.3", instrument.host(), instrument.port(), ""));
    const std::time_t before = std::time(nullptr);
    client.setDateTime();
    const std::time_t after = std::time(nullptr);

    std::lock_guard<std::mutex> guard(instrument.recordLock);
    ASSERT_EQ(1u, instrument.dateTimes.size());
    const auto& sent = instrument.dateTimes.front();
    bool matched = false;
    // The clock may pass a second boundary during the call, so each second from before to after is
    // tried. tm_year counts from 1900 and is shifted to the full year, while the month is compared
    // as tm has it, January being 0.
    for (std::time_t t = before; t <= after; ++t)
    {
        std::tm utc {};
        gmtime_r(&t, &utc);
        matched = matched
            || (sent.year() == static_cast<uint32_t>(utc.tm_year + 1900) && sent.month() == static_cast<uint32_t>(utc.tm_mon)
                && sent.day() == static_cast<uint32_t>(utc.tm_mday) && sent.hour() == static_cast<uint32_t>(utc.tm_hour)
                && sent.minute() == static_cast<uint32_t>(utc.tm_min) && sent.second() == static_cast<uint32_t>(utc.tm_sec));
    }
    EXPECT_TRUE(matched) << sent.ShortDebugString();
    EXPECT_LE(sent.month(), 11u) << "months count from 0";
}

TEST(ClientConnect, GlobalSettingsAndTheFileSystemGoThroughTheConnection)
{
    TestInstrument instrument;
    VKMClient client;
    ASSERT_NE(nullptr, client.getFileSystem());
    EXPECT_FALSE(client.writeGlobalSettings()) << "no call while disconnected";
    EXPECT_EQ(0, instrument.fileSystemService.calls.load());

    client.requestTimeoutMs = 1000;
    client.dataTimeoutMs = 4000;
    ASSERT_EQ(0, client.connect("Updater", "1.0.3", instrument.host(), instrument.port(), ""));
    EXPECT_EQ(1000, client.getRequestTimeoutMs());
    EXPECT_EQ(4000, client.getDataTimeoutMs());
    EXPECT_TRUE(client.writeGlobalSettings());
    EXPECT_TRUE(client.getFileSystem()->writeGlobalSettings());
    // Both routes, the client and its file system object, end in the same service, and the failed
    // call from before the connection is not among the two.
    EXPECT_EQ(2, instrument.fileSystemService.calls.load());
    client.disconnect();
}

TEST(RemoteEventManager, SendsNotesAndMidiUnchangedAndSwallowsTimeouts)
{
    TestInstrument instrument;
    VKMClient client;
    client.getEventManager()->noteOn(1, 60, 100); // before any connection: nothing is sent
    ASSERT_EQ(0, client.connect("Updater", "1.0.3", instrument.host(), instrument.port(), ""));
    client.requestTimeoutMs = 300;

    // Channel 17 lies beyond the sixteen of MIDI and must still arrive as given, without masking
    // or clamping.
    client.getEventManager()->noteOn(17, 60, 100);
    // An empty message is sent, not dropped: it arrives as the first of two raw messages.
    client.getEventManager()->rawMidiMessage(nullptr, 0);
    const uint8_t bytes[] = { 0x90, 0x3c, 0x40 };
    client.getEventManager()->rawMidiMessage(bytes, sizeof(bytes));
    {
        std::lock_guard<std::mutex> guard(instrument.recordLock);
        // One note, not two, shows that the noteOn before the connection was neither sent nor kept
        // for later.
        ASSERT_EQ(1u, instrument.notesOn.size());
        EXPECT_EQ(17, instrument.notesOn[0].channel());
        EXPECT_EQ(60, instrument.notesOn[0].note());
        EXPECT_EQ(100, instrument.notesOn[0].velocity());
        EXPECT_FALSE(instrument.notesOn[0].is_internal());
        ASSERT_EQ(2u, instrument.rawMidiMessages.size());
        EXPECT_TRUE(instrument.rawMidiMessages[0].midi_message().empty());
        EXPECT_EQ(std::string("\x90\x3c\x40", 3), instrument.rawMidiMessages[1].midi_message());
    }

    // The reply comes after 1500 ms, past the 300 ms deadline. Returning under 1400 ms shows that
    // noteOn gave up waiting, and it does so without throwing.
    instrument.eventReplyDelayMs = 1500;
    const auto start = steadyNowMs();
    EXPECT_NO_THROW(client.getEventManager()->noteOn(1, 61, 100));
    const auto elapsed = steadyNowMs() - start;
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 1400);
    client.disconnect();
}
