/*
 * Checks the self-update check at three levels. The plain tests hand feed text straight to
 * evaluateFeed, with no thread or network. The fixture tests point the help center address at a
 * local HTTP server, run a checker thread to its end, deliver what it posted, and then look at the
 * recorded offers and the alert windows. The last test drives the same check through an
 * application, at start and by command. A feed must be on the server before the check that reads
 * it begins.
 */
#include "AppTestSupport.h"
#include "LocalHttpServer.h"

#include "ApplicationBase.h"
#include "ApplicationContext.h"
#include "UpdaterTestContext.h"
#include "VersionChecker.h"
#include "WebAddresses.h"

#include <gtest/gtest.h>

using namespace Calypter::Common;
using Outcome = VersionChecker::Offer::Outcome;

namespace
{

const char* const appName = "Zarv System Updater";

// The defaults make an item that matches the application; a test overrides one field to make it
// differ.
std::string item(const std::string& version, const std::string& title = appName,
                 const std::string& category = "Windows", const std::string& url = "https://dl.example/u.exe")
{
    return "<item><title>" + title + "</title><category>" + category + "</category><enclosure sparkle:version=\""
           + version + "\" url=\"" + url + "\"/></item>";
}

std::string feed(const std::string& items)
{
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>Updates</title>"
           + items + "</channel></rss>";
}

VersionChecker::Offer evaluate(const std::string& text, const juce::String& skipped = {})
{
    // Text that is not XML parses to a null pointer, which is passed on as it is; the "no
    // document" case relies on this.
    const auto xml = juce::parseXML(juce::String(text));
    return VersionChecker::evaluateFeed(xml.get(), appName, "1.0.3", skipped);
}

class VersionCheckerTest : public ::testing::Test
{
protected:
    VersionCheckerTest()
    {
        context.initialise(appName, "1.0.3");
        // The override is shared by the whole process, so the destructor has to clear it or later
        // tests would still use this server's address.
        WebAddresses::setOverride(WebAddresses::Site::helpCenter, server.url(""));
    }
    ~VersionCheckerTest() override
    {
        // The destructor body runs before the members are destroyed, so the GUI and the server
        // still exist here.
        ZarvTest::dismissAlertWindows();
        WebAddresses::setOverride(WebAddresses::Site::helpCenter, {});
    }

    void serveFeed(const std::string& text) { server.setBody(VersionChecker::feedPath, text); }

    /** Runs one check to its end and delivers what it posted. */
    void check(bool userInitiated, const juce::String& skipped)
    {
        // The callback adds to the fixture's list, so offers pile up over several checks within
        // one test.
        VersionChecker checker(context, userInitiated, skipped, [this](const juce::String& v, const juce::String& u) {
            offered.emplace_back(v, u);
        });
        checker.startThread();
        // The thread has posted its result by the time it ends, so the delivery below finds it. A
        // failed assertion here leaves only this helper, not the calling test.
        ASSERT_TRUE(ZarvTest::waitUntil([&] { return ! checker.isThreadRunning(); }, 20000));
        // Before the checker goes: a result delivered later would be dropped.
        ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    }

    // Members are destroyed in reverse order, so the GUI goes last, after the server and the
    // context.
    juce::ScopedJuceInitialiser_GUI gui;
    ZarvTest::TemporaryHome home;
    ZarvTest::ScopedLanguage language { "en-US" };
    ZarvTest::LocalHttpServer server;
    UpdaterTestContext context;
    std::vector<std::pair<juce::String, juce::String>> offered;
};

/** A tool of the framework with the real self-update check. */
class CheckingApp : public ZarvTest::InProcessApplication<ApplicationBase>
{
public:
    CheckingApp() : InProcessApplication(std::make_unique<UpdaterTestContext>()) {}
    juce::Component* createMainComponent() override { return new juce::Component(); }
    juce::StringArray getMenuBarNames() override { return {}; }
    void newVersionAvailable(const juce::String& version, const juce::String& url) override
    {
        // Records the offer in place of the application's own reaction, so the test can wait for
        // it.
        offers.emplace_back(version, url);
    }
    std::vector<std::pair<juce::String, juce::String>> offers;
};

} // namespace

