/*
 * Drives an updater's version panel against a local HTTP server and checks its rows, buttons,
 * dialogs, downloads, saved files and file names. The first fixture serves a version list with
 * three images, and its panel subclass collects the images handed over, so a test can tell an
 * install from a save. File dialogs are answered from a shared optional and logged in a shared
 * vector. Clicks, downloads and alerts arrive through the message loop, so the helpers pump it
 * before results are checked. The second fixture opens the toolkit's own choosers in Japanese and
 * measures what they paint.
 */
#include "AppTestSupport.h"
#include "LocalHttpServer.h"

#include "ApplicationContext.h"
#include "CommonLookAndFeel.h"
#include "Platform/FileDialogs.h"
#include "SystemUpdaterApplicationContext.h"
#include "UpdaterLookAndFeel.h"
#include "UpdaterTestContext.h"
#include "VersionSelectionDownloaderComponent.h"
#include "WebAddresses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

using namespace Calypter::Common;

namespace
{

using ZarvTest::ScriptedFileDialogs;

/** The contrast ratio of two colours as the web's accessibility guidelines
    define it (1 to 21; 4.5 is the minimum for text). */
double contrastRatio(juce::Colour a, juce::Colour b)
{
    // Weighted sum of the linear channels: white gives 1.0 and black 0.0.
    const auto luminance = [](juce::Colour c)
    {
        // The weights hold for linear light, so the sRGB curve is undone first. Its dark end is a
        // straight line: 10 / 255 = 0.0392 is still divided by 12.92, while 11 / 255 = 0.0431
        // takes the power.
        const auto linear = [](juce::uint8 value)
        {
            const double v = value / 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
    };
    // The 0.05 keeps the divisor above zero: white on black is 1.05 / 0.05 = 21, and equal colours
    // give 1.
    const double la = luminance(a) + 0.05;
    const double lb = luminance(b) + 0.05;
    // The lighter colour goes on top, so the order of the arguments does not matter.
    return la > lb ? la / lb : lb / la;
}

// Fills in the hooks that the panel calls, in a form a test can look at: the state becomes a text
// to wait for and a finished image becomes an entry in a vector.
class TestVersionPanel : public VersionSelectionDownloaderComponent
{
public:
    // The last two names match the root element and the entry element of the XML that the fixtures
    // serve; the three must change together.
    TestVersionPanel(ApplicationContext& context, juce::Component& main, const juce::String& listUrl)
        : VersionSelectionDownloaderComponent(context, main, std::make_unique<VersionModel>(),
                                              "Waiting for version info download...", listUrl, "ProductVersionInfo",
                                              "SystemUpdateVersionInfo")
    {
    }

    // One entry per image handed over, so the vector's size counts the installs. A download that
    // is saved to a folder must leave it as it was.
    void imageReady() override { images.push_back(getData()); }
    // The fixtures wait for the title label to read "state 2" before they touch the list.
    juce::String showStatus(int state) override { return "state " + juce::String(state); }
    void refresh() override
    {
        // The model gets the product's entries before the base class refreshes, so that the base
        // works on the new list.
        getVersionModel().setVersions(getVersionInfo().getVersions(product));
        VersionSelectionDownloaderComponent::refresh();
    }

    juce::String product = "Zarv morphline";
    std::vector<std::shared_ptr<const juce::MemoryBlock>> images;
};

// Makes a repeatable pattern: each byte is the index times 13 plus the seed, cut to 8 bits. With
// seed 1 it starts 1, 14, 27, and index 20 gives 261, which is stored as 5. Images with different
// seeds differ from their first byte.
std::string bytes(size_t count, int seed)
{
    std::string text(count, '\0');
    for (size_t i = 0; i < count; ++i)
        text[i] = static_cast<char>(i * 13 + static_cast<size_t>(seed));
    return text;
}

// The size is passed along because the patterns contain zero bytes, at which a plain C string
// would end.
std::string asString(const juce::MemoryBlock& block)
{
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

/** The file's bytes, or "(unreadable)". */
std::string readFile(const juce::File& file)
{
    juce::MemoryBlock content;
    // A failed read gives a text that equals none of the images, so the comparison in the test
    // fails instead of the helper.
    return file.loadFileAsData(content) ? asString(content) : std::string("(unreadable)");
}

/** Compares bytes without printing them. */
#define EXPECT_SAME_BYTES(a, b) EXPECT_TRUE((a) == (b)) << "sizes " << (a).size() << " and " << (b).size()

// Starts each test with a loaded version list and nothing selected. A test picks a row with
// selectRow(), sets the answer of the next dialog, presses a button and then looks at the images,
// the questions asked or the alert. An empty answer stands for a cancelled dialog.
class VersionSelectionTest : public ::testing::Test
{
protected:
    // The order matters: the look and feel, the permission for plain HTTP and the server's content
    // must be in place before the panel is made, as the panel fetches its list from that server.
    VersionSelectionTest()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        // The local server speaks plain HTTP. The switch is static and so outlives the fixture,
        // which is why the destructor turns it off again.
        WebAddresses::setLoopbackHttpAllowed(true);
        context.initialise("Zarv System Updater", "1.0.3");

        // The entries are deliberately not in version order, while the rows are expected newest
        // first. Each also covers a case of its own: 1.1.0 has a query in its address and no
        // notes, 1.2.0 has https notes, and 1.0.0 has an address ending in a slash and http notes.
        server.setBody("/ProductVersionInfo.xml",
                       "<ProductVersionInfo>"
                       "<SystemUpdateVersionInfo product=\"Zarv morphline\" version=\"1.1.0\" architecture=\"arm64\" "
                       "url=\"" + server.url("/files/morphline-1.1.0.zip?token=1") + "\"/>"
                       "<SystemUpdateVersionInfo product=\"Zarv morphline\" version=\"1.2.0\" architecture=\"arm64\" "
                       "url=\"" + server.url("/files/morphline-1.2.0.zip") + "\" releaseNotesUrl=\"https://notes.example/1.2.0\"/>"
                       "<SystemUpdateVersionInfo product=\"Zarv morphline\" version=\"1.0.0\" architecture=\"arm64\" "
                       "url=\"" + server.url("/files/") + "\" releaseNotesUrl=\"http://notes.example/1.0.0\"/>"
                       "</ProductVersionInfo>");
        // The three bodies differ in length and content, so an image from the wrong address cannot
        // compare equal. The path for 1.1.0 is registered without the query that its address
        // carries.
        server.setBody("/files/morphline-1.2.0.zip", image120);
        server.setBody("/files/morphline-1.1.0.zip", image110);
        server.setBody("/files/", image100);

        main.setSize(800, 600);
        // JUCE counts a component as showing only inside a window on the desktop, so the parent
        // gets one of its own.
        main.addToDesktop(0);
        main.setVisible(true);
        panel = std::make_unique<TestVersionPanel>(context, main, server.url("/ProductVersionInfo.xml"));
        main.addAndMakeVisible(*panel);
        panel->setBounds(0, 81, 800, 519);
        // EXPECT instead of ASSERT, because a fatal assertion returns from the function with a
        // value, which a constructor cannot do.
        EXPECT_TRUE(ZarvTest::waitUntil([this] { return panel->getTitleLabel().getText() == "state 2"; }, 20000));
    }

    ~VersionSelectionTest() override
    {
        // Left-over alerts and the panel go first, while the look and feel they draw with is still
        // the default one. The default is cleared last, since it points at a member that is about
        // to be destroyed.
        ZarvTest::dismissAlertWindows();
        panel.reset();
        WebAddresses::setLoopbackHttpAllowed(false);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    void selectRow(int row)
    {
        panel->getListBox().selectRow(row);
        // Lets updates posted by the selection run before the caller checks the buttons or presses
        // one.
        ZarvTest::pumpMessages(20);
    }

    /** Presses a button and waits until the download or load has ended. */
    void press(juce::Button& button)
    {
        // The click is posted: once it is delivered, the download runs or the
        // load is done.
        button.triggerClick();
        // Without this step the wait below could end at once, as no download is running before the
        // click arrives. A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(ZarvTest::deliverPostedMessages());
        ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! panel->isDownloading(); }, 20000));
    }

