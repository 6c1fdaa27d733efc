/*
 * Runs the updater inside the test process against a local HTTP server that plays the update feed,
 * and checks what a version check shows, stores and opens. The fixture points the updater's site
 * at that server and records the opened links; UpdaterRun owns one start and stop of the
 * application. A test sets the feed before it creates a run, because the check begins during
 * initialise. Successive runs within a test share the fixture's home, so a setting stored by one
 * run steers the next.
 */
#include "AppTestSupport.h"
#include "LocalHttpServer.h"

#include "ApplicationContext.h"
#include "NewVersionDialog.h"
#include "SystemUpdaterApplication.h"
#include "SystemUpdaterApplicationContext.h"
#include "SystemUpdaterMainComponent.h"
#include "VersionChecker.h"
#include "WebAddresses.h"

#include <gtest/gtest.h>

using namespace Calypter::Common;

namespace
{

// The version is pasted into both the sparkle attribute and the file name, so "1.1.1" also gives a
// download that ends in 1.1.1.exe. Nothing is escaped; pass plain version numbers only.
std::string feedOffering(const std::string& version)
{
    return "<rss><channel><item><title>Zarv System Updater</title><category>Windows</category>"
           "<enclosure sparkle:version=\"" + version + "\" url=\"https://dl.example/" + version
           + ".exe\"/></item></channel></rss>";
}

using Updater = ZarvTest::InProcessApplication<SystemUpdaterApplication>;

/** The updater as the program runs it, with the check at start. */
class UpdaterRun
{
public:
    UpdaterRun()
        : gui(std::make_unique<juce::ScopedJuceInitialiser_GUI>()),
          app(std::make_unique<Updater>(std::make_unique<SystemUpdaterApplicationContext>()))
    {
        app->initialise({});
    }
    ~UpdaterRun() { finish(); }


    // Runs from the destructor too, so a second call must do nothing: app is null after the first
    // one and the function returns at once.
    void finish()
    {
        if (app == nullptr)
            return;
        // A test that has called shutdown() already went through this step; the flag keeps the
        // application from being shut down twice.
        if (! shutDown)
            app->shutdown();
        // The application goes before the toolkit, since its components need JUCE's GUI support
        // while they are destroyed.
        app.reset();
        gui.reset();
    }



    /** Shuts the application down, keeping the toolkit. */
    void shutdown()
    {
        app->shutdown();
        shutDown = true;
    }

    SystemUpdaterApplication& operator*() { return *app; }
    SystemUpdaterApplication* operator->() { return app.get(); }

    NewVersionDialog& dialog() { return app->getMainComponent()->getNewVersionDialog(); }

    /** Waits until the check at start has ended and its result is handled. */
    void waitForTheCheck()
    {
        // The null check covers a checker that does not exist yet. A failed ASSERT leaves only
        // this helper, so the calling test still runs on after a timeout.
        ASSERT_TRUE(ZarvTest::waitUntil(
            [this] { return app->getVersionChecker() != nullptr && ! app->getVersionChecker()->isThreadRunning(); },
            20000));
        // The thread posted its result before it ended.
        ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    std::unique_ptr<Updater> app;
    bool shutDown = false;
};

class SelfUpdateTest : public ::testing::Test
{
protected:
    SelfUpdateTest()
    {
        UrlOpener::setInstance(std::make_unique<ZarvTest::RecordingUrlOpener>(opened));
        WebAddresses::setOverride(WebAddresses::Site::helpCenter, server.url(""));
    }
    ~SelfUpdateTest() override
    {
        WebAddresses::setOverride(WebAddresses::Site::helpCenter, {});
        // Destructor bodies run before members are destroyed, so the recorder is replaced while
        // the vector it was given still exists.
        UrlOpener::setInstance(nullptr);
    }

