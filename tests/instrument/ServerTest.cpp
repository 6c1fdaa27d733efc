// The framework's server with the test product, in this process, reached
// over tcp loopback through the generated stubs.
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"

#include "API/ZmqContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace Calypter;
using namespace Calypter::Testing;
using namespace InstrumentTest;
namespace pb = ZarvProtocolMessage;

namespace
{

// Exercises a simulator's server over loopback: requests go through generated stubs to the port
// the simulator reports, and published messages come back through a subscriber. The fixture builds
// and starts a fresh simulator for each of its tests, so checkpoint counts and client ids begin
// anew. The test that needs a failing start builds its own simulator instead. Tests that inspect
// publications wait for a ping first, because a publisher drops messages for a subscriber that has
// not joined yet. Several tests also read the server object directly, to confirm that its state
// agrees with the answers.
constexpr int fastPingMs = 100;

class ServerTest : public ::testing::Test
{
protected:
    // Only prepares the simulator. Starting it is left to SetUp, where a fatal assertion is
    // allowed and keeps the test body from running against a server that did not start.
    ServerTest()
    {
        InstrumentSimulator::Options options;
        options.storageRoot = storage.path;
        options.version = "1.2.0";
        options.pingIntervalMs = fastPingMs;
        simulator.reset(new InstrumentSimulator(options));
    }

    void SetUp() override { ASSERT_TRUE(simulator->start()); }

    // Declared before the simulator so that it is destroyed after it: the folder outlives the
    // object whose storage root it is.
    TempFolder storage;
    std::unique_ptr<InstrumentSimulator> simulator;
};

// Runs the call and turns an rpc_error into its application code, with the error's message in
// text. A call that succeeds gives 0 and leaves text as it was, so a reused string can still hold
// an earlier message. Other exception types pass through to the test.
int applicationErrorOf(const std::function<void()>& call, std::string& text)
{
    try
    {
        call();
    }
    catch (const rpcz::rpc_error& error)
    {
        text = error.get_error_message();
        return error.get_application_error_code();
    }
    return 0;
}

} // namespace

TEST_F(ServerTest, IdentifiesAsTheInstrumentWithTheProductTexts)
{
    StubConnection connection(simulator->getPort());
    pb::ClientIdentifyServerResponse identity;
    connection.client().IdentifyServer(pb::ClientIdentifyServerRequest(), &identity, 2000);
    EXPECT_EQ(pb::RESULT_OK, identity.result());
    EXPECT_EQ("Calypter Development", identity.api_name());
    EXPECT_EQ(1, identity.api_version());
    EXPECT_EQ("Zarv morphline", identity.product_name());
    EXPECT_EQ("Zarv morphline", identity.product_name_code());
    // This is the version the fixture put into the simulator's options, so it shows that the
    // option reaches the answer.
    EXPECT_EQ("1.2.0", identity.product_version());
    EXPECT_EQ("cm3", identity.system_architecture());
    EXPECT_EQ("Morphline 61", identity.product_model_name());
}

// Takes one method from each of two services. The code is the same for both, and the text carries
// the name of the method called, so the text shows which one answered.
TEST_F(ServerTest, PingAndUnbuiltServicesAnswerNotImplemented)
{
    StubConnection connection(simulator->getPort());
    std::string text;
    pb::ClientPingResponse pong;
    EXPECT_EQ(-5, applicationErrorOf([&] { connection.client().Ping(pb::ClientPingRequest(), &pong, 2000); }, text));
    EXPECT_EQ("Method Ping() not implemented.", text);

    pb::HasValueResponse hasValue;
    EXPECT_EQ(-5, applicationErrorOf([&] { connection.objects().HasValue(pb::HasValueRequest(), &hasValue, 2000); },
                                     text));
    EXPECT_EQ("Method HasValue() not implemented.", text);
}

TEST_F(ServerTest, CheckpointsPublishThenAnswerCountingFromZero)
{
    Subscriber subscriber(simulator->getPort());
    // The ping proves that the subscription is in place. Without this wait the first checkpoint
    // could be published before the subscriber joined, and the loop would then wait for a message
    // that was lost.
    ASSERT_TRUE(subscriber.waitForPing(10000));
    StubConnection connection(simulator->getPort());

    for (std::uint32_t expected = 0; expected < 2; ++expected)
    {
        pb::CheckpointResponse response;
        connection.client().Checkpoint(pb::CheckpointRequest(), &response, 2000);
        EXPECT_EQ(pb::RESULT_OK, response.result());
        EXPECT_EQ(expected, response.checkpoint_id());
        pb::ServerPublishMessage message;
        // Pings keep arriving on the same subscription every 100 ms, so the wait picks out the
        // checkpoint message rather than taking whatever comes next.
        ASSERT_TRUE(subscriber.receiveMatching(message, 10000, [](const pb::ServerPublishMessage& m) {
            return m.has_checkpoint();
        }));
        EXPECT_EQ(1, message.object_id());
        EXPECT_EQ(expected, message.checkpoint().checkpoint_id());
    }
}

