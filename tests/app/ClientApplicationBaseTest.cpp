// Connecting the updater to a simulated instrument, the device list and the
// Device menu.
#include "InstrumentAppSupport.h"

#include <gtest/gtest.h>


using namespace Calypter::Common;
using ZarvTest::FakeServices;
using ZarvTest::TestApplicationRun;
using ZarvTest::TestInstrument;

namespace
{

// Gives each test a fresh application run without a connection. The helpers poll for up to 10
// seconds and return false on timeout, so callers have to check the result.
class ClientApplicationBaseTest : public ::testing::Test
{
protected:
    // Waits for both the application's state and the client's own, because the two do not change
    // together: the client is already closed while the application still has to handle the close.
    bool waitUntilDisconnected()
    {
        return ZarvTest::waitUntil([this] { return ! run.context().isConnected() && ! run.client().isConnected(); },
                                   10000);
    }

    /** Waits for the box a failed connection posts. */
    bool waitForAlert()
    {
        // Any alert in the list ends the wait, even one from an earlier attempt. Tests that
        // connect more than once therefore empty the list first.
        return ZarvTest::waitUntil([this] { return ! run.alerts().alerts.empty(); }, 10000);
    }

    /** Waits until the application has handled the close of its connection. */
    bool waitUntilContextDisconnected()
    {
        return ZarvTest::waitUntil([this] { return ! run.context().isConnected(); }, 10000);
    }

    TestApplicationRun run;
};

} // namespace

// A refusal is reported with the instrument's reason in quotes. If the reason is empty, the result
// number takes its place, as in 'Error 3'.
TEST_F(ClientApplicationBaseTest, RefusalsAndSilenceEndInTheConnectionErrorBox)
{
    struct Case
    {
        const char* what;
        bool refuse;
        std::string reason;
        const char* expectedDetail;
    };
    const Case cases[] = {
        { "refused as busy", true, "busy", "'busy'" },
        { "refused without a reason", true, "", "'Error 3'" },
    };
    for (const auto& c : cases)
    {
        TestInstrument::Options options;
        if (c.refuse)
            options.arguments = { "--refuse", c.reason };
        TestInstrument instrument(options);
        ASSERT_TRUE(instrument.start());
        // Without this, a box left from the previous case would satisfy the wait below before the
        // new one is posted.
        run.alerts().alerts.clear();

        EXPECT_FALSE(run.connect(instrument.getAddress(), "Zarv morphline Simulator"));
        // The first check proves that an attempt reached the instrument, the second that no retry
        // follows it. The second alone would also pass if nothing had arrived at all.
        EXPECT_TRUE(instrument.waitForEvents("client-add", 1));
        EXPECT_TRUE(instrument.noMoreEvents("client-add", 1)) << c.what << ": a refusal ends the attempts";
        ASSERT_TRUE(waitForAlert()) << c.what;
        ASSERT_EQ(run.alerts().alerts.size(), 1u) << c.what;
        const auto& alert = run.alerts().alerts.front();
        EXPECT_EQ(alert.title, "Connection Error");
        EXPECT_EQ(alert.message, juce::String("Unable to connect to the device\n\n" + instrument.getAddress()
                                              + " responded with:\n" + c.expectedDetail));
        EXPECT_EQ(alert.icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ(alert.button, "Ok");
        EXPECT_FALSE(run.context().isConnected());
        // The clock is set only on a connection that succeeded, so a refused one must not send a
        // date and time.
        EXPECT_EQ(instrument.countEvents("date-time"), 0);
        run.closeAlerts();
    }

    // Nobody listening: five attempts in a row, then the last result.
    const std::string nobody = ZarvTest::uniqueLoopbackAddress();
    // If something were listening here, the attempts could end with another result than the 'Error
    // 4' expected below.
    ASSERT_TRUE(ZarvTest::devicePortIsFree(nobody));
    run.alerts().alerts.clear();
    EXPECT_FALSE(run.connect(nobody, "Zarv morphline Simulator"));
    ASSERT_TRUE(waitForAlert());
    ASSERT_EQ(run.alerts().alerts.size(), 1u);
    EXPECT_EQ(run.alerts().alerts.front().message,
              juce::String("Unable to connect to the device\n\n" + nobody + " responded with:\n'Error 4'"));
}

// Calls the retry loop directly, without the application around it, so that the result code and
// the number of attempts can be read. Only the case with nobody listening uses up all five
// attempts.
TEST_F(ClientApplicationBaseTest, AttemptsEndAtOnceOnlyOnRefusalsAndWrongServers)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> arguments; // none: nobody listening
        int expectedResult;
        int expectedAttempts;
    };
    const Case cases[] = {
        { "refused", { "--refuse", "busy" }, Calypter::Client::registrationFailed, 1 },
        { "nobody listening", {}, Calypter::Client::identificationFailed, 5 },
        { "accepted", { "--version", "1.0.0" }, Calypter::Client::connected, 1 },
    };
    for (const auto& c : cases)
    {
        TestInstrument::Options options;
        options.arguments = c.arguments;
        TestInstrument instrument(options);
        // Without arguments the instrument is created but not started. It then only supplies an
        // address on which nobody answers.
        if (! c.arguments.empty())
        {
            ASSERT_TRUE(instrument.start());
        }
        else
        {
            ASSERT_TRUE(ZarvTest::devicePortIsFree(instrument.getAddress()));
        }
        int attempts = 0;
        EXPECT_EQ(ClientApplicationBase::connectWithRetries(run.client(), instrument.getAddress(), attempts),
                  c.expectedResult) << c.what;
        EXPECT_EQ(attempts, c.expectedAttempts) << c.what;
        // The accepted case leaves a live connection behind, which must not last beyond its
        // instrument.
        run.client().disconnect();
    }
}

