// The updater finds a simulated instrument through the real DNS-SD daemon and
// reconnects to it after a restart only while it waits for one. The
// instrument serves 127.0.0.1:50000, where its announced host name resolves:
// these cases never run beside another test that holds it.
#include "InstrumentAppSupport.h"
#include "UpdateImageMaker.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Calypter::Common;
using ZarvTest::TestApplicationRun;
using ZarvTest::TestInstrument;

namespace
{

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
    main.deviceSelected(options.name, host);
    ASSERT_TRUE(run.context().isConnected());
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
    main.deviceSelected(options.name, host);
    ASSERT_TRUE(run.context().isConnected());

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
