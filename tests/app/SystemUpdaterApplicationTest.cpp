/*
 * Starts the updater inside the test process and checks its window, menus, commands, stored
 * preferences and shutdown. RecordingApp replaces the version check with a record of its arguments
 * and writes a log entry after each shutdown step it overrides; the context and the test
 * singletons add theirs when they are destroyed. AppRun ties toolkit, application and initialise
 * together and takes them down in reverse. The fixture owns the log, the temporary home and the
 * list of opened links, which therefore outlive each run in a test body. The language has to be
 * set before the run is created.
 */
#include "AppTestSupport.h"

#include "AboutComponent.h"
#include "ApplicationContext.h"
#include "MainWindow.h"
#include "Platform/WindowManager.h"
#include "SystemUpdaterApplication.h"
#include "SystemUpdaterApplicationContext.h"
#include "SystemUpdaterMainComponent.h"
#include "WebAddresses.h"

#include "Utility/DeletedAtShutdown.h"

#include <gtest/gtest.h>

using namespace Calypter::Common;

namespace
{

using Log = std::vector<std::string>;

class RecordingContext : public SystemUpdaterApplicationContext
{
public:
    explicit RecordingContext(Log& record) : log(record) {}
    // Written at the start of destruction, before the base class's own destructor runs. The log is
    // held by reference and has to outlive the context.
    ~RecordingContext() override { log.push_back("context"); }

private:
    Log& log;
};

// Puts the application's overridable steps on record. The steps that stop discovery, listeners and
// the menu model call the base first, so their entry in the log means that the step has returned,
// not that it was merely asked for.
class RecordingApp : public ZarvTest::InProcessApplication<SystemUpdaterApplication>
{
public:
    struct VersionCheck
    {
        juce::String versionToSkip;
        bool userInitiated;
    };

    // The base is built before the log member, so the context gets the constructor's parameter and
    // not the member, which is not yet bound at that point.
    explicit RecordingApp(Log& record) : InProcessApplication(std::make_unique<RecordingContext>(record)), log(record)
    {
    }

    std::vector<VersionCheck> versionChecks;

protected:
    void startVersionCheck(const juce::String& versionToSkip, bool userInitiated) override
    {
        // The base is deliberately not called: no check runs and no network is needed, and a test
        // sees just which version would be skipped and who asked.
        versionChecks.push_back({ versionToSkip, userInitiated });
    }
    // The timeout becomes part of the entry, so a changed waiting time shows up as a changed log:
    // 3000 ms reads "versionCheck 3000".
    void stopVersionCheck(int timeoutMs) override { log.push_back("versionCheck " + std::to_string(timeoutMs)); }
    void stopDiscovery() override
    {
        SystemUpdaterApplication::stopDiscovery();
        log.push_back("discovery");
    }
    void leaveClientListeners() override
    {
        SystemUpdaterApplication::leaveClientListeners();
        log.push_back("clientListeners");
    }
    void stopMenuModelListening() override
    {
        SystemUpdaterApplication::stopMenuModelListening();
        log.push_back("menuModel");
    }

public:
    void destroyMainWindow() override
    {
        // Taken before the base call, because afterwards the window is gone either way. A call
        // that finds no window adds no entry, and neither does one that leaves the window or the
        // About box behind.
        const bool hadWindow = getMainWindow() != nullptr;
        SystemUpdaterApplication::destroyMainWindow();
        if (hadWindow && getMainWindow() == nullptr && getAboutComponent() == nullptr)
            log.push_back("mainWindow");
    }

private:
    Log& log;
};

// Leaves its name in the log when it is deleted. Tests create it with new and keep no pointer,
// since the base class takes over the deletion at shutdown.
class Singleton : public Calypter::DeletedAtShutdown
{
public:
    Singleton(std::string singletonName, Log& record) : name(std::move(singletonName)), log(record) {}
    ~Singleton() override { log.push_back(name); }

private:
    std::string name;
    Log& log;
};

juce::StringArray itemTexts(const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    // The iterator stands before the first item until next() is called, and by default it does not
    // descend into submenus, so only the menu's own level is listed.
    juce::PopupMenu::MenuItemIterator items(menu);
    while (items.next())
        texts.add(items.getItem().isSeparator ? "---" : items.getItem().text);
    return texts;
}

// One application run inside the test: the toolkit's GUI support, the
// application over its context, initialise; shutdown on request.
class AppRun
{
public:
    AppRun(Log& log, const juce::String& commandLine = {})
        : gui(std::make_unique<juce::ScopedJuceInitialiser_GUI>()), app(std::make_unique<RecordingApp>(log))
    {
        app->initialise(commandLine);
    }