TEST_F(ClientApplicationBaseTest, ConnectionSetsTheClockOnceAndACloseClearsTheHost)
{
    TestInstrument instrument;
    ASSERT_TRUE(instrument.start());
    const juce::String host(instrument.getAddress());

    // The instrument counts events over both rounds, so round 2 expects a total of 2 date and time
    // events: one from each connection. The second round also shows that a closed connection can
    // be opened again to the same host.
    for (int round = 1; round <= 2; ++round)
    {
        ASSERT_TRUE(run.connect(host, "Zarv morphline Simulator")) << round;
        EXPECT_TRUE(run.context().isConnected());
        EXPECT_EQ(run.context().getConnectedHost(), host);
        EXPECT_EQ(run.context().getConnectedName(), "Zarv morphline Simulator");
        // Both limits are in milliseconds: 1 second for requests and 4 seconds for data.
        EXPECT_EQ(run.client().requestTimeoutMs.load(), 1000);
        EXPECT_EQ(run.client().dataTimeoutMs.load(), 4000);
        EXPECT_TRUE(instrument.waitForEvents("date-time", round));
        EXPECT_TRUE(instrument.noMoreEvents("date-time", round)) << "one date and time per connection";

        run.client().disconnect();
        // The host is cleared when the application handles the close, not when disconnect returns,
        // so reading it without this wait could still give the old address.
        EXPECT_TRUE(waitUntilContextDisconnected());
        EXPECT_EQ(run.context().getConnectedHost(), "") << "not waiting for a restart";
    }
    EXPECT_TRUE(run.alerts().alerts.empty());
}

// Here the client registers successfully and the failure comes afterwards, when the root is
// missing. That is why the instrument sees a client while connect still returns false, and why the
// box differs from the one for a refused connection.
TEST_F(ClientApplicationBaseTest, AnInstrumentWithoutARootEndsInTheCommunicationBox)
{
    TestInstrument::Options options;
    options.arguments = { "--hide-root" };
    TestInstrument instrument(options);
    ASSERT_TRUE(instrument.start());

    EXPECT_FALSE(run.connect(instrument.getAddress(), "Zarv morphline Simulator"));
    EXPECT_TRUE(instrument.waitForEvents("client-add", 1)) << "the connection itself succeeded";
    ASSERT_TRUE(waitForAlert());
    ASSERT_EQ(run.alerts().alerts.size(), 1u);
    EXPECT_EQ(run.alerts().alerts.front().title, "Communication Error");
    EXPECT_EQ(run.alerts().alerts.front().message, "Unable to communicate with device");
    EXPECT_TRUE(waitUntilDisconnected());
    EXPECT_TRUE(instrument.noMoreEvents("date-time", 0)) << "no clock without a root";
    EXPECT_FALSE(run.context().isConnected());
    run.closeAlerts();
}