TEST(VersionCheckerFeed, OfferedVersionsAgainstTheOwnVersion)
{
    const struct
    {
        const char* offered;
        bool newer;
    } cases[] = {
        { "1.0.4", true }, { "1.1", true }, { "2", true }, { "1.0.10", true }, { "1.0.3a", true },
        { "1.0.3", false }, { "1.0.3.0", false }, { "1.0.2", false }, { "1.0", false }, { "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.offered);
        const auto offer = evaluate(feed(item(c.offered)));
        EXPECT_EQ(offer.outcome, c.newer ? Outcome::newVersion : Outcome::upToDate);
        if (c.newer)
        {
            // The version comes back as the feed wrote it, not normalised.
            EXPECT_EQ(offer.version, c.offered);
            EXPECT_EQ(offer.url, "https://dl.example/u.exe");
        }
    }
}

TEST(VersionCheckerFeed, FindsTheFirstMatchingItem)
{
    // Titles and categories must match in exact letter case, while element names may use any. The
    // first matching item decides alone: with 1.0.3 ahead of 1.1 the outcome is upToDate. A feed
    // without a usable item is an error, not upToDate.
    const struct
    {
        const char* name;
        std::string text;
        Outcome outcome;
        const char* version;
    } cases[] = {
        { "title in another letter case", feed(item("1.1", "zarv system updater")), Outcome::error, "" },
        { "category in lower case", feed(item("1.1", appName, "windows")), Outcome::error, "" },
        { "other products come first",
          feed(item("9", "Zarv Librarian") + item("9", appName, "Mac") + item("1.1")),
          Outcome::newVersion,
          "1.1" },
        { "only the first matching item counts", feed(item("1.0.3") + item("1.1")), Outcome::upToDate, "" },
        { "elements in other letter cases",
          "<rss><Channel><ITEM><Title>Zarv System Updater</Title><CATEGORY>Windows</CATEGORY>"
          "<Enclosure sparkle:version=\"1.2\" url=\"https://dl.example/x\"/></ITEM></Channel></rss>",
          Outcome::newVersion,
          "1.2" },
        { "other elements between the items",
          "<rss><channel><title>x</title><item><title>Other</title></item><link/>" + item("1.4")
              + "</channel></rss>",
          Outcome::newVersion,
          "1.4" },
        { "a matching item without an enclosure",
          feed("<item><title>Zarv System Updater</title><category>Windows</category></item>"),
          Outcome::error,
          "" },
        { "no channel", "<rss><item/></rss>", Outcome::error, "" },
        { "no item", feed(""), Outcome::error, "" },
        { "no document", "not xml at all", Outcome::error, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto offer = evaluate(c.text);
        EXPECT_EQ(offer.outcome, c.outcome);
        // Only a newer version is reported: the upToDate case expects an empty string although its
        // item says 1.0.3.
        EXPECT_EQ(offer.version, c.version);
    }
}

TEST_F(VersionCheckerTest, AutomaticCheckSkipsExactlyTheSkippedVersion)
{
    serveFeed(feed(item("1.1.0")));
    // The version is newer than 1.0.3, so only the skip setting can hold the offer back. It is
    // held back silently, with no alert either.
    check(false, "1.1.0");
    EXPECT_TRUE(offered.empty());
    EXPECT_TRUE(ZarvTest::getAlertWindows().empty());

    serveFeed(feed(item("1.2.0", appName, "Windows", "https://dl.example/1.2.0.exe")));
    check(false, "1.1.0");
    // The skip covers one version only; a later one is offered again, with the address from its
    // own item.
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].first, "1.2.0");
    EXPECT_EQ(offered[0].second, "https://dl.example/1.2.0.exe");
    EXPECT_TRUE(ZarvTest::getAlertWindows().empty());

    // The skipped version is compared as text: "1.1" is not "1.1.0".
    serveFeed(feed(item("1.1")));
    check(false, "1.1.0");
    // The first offer is still in the list, so the new one is at index 1.
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[1].first, "1.1");
}