    ~AppRun() { finish(); }

    // May be called early by a test and again by the destructor; the null application marks a
    // finished run and ends the second call.
    void finish()
    {
        if (app == nullptr)
            return;
        // Shutdown comes first, while application and toolkit are both whole; then the application
        // is deleted, and the toolkit last, because components and windows cannot outlive it.
        app->shutdown();
        app.reset();
        gui.reset();
    }

    RecordingApp& operator*() { return *app; }
    RecordingApp* operator->() { return app.get(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    std::unique_ptr<RecordingApp> app;
};

class ApplicationTest : public ::testing::Test
{
protected:
    ApplicationTest() { UrlOpener::setInstance(std::make_unique<ZarvTest::RecordingUrlOpener>(opened)); }
    ~ApplicationTest() override
    {
        UrlOpener::setInstance(nullptr);
        // The sites can be overridden by a run's command line. Clearing them here keeps one test's
        // local addresses out of the next test.
        WebAddresses::setOverride(WebAddresses::Site::manual, {});
        WebAddresses::setOverride(WebAddresses::Site::helpCenter, {});
    }

    ZarvTest::TemporaryHome home;
    std::vector<juce::String> opened;
    Log log;
};

} // namespace

TEST_F(ApplicationTest, StartsWithTheWindowAndTheFileAndHelpMenus)
{
    ZarvTest::ScopedLanguage english("en-US");
    AppRun run(log);

    auto* window = run->getMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->getName(), "Zarv System Updater");
    EXPECT_FALSE(window->isResizable());
    auto* main = dynamic_cast<SystemUpdaterMainComponent*>(run->getMainComponent());
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->getWidth(), 800);
    EXPECT_EQ(main->getHeight(), 600);
    EXPECT_EQ(window->getMenuBarComponent() != nullptr, true);

    auto* model = run->getMainMenuModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->getMenuBarNames(), juce::StringArray("File", "Help"));
    EXPECT_EQ(itemTexts(model->getMenuForIndex(0, "File")), juce::StringArray("Quit"));
    EXPECT_EQ(itemTexts(model->getMenuForIndex(1, "Help")),
              juce::StringArray("About Zarv System Updater", "Check For Updates...", "Open Online Manual",
                                "Open Help Center"));
    // Not in the menu bar, but built when asked for by name.
    EXPECT_EQ(itemTexts(model->getMenuForIndex(2, "Device")), juce::StringArray("No connected devices"));

    // The 0 is only a starting value for the structure; getCommandInfo fills in the details of the
    // quit command that is asked for.
    juce::ApplicationCommandInfo quit(0);
    run->getCommandInfo(juce::StandardApplicationCommandIDs::quit, quit);
    // An assertion and not an expectation, because the next line reads the first key press and
    // needs one to be there.
    ASSERT_FALSE(quit.defaultKeypresses.isEmpty());
    EXPECT_EQ(quit.defaultKeypresses[0], juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0));

    juce::Array<juce::CommandID> commands;
    run->getAllCommands(commands);
    // Both the numbers and their order are compared, so renumbering a command or adding one has to
    // be followed here.
    EXPECT_EQ(commands, juce::Array<juce::CommandID>({ juce::StandardApplicationCommandIDs::quit, 25, 26, 27 }));
}