TEST_F(ClientApplicationBaseTest, ProductAndMinimumVersionChecks)
{
    struct Case
    {
        std::string version;
        juce::String productCode;
        const char* expectedBox; // nullptr: connects
    };
    // The version is what the instrument reports, and the code goes into the second product entry
    // below. 1.10.0 passes because 10 is more than 2, while 1.2 fails for having only two parts. A
    // wrong or empty code fails even though the version is high enough.
    const Case cases[] = {
        { "1.2.0", "Zarv morphline", nullptr },
        { "1.10.0", "Zarv morphline", nullptr },
        { "1.1.9", "Zarv morphline", "Please update device to minimum version: Zarv morph 1.2.0" },
        { "1.2", "Zarv morphline", "Please update device to minimum version: Zarv morph 1.2.0" },
        { "1.2.0", "Zarv quadrix", "Unable to communicate with device" },
        { "1.2.0", "", "Unable to communicate with device" },
    };
    for (const auto& c : cases)
    {
        auto& products = run.context().getSupportedProducts();
        // The list belongs to the running application and carries over from case to case, so it is
        // rebuilt each time. The order counts: the second entry decides the outcome, and its first
        // text and minimum version appear in the update message.
        products.clear();
        products.add({ "Zarv quadrix", "Zarv quadrix", "" });
        products.add({ "Zarv morph", c.productCode, "1.2.0" });
        products.add({ "Zarv morphline", "Zarv morphline", "" }); // a later match is never used

        TestInstrument::Options options;
        options.version = c.version;
        TestInstrument instrument(options);
        ASSERT_TRUE(instrument.start());
        run.alerts().alerts.clear();

        const bool connected = run.connect(instrument.getAddress(), "Zarv morphline Simulator");
        if (c.expectedBox == nullptr)
        {
            EXPECT_TRUE(connected) << c.version;
            // Runs whatever is still queued, so that a box posted late would be in the list before
            // it is checked to be empty.
            ASSERT_TRUE(ZarvTest::deliverPostedMessages());
            EXPECT_TRUE(run.alerts().alerts.empty()) << c.version;
            run.client().disconnect();
        }
        else
        {
            EXPECT_FALSE(connected) << c.version;
            ASSERT_TRUE(waitForAlert()) << c.version;
            ASSERT_EQ(run.alerts().alerts.size(), 1u) << c.version;
            EXPECT_EQ(run.alerts().alerts.front().title, "Communication Error");
            EXPECT_EQ(run.alerts().alerts.front().message, c.expectedBox) << c.version;
            EXPECT_TRUE(waitUntilDisconnected()) << c.version << ": the client disconnects";
            EXPECT_TRUE(instrument.noMoreEvents("date-time", 0)) << c.version;
        }
        // The next case changes the product list and connects again, so the application must have
        // finished with this connection first.
        EXPECT_TRUE(waitUntilContextDisconnected()) << c.version;
        run.closeAlerts();
    }
}