TEST_F(ServerTest, PingsEveryPeriodAndQuitsLastOnStopThenPublishesAgainAfterRestart)
{
    // Kept in a variable because the server reports port 0 once stopped, and the restart has to
    // use the same port for the existing subscriber to find it again.
    const int port = simulator->getPort();
    Subscriber subscriber(port);
    ASSERT_TRUE(subscriber.waitForPing(10000));
    pb::ServerPublishMessage message;
    // waitForPing has already consumed one ping, so this receives a further message and shows that
    // pings repeat.
    ASSERT_TRUE(subscriber.receive(message, 10000));
    EXPECT_EQ(1, message.object_id());
    EXPECT_TRUE(message.has_server_ping());

    simulator->stop();
    EXPECT_EQ(0, simulator->getServer().getPort());
    // Pings sent before the stop may still be queued ahead of the quitting message, so they are
    // skipped here.
    ASSERT_TRUE(subscriber.receiveMatching(message, 10000, [](const pb::ServerPublishMessage& m) {
        return m.has_server_quitting();
    }));
    EXPECT_EQ(1, message.object_id());
    // The wait is 5 * 100 = 500 ms, several ping periods, so a ping timer still running after the
    // stop would show up.
    EXPECT_FALSE(subscriber.receive(message, 5 * fastPingMs)) << "nothing follows server_quitting";

    ASSERT_TRUE(simulator->start(port));
    // The subscriber is the one from before the stop; ZeroMQ reconnects it by itself once the port
    // is bound again.
    EXPECT_TRUE(subscriber.waitForPing(10000));
    StubConnection connection(port);
    pb::CheckpointResponse response;
    connection.client().Checkpoint(pb::CheckpointRequest(), &response, 2000);
    EXPECT_EQ(0u, response.checkpoint_id()) << "each start begins a new checkpoint count";
}

TEST_F(ServerTest, ASecondServerOnTheSamePortFailsToStartAndTheFirstKeepsServing)
{
    TempFolder otherStorage;
    // Built directly, without a simulator around it, since it only has to compete for the port the
    // fixture's server already holds.
    VKMServer second(nullptr, nullptr, fastPingMs);
    EXPECT_FALSE(second.start(simulator->getPort(), "second", false));
    EXPECT_FALSE(second.isRunning());

    StubConnection connection(simulator->getPort());
    pb::ClientIdentifyServerResponse identity;
    connection.client().IdentifyServer(pb::ClientIdentifyServerRequest(), &identity, 2000);
    EXPECT_EQ("Calypter Development", identity.api_name());
}