    // Expects exactly one alert, closes it and returns what it showed. Closing it matters: the
    // next call would otherwise be satisfied by the old window. If none came, an empty alert is
    // returned, so the caller's comparisons fail without an access past the end.
    ZarvTest::ShownAlert waitForAlert()
    {
        EXPECT_TRUE(ZarvTest::waitUntil([] { return ! ZarvTest::getAlertWindows().empty(); }, 20000));
        auto alerts = ZarvTest::getAlertWindows();
        EXPECT_EQ(alerts.size(), 1u);
        ZarvTest::dismissAlertWindows();
        return alerts.empty() ? ZarvTest::ShownAlert{} : alerts[0];
    }

    juce::String lastUsedFolder() const
    {
        return context.getUserSettings()->getValue(ApplicationContext::lastUsedFolderKey);
    }

    // Members are built from here down and destroyed in reverse. JUCE is therefore up before any
    // component exists and shut down after the last one is gone, and the temporary home and the
    // language are set before the context is made.
    juce::ScopedJuceInitialiser_GUI gui;
    ZarvTest::TemporaryHome home;
    ZarvTest::ScopedLanguage language { "en-US" };
    CommonLookAndFeel lookAndFeel;
    ZarvTest::LocalHttpServer server;
    UpdaterTestContext context;
    // Both are declared before the dialogs object that is tied to them, so they outlive it. Tests
    // read the one and change the other between clicks.
    std::vector<ScriptedFileDialogs::Question> questions;
    std::optional<juce::File> answer;
    ZarvTest::ScopedFileDialogs dialogs { questions, answer };
    // Member initialisers run before the constructor's body, so the images are ready when the body
    // hands them to the server.
    const std::string image120 = bytes(70000, 1);
    const std::string image110 = bytes(20000, 2);
    const std::string image100 = bytes(300, 3);
    juce::Component main;
    // Declared last because it is built with references to the context and the main component.
    std::unique_ptr<TestVersionPanel> panel;
};

} // namespace

