// Every text the install panel shows in its message lines, in English and in
// Japanese, drawn in the updater's window: each shows whole, on as many lines
// as it needs, inside its label and clear of what follows it. So do the titles
// of the device and version lists.
#include "InstrumentAppSupport.h"

#include "BinaryData.h"
#include "InstallUpdateComponent.h"
#include "SystemUpdaterMainComponent.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace Calypter::Common;
using ZarvTest::TestApplicationRun;

namespace
{

/** Where the panel shows a text of its groups of the translation table. */
enum class Shown
{
    // The enum value decides both which label a text is tested in and what is put before and after
    // it, so a wrong value lays out a line the panel does not show.
    message,          // the message label, as it stands
    failedValidation, // the message label, after "Failed validation: "
    withFileName,     // the message label, after "Failed validation: ", then ": " and a file name
    transferFailure,  // the message label, then ": " and a file name
    secondLine,       // the second message line
    deviceAnswer,     // the second message line below "File transfer failed", with an answer
    answer,           // the second message line, as the answer of "The device answered: $answer"
    elsewhere         // a button, the header, the panel's name or a box
};

// A key that the table holds in a panel group but that is absent here stops the test at the
// lookup. The reverse goes unnoticed: an entry the table lacks is simply not drawn.
const std::map<juce::String, Shown> panelTexts = {
    {"System Update", Shown::elsewhere},
    {"Please wait", Shown::message},
    {"Validating files...", Shown::message},
    {"Press Start to begin install.", Shown::message},
    {"Start", Shown::elsewhere},
    {"Transferring files...", Shown::message},
    {"Device", Shown::elsewhere},
    {"Version to install", Shown::elsewhere},
    {"This is not a valid System Update file", Shown::failedValidation},
    {"Invalid VersionInfo", Shown::failedValidation},
    {"Installer is for incorrect product", Shown::failedValidation},
    {"Installer is for incorrect system architecture", Shown::failedValidation},
    {"System updater missing install.info file", Shown::failedValidation},
    {"Malformed line in install.info", Shown::failedValidation},
    {"Missing version string or time estimate", Shown::failedValidation},
    {"Version mismatch", Shown::failedValidation},
    {"Missing checksum info", Shown::failedValidation},
    {"Missing file", Shown::withFileName},
    {"Duplicate file", Shown::withFileName},
    {"Invalid file name", Shown::withFileName},
    {"File too large", Shown::transferFailure},
    {"Calculated total file size is 0", Shown::failedValidation},
    {"Failed to open", Shown::withFileName},
    {"Checksum calculation failed on", Shown::withFileName},
    {"Failed checksum verification for", Shown::withFileName},
    {"Failed validation", Shown::elsewhere},
    {"Unable to read installation file", Shown::failedValidation},
    {"Not enough available storage space on device. For tips to free space, see manual.", Shown::message},
    {"File transfer failed", Shown::message},
    {"The device answered: $answer", Shown::deviceAnswer},
    {"the file could not be written", Shown::answer},
    {"out of memory", Shown::answer},
    {"invalid file name or position", Shown::answer},
    {"file writing is not supported", Shown::answer},
    {"error $result", Shown::answer},
    {"Updater started", Shown::message},
    {"Installing update. Do not power off.", Shown::message},
    {"Screen may go black for a few seconds.", Shown::secondLine},
    {"Update complete!", Shown::message},
    {"Done", Shown::elsewhere},
    {"Update not successful. Version mismatch detected.", Shown::message},
    {"Unable to confirm that update completed successfully", Shown::message},
    {"Please turn off the $product and turn it back on again.", Shown::secondLine},
    {"Connection Lost", Shown::elsewhere},
    {"Connection to $device was lost.", Shown::elsewhere},
    {"Connection to $device was lost while validating files. The update was not installed.", Shown::elsewhere},
    {"Connection to $device was lost while transferring files. The update was not installed.", Shown::elsewhere},
    {"Connection to $device was lost while starting the installation. The update may not have been installed.",
     Shown::elsewhere},
};

/** The English texts of the install panel's groups of the embedded Japanese
    table, in their order. */
juce::StringArray tableTextsOfThePanel()
{
    // The call fills in the size, which is needed because the data is handed on by length. An
    // unknown resource name gives a null pointer and so an empty list, which the caller's check on
    // the number of texts turns into a failure.
    int size = 0;
    const char* data = Calypter::BinaryData::getNamedResource("jaJP_txt", size);
    juce::StringArray texts;
    if (data == nullptr)
        return texts;
    // True while the lines read belong to one of the two panel groups; lines before the first
    // header are passed over.
    bool inPanelGroup = false;
    for (const auto& line : juce::StringArray::fromLines(juce::String::fromUTF8(data, size)))
    {
        // Each line that starts with a bracket sets the flag anew, so the header of another group
        // ends the collecting. In a panel group, the line "Done" = "x" loses its first quote and
        // is cut at the separator, which leaves Done. Escapes inside a text are not undone.
        if (line.startsWith("["))
            inPanelGroup = line == "[UpdaterInstallComponentBase]" || line == "[InstallUpdateComponent]";
        else if (inPanelGroup && line.startsWith("\""))
            texts.add(line.substring(1).upToFirstOccurrenceOf("\" = \"", false, false));
    }
    return texts;
}

// Wrapping moves or drops blanks and line breaks, so drawn and wanted texts are compared without
// them. A missing letter or an added ellipsis still makes them differ.
juce::String withoutBlanks(const juce::String& text)
{
    return text.removeCharacters(" \t\r\n");
}

// The parameter is the language tag the application is run with; it also goes into the screenshot
// names, so the runs of two languages do not overwrite each other's pictures.
class MessageTextsTest : public ::testing::TestWithParam<const char*>
{
};

} // namespace

