/*
 * Checks the program's ties to its surroundings: the user's language from the locale variables,
 * the origins of its web addresses, the desktop entry and MIME package written on Linux, and the
 * folder chooser drawn by JUCE. The tests have no common fixture and can run in any order. What
 * they do share is state of the whole process, namely environment variables and address overrides,
 * so the tests that change it put it back at their end. Tests that need files work in a temporary
 * home folder.
 */
#include "AppTestSupport.h"

#include "Platform/FileDialogs.h"
#include "Platform/FreedesktopFileTypeRegistrar.h"
#include "Platform/UserLanguage.h"
#include "WebAddresses.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Calypter::Common;

TEST(UserLanguage, LocaleNamesBecomeLanguageTags)
{
    // The encoding after the dot and the modifier after the at sign are cut off, and the
    // underscore becomes a hyphen: "de_DE@euro" gives "de-DE". The names C and POSIX carry no
    // language and count as English, while an empty name stays empty.
    const std::pair<const char*, const char*> cases[] = {
        { "ja_JP.UTF-8", "ja-JP" }, { "ja", "ja" }, { "en_US.UTF-8", "en-US" }, { "de_DE@euro", "de-DE" },
        { "C", "en" },              { "POSIX", "en" }, { "C.UTF-8", "en" },      { "", "" },
    };
    for (const auto& [locale, tag] : cases)
        EXPECT_EQ(LocaleUserLanguage::localeToLanguageTag(locale), tag) << locale;
}