TEST_F(ApplicationTest, JapaneseUserGetsJapaneseMenusAndManual)
{
    ZarvTest::ScopedLanguage japanese("ja-JP");
    AppRun run(log);
    auto* model = run->getMainMenuModel();
    EXPECT_EQ(model->getMenuBarNames(),
              juce::StringArray(juce::String::fromUTF8("ファイル"), juce::String::fromUTF8("ヘルプ")));
    // Only the first entry of the menu is compared. StringArray gives an empty string for an index
    // out of range, so an empty menu fails the comparison instead of crashing.
    EXPECT_EQ(itemTexts(model->getMenuForIndex(1, juce::String::fromUTF8("ヘルプ")))[0],
              juce::String::fromUTF8("Zarv System Updater について"));

    // With false the command runs before the call returns, so the opened link can be checked on
    // the next line without waiting.
    run->invokeDirectly(ApplicationBase::openOnlineManualCommand, false);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].endsWith("/zarvms/support/System_Updater/Zarv_System_Updater_J.pdf")) << opened[0];
}

TEST_F(ApplicationTest, EnglishUserGetsTheEnglishManualAndHelpCentre)
{
    ZarvTest::ScopedLanguage english("en-US");
    AppRun run(log);
    run->invokeDirectly(ApplicationBase::openOnlineManualCommand, false);
    run->openHelpCenter();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], SystemUpdaterApplication::getDefaultManualUrl());
    EXPECT_TRUE(opened[0].startsWith("https://"));
    EXPECT_TRUE(opened[0].endsWith("_E.pdf"));
    EXPECT_EQ(opened[1], WebAddresses::getDefaultOrigin(WebAddresses::Site::helpCenter) + "/");
}

TEST_F(ApplicationTest, SitesGivenOnTheCommandLineAreUsed)
{
    // The bare language code without a region has to select the Japanese manual as well, hence the
    // _J in the expected file name.
    ZarvTest::ScopedLanguage japanese("ja");
    AppRun run(log, "--manual-site=http://127.0.0.1:8000 --help-center-site=http://127.0.0.1:8001");
    run->openOnlineManual();
    run->openHelpCenter();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "http://127.0.0.1:8000/zarvms/support/System_Updater/Zarv_System_Updater_J.pdf");
    EXPECT_EQ(opened[1], "http://127.0.0.1:8001/");
}

TEST_F(ApplicationTest, AboutCommandOpensTheAboutBox)
{
    ZarvTest::ScopedLanguage english("en-US");
    AppRun run(log);
    run->invokeDirectly(ApplicationBase::aboutCommand, false);
    // The box appears only while messages are handled, so the test runs the message loop until a
    // dialog is found.
    ASSERT_TRUE(ZarvTest::waitUntil([] { return ZarvTest::findDialog() != nullptr; }, 20000));
    EXPECT_EQ(ZarvTest::findDialog()->getName(), "About Zarv System Updater");
    ASSERT_NE(run->getAboutComponent(), nullptr);
    // The program's version is spelled out here and has to change together with it.
    EXPECT_EQ(run->getAboutComponent()->getVersionLabel().getText(), "Version: 1.0.3");
    EXPECT_TRUE(run->getAboutComponent()->getImage().isValid());

    // Quitting with the About box open is clean.
    run.finish();
}

