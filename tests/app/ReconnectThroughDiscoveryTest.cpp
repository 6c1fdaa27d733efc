// The updater finds a simulated instrument through the real DNS-SD daemon and
// reconnects to it after a restart only while it waits for one. The
// instrument serves 127.0.0.1:50000, where its announced host name resolves:
// these cases never run beside another test that holds it.
#include "InstrumentAppSupport.h"
#include "UpdateImageMaker.h"

#include <gtest/gtest.h>

#include <Poco/Net/DNS.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

using namespace Calypter::Common;
using ZarvTest::TestApplicationRun;
using ZarvTest::TestInstrument;

namespace
{

/** A name server on UDP port 53 of a loopback address that records the name
    of every query it receives and never answers. */
class RecordingNameServer
{
public:
    explicit RecordingNameServer(const std::string& address)
    {
        sockaddr_in socketAddress = {};
        socketAddress.sin_family = AF_INET;
        socketAddress.sin_port = htons(53);
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1
            || ::bind(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0)
        {
            error = std::strerror(errno);
            return;
        }
        thread = std::thread([this] { run(); });
    }

    ~RecordingNameServer()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close(fd);
    }

    bool isListening() const { return thread.joinable(); }
    const std::string& getError() const { return error; }

    std::vector<std::string> getNames()
    {
        std::lock_guard<std::mutex> guard(lock);
        return names;
    }

private:
    void run()
    {
        while (!stopping)
        {
            pollfd item{fd, POLLIN, 0};
            if (::poll(&item, 1, 50) <= 0)
                continue;
            unsigned char packet[1500];
            const auto size = ::recv(fd, packet, sizeof packet, 0);
            if (size > 0)
                record(packet, static_cast<std::size_t>(size));
        }
    }

    /** The question's name: labels after the 12-byte header. */
    void record(const unsigned char* packet, std::size_t size)
    {
        std::string name;
        for (std::size_t at = 12; at < size && packet[at] != 0;)
        {
            const std::size_t length = packet[at++];
            if (length > 63 || at + length > size)
                break;
            name.append(reinterpret_cast<const char*>(packet + at), length).append(".");
            at += length;
        }
        std::lock_guard<std::mutex> guard(lock);
        names.push_back(name);
    }

    int fd = -1;
    std::string error;
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::vector<std::string> names;
    std::thread thread;
};

/** Whether /etc/resolv.conf names the address as a name server. */
bool resolvConfNames(const std::string& address)
{
    std::ifstream in("/etc/resolv.conf");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("nameserver", 0) == 0 && line.find(address) != std::string::npos)
            return true;
    return false;
}

class ReconnectThroughDiscoveryTest : public ::testing::Test
{
protected:
    ReconnectThroughDiscoveryTest()
    {
        options.address = "127.0.0.1";
        options.announce = true;
        options.name = "Zarv morphline Discovery " + std::to_string(::getpid());
    }

    /** The listed entry of our instrument, or nullptr. */
    const ClientApplicationBase::Device* findListed()
    {
        for (const auto& device : run.app().getDeviceList())
            if (device.serviceName == juce::String(options.name))
                return &device;
        return nullptr;
    }

    // Every case announces its instrument under the same name: the next case
    // starts only once this one's announcement has left discovery, or the
    // late goodbye would empty the next case's list under its connection.
    void TearDown() override { EXPECT_TRUE(waitUntilGone()) << "the instrument's announcement outlived the test"; }

    bool waitUntilListed() { return ZarvTest::waitUntil([this] { return findListed() != nullptr; }, 20000); }
    bool waitUntilGone() { return run.waitUntilUnlisted(options.name); }

    TestInstrument::Options options;
    TestApplicationRun run { true };
};

} // namespace

TEST_F(ReconnectThroughDiscoveryTest, ReconnectsOnlyWhileARestartIsAwaited)
{
    TestInstrument instrument(options);
    ASSERT_TRUE(instrument.start());
    ASSERT_TRUE(waitUntilListed()) << "discovery lists the announced instrument";
    const juce::String host = findListed()->hostName;
    EXPECT_TRUE(host.endsWith(".local.")) << host;
    EXPECT_FALSE(run.context().isConnected()) << "the updater never connects by itself";

    // Choosing it connects (its ".local" host name through DNS-SD) and fills
    // the header.
    auto& main = run.mainComponent();
    ASSERT_TRUE(run.select(options.name, host));
    ASSERT_TRUE(ZarvTest::deliverPostedMessages()) << "the header's lines are set in posted messages";
    EXPECT_EQ(main.getHeader().getDeviceLine().getText(), juce::String("Device: " + options.name));
    EXPECT_EQ(main.getHeader().getCurrentVersionLine().getText(), "Current version: 1.0.0");
    EXPECT_TRUE(main.getHeader().getCurrentVersionLine().isVisible());

    // The instrument restarts while the updater waits for it.
    run.app().forceWaitingForRestart = true;
    instrument.stop();
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! run.context().isConnected(); }, 15000));
    EXPECT_EQ(run.context().getConnectedHost(), host) << "kept for the reconnection";
    // A real restart takes far longer than the daemon's one-second goodbye:
    // an instrument back within it would never drop out of the listing.
    ASSERT_TRUE(waitUntilGone());
    ASSERT_TRUE(instrument.start());
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return run.context().isConnected(); }, 30000))
        << "reconnected once discovery lists it resolved";
    EXPECT_EQ(run.context().getConnectedHost(), host);
    EXPECT_TRUE(run.alerts().alerts.empty());

    // Outside an installation a lost instrument stays forgotten.
    run.app().forceWaitingForRestart = false;
    instrument.stop();
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! run.context().isConnected(); }, 15000));
    EXPECT_EQ(run.context().getConnectedHost(), "");
    ASSERT_TRUE(waitUntilGone());
    ASSERT_TRUE(instrument.start());
    ASSERT_TRUE(waitUntilListed());
    ZarvTest::pumpMessages(500);
    EXPECT_FALSE(run.context().isConnected());
    EXPECT_TRUE(instrument.noMoreEvents("client-add", 0));
}

