/*
 * Runs the updater's application context against a temporary home folder and checks what it reads,
 * writes and installs. Preferences are checked from both sides: files written before initialise()
 * show how values are read, and files found later show when changes are saved. Look and feel,
 * translation table and file type registrar are process-wide, so those tests also check or restore
 * the state after the contexts are gone. Contexts are locals of the test body and so die before
 * the fixture's folder and toolkit do.
 */
#include "AppTestSupport.h"

#include "ApplicationContext.h"
#include "Clipboard.h"
#include "CommonLookAndFeel.h"
#include "Platform/FileTypeRegistrar.h"
#include "SystemUpdaterApplicationContext.h"
#include "UpdaterLookAndFeel.h"
#include "VKMClient.h"

#include <gtest/gtest.h>

using namespace Calypter::Common;

namespace
{

// The destructor's body runs before the members are destroyed, so the singletons go while the
// toolkit and the temporary home still exist.
class ContextTest : public ::testing::Test
{
protected:
    // The contexts' clients made the process's ZeroMQ context: it goes as
    // at the application's shutdown.
    ~ContextTest() override { Calypter::DeletedAtShutdown::deleteAll(); }

    // The order matters: members are destroyed in reverse, so the language and the home are
    // restored while the toolkit is still up.
    juce::ScopedJuceInitialiser_GUI gui;
    ZarvTest::TemporaryHome home;
    ZarvTest::ScopedLanguage language { "en-US" };
};

class FailingRegistrar : public FileTypeRegistrar
{
public:
    // The registrar is handed over to setInstance, so the count lives in the test, which can read
    // it without keeping a pointer to the object.
    explicit FailingRegistrar(int& callCount) : calls(callCount) {}
    bool registerFileType(const FileTypeRegistration&) override
    {
        ++calls;
        throw std::runtime_error("registration refused");
    }

private:
    int& calls;
};

} // namespace

TEST_F(ContextTest, FirstStartWithoutPreferencesFileTakesTheDefaults)
{
    SystemUpdaterApplicationContext context;
    context.initialise("Zarv System Updater", "1.0.3");

    // Starting up with defaults alone does not create the file.
    EXPECT_FALSE(home.getPreferencesFile().exists());
    EXPECT_EQ(context.getUserSettings()->getFile(), home.getPreferencesFile());
    EXPECT_EQ(context.getPreferencesFolder(), home.getPreferencesFile().getParentDirectory());
    EXPECT_EQ(context.getPreferencesFolderName(), "ZARV/Zarv System Updater");
    // The second argument is the answer for a missing key, so with no file stored it comes back
    // unchanged.
    EXPECT_TRUE(context.getBoolPreference(ApplicationContext::enableAutomaticVersionCheckKey, true));
    EXPECT_TRUE(context.getBoolPreference(ApplicationContext::enableTooltipsKey, true));
    EXPECT_EQ(context.getUserSettings()->getValue(ApplicationContext::mainWindowKey), "");
    EXPECT_EQ(context.getName(), "Zarv System Updater");
    EXPECT_EQ(context.getVersion(), "1.0.3");
    EXPECT_EQ(context.getAboutImageName(), "ZarvSystemUpdater_png");
    EXPECT_TRUE(context.getSupportedProducts().isEmpty());
    EXPECT_NE(context.getCommandManager(), nullptr);
    EXPECT_NE(context.getUndoManager(), nullptr);
    // The context owns an instrument client that is not connected yet.
    auto* client = dynamic_cast<Calypter::VKMClient*>(context.getClient());
    ASSERT_NE(client, nullptr);
    EXPECT_FALSE(client->isConnected());
    // The clipboard works over that client and starts empty.
    ASSERT_NE(context.getClipboard(), nullptr);
    EXPECT_EQ(context.getClipboard()->getTypeName(), "");
    EXPECT_EQ(context.getClipboard()->getNumBuffers(), 0);
}

