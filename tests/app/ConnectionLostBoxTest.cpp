// The box that reports an instrument lost under the version list, as its user
// sees it: in the user's language, beside the device list it leads back to.
#include "InstrumentAppSupport.h"
#include "UpdateImageMaker.h"

#include "CommonLookAndFeel.h"
#include "MainWindow.h"
#include "ProductVersionInfo.h"

#include <gtest/gtest.h>

#include <map>

using namespace Calypter::Common;
using ZarvTest::FakeServices;
using ZarvTest::TestApplicationRun;
using ZarvTest::TestInstrument;

namespace
{

// Listed as the service's name and expected again in the alert's message.
const char* const lostInstrumentName = "Zarv morphline 61";

class ConnectionLostBoxTest : public ::testing::Test
{
protected:
    // Ends the application while the instrument and the list it was given still exist.
    ~ConnectionLostBoxTest() override { run.reset(); }

    /** Chooses the instrument, then cuts its power: it leaves the network
        while its version list shows. Returns the box that reports it. */
    juce::AlertWindow* loseTheInstrumentUnderTheVersionList(const juce::String& language)
    {
        // The checks here are EXPECT and not ASSERT, because ASSERT needs a function that returns
        // void. A failed step therefore runs on to the end, and the caller has to test the
        // returned box for null.
        EXPECT_TRUE(instrument.start());
        run = std::make_unique<TestApplicationRun>(false, language);
        listed.add(lostInstrumentName, instrument.getAddress());
        run->app().devicesChanged(listed.list(), 0);
        auto& devices = run->mainComponent().getDeviceList();
        devices.getListBox().selectRow(0);
        devices.getSelectButton().triggerClick();
        // The list hides and the connecting ends separately, so both are awaited. Killing the
        // instrument earlier would test a failed connection and not a lost one.
        EXPECT_TRUE(ZarvTest::waitUntil([&] { return !devices.isVisible() && !run->app().isConnecting(); }, 60000));
        EXPECT_TRUE(run->context().isConnected());

        instrument.kill();
        // The empty report comes after the kill, as when a device drops off the network.
        run->app().devicesChanged(FakeServices().list(), 0);
        EXPECT_TRUE(ZarvTest::waitUntil(
            [&] { return devices.isShowing() && ZarvTest::findOnDesktop<juce::AlertWindow>() != nullptr; }, 20000));
        // Lets messages that are still queued run before the box is looked up again, so the
        // pointer returned is the one that remains on the desktop.
        EXPECT_TRUE(ZarvTest::deliverPostedMessages());
        return ZarvTest::findOnDesktop<juce::AlertWindow>();
    }

    TestInstrument instrument;
    FakeServices listed;
    // Created by each test and not by the fixture, since the language is fixed at construction.
    std::unique_ptr<TestApplicationRun> run;
};

} // namespace

TEST_F(ConnectionLostBoxTest, AJapaneseUserReadsItInJapanese)
{
    auto* box = loseTheInstrumentUnderTheVersionList("ja-JP");
    ASSERT_NE(box, nullptr);
    // The kill and the empty report both tell of the same loss, and must lead to one alert
    // together.
    ASSERT_EQ(run->alerts().alerts.size(), 1u);
    const auto& alert = run->alerts().alerts.front();
    EXPECT_EQ(alert.title, juce::String::fromUTF8("接続が切断されました"));
    EXPECT_EQ(alert.message, juce::String(lostInstrumentName) + juce::String::fromUTF8(" との接続が切断されました。"));

    // Reads what is painted and not what the box was given, so a text lost on its way to the
    // screen is noticed.
    const auto glyphs = ZarvTest::paintAndListGlyphs(*box);
    EXPECT_TRUE(ZarvTest::textOf(glyphs).contains(juce::String::fromUTF8("との接続が切断されました")));
    // A second typeface would lengthen the joined names and fail the comparison, so the Latin
    // letters of the instrument's name must come from the same face as the Japanese ones.
    EXPECT_EQ(ZarvTest::typefacesOf(glyphs).joinIntoString(", "),
              CommonLookAndFeel::getNotoSansJPFont().getTypefaceName())
        << ZarvTest::textOf(glyphs);
    ZarvTest::saveComponentScreenshot(*box, juce::File(ZARV_SCREENSHOT_DIR).getChildFile("ConnectionLostJapanese.png"));
}