// Uses its own simulator rather than the fixture, whose SetUp requires the start to succeed.
TEST(ServerStart, ATakenRpcPortFailsTheStartAndReleasesTheNotificationPort)
{
    TempFolder storage;
    InstrumentSimulator::Options options;
    options.storageRoot = storage.path;
    InstrumentSimulator simulator(options);
    BlockedPort blocked;
    const int port = blocked.port;
    ASSERT_NE(0, port);
    EXPECT_FALSE(simulator.start(port));
    EXPECT_FALSE(simulator.getServer().isRunning());
    // ZeroMQ closes a listening socket on its I/O thread, shortly after the close.
    zmq::socket_t probe(blocked.context, zmq::socket_type::pub);
    // With no linger, closing the probe cannot hold up the end of the context it shares with the
    // blocker.
    probe.set(zmq::sockopt::linger, 0);
    bool released = false;
    // Up to 100 attempts 20 ms apart give the port about two seconds to come free. A bind that
    // fails throws and is tried again; the first that succeeds ends the loop.
    for (int attempt = 0; attempt < 100 && !released; ++attempt)
    {
        try
        {
            // The notification port is the one after the rpc port, so this bind can succeed only
            // when the failed start no longer holds it.
            probe.bind("tcp://127.0.0.1:" + std::to_string(port + 1));
            released = true;
        }
        catch (const zmq::error_t&)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(released);
}

TEST_F(ServerTest, ClientsGetIncreasingIdsAndOnlyIssuedIdsAreRemoved)
{
    StubConnection connection(simulator->getPort());
    Server& server = simulator->getServer();
    pb::ClientAddRequest add;
    add.set_client_name("Zarv System Updater");
    add.set_client_version("1.0.3");
    pb::ClientAddResponse first, second;
    connection.client().Add(add, &first, 2000);
    // The same request is sent twice on purpose: equal name and version still give a second client
    // with its own id.
    connection.client().Add(add, &second, 2000);
    EXPECT_EQ(1, first.client_id());
    EXPECT_EQ(2, second.client_id());
    EXPECT_TRUE(first.rejection_reason().empty());
    EXPECT_EQ(2, server.getNumConnectedClients());

    // Ids 0 and 7 were never issued and the second 1 is already gone, so the count runs 2, 2, 1,
    // 1. Every removal answers RESULT_OK, which leaves the count as the only sign of which one
    // took effect.
    for (int id : {0, 7, 1, 1})
    {
        pb::ClientRemoveRequest remove;
        remove.set_client_id(id);
        pb::ClientRemoveResponse removed;
        connection.client().Remove(remove, &removed, 2000);
        EXPECT_EQ(pb::RESULT_OK, removed.result());
    }
    EXPECT_EQ(1, server.getNumConnectedClients()) << "only the first removal of id 1 counts";
}

TEST_F(ServerTest, ARejectingProductRefusesWithItsReason)
{
    class Refusing : public SimulatorProduct
    {
    public:
        Refusing() : SimulatorProduct("1.0") {}
        bool acceptClient(const std::string&, const std::string& version, std::string& reason) override
        {
            reason = "Client version " + version + " is too old.";
            return false;
        }
    };
    // The newest product is the installed one while it lives.
    Refusing refusing;
    StubConnection connection(simulator->getPort());
    pb::ClientAddRequest add;
    add.set_client_version("0.9");
    pb::ClientAddResponse response;
    connection.client().Add(add, &response, 2000);
    // A refusal is a normal answer, not an rpc error: the result is OK, and the client id 0
    // together with the reason tells the caller it was not accepted.
    EXPECT_EQ(pb::RESULT_OK, response.result());
    EXPECT_EQ(0, response.client_id());
    EXPECT_EQ("Client version 0.9 is too old.", response.rejection_reason());
    EXPECT_EQ(0, simulator->getServer().getNumConnectedClients());
}

TEST_F(ServerTest, GarbageFramesFromARawPeerLeaveTheServerAnswering)
{
    const int port = simulator->getPort();
    zmq::context_t context(1);
    // The fixed seed makes the frame counts, sizes and bytes the same on every run, so a failure
    // can be repeated.
    std::mt19937 random(1234);
    for (int type : {ZMQ_DEALER, ZMQ_REQ, ZMQ_PUSH})
    {
        zmq::socket_t raw(context, type);
        raw.set(zmq::sockopt::linger, 0);
        // The server refuses a peer of the wrong socket type (PUSH) at the handshake, so that
        // socket never gets a peer: frames queue only for a connection that completed its handshake
        // (no message is left half sent in a dropped one), and a send waits for one at most a second.
        raw.set(zmq::sockopt::immediate, 1);
        raw.set(zmq::sockopt::sndtimeo, 1000);
        raw.connect("tcp://127.0.0.1:" + std::to_string(port));
        bool sent = true;
        // A REQ socket must receive a reply before it may send again, so it gets one message; the
        // other types try up to 40. A send that times out clears sent and ends both loops, which
        // is how the PUSH round finishes.
        for (int message = 0; sent && message < (type == ZMQ_REQ ? 1 : 40); ++message)
        {
            const int frames = 1 + static_cast<int>(random() % 5);
            for (int frame = 0; sent && frame < frames; ++frame)
            {
                // Sizes run from 0 to 199 bytes, so empty frames, which ZeroMQ uses as envelope
                // delimiters, can occur too.
                std::string bytes(random() % 200, '\0');
                for (auto& byte : bytes)
                    byte = static_cast<char>(random());
                // Every frame but the last carries sndmore: with 3 frames, 0 and 1 have it and 2
                // completes the message.
                sent =
                    raw.send(zmq::buffer(bytes), frame + 1 < frames ? zmq::send_flags::sndmore : zmq::send_flags::none)
                        .has_value();
            }
        }
        // With linger 0, closing the socket discards whatever is still unsent, so the pause gives
        // the frames time to leave first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // A fresh, well-formed connection after all the garbage shows that the server still answers
    // ordinary requests.
    StubConnection connection(port);
    pb::ClientIdentifyServerResponse identity;
    connection.client().IdentifyServer(pb::ClientIdentifyServerRequest(), &identity, 2000);
    EXPECT_EQ("Calypter Development", identity.api_name());
}