TEST_F(ContextTest, BooleansAreIntegerTexts)
{
    const auto file = home.getPreferencesFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    // Has to be written before initialise() reads it. The value 2 checks that any number but 0
    // counts as true, and the lower-case entry would turn tooltips off if keys ignored case.
    ASSERT_TRUE(file.replaceWithText("<?xml version=\"1.0\"?>\n<PROPERTIES>\n"
                                     "  <VALUE name=\"EnableAutomaticVersionCheck\" val=\"0\"/>\n"
                                     "  <VALUE name=\"EnableTooltips\" val=\"2\"/>\n"
                                     "  <VALUE name=\"enabletooltips\" val=\"0\"/>\n"
                                     "</PROPERTIES>\n"));
    SystemUpdaterApplicationContext context;
    context.initialise("Zarv System Updater", "1.0.3");
    // The default passed is true, so false can only come from the file.
    EXPECT_FALSE(context.getBoolPreference(ApplicationContext::enableAutomaticVersionCheckKey, true));
    // Keys are case-sensitive: the lower-case entry is another key.
    EXPECT_TRUE(context.getBoolPreference(ApplicationContext::enableTooltipsKey, true));
}

TEST_F(ContextTest, UnreadablePreferencesFileGivesDefaults)
{
    const auto file = home.getPreferencesFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText("this is not XML <<<"));
    SystemUpdaterApplicationContext context;
    context.initialise("Zarv System Updater", "1.0.3");
    EXPECT_TRUE(context.getBoolPreference(ApplicationContext::enableAutomaticVersionCheckKey, true));
    EXPECT_TRUE(context.getBoolPreference(ApplicationContext::enableTooltipsKey, true));
}

TEST_F(ContextTest, ChangeReachesTheFileAfterTheSaveDelay)
{
    SystemUpdaterApplicationContext context;
    context.initialise("Zarv System Updater", "1.0.3");
    context.getUserSettings()->setValue("LastUsedFolder", "/tmp/images");

    const auto file = home.getPreferencesFile();
    // No message has been dispatched since the change, and the toolkit's timers fire through the
    // message loop, so the delayed save cannot have run yet.
    EXPECT_FALSE(file.existsAsFile()); // not at once
    EXPECT_TRUE(ZarvTest::waitUntil([&] { return file.loadFileAsString().contains("/tmp/images"); }, 10000));
}

TEST_F(ContextTest, PendingChangeIsWrittenWhenTheContextGoes)
{
    {
        // Nothing pumps messages in this block, so the save timer gets no chance; only the
        // context's destruction can write the change.
        SystemUpdaterApplicationContext context;
        context.initialise("Zarv System Updater", "1.0.3");
        context.getUserSettings()->setValue(ApplicationContext::enableTooltipsKey, false);
    }
    const auto text = home.getPreferencesFile().loadFileAsString();
    EXPECT_TRUE(text.contains("name=\"EnableTooltips\" val=\"0\"")) << text;

    // A second context reads the file back, which covers the whole way from setValue to a later
    // start.
    SystemUpdaterApplicationContext again;
    again.initialise("Zarv System Updater", "1.0.3");
    EXPECT_FALSE(again.getBoolPreference(ApplicationContext::enableTooltipsKey, true));
}

TEST_F(ContextTest, InitialiseWritesTheFileTypeRegistration)
{
    SystemUpdaterApplicationContext context;
    context.initialise("Zarv System Updater", "1.0.3");
    // The "data" folder is the XDG_DATA_HOME that the temporary home sets, so the user's real
    // entries stay untouched.
    const auto entry = home.getFolder().getChildFile("data/applications/ZarvSystemUpdaterfile.desktop");
    ASSERT_TRUE(entry.existsAsFile());
    const auto exe = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    // The path is quoted because it may contain spaces; %f is the desktop entry's placeholder for
    // the one file to open.
    EXPECT_TRUE(entry.loadFileAsString().contains("Exec=\"" + exe + "\" %f"));
}