TEST_F(ConnectionLostBoxTest, ItLeavesTheWaitingRowInViewAndHasTheConnectionBoxesButton)
{
    auto* box = loseTheInstrumentUnderTheVersionList("en-US");
    ASSERT_NE(box, nullptr);
    ZarvTest::saveScreenshotWithBox(*run->app().getMainWindow(), *box,
                                    juce::File(ZARV_SCREENSHOT_DIR).getChildFile("ConnectionLostOverTheDevices.png"));

    // The device list it leads back to says that the instrument is gone.
    auto& list = run->mainComponent().getDeviceList().getListBox();
    ASSERT_EQ(SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel::getRowText(0), "Waiting for device...");
    // The first row on screen is the list's rectangle cut down to the height of one row, which
    // holds while the list is not scrolled.
    const auto row = list.getScreenBounds().withHeight(list.getRowHeight());
    EXPECT_FALSE(box->getScreenBounds().intersects(row))
        << box->getScreenBounds().toString() << " over " << row.toString();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(box->getScreenBounds());
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(display->userArea.contains(box->getScreenBounds()));
    // Only the horizontal centre is compared, as the box may sit higher or lower to leave the row
    // free.
    EXPECT_EQ(box->getScreenBounds().getCentreX(), run->app().getMainWindow()->getScreenBounds().getCentreX());

    // One button, as the boxes of a failed connection have it.
    ASSERT_EQ(run->alerts().alerts.size(), 1u);
    EXPECT_EQ(run->alerts().alerts.front().title, "Connection Lost");
    EXPECT_EQ(run->alerts().alerts.front().button, "Ok");
    EXPECT_EQ(run->alerts().alerts.front().numButtons, 1);
}

namespace
{

/** The glyphs of a box's message, each with the character of the message it
    draws (blanks draw nothing), grouped into lines by their baseline. */
struct MessageLines
{
    std::vector<std::vector<std::pair<int, ZarvTest::DrawnGlyph>>> lines;
    // Stays false, with no lines, when glyphs and characters do not pair up one to one.
    bool matched = false;
};

// Relies on the title being drawn before the message, and on the caller having left out blanks and
// the button's glyphs. The title's glyphs are skipped and the rest are paired in order with the
// characters that are not blank. For the title "X Y" and the message "ab c", the title takes 2
// glyphs and shown is 0, 1, 3, so glyph 4 belongs to character 3.
MessageLines splitIntoLines(const std::vector<ZarvTest::DrawnGlyph>& glyphs, const juce::String& title,
                            const juce::String& message)
{
    MessageLines result;
    const auto blank = [](juce::juce_wchar c) { return juce::CharacterFunctions::isWhitespace(c); };
    std::vector<int> shown;
    for (int i = 0; i < message.length(); ++i)
        if (!blank(message[i]))
            shown.push_back(i);
    const int titleGlyphs = title.removeCharacters(" ").length();
    // Checked before the loop, which indexes the glyphs without a bounds check.
    if (static_cast<int>(glyphs.size()) != titleGlyphs + static_cast<int>(shown.size()))
        return result;
    std::map<int, std::vector<std::pair<int, ZarvTest::DrawnGlyph>>> byBaseline;
    for (size_t k = 0; k < shown.size(); ++k)
    {
        const auto& glyph = glyphs[static_cast<size_t>(titleGlyphs) + k];
        if (glyph.character != message[shown[k]])
            return result;
        // Rounding gives glyphs of one line the same key despite small fractions in their bounds.
        byBaseline[juce::roundToInt(glyph.bounds.getBottom())].push_back({shown[k], glyph});
    }
    // The map is ordered by key and y grows downwards, so the lines come out from top to bottom.
    for (auto& [baseline, line] : byBaseline)
        result.lines.push_back(line);
    result.matched = true;
    return result;
}

// Measures from the left edge of the first glyph to the right edge of the last, so the line must
// not be empty. The lines of splitIntoLines hold at least one glyph each.
float widthOf(const std::vector<std::pair<int, ZarvTest::DrawnGlyph>>& line)
{
    return line.back().second.bounds.getRight() - line.front().second.bounds.getX();
}

} // namespace