TEST_F(ApplicationTest, AClickOnTheAboutBoxsCloseButtonClosesItWithOrWithoutAWindowManager)
{
    ZarvTest::ScopedLanguage english("en-US");
    AppRun run(log);
    run->invokeDirectly(ApplicationBase::aboutCommand, false);
    ASSERT_TRUE(ZarvTest::waitUntil([] { return ZarvTest::findDialog() != nullptr; }, 20000));
    auto* dialog = ZarvTest::findDialog();
    EXPECT_EQ(dialog->getContentComponent(), run->getAboutComponent());
    EXPECT_EQ(run->getAboutComponent()->getBounds().getWidth(), 600);
    EXPECT_EQ(run->getAboutComponent()->getBounds().getHeight(), 400);

    // The window manager, when there is one, draws the title bar and its close
    // button; without one the box draws its own.
    EXPECT_EQ(dialog->isUsingNativeTitleBar(), isWindowManagerRunning());
    // Under a window manager the close button belongs to that program and no component can be
    // clicked, so the test ends here with the checks made so far.
    if (dialog->isUsingNativeTitleBar())
        return;
    auto* close = dialog->getCloseButton();
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(close->isShowing());
    ZarvTest::saveComponentScreenshot(*dialog, juce::File(ZARV_SCREENSHOT_DIR).getChildFile("AboutBox.png"));

    // A press and a release of the left button on it, as the display sends them.
    auto* peer = dialog->getPeer();
    ASSERT_NE(peer, nullptr);
    // handleMouseEvent expects positions relative to the window's peer, while the button's centre
    // is known in screen coordinates.
    const auto at = peer->globalToLocal(close->getScreenBounds().getCentre().toFloat());
    const auto now = juce::Time::currentTimeMillis();
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys::leftButtonModifier,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now);
    // The release is at the same point and 50 ms later, with no button held any more; press and
    // release together make the click.
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys::noModifiers,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           now + 50);
    EXPECT_TRUE(ZarvTest::waitUntil([] { return ZarvTest::findDialog() == nullptr; }, 10000)) << "the box closes";

    // It opens again on the next About command.
    run->invokeDirectly(ApplicationBase::aboutCommand, false);
    EXPECT_TRUE(ZarvTest::waitUntil([] { return ZarvTest::findDialog() != nullptr; }, 20000));
}

TEST_F(ApplicationTest, AutomaticVersionCheckFollowsThePreferences)
{
    ZarvTest::ScopedLanguage english("en-US");
    {
        AppRun run(log);
        ASSERT_EQ(run->versionChecks.size(), 1u); // no preference: the check runs
        EXPECT_EQ(run->versionChecks[0].versionToSkip, "");
        EXPECT_FALSE(run->versionChecks[0].userInitiated);

        run->invokeDirectly(ApplicationBase::checkForUpdatesCommand, false);
        ASSERT_EQ(run->versionChecks.size(), 2u);
        EXPECT_TRUE(run->versionChecks[1].userInitiated);

        auto* settings = run->getContext().getUserSettings();
        // Stored in the fixture's home, where the next run reads it: that run must hand "1.0.4" on
        // as the version to skip.
        settings->setValue(ApplicationContext::dontAskAgainForUpdateToVersionKey, "1.0.4");
    }
    {
        AppRun run(log);
        ASSERT_EQ(run->versionChecks.size(), 1u);
        EXPECT_EQ(run->versionChecks[0].versionToSkip, "1.0.4");
        // With the preference at 0 the third run must not start a check at all, so its record
        // stays empty.
        run->getContext().getUserSettings()->setValue(ApplicationContext::enableAutomaticVersionCheckKey, 0);
    }
    {
        AppRun run(log);
        EXPECT_TRUE(run->versionChecks.empty());
    }
}

TEST_F(ApplicationTest, ShutdownRunsInOrderAndLeavesNoThread)
{
    ZarvTest::ScopedLanguage english("en-US");
    // Counted before the toolkit starts and compared after the run has gone, so a thread left
    // behind by either application or toolkit makes the numbers differ.
    const int threadsBefore = ZarvTest::countProcessThreads();
    {
        AppRun run(log);
        run->getMainWindow()->setTopLeftPosition(61, 73);
        // The order of creation matters: the expected log has the newer singleton deleted before
        // the older one.
        new Singleton("older singleton", log);
        new Singleton("newer singleton", log);
        // Drops whatever was logged up to here, so the comparison sees the entries of the shutdown
        // alone.
        log.clear();
        run.finish();

        EXPECT_EQ(log, Log({ "discovery", "mainWindow", "clientListeners", "menuModel", "versionCheck 3000", "context",
                             "newer singleton", "older singleton" }));
    }
    EXPECT_EQ(ZarvTest::countProcessThreads(), threadsBefore);

    const auto preferences = home.getPreferencesFile().loadFileAsString();
    // Only the position is compared; the trailing blank ends the 73, so 730 would not match, and
    // whatever follows in the value is left open.
    EXPECT_TRUE(preferences.contains("name=\"MainWindow\" val=\"61 73 ")) << preferences;

    // The next start puts the window back.
    AppRun again(log);
    EXPECT_EQ(again->getMainWindow()->getPosition(), juce::Point<int>(61, 73));
}