TEST_F(ContextTest, FailedRegistrationDoesNotStopInitialisation)
{
    int calls = 0;
    FileTypeRegistrar::setInstance(std::make_unique<FailingRegistrar>(calls));
    {
        SystemUpdaterApplicationContext context;
        EXPECT_NO_THROW(context.initialise("Zarv System Updater", "1.0.3"));
        // Shows that the refusing registrar was really asked; without it, the absence of an
        // exception would prove nothing.
        EXPECT_EQ(calls, 1);
        EXPECT_NE(context.getUserSettings(), nullptr);
    }
    // The registrar refers to the local counter, so it has to be replaced before the test returns.
    FileTypeRegistrar::setInstance(nullptr);
}

TEST_F(ContextTest, InstallsTheUpdaterLookAndFeelAndTheLastContextRemovesIt)
{
    // The counts below are compared with this one, so the test does not depend on there being no
    // other context.
    const auto before = ApplicationContext::getLiveContextCount();
    {
        // initialise() is not called here: constructing the context is enough to install the look
        // and feel.
        auto first = std::make_unique<SystemUpdaterApplicationContext>();
        auto* installed = dynamic_cast<UpdaterLookAndFeel*>(ApplicationContext::getInstalledLookAndFeel());
        ASSERT_NE(installed, nullptr);
        EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), installed);
        EXPECT_EQ(installed->findColour(juce::ListBox::outlineColourId), juce::Colour(0xffb3b3b3));
        // Both row colours are white and differ only in opacity: 0x10 of 0xff is about 6 percent,
        // 0x05 about 2 percent.
        EXPECT_EQ(installed->findColour(CommonLookAndFeel::listRowEvenColourId), juce::Colour(0x10ffffff));
        EXPECT_EQ(installed->findColour(CommonLookAndFeel::listRowOddColourId), juce::Colour(0x05ffffff));
        // Roboto is the default sans-serif typeface.
        EXPECT_EQ(installed->getTypefaceForFont(juce::Font(12.0f))->getName(), "Roboto");
        EXPECT_EQ(first->getDefaultFont().getTypefaceName(), "Roboto");

        auto second = std::make_unique<SystemUpdaterApplicationContext>();
        EXPECT_EQ(ApplicationContext::getLiveContextCount(), before + 2);
        // Read again after the second context was made, so the checks hold whether or not that
        // context installed an object of its own. The earlier pointer is not used from here on.
        auto* replaced = ApplicationContext::getInstalledLookAndFeel();
        second.reset();
        // Another context still lives: the look and feel stays.
        EXPECT_EQ(ApplicationContext::getInstalledLookAndFeel(), replaced);
        EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), replaced);
    }
    EXPECT_EQ(ApplicationContext::getLiveContextCount(), before);
    EXPECT_EQ(ApplicationContext::getInstalledLookAndFeel(), nullptr);
    // The toolkit must have dropped the removed object too, or its default would point at a
    // deleted look and feel.
    EXPECT_EQ(dynamic_cast<CommonLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST_F(ContextTest, TranslationFollowsTheLanguage)
{
    {
        // Takes the place of the fixture's English for this block. The context is declared after
        // it and so is destroyed first.
        ZarvTest::ScopedLanguage japanese("ja-JP");
        SystemUpdaterApplicationContext context;
        EXPECT_EQ(TRANS("File"), juce::String::fromUTF8("ファイル"));
        EXPECT_TRUE(CommonLookAndFeel::isUsingJapaneseFont());
    }
    {
        ZarvTest::ScopedLanguage english("en-US");
        SystemUpdaterApplicationContext context;
        // Run after the Japanese block, this also shows that neither the translation table nor the
        // font choice carries over to the next context.
        EXPECT_EQ(TRANS("File"), "File");
        EXPECT_FALSE(CommonLookAndFeel::isUsingJapaneseFont());
    }
}