TEST_F(VersionCheckerTest, UserCheckReportsUpToDateAndErrors)
{
    // Each case runs an automatic check and then a user's check against the same answer, so the
    // difference in alerts comes from the userInitiated flag alone.
    const struct
    {
        const char* name;
        bool serveUpToDate;
        const char* title;
        const char* message;
        juce::MessageBoxIconType icon;
    } cases[] = {
        { "up to date", true, "You are up to date!", "This is the latest version of Zarv System Updater.",
          juce::MessageBoxIconType::InfoIcon },
        { "no feed", false, "Error", "Unable to communicate with server.", juce::MessageBoxIconType::WarningIcon },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.serveUpToDate)
            serveFeed(feed(item("1.0.3")));
        else
            server.setStatus(VersionChecker::feedPath, 404);

        check(false, {});
        // Meaningful only because check has already delivered the posted messages; an alert still
        // waiting in the queue would go unnoticed.
        EXPECT_TRUE(ZarvTest::getAlertWindows().empty()); // an automatic check says nothing

        check(true, {});
        // The alert may open some time after the delivery, so the test waits for it.
        ASSERT_TRUE(ZarvTest::waitUntil([] { return ! ZarvTest::getAlertWindows().empty(); }, 20000));
        const auto alerts = ZarvTest::getAlertWindows();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, c.title);
        EXPECT_EQ(alerts[0].message, c.message);
        EXPECT_EQ(alerts[0].icon, c.icon);
        // The next case expects no alerts after its automatic check, so this one has to be closed
        // first.
        ZarvTest::dismissAlertWindows();
    }
    // Neither outcome reaches the offer callback.
    EXPECT_TRUE(offered.empty());

    const auto requests = server.getRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].uri, "/softwareupdate/api/v1_0_0_0/products/index.ashx?c=QX");
}

TEST_F(VersionCheckerTest, ApplicationChecksAtStartAndOnceAtATime)
{
    // Served before initialise, because that call starts the first check.
    serveFeed(feed(item("1.0.4", appName, "Windows", "https://dl.example/1.0.4.exe")));
    CheckingApp app;
    app.initialise({});
    ASSERT_NE(app.getVersionChecker(), nullptr);
    EXPECT_EQ(app.getVersionChecker()->getThreadName(), "VersionChecker");
    // The offer arrives through the message loop, so the test has to wait for it.
    ASSERT_TRUE(ZarvTest::waitUntil([&] { return ! app.offers.empty(); }, 20000));
    EXPECT_EQ(app.offers[0], std::make_pair(juce::String("1.0.4"), juce::String("https://dl.example/1.0.4.exe")));

    // "Check For Updates..." twice in a row while the feed answers slowly.
    ZarvTest::LocalHttpServer::Answer slow;
    // The feed is about 300 bytes, five pieces of 64, which keeps the first check running while
    // the second command arrives.
    slow.body = feed(item("1.0.3"));
    slow.pieceBytes = 64;
    slow.pieceDelayMs = 40;
    server.setAnswer(VersionChecker::feedPath, slow);
    // The check at start has already made requests, so only the increase is compared.
    const auto requestsBefore = server.getRequests().size();
    app.invokeDirectly(ApplicationBase::checkForUpdatesCommand, false);
    auto* first = app.getVersionChecker();
    app.invokeDirectly(ApplicationBase::checkForUpdatesCommand, false);
    // An unchanged pointer shows that the second command did not replace the running checker.
    EXPECT_EQ(app.getVersionChecker(), first);
    ASSERT_TRUE(ZarvTest::waitUntil([] { return ! ZarvTest::getAlertWindows().empty(); }, 20000));
    EXPECT_EQ(ZarvTest::getAlertWindows().at(0).title, "You are up to date!");
    // One request for two commands: the second neither started a check nor queued one for later.
    EXPECT_EQ(server.getRequests().size(), requestsBefore + 1);
    ZarvTest::dismissAlertWindows();

    // The test called initialise by hand, so it must also shut the application down, while the
    // server and the GUI still exist.
    app.shutdown();
}