TEST(ClientApplicationVersionTest, MinimumVersionNeedsThreePartsAndComparesAsNumbers)
{
    struct Case
    {
        const char* reported;
        const char* minimum;
        bool passes;
    };
    const Case cases[] = {
        { "1.2.0", "1.2.0", true },   { "1.10.0", "1.2.0", true }, { "2.0.0", "1.2.0", true },
        { "1.1.9", "1.2.0", false },  { "1.2", "1.2.0", false },   { "1.2.0.1", "1.2.0", false },
        { "1.2.1", "1.2", true },     { "", "1.2.0", false },      { "0.0.0", "", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClientApplicationBase::meetsMinimumVersion(c.reported, c.minimum), c.passes)
            << c.reported << " against " << c.minimum;
}

// Follows one instrument through three stages: a list that only fills the menu, a reconnection
// while a restart is awaited, and a report after the wait is over. The event counts add up over
// all of them.
TEST_F(ClientApplicationBaseTest, DeviceListIsSortedAndIncompleteReportsNeverConnect)
{
    TestInstrument instrument;
    ASSERT_TRUE(instrument.start());
    const std::string host = instrument.getAddress();

    FakeServices services;
    services.add("b", "b.local.");
    services.add("a", "first.local.");
    services.add("B", "B.local.");
    services.add("c", "");
    services.add("a", "second.local.");
    run.app().devicesChanged(services.list(), 0);

    std::vector<std::pair<juce::String, juce::String>> listed;
    for (const auto& device : run.app().getDeviceList())
        listed.emplace_back(device.serviceName, device.hostName);
    // Capital letters sort before small ones, so "B" comes before "a". The two services named "a"
    // keep the order in which they were reported, and "c" is left out because it has no host.
    const std::vector<std::pair<juce::String, juce::String>> expected = {
        { "B", "B.local." }, { "a", "first.local." }, { "a", "second.local." }, { "b", "b.local." } };
    EXPECT_EQ(listed, expected) << "case-sensitive, equal names in report order, no host no entry";
    // The count covers what was reported, not what is listed, so it is 5 although only four
    // entries remain.
    EXPECT_EQ(run.app().getNumReportedDevices(), 5);
    EXPECT_TRUE(instrument.noMoreEvents("client-add", 0)) << "the updater never connects by itself";

    // While a restart is awaited: only a report with every service resolved
    // reconnects, and one connection is enough for two services of the host.
    ASSERT_TRUE(run.connect(host, "Zarv morphline Simulator"));
    // Has to be set before the disconnect, because handling the close decides whether the host is
    // kept or forgotten.
    run.app().forceWaitingForRestart = true;
    run.client().disconnect();
    ASSERT_TRUE(waitUntilContextDisconnected());
    EXPECT_EQ(run.context().getConnectedHost(), juce::String(host)) << "kept for the reconnection";

    FakeServices back;
    back.add("Zarv morphline Simulator", host);
    back.add("Zarv morphline Simulator (2)", host);
    // The 1 marks the report as incomplete, so nothing may happen although the wanted host is
    // already in the list. The same list with 0 starts the reconnection below.
    run.app().devicesChanged(back.list(), 1);
    EXPECT_FALSE(run.context().isConnected());
    EXPECT_TRUE(instrument.noMoreEvents("client-add", 1));

    run.app().devicesChanged(back.list(), 0);
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return !run.app().isConnecting(); }, 60000));
    EXPECT_TRUE(run.context().isConnected());
    // One connection from before the restart and one reconnection make 2. A count of 3 would mean
    // that the second service of the same host had opened another.
    EXPECT_TRUE(instrument.waitForEvents("client-add", 2));
    EXPECT_TRUE(instrument.noMoreEvents("client-add", 2)) << "no second connection over the live one";
    EXPECT_TRUE(instrument.waitForEvents("date-time", 2));
    EXPECT_FALSE(run.context().isBusy());

    // Outside an installation the host is forgotten and nothing reconnects.
    run.app().forceWaitingForRestart = false;
    run.client().disconnect();
    ASSERT_TRUE(waitUntilContextDisconnected());
    EXPECT_EQ(run.context().getConnectedHost(), "");
    run.app().devicesChanged(back.list(), 0);
    EXPECT_FALSE(run.context().isConnected());
    // The host is in the list and the report is complete, yet the count stays at 2, because no
    // remembered host is left to compare with.
    EXPECT_TRUE(instrument.noMoreEvents("client-add", 2));
}

TEST_F(ClientApplicationBaseTest, LinkLossOutsideAnInstallationForgetsTheInstrument)
{
    TestInstrument instrument;
    ASSERT_TRUE(instrument.start());
    const std::string host = instrument.getAddress();
    ASSERT_TRUE(run.connect(host, "Zarv morphline Simulator"));

    // The client is not told to disconnect and has to notice the silence by itself, so the wait
    // below is longer than the one for an ordinary close.
    instrument.stop();
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! run.context().isConnected(); }, 15000))
        << "the client declares the link lost";
    EXPECT_EQ(run.context().getConnectedHost(), "");

    // The instrument returns under the same address and is reported as complete. Staying
    // unconnected is therefore due to the forgotten host and not to an unreachable one.
    ASSERT_TRUE(instrument.start());
    FakeServices back;
    back.add("Zarv morphline Simulator", host);
    run.app().devicesChanged(back.list(), 0);
    EXPECT_FALSE(run.context().isConnected());
    EXPECT_TRUE(instrument.noMoreEvents("client-add", 0)) << "the restarted instrument";
}