TEST_P(MessageTextsTest, EveryPanelTextShowsWholeInsideItsLine)
{
    // The references taken below come from this run, so it has to live until the end of the test.
    TestApplicationRun run(false, GetParam());
    auto& main = run.mainComponent();
    auto& panel = main.getInstallPanel();
    // The panel is brought up directly in place of the device list, without choosing a device or
    // starting a transfer.
    main.getDeviceList().setVisible(false);
    panel.setVisible(true);
    ASSERT_TRUE(panel.isShowing());
    // A long name without a blank, which gives the label no blank inside the name to break the
    // line at.
    const juce::String fileName = "boot/system-image-cm3-1.1.0-release.bin";

    const auto tableTexts = tableTextsOfThePanel();
    // Guards against a test that passes by doing nothing: with a missing resource or renamed
    // groups the list would be empty and the loop below would check no text.
    ASSERT_GT(tableTexts.size(), 30);
    struct Case
    {
        juce::String text;
        bool secondLine;
    };
    std::vector<Case> cases;
    // Builds the full strings first, in the language of the run. Texts marked elsewhere add no
    // case.
    for (const auto& key : tableTexts)
    {
        const auto found = panelTexts.find(key);
        ASSERT_NE(found, panelTexts.end()) << key << ": where does the panel show it?";
        const auto text = TRANS(key);
        // This text is marked elsewhere in the map because it is tested as the prefix of other
        // cases, not alone.
        const auto failedValidation = TRANS("Failed validation") + ": ";
        switch (found->second)
        {
            case Shown::message:
                cases.push_back({text, false});
                break;
            case Shown::failedValidation:
                cases.push_back({failedValidation + text, false});
                break;
            // In English, one such case reads "Failed validation: Missing file:
            // boot/system-image-cm3-1.1.0-release.bin".
            case Shown::withFileName:
                cases.push_back({failedValidation + text + ": " + fileName, false});
                break;
            case Shown::transferFailure:
                cases.push_back({text + ": " + fileName, false});
                break;
            // The product word is put in before drawing, since it changes the width. A text
            // without the placeholder passes through the replacement unchanged.
            case Shown::secondLine:
                cases.push_back(
                    {text.replace("$product", InstallUpdateComponent::getProductWord("Zarv morphline 61")), true});
                break;
            case Shown::deviceAnswer:
                // An answer without a text of its own.
                cases.push_back({InstallUpdateComponent::getWriteRefusalText(-12345), true});
                break;
            // The inner replacement fills the number into the answer, the outer one fills the
            // answer into the sentence: "error $result" becomes "The device answered: error
            // -12345". Answers without a number are left as they are by the inner step.
            case Shown::answer:
                cases.push_back({TRANS("The device answered: $answer")
                                     .replace("$answer", text.replace("$result", juce::String(-12345))),
                                 true});
                break;
            case Shown::elsewhere:
                break;
        }
    }
    // A failure with the instrument's answer on a line of its own.
    cases.push_back({TRANS("File transfer failed") + "\n"
                         + TRANS("Not enough available storage space on device. "
                                 "For tips to free space, see manual."),
                     false});

    auto& message = panel.getMessageLabel();
    auto& line2 = panel.getMessageLine2();
    // Counts the pictures saved, not the cases, so the numbers in the file names have no gaps.
    int shot = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The two labels are filled by different routes: the second line is set directly, while a
        // message goes through the panel's own error handling.
        if (c.secondLine)
        {
            line2.setText(c.text, juce::dontSendNotification);
            line2.setVisible(true);
        }
        else
        {
            // As the worker reports a failure.
            panel.setErrorMessage(c.text);
            // The error state and the text are looked at only after the posted messages have run;
            // checked earlier, they could still be those of the previous case.
            ASSERT_TRUE(ZarvTest::deliverPostedMessages());
            ASSERT_EQ(panel.getState(), UpdaterInstallComponentBase::errorState);
            // Hidden only after the delivery, so that the message stands alone whatever the error
            // handling or an earlier case left in the second line.
            line2.setVisible(false);
        }
        // The cast gives both branches the common type juce::Label&, so the checks below work on
        // the real label and not on a copy.
        juce::Label& label = c.secondLine ? static_cast<juce::Label&>(line2) : message;
        // Makes sure that the label holds the wanted text before its drawing is judged; otherwise
        // a wrong text would look like a layout failure.
        ASSERT_EQ(label.getText(), c.text);

        const auto glyphs = ZarvTest::paintAndListGlyphs(label);
        EXPECT_EQ(withoutBlanks(ZarvTest::textOf(glyphs)), withoutBlanks(c.text)) << "drawn whole, no ellipsis";
        // Allows half a pixel on each side for fractional glyph bounds: in a label 400 wide,
        // glyphs may reach from -0.5 to 400.5.
        const auto inside = label.getLocalBounds().toFloat().expanded(0.5f);
        // Collects the distinct bottom edges of the glyphs, whose number stands for the number of
        // lines. Rounding joins small differences: 17.8 and 18.2 both count as 18.
        std::set<int> lines;
        juce::String squeezed;
        juce::String outside;
        for (const auto& glyph : glyphs)
        {
            const auto character = juce::String::charToString(glyph.character);
            // JUCE can fit a long text by narrowing its glyphs. Any scale other than that of the
            // label's font shows this, even though the text is complete and inside the label.
            if (glyph.horizontalScale != label.getFont().getHorizontalScale())
                squeezed << character;
            if (!inside.contains(glyph.bounds))
                outside << character << " at " << glyph.bounds.toString() << "; ";
            lines.insert(juce::roundToInt(glyph.bounds.getBottom()));
        }
        EXPECT_TRUE(squeezed.isEmpty()) << "squeezed: " << squeezed;
        EXPECT_TRUE(outside.isEmpty()) << "outside " << label.getLocalBounds().toString() << ": " << outside;

        // The label lies in the panel, above what follows it.
        EXPECT_TRUE(panel.getLocalBounds().contains(label.getBounds())) << label.getBounds().toString();
        // The condition covers both sides of the "or": the second line, or a message without a
        // visible second line, is followed by the progress bar. Otherwise the message is followed
        // by the second line.
        const auto* below =
            c.secondLine || !line2.isVisible() ? static_cast<juce::Component*>(&panel.getProgressBar()) : &line2;
        // The bottom is the first row below the label, so equal values mean that the two touch
        // without overlapping.
        EXPECT_LE(label.getBottom(), below->getY());
        EXPECT_LE(panel.getProgressBar().getBottom(), panel.getCancelButton().getY());

        // Pictures are kept for texts that wrap, and for the storage message even if it fits on
        // one line. Comparing with the translated text makes this work in both languages.
        if (lines.size() > 1
            || c.text
                   == TRANS("Not enough available storage space on device. For tips to free "
                            "space, see manual."))
            ZarvTest::saveComponentScreenshot(panel, juce::File(ZARV_SCREENSHOT_DIR)
                                                         .getChildFile(juce::String("PanelText-") + GetParam() + "-"
                                                                       + juce::String(++shot) + ".png"));
    }
}