// Checks the list's content and order, which buttons each kind of row enables, what a refresh does
// to them, and the pixel layout.
TEST_F(VersionSelectionTest, RowsButtonsAndLinks)
{
    auto& model = panel->getVersionModel();
    // Three versions from the server plus the row for a saved file.
    ASSERT_EQ(model.getNumRows(), 4);
    const char* titles[] = { "1.2.0", "1.1.0", "1.0.0", "Previously saved file" };
    const bool links[] = { true, false, false, false }; // none without notes, none for http
    for (int row = 0; row < 4; ++row)
    {
        // A list box has components just for the rows in view, so the pointer is checked before it
        // is used.
        auto* rowComponent = dynamic_cast<VersionSelectionDownloaderComponent::VersionRowComponent*>(
            panel->getListBox().getComponentForRowNumber(row));
        ASSERT_NE(rowComponent, nullptr) << row;
        EXPECT_EQ(rowComponent->getTitle().getText(), titles[row]);
        EXPECT_EQ(rowComponent->getLink().isVisible(), links[row]) << row;
    }

    // Nothing chosen yet: nothing to select or save.
    EXPECT_FALSE(panel->getSelectButton().isEnabled());
    EXPECT_FALSE(panel->getSaveButton().isEnabled());
    selectRow(3);
    EXPECT_TRUE(panel->getSelectButton().isEnabled());
    // The saved file is already on disk: it can be opened, but there is no download to save.
    EXPECT_FALSE(panel->getSaveButton().isEnabled());
    selectRow(0);
    EXPECT_TRUE(panel->getSelectButton().isEnabled());
    EXPECT_TRUE(panel->getSaveButton().isEnabled());
    EXPECT_EQ(model.getSelected().version, "1.2.0");

    // A refresh clears the selection, and with it both buttons; so does a
    // refresh while nothing was selected, after either kind of row.
    for (const int row : {0, 3})
    {
        selectRow(row);
        for (int refreshes = 0; refreshes < 2; ++refreshes)
        {
            panel->refresh();
            EXPECT_FALSE(panel->getSelectButton().isEnabled()) << row;
            EXPECT_FALSE(panel->getSaveButton().isEnabled()) << row;
            EXPECT_EQ(model.getSelected().version, "");
        }
    }

    // Layout: Back, Save and Select in one row 20 below the list.
    EXPECT_EQ(panel->getListBox().getBounds(), juce::Rectangle<int>(130, 81, 540, 267));
    // The list ends at 81 + 267 = 348, so the buttons start at 368. Across, Back starts at the
    // list's left edge, 130, Select ends at its right edge, 570 + 100 = 670, and Save is centred
    // at 400.
    EXPECT_EQ(panel->getBackButton().getBounds(), juce::Rectangle<int>(130, 368, 100, 25));
    EXPECT_EQ(panel->getSaveButton().getBounds(), juce::Rectangle<int>(350, 368, 100, 25));
    EXPECT_EQ(panel->getSelectButton().getBounds(), juce::Rectangle<int>(570, 368, 100, 25));

    // The row: the link at the right, the title over 0.6 of the rest.
    auto* first = dynamic_cast<VersionSelectionDownloaderComponent::VersionRowComponent*>(
        panel->getListBox().getComponentForRowNumber(0));
    const int linkWidth = first->getLink().getWidth();
    EXPECT_EQ(first->getLink().getRight(), first->getWidth());
    // The cast drops the fraction, so the expected width is cut and not rounded.
    EXPECT_EQ(first->getTitle().getWidth(), static_cast<int>((first->getWidth() - linkWidth) * 0.6));
}

TEST_F(VersionSelectionTest, TheReleaseNotesLinkOfASelectedRowIsReadable)
{
    UpdaterLookAndFeel updaterLook;
    panel->setLookAndFeel(&updaterLook);
    // Used as a scope guard: its deleter does not delete the panel but takes the look and feel
    // away from it. It also runs when an ASSERT returns early, and, being declared after the look,
    // it runs before the look is destroyed.
    const std::unique_ptr<TestVersionPanel, void (*)(TestVersionPanel*)> restore(panel.get(), [](TestVersionPanel* p)
                                                                                 { p->setLookAndFeel(nullptr); });
    // Looks the row up anew on each call, because a list box may replace its row components when
    // the selection changes. A null result means no row component or a hidden link.
    const auto linkOfFirstRow = [this]
    {
        auto* row = dynamic_cast<VersionSelectionDownloaderComponent::VersionRowComponent*>(
            panel->getListBox().getComponentForRowNumber(0));
        return row != nullptr && row->getLink().isVisible() ? &row->getLink() : nullptr;
    };
    // The link is measured against the accent colour, taken as the background of the selected row.
    const auto accent = updaterLook.findColour(CommonLookAndFeel::accentColourId);
    selectRow(0);
    auto* link = linkOfFirstRow();
    ASSERT_NE(link, nullptr);
    EXPECT_GE(contrastRatio(link->findColour(juce::HyperlinkButton::textColourId), accent), 4.5);

    // Moving the selection away must give the first row's link its normal colour back.
    selectRow(1);
    link = linkOfFirstRow();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->findColour(juce::HyperlinkButton::textColourId),
              updaterLook.findColour(juce::HyperlinkButton::textColourId))
        << "unselected, the look's own link colour";
}

// A select hands the image over without an alert. The second half checks that both flows do
// nothing when no row is chosen.
TEST_F(VersionSelectionTest, SelectDownloadsUnderTheProductTitle)
{
    selectRow(0);
    press(panel->getSelectButton());
    // The product is "Zarv morphline"; its first word is left out of the title.
    EXPECT_EQ(panel->getPopup()->getTitleText().getText(), "morphline 1.2.0");
    ASSERT_EQ(panel->images.size(), 1u);
    EXPECT_SAME_BYTES(asString(*panel->images[0]), image120);
    EXPECT_TRUE(ZarvTest::getAlertWindows().empty());

    // After a refresh nothing is chosen: neither flow asks for a folder or a
    // file, nor starts a download without an address.
    panel->refresh();
    const auto* popup = panel->getPopup();
    // Called directly, because the buttons are disabled by now and a click would not get as far as
    // these methods.
    panel->selectVersion();
    panel->saveVersion();
    // Gives a dialog, an alert or a download that was started by mistake time to show up before
    // the checks.
    ZarvTest::pumpMessages(100);
    EXPECT_FALSE(panel->isDownloading());
    EXPECT_EQ(panel->getPopup(), popup) << "no new download";
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(ZarvTest::getAlertWindows().empty());
    EXPECT_EQ(panel->images.size(), 1u);
}