TEST_F(ClientApplicationBaseTest, DeviceMenuTicksSwitchesAndIgnoresWhatItCannotServe)
{
    // Copies the items out, so they stay usable after the temporary menu is gone. The iterator
    // stands before the first item, so next must succeed before getItem is called.
    auto itemsOf = [](const juce::PopupMenu& menu) {
        std::vector<juce::PopupMenu::Item> items;
        juce::PopupMenu::MenuItemIterator iterator(menu);
        while (iterator.next())
            items.push_back(iterator.getItem());
        return items;
    };

    // With no devices the menu holds one placeholder, whose id 299 lies just below the first
    // device id, 300. It is enabled, so a user can pick it, and picking it must do nothing.
    auto empty = itemsOf(run.app().getMenuForName("Device"));
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].itemID, 299);
    EXPECT_EQ(empty[0].text, "No connected devices");
    EXPECT_TRUE(empty[0].isEnabled);
    EXPECT_FALSE(empty[0].isTicked);
    run.app().menuItemSelected(299);
    EXPECT_TRUE(itemsOf(run.app().getMenuForName("device")).empty()) << "the name is compared exactly";

    // Two entries reach the same instrument under two spellings of its
    // address (a trailing dot is dropped when connecting).
    TestInstrument instrument;
    ASSERT_TRUE(instrument.start());
    const std::string hostA = instrument.getAddress();
    const std::string hostB = hostA + ".";
    FakeServices services;
    services.add("Instrument A", hostA);
    services.add("Instrument B", hostB);
    run.app().devicesChanged(services.list(), 0);

    // The id is 300 plus the position in the sorted list, so 300 picks "Instrument A" and 301
    // picks "Instrument B".
    run.app().menuItemSelected(300);
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return !run.app().isConnecting(); }, 60000));
    ASSERT_TRUE(run.context().isConnected());
    auto items = itemsOf(run.app().getMenuForName("Device"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].itemID, 300);
    EXPECT_EQ(items[0].text, "Instrument A");
    EXPECT_TRUE(items[0].isTicked);
    EXPECT_EQ(items[1].itemID, 301);
    // Both entries lead to the same instrument, but the tick goes by the spelling of the host that
    // was chosen, so only one of them has it.
    EXPECT_FALSE(items[1].isTicked);

    run.app().menuItemSelected(300);
    EXPECT_TRUE(instrument.noMoreEvents("client-add", 1)) << "the connected entry does nothing";

    // Switching takes two steps: the old connection is closed at once, and the new one is opened
    // after the application has handled that close. The checks up to the next wait look at the
    // state in between, so nothing that runs the message loop may be put before them.
    run.app().menuItemSelected(301);
    EXPECT_TRUE(run.app().isConnectPending());
    EXPECT_TRUE(run.context().isBusy());
    EXPECT_FALSE(run.client().isConnected()) << "disconnected first";
    EXPECT_TRUE(instrument.noMoreEvents("client-add", 1)) << "connects only after the close is handled";
    for (const auto& item : itemsOf(run.app().getMenuForName("Device")))
        EXPECT_FALSE(item.isEnabled) << "disabled while switching";

    // Both flags are checked because the switch passes from pending to connecting. Watching only
    // the first could end the wait while the connection is still being made.
    ASSERT_TRUE(
        ZarvTest::waitUntil([this] { return !run.app().isConnectPending() && !run.app().isConnecting(); }, 60000));
    EXPECT_TRUE(run.context().isConnected());
    EXPECT_TRUE(instrument.waitForEvents("client-add", 2));
    EXPECT_EQ(run.context().getConnectedHost(), juce::String(hostB));
    EXPECT_FALSE(run.context().isBusy());
    items = itemsOf(run.app().getMenuForName("Device"));
    EXPECT_FALSE(items[0].isTicked);
    EXPECT_TRUE(items[1].isTicked);
    EXPECT_TRUE(items[1].isEnabled);

    // Ids past 554 are listed but never chosen; ids past the list neither.
    FakeServices many;
    // Numbers from 1000 to 1259 all have four digits, so sorting by name keeps them in order.
    // Names under .invalid are reserved and do not resolve, so a wrongly chosen entry could not
    // reach a real device.
    for (int i = 0; i < 260; ++i)
        many.add("Instrument " + std::to_string(1000 + i), "nobody-" + std::to_string(i) + ".invalid");
    run.app().devicesChanged(many.list(), 0);
    const auto listedItems = itemsOf(run.app().getMenuForName("Device"));
    ASSERT_EQ(listedItems.size(), 260u);
    // 260 entries starting at 300 end at 559, which is beyond the last id that can be chosen.
    EXPECT_EQ(listedItems.back().itemID, 559);
    // 555 and 559 are listed but above the limit, 560 is one past the end of the list, and 298
    // lies below the device ids and the placeholder.
    for (int id : { 555, 559, 560, 298 })
    {
        run.app().menuItemSelected(id);
        EXPECT_FALSE(run.app().isConnectPending()) << id;
    }
    // Running the queue gives a wrongly started connection or a posted box the chance to show up.
    // The earlier connection must survive, even though its instrument is no longer in the list.
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_TRUE(run.context().isConnected());
    EXPECT_TRUE(run.alerts().alerts.empty());
}
