// The updater's instrument client against the simulator over tcp loopback.
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"
#include "RemoteFileSystem.h"
#include "RemoteSoundLibrary.h"
#include "VKMClient.h"

#include "Utility/Md5.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Calypter;
using namespace Calypter::Testing;
using namespace InstrumentTest;
namespace pb = ZarvProtocolMessage;

namespace
{

ClientTiming fastGiveUpTiming()
{
    ClientTiming timing;
    timing.pollTimeoutMs = 200;
    timing.maxEmptyPolls = 3;
    timing.pingTimeoutMs = 2000;
    return timing;
}

class ClientEndToEndTest : public ::testing::Test
{
protected:
    ClientEndToEndTest()
    {
        InstrumentSimulator::Options options;
        options.storageRoot = storage.path;
        options.version = "1.0.0";
        options.pingIntervalMs = 100;
        // Longer than the 3 empty polls of 200 ms, 600 ms together, that fastGiveUpTiming grants.
        // With a shorter delay the instrument could be back before the client had given the link
        // up.
        options.restartDelayMs = 1000;
        simulator.reset(new InstrumentSimulator(options));
    }

    void SetUp() override { ASSERT_TRUE(simulator->start()); }

    int connect(VKMClient& client)
    {
        client.requestTimeoutMs = 1000;
        client.dataTimeoutMs = 4000;
        return client.connect("Zarv System Updater", "1.0.3", "127.0.0.1", simulator->getPort(), "");
    }

    // Declared before the simulator, which is given its path: members are destroyed in reverse
    // order, so the simulator goes first.
    TempFolder storage;
    std::unique_ptr<InstrumentSimulator> simulator;
};

class QuietProgress : public ProgressUpdater
{
public:
    void setProgress(float) override {}
};

} // namespace

TEST_F(ClientEndToEndTest, ConnectsReadsTheRootAndTalksToEveryServiceItUses)
{
    VKMClient client(fastGiveUpTiming());
    ASSERT_EQ(0, connect(client));
    EXPECT_EQ("Zarv morphline", client.getProductName());
    EXPECT_EQ("1.0.0", client.getProductVersion());
    EXPECT_EQ("cm3", client.getSystemArchitecture());
    EXPECT_EQ(1, client.clientId.load());

    pb::GetDigestRequest request;
    request.mutable_object_path()->set_path("|");
    pb::GetDigestResponse root;
    EXPECT_TRUE(client.call(&pb::ObjectService_Stub::GetDigest, request, root, 1000).isOk());
    EXPECT_EQ(pb::RESULT_OK, root.result());
    EXPECT_EQ(simulator->getServer().getId(), root.object_id());
    EXPECT_EQ(5, root.child_id_size())
        << "Meters, Progress, Current Performance, System Preferences and Test Performance";

    pb::ClientPingResponse pong;
    // An unimplemented method must come back as its own kind of outcome and leave the link usable,
    // which the two checkpoints after it confirm.
    const CallOutcome ping = client.call(&pb::ClientService_Stub::Ping, pb::ClientPingRequest(), pong, 1000);
    EXPECT_EQ(CallOutcome::Kind::notImplemented, ping.getKind());
    EXPECT_EQ(-5, ping.getCode());
    EXPECT_EQ("Method Ping() not implemented.", ping.getText());
    EXPECT_TRUE(client.checkpoint(1000));
    EXPECT_TRUE(client.checkpoint(1000));

    // The simulator's sound library answers from its empty library.
    ASSERT_NE(nullptr, client.getSoundLibrary());
    EXPECT_TRUE(client.getSoundLibrary()->getSampleCollections().empty());
    // Starts with an entry so that an empty result proves the call cleared the vector and did not
    // just leave it alone.
    std::vector<std::string> names { "replaced" };
    EXPECT_TRUE(client.getSoundLibrary()->getCollectionNames({}, names));
    EXPECT_EQ(0, client.getSoundLibrary()->getLastOutcome().getCode());
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(client.isConnected());

    client.disconnect();
    EXPECT_EQ(0, simulator->getServer().getNumConnectedClients());
}

TEST_F(ClientEndToEndTest, AnUpdateLosesTheLinkAndTheClientReconnectsToTheNewVersion)
{
    TempFolder local;
    const std::string payload(200000, 'p');
    local.write("payload.bin", payload);
    // The manifest gives the version that the client must see after the restart, and names the
    // payload with the MD5 of the very bytes written above.
    local.write("install.info", "VERSION 3.0.1\nTIME_EST 5\npayload.bin " +
                                    Md5::hexDigestOf(payload.data(), payload.size()) + "\n");

    VKMClient client(fastGiveUpTiming());
    ASSERT_EQ(0, connect(client));
    QuietProgress progress;
    ASSERT_TRUE(client.getFileSystem()->uploadUpdaterFolder(Poco::Path(local.path + "/"), progress));
    EXPECT_EQ(payload, readWholeFile(storage.path + "/Updater/CurrentUpdater/payload.bin"));
    std::string resultText;
    ASSERT_TRUE(client.getFileSystem()->startSystemUpdate(resultText));
    EXPECT_EQ("Installing 3.0.1", resultText);

    // Losing the link takes time, so the loop polls every 20 ms; the 20 s limit turns a link that
    // never drops into a failed expectation instead of a hang.
    const auto lostBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (client.isConnected() && std::chrono::steady_clock::now() < lostBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(client.isConnected()) << "the link is lost while the instrument is silent";

    ASSERT_TRUE(simulator->waitForRestarts(1, 10000));
    EXPECT_EQ(0, simulator->getServer().getNumConnectedClients()) << "the stopped session's client went with it";
    ASSERT_EQ(0, connect(client));
    EXPECT_EQ("3.0.1", client.getProductVersion());
    EXPECT_EQ(1, simulator->getServer().getNumConnectedClients());
    client.disconnect();
    EXPECT_EQ(0, simulator->getServer().getNumConnectedClients());
}