    ZarvTest::TemporaryHome home;
    ZarvTest::ScopedLanguage english { "en-US" };
    ZarvTest::LocalHttpServer server;
    std::vector<juce::String> opened;
};

} // namespace

TEST_F(SelfUpdateTest, ANewerVersionIsOfferedOverTheMainComponentUntilSkipped)
{
    server.setBody(VersionChecker::feedPath, feedOffering("1.1.0"));
    {
        UpdaterRun run;
        run.waitForTheCheck();
        auto& dialog = run.dialog();
        auto* main = run->getMainComponent();
        ASSERT_TRUE(dialog.isShowingModally());
        EXPECT_EQ(dialog.getParentComponent(), main);
        // The dialog covers what the header leaves free: 81 pixels of header plus 519 of dialog
        // make the window's 600.
        EXPECT_EQ(dialog.getBounds(), juce::Rectangle<int>(0, 81, 800, 519));
        EXPECT_EQ(dialog.getTitleLabel()->getText(), "Update Available");
        EXPECT_EQ(dialog.getMessageLabel().getText(), "Version 1.1.0 of Zarv System Updater is now available.");

        dialog.getDontAskToggle().setToggleState(true, juce::dontSendNotification);
        // triggerClick only posts the click, so the dialog is still open on return and its closing
        // has to be waited for.
        dialog.getNotNowButton().triggerClick();
        ASSERT_TRUE(ZarvTest::waitUntil([&dialog] { return dialog.getParentComponent() == nullptr; }, 20000));
        ASSERT_TRUE(ZarvTest::deliverPostedMessages()) << "the modal callback stores the answer";
        EXPECT_EQ(run->getContext().getUserSettings()->getValue(ApplicationContext::dontAskAgainForUpdateToVersionKey),
                  "1.1.0");
    }
    {
        // The next start stays silent for exactly that version...
        UpdaterRun run;
        // The feed still offers 1.1.0, so only the setting stored by the previous run can keep the
        // dialog away.
        run.waitForTheCheck();
        EXPECT_FALSE(run.dialog().isShowingModally());
        EXPECT_EQ(run.dialog().getParentComponent(), nullptr);
    }
    server.setBody(VersionChecker::feedPath, feedOffering("1.1.1"));
    {
        // ...and offers a newer one; Update opens it and clears the setting.
        UpdaterRun run;
        run.waitForTheCheck();
        auto& dialog = run.dialog();
        ASSERT_TRUE(dialog.isShowingModally());
        EXPECT_EQ(dialog.getMessageLabel().getText(), "Version 1.1.1 of Zarv System Updater is now available.");
        dialog.getUpdateButton().triggerClick();
        ASSERT_TRUE(ZarvTest::waitUntil([&] { return ! opened.empty(); }, 20000));
        EXPECT_EQ(opened, std::vector<juce::String>{ "https://dl.example/1.1.1.exe" });
        EXPECT_EQ(run->getContext().getUserSettings()->getValue(ApplicationContext::dontAskAgainForUpdateToVersionKey),
                  "");
    }
    EXPECT_TRUE(ZarvTest::getAlertWindows().empty());
}

TEST_F(SelfUpdateTest, CheckForUpdatesReportsAndQuittingWithTheBoxOpenIsClean)
{
    // 1.0.3 is the version the program itself reports, so the feed holds nothing newer and no
    // dialog gets in the way.
    server.setBody(VersionChecker::feedPath, feedOffering("1.0.3"));
    UpdaterRun run;
    run.waitForTheCheck();
    EXPECT_TRUE(ZarvTest::getAlertWindows().empty()); // the check at start says nothing

    // Changed only after the check at start has ended, so the 503 meets the check that the user
    // asks for and not the silent one.
    server.setStatus(VersionChecker::feedPath, 503);
    run->invokeDirectly(ApplicationBase::checkForUpdatesCommand, false);
    ASSERT_TRUE(ZarvTest::waitUntil([] { return ! ZarvTest::getAlertWindows().empty(); }, 20000));
    EXPECT_EQ(ZarvTest::getAlertWindows().at(0).title, "Error");
    EXPECT_EQ(ZarvTest::getAlertWindows().at(0).message, "Unable to communicate with server.");

    // The box goes with the main window, before the toolkit shuts down.
    run.shutdown();
    EXPECT_TRUE(ZarvTest::getAlertWindows().empty());
    run.finish();
}