TEST(UserLanguage, LocaleVariablesAreReadInTheCLibrarysOrder)
{
    const char* names[] = { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" };
    std::vector<std::pair<std::string, std::string>> saved;
    for (auto* name : names)
    {
        // All four variables are cleared, so that the settings of the machine cannot decide the
        // result. An unset variable is saved as an empty string, and so is one that was set but
        // empty.
        saved.emplace_back(name, std::getenv(name) != nullptr ? std::getenv(name) : "");
        unsetenv(name);
    }

    // One object serves all three steps, so the variables have to be read anew at each call.
    LocaleUserLanguage language;
    setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_EQ(language.getDisplayLanguage(), "en-US");
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_EQ(language.getDisplayLanguage(), "ja-JP");
    // Each step adds a stronger variable while the weaker ones stay set: LC_ALL wins over LANG,
    // and LANGUAGE over both. LANGUAGE is a list separated by colons, of which the first entry,
    // fr_FR, is taken.
    setenv("LANGUAGE", "fr_FR:ja_JP", 1);
    EXPECT_EQ(language.getDisplayLanguage(), "fr-FR");

    // An empty saved value leads to unsetting, so a variable that was set but empty before the
    // test is unset after it.
    for (const auto& [name, value] : saved)
    {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
}

TEST(UserLanguage, JapaneseIsJaOrATagBeginningWithJaDash)
{
    // The near misses mark the limits of the rule: "jam" begins with ja but has no hyphen after
    // it, and "JA-JP" fails because case counts.
    const std::pair<const char*, bool> cases[] = {
        { "ja", true }, { "ja-JP", true }, { "en-US", false }, { "jam", false }, { "", false }, { "JA-JP", false },
    };
    for (const auto& [tag, japanese] : cases)
    {
        ZarvTest::ScopedLanguage language(tag);
        EXPECT_EQ(isJapaneseUserLanguage(), japanese) << tag;
    }
}

TEST(WebAddresses, DefaultsCanBeReplacedByEnvironmentAndCommandLine)
{
    // Both sources of a replacement are cleared first, otherwise the default could not be
    // observed.
    unsetenv("ZARV_MANUAL_SITE");
    WebAddresses::setOverride(WebAddresses::Site::manual, {});
    const auto defaultOrigin = WebAddresses::getDefaultOrigin(WebAddresses::Site::manual);
    EXPECT_TRUE(defaultOrigin.startsWith("https://"));
    EXPECT_EQ(WebAddresses::getOrigin(WebAddresses::Site::manual), defaultOrigin);

    // The slash at the end is dropped, so a path that begins with a slash can be appended without
    // doubling it.
    setenv("ZARV_MANUAL_SITE", "http://127.0.0.1:8123/", 1);
    EXPECT_EQ(WebAddresses::getOrigin(WebAddresses::Site::manual), "http://127.0.0.1:8123");

    // The environment variable is still set here, so the result shows that the command line wins
    // over it. A bare host name gets https in front, a given scheme is kept, and the unknown
    // option is passed over.
    WebAddresses::applyCommandLine("--other --manual-site=manuals.test.example --help-center-site=http://localhost:9");
    EXPECT_EQ(WebAddresses::getOrigin(WebAddresses::Site::manual), "https://manuals.test.example");
    EXPECT_EQ(WebAddresses::getOrigin(WebAddresses::Site::helpCenter), "http://localhost:9");

    // Only an address that begins with the default origin is moved to the replacement, with its
    // path kept. An address on another host comes back unchanged.
    EXPECT_EQ(WebAddresses::rebase(WebAddresses::Site::manual, defaultOrigin + "/a/b_J.pdf"),
              "https://manuals.test.example/a/b_J.pdf");
    EXPECT_EQ(WebAddresses::rebase(WebAddresses::Site::manual, "https://elsewhere.example/x"),
              "https://elsewhere.example/x");

    // Both have to go: with the override cleared but the variable still set, the origin would come
    // from the environment and not be the default.
    WebAddresses::setOverride(WebAddresses::Site::manual, {});
    WebAddresses::setOverride(WebAddresses::Site::helpCenter, {});
    unsetenv("ZARV_MANUAL_SITE");
    EXPECT_EQ(WebAddresses::getOrigin(WebAddresses::Site::manual), defaultOrigin);
}

TEST(WebAddresses, ListedAddressesMustBeHttpsUnlessTheLoopbackOptionIsOn)
{
    // The permission can come from outside the test, so the variable and the switch are both
    // cleared before the first pass.
    unsetenv("ZARV_ALLOW_LOOPBACK_HTTP");
    WebAddresses::setLoopbackHttpAllowed(false);
    // The loopback host must match as a whole. In "127.0.0.1.evil.example" it is merely the start
    // of another name, and whatever stands before an at sign is user information, so the host
    // there is evil.example. A colon without a port is refused, while a question mark ends the
    // host and is accepted. The https scheme must be in small letters and be followed by a host.
    const struct
    {
        const char* address;
        bool withoutOption;
        bool withOption;
    } cases[] = {
        { "https://updates.zarv.example/a.zip", true, true },
        { "https://", false, false },
        { "HTTPS://updates.zarv.example/a.zip", false, false },
        { "http://updates.zarv.example/a.zip", false, false },
        { "http://127.0.0.1:8080/a.zip", false, true },
        { "http://127.0.0.1/a.zip", false, true },
        { "http://localhost:1/a", false, true },
        { "http://[::1]:80/a", false, true },
        { "http://127.0.0.1.evil.example/a", false, false },
        { "http://localhost@evil.example/a", false, false },
        { "http://127.0.0.1:80@evil.example/a", false, false },
        { "http://127.0.0.1:/a", false, false },
        { "http://127.0.0.1?x", false, true },
        { "file:///etc/passwd", false, false },
        { "ftp://127.0.0.1/a", false, false },
        { "", false, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebAddresses::isAllowedListedAddress(c.address), c.withoutOption) << c.address;

    // The same rows run again with the option on: only plain http to a loopback host changes its
    // answer, and the https rows keep theirs.
    WebAddresses::applyCommandLine("--allow-loopback-http");
    for (const auto& c : cases)
        EXPECT_EQ(WebAddresses::isAllowedListedAddress(c.address), c.withOption) << c.address;
    // The switch holds for the whole process, so it is turned off again for the tests that follow.
    WebAddresses::setLoopbackHttpAllowed(false);
}

namespace
{

// The list of extensions is left empty here; a test that needs some adds them to the returned
// value.
FileTypeRegistration updaterRegistration(const juce::File& executable)
{
    FileTypeRegistration registration;
    registration.applicationName = "Zarv System Updater";
    registration.typeName = "ZarvSystemUpdaterfile";
    registration.description = "Zarv System Updater File";
    registration.executable = executable;
    return registration;
}

} // namespace

TEST(FreedesktopFileTypeRegistrar, WritesDesktopEntryAndMimeTypeAndRewritesThem)
{
    ZarvTest::TemporaryHome home;
    const auto data = home.getFolder().getChildFile("data");
    FreedesktopFileTypeRegistrar registrar;
    ASSERT_TRUE(registrar.registerFileType(updaterRegistration(juce::File("/opt/zarv/ZarvSystemUpdater"))));

    // Both file names are built from the type name, and both files lie in the data folder of the
    // temporary home.
    const auto entry = data.getChildFile("applications/ZarvSystemUpdaterfile.desktop");
    const auto mime = data.getChildFile("mime/packages/ZarvSystemUpdaterfile.xml");
    ASSERT_TRUE(entry.existsAsFile());
    ASSERT_TRUE(mime.existsAsFile());

    const auto entryText = entry.loadFileAsString();
    // The searched texts include the line breaks around them, so each key must stand on a line of
    // its own with exactly this value. The MIME type is the type name in small letters behind
    // "application/x-", and %f is where the desktop puts the path of the opened file.
    EXPECT_TRUE(entryText.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entryText.contains("\nComment=Zarv System Updater File\n"));
    EXPECT_TRUE(entryText.contains("\nExec=\"/opt/zarv/ZarvSystemUpdater\" %f\n"));
    EXPECT_TRUE(entryText.contains("\nMimeType=application/x-zarvsystemupdaterfile;\n"));

    auto xml = juce::parseXML(mime);
    ASSERT_NE(xml, nullptr);
    auto* type = xml->getChildByName("mime-type");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getStringAttribute("type"), "application/x-zarvsystemupdaterfile");
    EXPECT_EQ(type->getChildByName("comment")->getAllSubText(), "Zarv System Updater File");
    EXPECT_EQ(type->getChildByName("glob"), nullptr); // no extension for the updater

    // A moved program is registered under its new path at the next start.
    ASSERT_TRUE(registrar.registerFileType(updaterRegistration(juce::File("/usr/local/bin/ZarvSystemUpdater"))));
    EXPECT_TRUE(entry.loadFileAsString().contains("Exec=\"/usr/local/bin/ZarvSystemUpdater\" %f"));
    EXPECT_FALSE(entry.loadFileAsString().contains("/opt/zarv"));
}

TEST(FreedesktopFileTypeRegistrar, ExecutablePathIsQuotedAndEscaped)
{
    // Two layers of escaping add up. Quoting the argument puts a backslash before a quote, dollar
    // sign, backtick or backslash; the rules for string values in a desktop entry then double
    // every backslash. So a quote gets two backslashes in front, and a single backslash becomes
    // four. A percent sign is doubled because it would otherwise start a field code such as %f.
    const std::pair<const char*, const char*> cases[] = {
        { "/a b/prog", "\"/a b/prog\"" },
        { "/a\"b/prog", "\"/a\\\\\"b/prog\"" },
        { "/a$b/p`x`", "\"/a\\\\$b/p\\\\`x\\\\`\"" },
        { "/100%/prog", "\"/100%%/prog\"" },
        { "/a\\b", "\"/a\\\\\\\\b\"" },
    };
    for (const auto& [path, quoted] : cases)
        EXPECT_EQ(FreedesktopFileTypeRegistrar::quoteExecArgument(path), quoted) << path;

    auto registration = updaterRegistration(juce::File("/opt/x\ny/prog"));
    const auto entry = FreedesktopFileTypeRegistrar::createDesktopEntry(registration);
    EXPECT_FALSE(entry.contains("\ny/prog")); // a line break in the path cannot start a new key
    EXPECT_TRUE(entry.contains("Exec=\"/opt/x y/prog\" %f\n"));
}

TEST(FreedesktopFileTypeRegistrar, ExtensionsBecomeGlobsAndUnsafeOnesAreSkipped)
{
    auto registration = updaterRegistration(juce::File("/opt/prog"));
    // One usable extension stands among one with path separators and an empty one. Exactly one
    // glob may come out, so the other two are left out without spoiling the package.
    registration.extensions = { "zup", "bad/../ext", "" };
    auto xml = juce::parseXML(FreedesktopFileTypeRegistrar::createMimePackage(registration));
    ASSERT_NE(xml, nullptr);
    auto* type = xml->getChildByName("mime-type");
    ASSERT_NE(type, nullptr);
    int globs = 0;
    for (auto* glob : type->getChildWithTagNameIterator("glob"))
    {
        ++globs;
        EXPECT_EQ(glob->getStringAttribute("pattern"), "*.zup");
    }
    EXPECT_EQ(globs, 1);
}

TEST(FreedesktopFileTypeRegistrar, AnUnwritableFolderIsReportedNotThrown)
{
    ZarvTest::TemporaryHome home;
    // An ordinary file takes the place of the data folder, so no folder can be created below it.
    // Unlike a folder without write permission, this also fails for the root user.
    const auto blocker = home.getFolder().getChildFile("blocked");
    ASSERT_TRUE(blocker.replaceWithText("a file where the data folder should be"));
    FreedesktopFileTypeRegistrar registrar(blocker);
    EXPECT_FALSE(registrar.registerFileType(updaterRegistration(juce::File("/opt/prog"))));

    auto badName = updaterRegistration(juce::File("/opt/prog"));
    // From the applications folder this name would lead one level up, to data/escape.desktop,
    // which is why that path is checked after the refusal.
    badName.typeName = "../escape";
    FreedesktopFileTypeRegistrar normal;
    EXPECT_FALSE(normal.registerFileType(badName));
    EXPECT_FALSE(home.getFolder().getChildFile("data/escape.desktop").exists());
}

namespace
{

// Gives a null pointer when no chooser is open; both callers below test for that.
juce::FileChooserDialogBox* findChooserBox()
{
    return ZarvTest::findOnDesktop<juce::FileChooserDialogBox>();
}

} // namespace

TEST(ToolkitFileDialogs, TheFolderChooserSaysChooseTakesATypedPathAndSitsInsideTheWindowBelowItsTop)
{
    // The system's own chooser is not a JUCE component, so its buttons and text fields could not
    // be searched as below.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's own chooser is in use here";
    const juce::ScopedJuceInitialiser_GUI gui;
    const ZarvTest::TemporaryHome home;
    // The typed folder differs from the starting one, so the result shows that the typed path was
    // taken and not just the start folder. Its name has a blank in it.
    const auto start = home.getFolder().getChildFile("start");
    const auto target = home.getFolder().getChildFile("target folder");
    ASSERT_TRUE(start.createDirectory());
    ASSERT_TRUE(target.createDirectory());

    // The window the chooser belongs to.
    juce::DocumentWindow owner("Owner", juce::Colours::black, 0);
    owner.setBounds(40, 30, 800, 600);
    owner.setVisible(true);
    owner.toFront(true);

    // Filled in while the chooser is open, because the box can no longer be examined once
    // chooseFolder has returned.
    juce::StringArray buttons;
    juce::Rectangle<int> boxArea;
    // Queued before chooseFolder blocks, so it runs inside the chooser's modal loop. The captured
    // references stay valid because the test function is still waiting in that call. If no box is
    // found, the button list stays empty and the checks below fail.
    juce::MessageManager::callAsync(
        [&]
        {
            auto* box = findChooserBox();
            if (box == nullptr)
                return;
            boxArea = box->getScreenBounds();
            std::vector<juce::TextButton*> found;
            ZarvTest::collectChildren(*box, found);
            for (auto* button : found)
                if (button->isVisible())
                    buttons.add(button->getButtonText());
            std::vector<juce::TextEditor*> editors;
            ZarvTest::collectChildren(*box, editors);
            for (auto* editor : editors)
            {
                // The path goes into the first visible field that can be edited. The loop ends
                // there because the Return may already be closing the box.
                if (editor->isReadOnly() || !editor->isVisible())
                    continue;
                editor->setText(target.getFullPathName());
                editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
                break;
            }
        });
    // A chooser that ignored the Return would never close by itself.
    struct Escape : juce::Timer
    {
        void timerCallback() override
        {
            // One shot is enough. The box may already have closed by then, hence the test for
            // null; ending it with 0 counts as cancelling, so no folder is returned and the test
            // fails instead of hanging.
            stopTimer();
            if (auto* box = findChooserBox())
                box->exitModalState(0);
        }
    } escape;
    escape.startTimer(10000);

    // Blocks until the box is closed, by the typed Return or by the timer.
    const auto chosen = ToolkitFileDialogs().chooseFolder("Choose Folder To Save Image", start);
    EXPECT_TRUE(buttons.contains("Choose")) << buttons.joinIntoString(", ");
    EXPECT_FALSE(buttons.contains("Open")) << buttons.joinIntoString(", ");
    ASSERT_TRUE(chosen.has_value()) << "Return after the full path accepts it";
    EXPECT_EQ(*chosen, target);
    // The limits are read back from the window rather than taken from the numbers set above, since
    // a window manager may place it elsewhere. The box has to leave the top of the window in view,
    // end at the margin above its bottom and share its horizontal centre.
    EXPECT_GE(boxArea.getY(), owner.getScreenY() + ToolkitFileDialogs::ownerTopKeptInView) << boxArea.toString();
    EXPECT_EQ(boxArea.getBottom(), owner.getScreenBounds().getBottom() - ToolkitFileDialogs::ownerBottomMargin)
        << boxArea.toString() << " in " << owner.getScreenBounds().toString();
    EXPECT_EQ(boxArea.getCentreX(), owner.getScreenBounds().getCentreX());
}