// Covers a cancelled dialog, a load started by double-click, and four files that cannot be loaded.
TEST_F(VersionSelectionTest, LoadingASavedImage)
{
    const auto folder = home.getFolder().getChildFile("saved");
    folder.createDirectory();
    const auto file = folder.getChildFile("morphline-1.1.0.zip");
    file.replaceWithData(image110.data(), image110.size());

    // Cancelling does nothing.
    selectRow(3);
    // The answer is still empty, so this dialog is cancelled; it is logged in the questions all
    // the same.
    panel->getSelectButton().triggerClick();
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Choose Previously Saved File");
    EXPECT_EQ(questions[0].startFolder, home.getFolder()); // no Documents folder there
    EXPECT_EQ(questions[0].patterns, "*.zip");
    EXPECT_TRUE(panel->images.empty());

    // A double-click on the row opens the dialog too; the load installs.
    answer = file;
    // The model is called directly with a hand-made event whose click count is 2. No image has
    // arrived so far, so the first entry marks the end of the load.
    panel->getVersionModel().listBoxItemDoubleClicked(3, juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &main, &main, juce::Time(), {}, juce::Time(), 2, false));
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! panel->images.empty(); }, 20000));
    EXPECT_SAME_BYTES(asString(*panel->images[0]), image110);
    EXPECT_EQ(lastUsedFolder(), folder.getFullPathName());

    // A directory whose name fits the "*.zip" pattern.
    const auto directory = folder.getChildFile("folder.zip");
    directory.createDirectory();
    // 2 GiB, sparse: too large to load, refused before any reading.
    const auto huge = folder.getChildFile("huge.zip");
    ASSERT_TRUE(huge.create());
    // Sets the length without writing any data. 1 << 31 is 2147483648, one more than a 32-bit int
    // holds, and the cast to the wide type comes first so that the shift itself does not overflow.
    std::filesystem::resize_file(std::filesystem::path(huge.getFullPathName().toStdString()),
                                 (std::uintmax_t(1) << 31));
    // The bad answers are a directory, a missing file, a /proc file, which reports a size of 0
    // although it has content, and the huge file. All must end in the same alert and leave the
    // images and the last used folder as they were.
    for (const auto& bad : { directory, folder.getChildFile("missing.zip"), juce::File("/proc/self/stat"), huge })
    {
        SCOPED_TRACE(bad.getFullPathName());
        answer = bad;
        // Row 3 is still selected from the start of the test, so the button opens the dialog again
        // on each pass.
        panel->getSelectButton().triggerClick();
        const auto alert = waitForAlert();
        EXPECT_EQ(alert.title, "Load File Failed");
        EXPECT_EQ(alert.message, "Unable to load from file " + bad.getFullPathName());
        EXPECT_EQ(panel->images.size(), 1u);
        EXPECT_EQ(lastUsedFolder(), folder.getFullPathName());
    }
    // The next dialog starts in the folder used last.
    EXPECT_EQ(questions.back().startFolder, folder);
}

// Holds the read at a pause point to look at the panel while a file is being opened, then lets it
// go and checks that the panel returns to its former state.
TEST_F(VersionSelectionTest, ASavedImageIsReadOffTheMessageThreadWhileThePanelShowsItOpening)
{
    const auto file = home.getFolder().getChildFile("large.zip");
    // 8u << 20 is 8388608 bytes.
    const auto large = bytes(8u << 20, 4);
    file.replaceWithData(large.data(), large.size());
    auto pause = std::make_shared<Calypter::Common::PausePoint>();
    struct ReleaseAtEnd
    {
        Calypter::Common::PausePoint& pause;
        // Lets the waiting read go even when an ASSERT leaves the test early. On the normal path
        // this is the second release, so releasing twice must do no harm.
        ~ReleaseAtEnd() { pause.release(); }
    } releaseAtEnd{*pause};
    panel->setOpenPause(pause);

    // The dialog's answer ends the click at once: the read waits before it
    // starts, while the message thread goes on.
    answer = file;
    selectRow(3);
    panel->getSelectButton().triggerClick();
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    // Had the read run on the message thread, the delivery of the click above would have been held
    // up at the pause point.
    ASSERT_TRUE(pause->waitUntilReached(20000)) << "the read runs on a thread of its own";
    bool delivered = false;
    // A message posted now and delivered while the read is held shows that the message loop is
    // still turning.
    juce::MessageManager::callAsync([&delivered] { delivered = true; });
    ASSERT_TRUE(ZarvTest::waitUntil([&delivered] { return delivered; }, 20000));
    EXPECT_TRUE(panel->isOpeningImage());
    EXPECT_TRUE(panel->images.empty());
    EXPECT_EQ(panel->getTitleLabel().getText(), "Opening saved file...");
    EXPECT_TRUE(panel->getBusyBar().isVisible());
    EXPECT_TRUE(panel->getBusyBar().isBusy());
    EXPECT_TRUE(panel->getBusyBar().isTimerRunning());
    // With the buttons and the list disabled, no other choice can be made while the file is being
    // read.
    EXPECT_FALSE(panel->getSelectButton().isEnabled());
    EXPECT_FALSE(panel->getSaveButton().isEnabled());
    EXPECT_FALSE(panel->getListBox().isEnabled());
    // Taken while the read is held, so the picture shows the busy state however fast the disk is.
    ZarvTest::saveComponentScreenshot(main,
                                      juce::File(ZARV_SCREENSHOT_DIR).getChildFile("VersionsOpeningSavedFile.png"));

    // The read ends: the image goes on to be installed and the panel is as before.
    pause->release();
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return !panel->images.empty(); }, 20000));
    ASSERT_EQ(panel->images.size(), 1u);
    EXPECT_SAME_BYTES(asString(*panel->images[0]), large);
    EXPECT_FALSE(panel->isOpeningImage());
    EXPECT_EQ(panel->getTitleLabel().getText(), "state 2");
    EXPECT_FALSE(panel->getBusyBar().isVisible());
    EXPECT_TRUE(panel->getSelectButton().isEnabled());
    EXPECT_TRUE(panel->getListBox().isEnabled());
    EXPECT_EQ(lastUsedFolder(), home.getFolder().getFullPathName());
}