TEST_P(MessageTextsTest, EverySelectionTitleShowsWholeAboveItsList)
{
    TestApplicationRun run(false, GetParam());
    auto& main = run.mainComponent();
    auto& devices = main.getDeviceList();
    auto& versions = main.getVersionList();
    struct Case
    {
        bool versionList;
        juce::String text;
    };
    // The showStatus calls run while this array is built, before the loop, and only their returned
    // texts are kept. The last call is for succeeded, so the loop must put each text into the
    // label itself.
    const Case cases[] = {
        {false, TRANS("Select device to update")},
        {true, versions.showStatus(ProductVersionInfo::waiting)},
        {true, versions.showStatus(ProductVersionInfo::failed)},
        {true, versions.showStatus(ProductVersionInfo::succeeded)},
        {true, TRANS("Waiting for device...")},
        {true, TRANS("Opening saved file...")},
    };
    int shot = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Exactly one of the two lists is visible for each case, and the panel, label, list and
        // button below are all taken from that one.
        devices.setVisible(!c.versionList);
        versions.setVisible(c.versionList);
        juce::Component& panel = c.versionList ? static_cast<juce::Component&>(versions) : devices;
        ASSERT_TRUE(panel.isShowing());
        auto& label = c.versionList ? versions.getTitleLabel() : devices.getTitleLabel();
        const auto& list = c.versionList ? versions.getListBox() : devices.getListBox();
        const auto& select = c.versionList ? versions.getSelectButton() : devices.getSelectButton();
        // As the panel sets its title.
        label.setText(c.text, juce::dontSendNotification);

        const auto glyphs = ZarvTest::paintAndListGlyphs(label);
        EXPECT_EQ(withoutBlanks(ZarvTest::textOf(glyphs)), withoutBlanks(c.text)) << "drawn whole, no ellipsis";
        const auto inside = label.getLocalBounds().toFloat().expanded(0.5f);
        std::set<int> lines;
        juce::String squeezed;
        juce::String outside;
        for (const auto& glyph : glyphs)
        {
            const auto character = juce::String::charToString(glyph.character);
            if (glyph.horizontalScale != label.getFont().getHorizontalScale())
                squeezed << character;
            if (!inside.contains(glyph.bounds))
                outside << character << " at " << glyph.bounds.toString() << "; ";
            lines.insert(juce::roundToInt(glyph.bounds.getBottom()));
        }
        EXPECT_TRUE(squeezed.isEmpty()) << "squeezed: " << squeezed;
        EXPECT_TRUE(outside.isEmpty()) << "outside " << label.getLocalBounds().toString() << ": " << outside;
        // The count is exact: a title takes two lines only where its text has a line break, so a
        // title that wraps by itself fails even if it fits.
        EXPECT_EQ(static_cast<int>(lines.size()), c.text.containsChar('\n') ? 2 : 1);

        // The title lies in the panel, above the list; a title of one line
        // keeps its 45-pixel row, 30 below the panel's top.
        EXPECT_TRUE(panel.getLocalBounds().contains(label.getBounds())) << label.getBounds().toString();
        EXPECT_LE(label.getBottom(), list.getY());
        EXPECT_LE(list.getBottom(), select.getY());
        // The row keeps 130 pixels free on either side: a panel 800 wide gives a title 540 wide,
        // from 130 to 670. Titles of two lines are exempt from this check.
        if (lines.size() == 1)
            EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(130, 30, panel.getWidth() - 260, 45));

        if (lines.size() > 1)
            ZarvTest::saveComponentScreenshot(panel, juce::File(ZARV_SCREENSHOT_DIR)
                                                           .getChildFile(juce::String("SelectionTitle-") + GetParam()
                                                                         + "-" + juce::String(++shot) + ".png"));
    }
}

// The generator shortens the tags to "en" and "ja", because GoogleTest does not accept a hyphen in
// the name of a parameterised test.
INSTANTIATE_TEST_SUITE_P(BothLanguages, MessageTextsTest, ::testing::Values("en-US", "ja-JP"),
                         [](const auto& info) { return std::string(info.param).substr(0, 2); });