TEST_F(ReconnectThroughDiscoveryTest, UpdateEndToEnd)
{
    options.version = "1.2.0";
    TestInstrument instrument(options);
    ASSERT_TRUE(instrument.start());
    ASSERT_TRUE(waitUntilListed());
    const juce::String host = findListed()->hostName;

    auto& main = run.mainComponent();
    ASSERT_TRUE(run.select(options.name, host));

    const auto entries = ZarvTest::UpdateImageMaker::validEntries(
        "1.3.0", "TIME_EST 3",
        { { "firmware.bin", ZarvTest::UpdateImageMaker::patternBytes(1 << 20) }, { "boot/loader.bin", "loader" } });
    auto& panel = main.getInstallPanel();
    int passes = panel.getThread()->getCompletedPasses();
    ASSERT_TRUE(main.installImage(std::make_shared<const juce::MemoryBlock>(ZarvTest::UpdateImageMaker::zip(entries, 6))));
    ASSERT_EQ(ZarvTest::waitForPassOutcome(panel, passes), UpdaterInstallComponentBase::readyState)
        << panel.getMessageLabel().getText();

    passes = panel.getThread()->getCompletedPasses();
    panel.buttonClicked(&panel.getStartButton());
    ASSERT_EQ(ZarvTest::waitForPassOutcome(panel, passes), UpdaterInstallComponentBase::installingState)
        << panel.getMessageLabel().getText();

    // The instrument checks its folder, restarts and comes back with the new
    // version; discovery lists it again and the application reconnects.
    // Without a reconnection the install timer ends the wait after 25 s, with
    // another text.
    ASSERT_TRUE(ZarvTest::waitUntil([&] { return panel.getState() == UpdaterInstallComponentBase::doneState; }, 60000));
    EXPECT_EQ(panel.getMessageLabel().getText(), "Update complete!") << "no reconnection before the install timer";
    EXPECT_TRUE(run.context().isConnected());
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(main.getHeader().getCurrentVersionLine().getText(), "Current version: 1.3.0");
    EXPECT_FALSE(main.getHeader().getVersionToInstallLine().isVisible());
    EXPECT_TRUE(run.alerts().alerts.empty());
}

TEST_F(ReconnectThroughDiscoveryTest, ALocalHostNameConnectsWithoutTheUnicastResolver)
{
    // The test namespace sends unicast name lookups to this loopback address.
    const char* nameServer = std::getenv("ZARV_TEST_NAMESERVER");
    if (nameServer == nullptr || !resolvConfNames(nameServer))
        GTEST_SKIP() << "needs the test namespace's name server address (scripts/test.sh as root)";
    RecordingNameServer server(nameServer);
    ASSERT_TRUE(server.isListening()) << server.getError();

    TestInstrument instrument(options);
    ASSERT_TRUE(instrument.start());
    ASSERT_TRUE(waitUntilListed());
    const juce::String host = findListed()->hostName;
    ASSERT_TRUE(host.endsWith(".local.")) << host;

    {
        ZarvTest::MessageThreadProbe probe;
        run.mainComponent().deviceSelected(options.name, host);
        ASSERT_TRUE(ZarvTest::waitUntil([this] { return !run.app().isConnecting(); }, 60000));
        // Enough calls for a share, however short the connect was.
        ASSERT_TRUE(ZarvTest::waitUntil([&] { return probe.getAnswers() >= 10; }, 30000));
        probe.stop();
        EXPECT_LT(probe.getWaitMsOf(0.9), 200) << "the message thread stalled while connecting";
    }
    ASSERT_TRUE(run.context().isConnected());
    EXPECT_TRUE(run.alerts().alerts.empty());

    // The recorder hears the system resolver: a unicast name reaches it.
    const std::string unicastName = "zarv-resolver-check-" + std::to_string(::getpid()) + ".example";
    try
    {
        Poco::Net::DNS::hostByName(unicastName);
    }
    catch (const std::exception&)
    {
    }
    const auto names = server.getNames();
    EXPECT_NE(std::find(names.begin(), names.end(), unicastName + "."), names.end())
        << "the system resolver never asked the recorder";
    for (const auto& name : names)
        EXPECT_EQ(name.find(".local."), std::string::npos) << "asked the unicast name server: " << name;
}