// Both the open and the save dialog start in the last used folder if that is an absolute path to
// an existing folder, otherwise in Documents, and in the home folder if there is no Documents
// either.
TEST_F(VersionSelectionTest, DialogsStartInAFolderThatExists)
{
    const auto documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    // A guard for the loop below, which deletes the Documents folder with its content: it must be
    // the one inside the temporary home.
    ASSERT_TRUE(documents.isAChildOf(home.getFolder()));
    const auto used = home.getFolder().getChildFile("used");
    const struct
    {
        const char* what;
        juce::String lastUsed;
        bool withDocuments;
        juce::File expected;
    } cases[] = {
        { "nothing used, no Documents", {}, false, home.getFolder() },
        { "nothing used", {}, true, documents },
        { "the folder used last", used.getFullPathName(), true, used },
        { "a folder used last that is gone", home.getFolder().getChildFile("gone").getFullPathName(), false,
          home.getFolder() },
        { "a file used last", home.getFolder().getChildFile("file.zip").getFullPathName(), true, documents },
        { "a relative path", "used", false, home.getFolder() },
    };
    used.createDirectory();
    // This path exists but is a file, so it must not be taken as a folder to start in.
    home.getFolder().getChildFile("file.zip").replaceWithText("zip");
    answer.reset(); // every dialog is cancelled
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Sets up the case afresh on each pass. Deleting a folder that is not there also counts as
        // success, which the first case relies on.
        ASSERT_TRUE(c.withDocuments ? documents.createDirectory().wasOk() : documents.deleteRecursively());
        context.getUserSettings()->setValue(ApplicationContext::lastUsedFolderKey, c.lastUsed);
        // Cleared on each pass, so that index 0 is the open dialog and index 1 the save dialog.
        questions.clear();
        selectRow(3); // Previously saved file
        panel->getSelectButton().triggerClick();
        ASSERT_TRUE(ZarvTest::deliverPostedMessages());
        selectRow(0); // a version: Save is enabled
        // The dialog is cancelled, so no download starts and the wait inside press() ends at once.
        press(panel->getSaveButton());
        ASSERT_EQ(questions.size(), 2u);
        EXPECT_EQ(questions[0].startFolder, c.expected);
        EXPECT_EQ(questions[1].startFolder, c.expected);
    }
}

// Follows the folder through several saves: a new file, a replaced file, a name taken from the
// title, and a target that cannot be written. The number of entries in the folder shows whether a
// partial file was left behind.
TEST_F(VersionSelectionTest, SavingADownloadedImage)
{
    const auto folder = home.getFolder().getChildFile("images");
    folder.createDirectory();
    answer = folder;

    selectRow(1); // 1.1.0: the address has a query
    press(panel->getSaveButton());
    EXPECT_EQ(questions.at(0).title, "Choose Folder To Save Image");
    EXPECT_EQ(panel->getSaveFolder(), folder);
    // The "?token=1" of the address does not become part of the file name.
    const auto saved = folder.getChildFile("morphline-1.1.0.zip");
    auto alert = waitForAlert();
    EXPECT_EQ(alert.title, "File Saved");
    EXPECT_EQ(alert.message, "File saved at " + saved.getFullPathName());
    EXPECT_SAME_BYTES(readFile(saved), image110);
    EXPECT_TRUE(panel->images.empty()); // saved, not installed
    // Choosing a folder to save in does not change the folder remembered from loading.
    EXPECT_TRUE(lastUsedFolder().isEmpty());

    // An existing file is replaced; nothing else is left in the folder.
    saved.replaceWithText("an older and much longer file than the image itself..." + juce::String::repeatedString("x", 30000));
    // The old content is over 30000 bytes and the image 20000, so a file that was written over but
    // not shortened would fail the comparison below.
    press(panel->getSaveButton());
    EXPECT_EQ(waitForAlert().title, "File Saved");
    EXPECT_SAME_BYTES(readFile(saved), image110);

    // An address whose path ends in "/" is saved under the download title.
    selectRow(2);
    press(panel->getSaveButton());
    EXPECT_EQ(waitForAlert().title, "File Saved");
    EXPECT_SAME_BYTES(readFile(folder.getChildFile("morphline 1.0.0.zip")), image100);
    // The two saved images and nothing else.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2);

    // A target that cannot be replaced: "Save File Failed" and no partial file.
    selectRow(0);
    const auto blocked = folder.getChildFile("morphline-1.2.0.zip");
    // Creating the inner file also creates its parent, so the target path is now a directory with
    // content, which a file cannot replace.
    blocked.getChildFile("inside").create();
    press(panel->getSaveButton());
    alert = waitForAlert();
    EXPECT_EQ(alert.title, "Save File Failed");
    EXPECT_EQ(alert.message, "Unable to save file at " + blocked.getFullPathName());
    EXPECT_TRUE(blocked.isDirectory());
    // Two images and the blocking directory. The file inside it is not counted, as the count does
    // not go into subfolders.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 3);

    // A select clears the save folder: the next download installs.
    press(panel->getSelectButton());
    // Row 0 is still selected, so the version that could not be saved is now downloaded to be
    // installed.
    EXPECT_EQ(panel->getSaveFolder(), juce::File());
    ASSERT_EQ(panel->images.size(), 1u);
    EXPECT_SAME_BYTES(asString(*panel->images[0]), image120);
}