TEST_F(ConnectionLostBoxTest, InJapaneseItBreaksBetweenCharactersKeepsWordsWholeAndCoversNeitherRowNorSelect)
{
    // The instrument holds back its answer to the start of the installation,
    // and goes while the updater waits for it: the longest of the texts.
    TestInstrument::Options options;
    // The reply is held back for 60 seconds, so that the kill comes while the updater is still
    // waiting for it.
    options.arguments = {"--update-reply-delay-ms", "60000"};
    // A second instrument is needed because the options are taken at construction; the one in the
    // fixture is not started in this test.
    TestInstrument held(options);
    ASSERT_TRUE(held.start());
    const juce::TemporaryFile saved(".zip");
    const auto image = ZarvTest::UpdateImageMaker::zip(ZarvTest::UpdateImageMaker::validEntries("1.3.0"));
    ASSERT_TRUE(saved.getFile().replaceWithData(image.getData(), image.getSize()));
    std::vector<ZarvTest::ScriptedFileDialogs::Question> questions;
    // The scripted dialog answers with this file and records its question, so no real file chooser
    // opens during the test.
    std::optional<juce::File> answer = saved.getFile();
    ZarvTest::ScopedFileDialogs dialogs(questions, answer);

    run = std::make_unique<TestApplicationRun>(false, "ja-JP");
    listed.add(lostInstrumentName, held.getAddress());
    run->app().devicesChanged(listed.list(), 0);
    auto& main = run->mainComponent();
    auto& devices = main.getDeviceList();
    devices.getListBox().selectRow(0);
    devices.getSelectButton().triggerClick();
    auto& versions = main.getVersionList();
    ASSERT_TRUE(ZarvTest::waitUntil([&] { return versions.isShowing() && !run->app().isConnecting(); }, 60000));
    ASSERT_TRUE(run->context().isConnected());
    // No update site here: the list ends with its failure, and then holds
    // the saved file's row alone.
    ASSERT_TRUE(ZarvTest::waitUntil(
        [&]
        {
            // The state can change before the title does. Waiting for the title to show the text
            // of the same state makes sure that the list has caught up too.
            const int state = versions.getVersionInfo().getState();
            return state != ProductVersionInfo::waiting
                   && versions.getTitleLabel().getText() == versions.showStatus(state);
        },
        30000));
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    // The saved file's row is the last one, whatever number of rows comes before it.
    versions.getListBox().selectRow(versions.getListBox().getModel()->getNumRows() - 1);
    versions.selectVersion();
    ASSERT_EQ(questions.size(), 1u);
    // The saved image is read on a thread of its own; the panel starts only
    // with its bytes, and until then its idle state is "ready" too.
    ASSERT_TRUE(ZarvTest::waitUntil([&] { return !versions.isOpeningImage(); }, 20000));
    auto& panel = main.getInstallPanel();
    ASSERT_TRUE(panel.isVisible());
    ASSERT_TRUE(ZarvTest::waitUntil([&] { return panel.getState() == UpdaterInstallComponentBase::readyState; }, 20000))
        << panel.getMessageLabel().getText();
    ASSERT_TRUE(panel.isImageChecked());
    panel.getStartButton().triggerClick();
    // The event shows that the request has reached the instrument. A kill before it could end the
    // connection in another step and give another text.
    ASSERT_TRUE(ZarvTest::waitUntil([&] { return held.countEvents("system-update") > 0; }, 30000))
        << panel.getState() << ": " << panel.getMessageLabel().getText() << " / " << panel.getMessageLine2().getText();
    held.kill();
    run->app().devicesChanged(FakeServices().list(), 0);
    ASSERT_TRUE(ZarvTest::waitUntil(
        [&] { return devices.isShowing() && ZarvTest::findOnDesktop<juce::AlertWindow>() != nullptr; }, 20000));
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    auto* box = ZarvTest::findOnDesktop<juce::AlertWindow>();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(run->alerts().alerts.size(), 1u);
    const auto& alert = run->alerts().alerts.front();
    ASSERT_EQ(alert.message, InstallUpdateComponent::getLostConnectionText(
                                 InstallUpdateComponent::InterruptedStep::startingInstallation, panel.getDeviceName()));
    // The comparison above uses the program's own text on both sides and would also pass in
    // English. This literal proves that the text is Japanese.
    ASSERT_TRUE(alert.message.startsWith(juce::String::fromUTF8("インストールの開始中に ")));
    ZarvTest::saveScreenshotWithBox(*run->app().getMainWindow(), *box,
                                    juce::File(ZARV_SCREENSHOT_DIR).getChildFile("ConnectionLostJapaneseLong.png"));

    // The glyphs of the text: those above the button.
    int buttonTop = box->getHeight();
    for (auto* child : box->getChildren())
        if (dynamic_cast<juce::TextButton*>(child) != nullptr)
            buttonTop = std::min(buttonTop, child->getY());
    // The button's own text and the blanks are left out, because splitIntoLines counts neither.
    std::vector<ZarvTest::DrawnGlyph> glyphs;
    for (const auto& glyph : ZarvTest::paintAndListGlyphs(*box))
        if (glyph.bounds.getY() < static_cast<float>(buttonTop)
            && !juce::CharacterFunctions::isWhitespace(glyph.character))
            glyphs.push_back(glyph);
    const auto split = splitIntoLines(glyphs, alert.title, alert.message);
    ASSERT_TRUE(split.matched) << "every character drawn once: " << ZarvTest::textOf(glyphs);
    // With a single line the checks of the breaks below would have nothing to test.
    ASSERT_GE(split.lines.size(), 2u);

    // Inside the box, above its button.
    const auto textArea = juce::Rectangle<int>(0, 0, box->getWidth(), buttonTop).toFloat().reduced(2.0f);
    for (const auto& glyph : glyphs)
        EXPECT_TRUE(textArea.contains(glyph.bounds)) << glyph.bounds.toString() << " outside " << textArea.toString();

    // A Latin word stays on one line; the Japanese lines fill the width.
    std::map<int, size_t> lineOf;
    for (size_t l = 0; l < split.lines.size(); ++l)
        for (const auto& [index, glyph] : split.lines[l])
            lineOf[index] = l;
    const auto& message = alert.message;
    const auto latin = [](juce::juce_wchar c) { return c < 0x80 && juce::CharacterFunctions::isLetterOrDigit(c); };
    // Only pairs of neighbouring Latin characters are compared. In "Zarv morphline", "rv" has to
    // share a line, while "v" and the blank after it are not a pair, so a break between the words
    // is allowed.
    for (int i = 0; i + 1 < message.length(); ++i)
        if (latin(message[i]) && latin(message[i + 1]))
            EXPECT_EQ(lineOf[i], lineOf[i + 1]) << "a break inside the word at " << message.substring(i);
    float widest = 0.0f;
    for (const auto& line : split.lines)
        widest = std::max(widest, widthOf(line));
    // The last line is left out, since it may end anywhere. If the widest line measures 300, each
    // of the others needs at least 180.
    for (size_t l = 0; l + 1 < split.lines.size(); ++l)
        EXPECT_GE(widthOf(split.lines[l]), 0.6f * widest) << "line " << l << " breaks early";

    // Clear of the waiting row and of the Select button of the device list.
    const auto& list = devices.getListBox();
    const auto row = list.getScreenBounds().withHeight(list.getRowHeight());
    EXPECT_FALSE(box->getScreenBounds().intersects(row))
        << box->getScreenBounds().toString() << " over row " << row.toString();
    const auto select = devices.getSelectButton().getScreenBounds();
    EXPECT_EQ(devices.getSelectButton().getButtonText(), juce::String::fromUTF8("選択"));
    EXPECT_FALSE(box->getScreenBounds().intersects(select))
        << box->getScreenBounds().toString() << " over " << select.toString();
    EXPECT_TRUE(run->app().getMainWindow()->getScreenBounds().contains(box->getScreenBounds()));
}