// Needs no fixture, as the functions under test are static and work on plain values.
TEST(VersionSelectionNames, SavedFileNames)
{
    // The query and fragment must be cut before the last slash is looked for: "?sig=a/b#part"
    // would otherwise give "b#part". Percent codes are decoded before the name is judged, so
    // "%2E%2E" counts as ".." and "%2F" as a slash. A name that is empty, a dot name, or holds a
    // slash, backslash or zero byte gives way to the title plus ".zip".
    const struct
    {
        const char* address;
        const char* expected;
    } cases[] = {
        { "https://h.example/a/morphline-1.1.0.zip", "morphline-1.1.0.zip" },
        { "https://h.example/a/morphline-1.1.0.zip?sig=a/b#part", "morphline-1.1.0.zip" },
        { "https://h.example/a/morphline%201.1.0.zip", "morphline 1.1.0.zip" },
        { "https://h.example/", "morphline 1.2.0.zip" },
        { "https://h.example", "morphline 1.2.0.zip" },
        { "https://h.example/a/..", "morphline 1.2.0.zip" },
        { "https://h.example/a/.", "morphline 1.2.0.zip" },
        { "https://h.example/a/%2E%2E", "morphline 1.2.0.zip" },
        { "https://h.example/a/..%2F..%2Fetc%2Fpasswd", "morphline 1.2.0.zip" },
        { "https://h.example/a/x%5Cy.zip", "morphline 1.2.0.zip" },
        { "https://h.example/a/x%00.zip", "morphline 1.2.0.zip" },
        { "", "morphline 1.2.0.zip" },
        { "no-scheme.zip", "no-scheme.zip" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionSelectionDownloaderComponent::getSavedFileName(c.address, "morphline 1.2.0"), c.expected)
            << c.address;
    // The title is cleaned as well: the slash and the backslash are dropped, which leaves "..xy
    // 1.0" before ".zip" is added.
    EXPECT_EQ(VersionSelectionDownloaderComponent::getSavedFileName("https://h.example/", "../x\\y 1.0"), "..xy 1.0.zip");

    Calypter::Common::ProductVersionInfo::VersionEntry entry;
    entry.product = "Zarv morphline";
    entry.version = "1.2.0";
    EXPECT_EQ(VersionSelectionDownloaderComponent::getDownloadTitle(entry), "morphline 1.2.0");
}

namespace
{

/** What a file chooser of the toolkit showed while it was open. */
struct ChooserView
{
    // False if the time ran out before the list had its rows; a test must check this before it
    // trusts the other fields.
    bool seen = false;
    juce::String title;
    juce::Rectangle<int> bounds;
    std::vector<ZarvTest::DrawnGlyph> glyphs;
};

/** Once a chooser is open and its list shows `rows` entries, notes what it
    draws, writes its screenshot and cancels it; it gives up after 20 s. */
class ChooserWatch : public juce::Timer
{
public:
    // Works from a timer because the chooser opens and fills its list while the test is pumping
    // messages.
    ChooserWatch(juce::Component& ownerWindow, int listedRows, juce::String screenshotName)
        : owner(ownerWindow), rows(listedRows), screenshot(std::move(screenshotName))
    {
        startTimer(50);
    }

    void timerCallback() override
    {
        auto* box = ZarvTest::findOnDesktop<juce::FileChooserDialogBox>();
        // With no chooser open the ticks go on, even past the 20 seconds; the wait in watch() ends
        // that case.
        if (box == nullptr)
            return;
        std::vector<juce::FileListComponent*> lists;
        ZarvTest::collectChildren(*box, lists);
        // The chooser reads its folder in the background, so the rows come in later. The last
        // expected row must also have a component, otherwise it would be missing from the painted
        // texts.
        const bool listed = !lists.empty() && lists[0]->getModel() != nullptr
                            && lists[0]->getModel()->getNumRows() >= rows
                            && lists[0]->getComponentForRowNumber(rows - 1) != nullptr;
        // Unsigned subtraction stays right when the millisecond counter wraps round to zero.
        const bool late = juce::Time::getMillisecondCounter() - started >= 20000;
        if (!listed && !late)
            return;
        // Until the action on the list says it is done.
        if (listed && whileOpen && !whileOpen(*lists[0]) && !late)
            return;
        // Stopped first, so that no later tick notes the same chooser again.
        stopTimer();
        view.seen = listed;
        view.title = box->getName();
        view.bounds = box->getScreenBounds();
        view.glyphs = ZarvTest::paintAndListGlyphs(*box);
        ZarvTest::saveScreenshotWithBox(owner, *box, juce::File(ZARV_SCREENSHOT_DIR).getChildFile(screenshot));
        box->exitModalState(0);
        // Set last, when the view is complete, since watch() returns the view after seeing this
        // flag.
        closed = true;
    }

    ChooserView view;
    bool closed = false;
    /** Runs on the listed chooser's file list before it is noted, on every
        tick until it answers true. */
    std::function<bool(juce::FileListComponent&)> whileOpen;

private:
    juce::Component& owner;
    const int rows;
    const juce::String screenshot;
    const juce::uint32 started = juce::Time::getMillisecondCounter();
};

/** The version panel of a Japanese user in a window of its own, with the
    program's context (its look and feel, fonts and translation) and the
    toolkit's own file choosers. */
class JapaneseFileChooserTest : public ::testing::Test
{
protected:
    // Fills the last used folder with one subfolder and one zip file before the panel is made.
    // Both choosers start there, so the open chooser lists two entries and the folder chooser one.
    JapaneseFileChooserTest()
    {
        WebAddresses::setLoopbackHttpAllowed(true);
        context.initialise("Zarv System Updater", "1.0.3");
        server.setBody("/ProductVersionInfo.xml",
                       "<ProductVersionInfo>"
                       "<SystemUpdateVersionInfo product=\"Zarv morphline\" version=\"1.2.0\" architecture=\"arm64\" "
                       "url=\""
                           + server.url("/files/morphline-1.2.0.zip")
                           + "\"/>"
                             "</ProductVersionInfo>");

        // A Japanese user's folders have Japanese names.
        const auto documents = home.getFolder().getChildFile(juce::String::fromUTF8("ドキュメント"));
        EXPECT_TRUE(documents.getChildFile(juce::String::fromUTF8("保存したイメージ")).createDirectory());
        EXPECT_TRUE(documents.getChildFile(juce::String::fromUTF8("更新.zip")).replaceWithText("zip"));
        context.getUserSettings()->setValue(ApplicationContext::lastUsedFolderKey, documents.getFullPathName());

        window.setUsingNativeTitleBar(true);
        window.setBounds(40, 30, 800, 600);
        window.setVisible(true);
        panel = std::make_unique<TestVersionPanel>(context, main, server.url("/ProductVersionInfo.xml"));
        main.setSize(800, 600);
        main.addAndMakeVisible(*panel);
        panel->setBounds(0, 81, 800, 519);
        // The window does not own the main component, which is a member here, and does not resize
        // itself to fit it.
        window.setContentNonOwned(&main, false);
        window.toFront(true);
        EXPECT_TRUE(ZarvTest::waitUntil([this] { return panel->getTitleLabel().getText() == "state 2"; }, 20000));
    }

    ~JapaneseFileChooserTest() override
    {
        // The main component is declared after the window and so destroyed before it; the window
        // must let go of it first.
        window.clearContentComponent();
        panel.reset();
        WebAddresses::setLoopbackHttpAllowed(false);
    }

    /** Presses the button and watches the chooser it opens. */
    ChooserView watch(juce::Button& button, int rows, const char* screenshot,
                      std::function<bool(juce::FileListComponent&)> whileOpen = nullptr)
    {
        // Made before the click, so it is already ticking when the chooser opens.
        ChooserWatch chooser(window, rows, screenshot);
        chooser.whileOpen = std::move(whileOpen);
        button.triggerClick();
        // Longer than the watch's own 20 seconds, so a chooser whose list never fills is still
        // noted and closed.
        EXPECT_TRUE(ZarvTest::waitUntil([&] { return chooser.closed; }, 30000)) << "no chooser opened";
        // Lets the messages that follow the cancelled chooser run before the next one is opened.
        EXPECT_TRUE(ZarvTest::deliverPostedMessages());
        return chooser.view;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    ZarvTest::TemporaryHome home;
    ZarvTest::ScopedLanguage language{"ja-JP"};
    ZarvTest::LocalHttpServer server;
    SystemUpdaterApplicationContext context;
    juce::DocumentWindow window{"Zarv System Updater", juce::Colours::black, 0};
    juce::Component main;
    std::unique_ptr<TestVersionPanel> panel;
};

} // namespace

TEST_F(JapaneseFileChooserTest, BothChoosersDrawEveryTextInTheJapaneseFont)
{
    // The system's own dialog is not made of toolkit components, so its texts cannot be listed.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's own chooser is in use here";
    ASSERT_TRUE(CommonLookAndFeel::isUsingJapaneseFont());
    const auto japaneseFace = CommonLookAndFeel::getNotoSansJPFont().getTypefaceName();
    const auto u8 = [](const char* text) { return juce::String::fromUTF8(text); };

    // One chooser to open: the row to select, which button to press, and the title and texts it
    // must draw.
    struct Case
    {
        int row;
        bool save;
        const char* screenshot;
        juce::String title;
        juce::StringArray texts;
    };
    // The chooser's own labels go through the translation lookup: "Cancel"
    // is in the table, the others are not and stay English.
    const Case cases[] = {
        {1,
         false,
         "FileChooserOpenJapanese.png",
         u8("以前に保存したファイルを選択"),
         {u8("以前に保存したファイルを選択"), u8("キャンセル"), "Open", "file:", u8("ドキュメント"),
          u8("保存したイメージ"), u8("更新.zip")}},
        {0,
         true,
         "FileChooserFolderJapanese.png",
         u8("イメージを保存するフォルダーを選択"),
         {u8("イメージを保存するフォルダーを選択"), u8("キャンセル"), "Choose", "Folder", "file:", u8("ドキュメント"),
          u8("保存したイメージ")}},
    };
    // The server lists one version, so row 0 is that version, used for saving, and row 1 is the
    // saved file. The open chooser is expected to list the folder and the zip, the folder chooser
    // the folder alone.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.screenshot);
        panel->getListBox().selectRow(c.row);
        ZarvTest::pumpMessages(20);
        const auto view =
            watch(c.save ? panel->getSaveButton() : panel->getSelectButton(), c.save ? 1 : 2, c.screenshot);
        ASSERT_TRUE(view.seen);
        EXPECT_EQ(view.title, c.title);
        // Over the window's lower part, clear of its bottom edge.
        const auto area = window.getScreenBounds();
        EXPECT_EQ(view.bounds.getY(), area.getY() + ToolkitFileDialogs::ownerTopKeptInView) << view.bounds.toString();
        EXPECT_EQ(view.bounds.getBottom(), area.getBottom() - ToolkitFileDialogs::ownerBottomMargin);
        // The typeface names are joined before comparing, so a second font anywhere in the chooser
        // would make the text longer and fail the check.
        EXPECT_EQ(ZarvTest::typefacesOf(view.glyphs).joinIntoString(", "), japaneseFace)
            << "every text in the font of the window's Japanese texts";
        // The drawn glyphs are turned back into text, which shows that a label was really painted
        // and not just set.
        const auto drawn = ZarvTest::textOf(view.glyphs);
        for (const auto& text : c.texts)
            EXPECT_TRUE(drawn.contains(text)) << text << " in " << drawn;
    }
}

namespace
{

/** The relative luminance of a colour (sRGB, as contrast ratios take it). */
double luminance(juce::Colour colour)
{
    const auto channel = [](juce::uint8 value)
    {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.getRed()) + 0.7152 * channel(colour.getGreen()) + 0.0722 * channel(colour.getBlue());
}

// The 0.05 is added here and not in luminance(), so black has luminance 0 and black against white
// gives 1.05 / 0.05 = 21.
double contrast(juce::Colour a, juce::Colour b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/** The colour of a row of a list as painted, halfway across, clear of its
    texts and icons, and the colour of the list where no row is. */
juce::Colour rowColour(juce::ListBox& list, int row)
{
    // The scale of 1.0 makes pixels of the picture match the list's own coordinates. A row's
    // position is worked out from its number, so a row past the last one still gives a place,
    // where the bare list shows.
    const auto shot = list.createComponentSnapshot(list.getLocalBounds(), true, 1.0f);
    const auto area = list.getRowPosition(row, true);
    return shot.getPixelAt(area.getX() + area.getWidth() / 2, area.getCentreY());
}

} // namespace

// Compares two measured contrasts: the version list's selected row against its neighbour, and a
// chooser's selected row against its background.
TEST_F(JapaneseFileChooserTest, TheSelectedRowOfBothChoosersStandsOutAsTheWindowsOwnSelectionDoes)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the system's own chooser is in use here";

    // The window's own highlight: the version list's selected row against
    // the row beside it.
    auto& versions = panel->getListBox();
    ASSERT_EQ(versions.getModel()->getNumRows(), 2);
    versions.selectRow(0);
    ZarvTest::pumpMessages(20);
    const double windowContrast = contrast(rowColour(versions, 0), rowColour(versions, 1));
    // Makes sure the yardstick is a real one: a faint highlight in the window would let an equally
    // faint chooser pass.
    EXPECT_GT(windowContrast, 2.0);

    // The number of listed entries is also the index of the first empty place: with two entries
    // the rows are 0 and 1, and row 2 is bare background.
    const struct
    {
        int row;
        bool save;
        int listed;
        const char* screenshot;
    } cases[] = {
        {1, false, 2, "FileChooserOpenSelected.png"},
        {0, true, 1, "FileChooserFolderSelected.png"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.screenshot);
        panel->getListBox().selectRow(c.row);
        ZarvTest::pumpMessages(20);
        // Filled in by the callback while the chooser is open, and read after watch() has
        // returned.
        juce::Colour selected;
        juce::Colour background;
        const auto view = watch(c.save ? panel->getSaveButton() : panel->getSelectButton(), c.listed, c.screenshot,
                                [&](juce::FileListComponent& list)
                                {
                                    // The list takes the row once it has been told of it.
                                    list.selectRow(0);
                                    // Answering false makes the watch try again on its next tick,
                                    // 50 ms later.
                                    if (!list.isRowSelected(0))
                                        return false;
                                    selected = rowColour(list, 0);
                                    // Below the last row: the list's own background.
                                    background = rowColour(list, c.listed);
                                    return true;
                                });
        ASSERT_TRUE(view.seen);
        EXPECT_EQ(background, juce::Colour(0xff1b1b1b));
        const double chooserContrast = contrast(selected, background);
        // The chooser may fall up to 5 percent short: against a window contrast of 3.0 it needs at
        // least 2.85.
        EXPECT_GE(chooserContrast, windowContrast * 0.95)
            << "selected " << selected.toDisplayString(false) << " on " << background.toDisplayString(false) << ": "
            << chooserContrast << " against the window's " << windowContrast;
    }
}
