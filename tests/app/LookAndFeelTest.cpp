/*
 * Checks the look-and-feel classes by asking them for colours, fonts and tooltip bounds, and by
 * drawing into images and reading pixels back. Flat areas are compared by exact ARGB value, while
 * antialiased text and icons are judged by ranges or pixel counts. Some tests draw by calling a
 * look-and-feel directly; others install it on a component or as JUCE's default and let the
 * component paint itself. An installed one must be taken out again before it is destroyed, so
 * those tests end by resetting it to null.
 */
#include "AppTestSupport.h"

#include "CommonLookAndFeel.h"
#include "ScrollBarLookAndFeel.h"
#include "UpdaterLookAndFeel.h"

#include <gtest/gtest.h>

using namespace Calypter::Common;

namespace
{

class LookAndFeelTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so JUCE's GUI is up before the body runs and
    // is released after the body's locals are gone.
    juce::ScopedJuceInitialiser_GUI gui;
};

// Columns of a row that hold anything non-transparent.
std::vector<int> paintedColumns(const juce::Image& image, int y)
{
    // Filled from left to right, so a caller can compare it with a literal list. A row with
    // nothing painted gives an empty list.
    std::vector<int> columns;
    for (int x = 0; x < image.getWidth(); ++x)
        if (image.getPixelAt(x, y).getAlpha() > 0)
            columns.push_back(x);
    return columns;
}

} // namespace

TEST_F(LookAndFeelTest, PaletteAndToolkitColours)
{
    ZarvTest::ScopedLanguage language("en-US");
    CommonLookAndFeel lnf;
    // Pairs of colour id and ARGB value, alpha first: 0x8a000000 is black at alpha 138 of 255, and
    // 0x00000000 is fully transparent.
    const std::pair<int, juce::uint32> palette[] = {
        { 0, 0xff0060d4 }, { 4, 0xff262626 }, { 5, 0x8a000000 }, { 9, 0xffd48600 }, { 11, 0x00000000 },
        { 14, 0xff1b1b1b }, { 15, 0xff242424 }, { 32, 0xff1c1c1c }, { 37, 0xff686868 }, { 43, 0xff111111 },
        { 44, 0xff3c9a54 },
    };
    for (const auto& [id, argb] : palette)
        EXPECT_EQ(lnf.findColour(id).getARGB(), argb) << "palette " << id;

    EXPECT_EQ(lnf.findColour(juce::Slider::trackColourId).getARGB(), 0xff003c84u);
    // The same value as palette entry 0, so a change to one calls for a look at the other.
    EXPECT_EQ(lnf.findColour(juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xff0060d4u);
    EXPECT_EQ(lnf.findColour(juce::TableHeaderComponent::backgroundColourId).getARGB(), 0xffa3a3a3u);
    EXPECT_EQ(lnf.findColour(juce::ScrollBar::thumbColourId).getARGB(), 0xff484848u);

    UpdaterLookAndFeel updater;
    // Even and odd rows share one colour here, unlike the base class, whose rows alternate in
    // ListRows.
    EXPECT_EQ(updater.findColour(CommonLookAndFeel::listRowEvenColourId).getARGB(), 0xff202020u);
    EXPECT_EQ(updater.findColour(CommonLookAndFeel::listRowOddColourId).getARGB(), 0xff202020u);
    EXPECT_EQ(updater.findColour(juce::HyperlinkButton::textColourId).getARGB(), 0xff69a1e1u);
    // JUCE divides each channel by 1 + 0.25: 0xb3 is 179, 179 / 1.25 = 143.2, cut to 143 or 0x8f.
    // The disabled button test relies on this value.
    EXPECT_EQ(juce::Colour(0xffb3b3b3).darker(0.25f).getARGB(), 0xff8f8f8fu); // disabled button text
}

TEST_F(LookAndFeelTest, FontsInEnglishAndJapanese)
{
    {
        // Each language has its own block, so the first setting ends before the second begins.
        ZarvTest::ScopedLanguage language("en-US");
        CommonLookAndFeel lnf;
        const auto font = CommonLookAndFeel::getApplicationFont(15.0f);
        EXPECT_EQ(font.getTypefaceName(), "Roboto");
        EXPECT_FLOAT_EQ(font.getHeight(), 15.0f);

        juce::TextButton button;
        // These sizes fit 0.6 of the button's height with a cap of 16: a height of 40 would give
        // 24 and is held at 16, while 20 gives 12.
        EXPECT_FLOAT_EQ(lnf.getTextButtonFont(button, 40).getHeight(), 16.0f);
        EXPECT_FLOAT_EQ(lnf.getTextButtonFont(button, 20).getHeight(), 12.0f);
        EXPECT_FLOAT_EQ(lnf.getAlertWindowTitleFont().getHeight(), 18.0f);
        EXPECT_FALSE(lnf.getAlertWindowTitleFont().isBold());
    }
    {
        ZarvTest::ScopedLanguage language("ja-JP");
        CommonLookAndFeel lnf;
        // Everything below compares with the Japanese typeface, so the test stops here if it is
        // not in use.
        ASSERT_TRUE(CommonLookAndFeel::isUsingJapaneseFont());
        const auto noto = CommonLookAndFeel::getNotoSansJPFont();
        EXPECT_TRUE(noto.getTypefaceName().startsWith("Noto Sans")) << noto.getTypefaceName();

        const auto menuFont = CommonLookAndFeel::getApplicationFont(15.0f);
        // Comparing pointers shows that it is the same typeface object, not just one with the same
        // name. The height grows by a factor of 1.2: 15 becomes 18.
        EXPECT_EQ(menuFont.getTypefacePtr(), noto.getTypefacePtr());
        EXPECT_FLOAT_EQ(menuFont.getHeight(), 18.0f);

        // A font that already has the Japanese typeface keeps its height of 10, whereas Roboto
        // below goes from 10 to 12. Converting a font twice must therefore not enlarge it twice.
        const auto unchanged = CommonLookAndFeel::toApplicationFont(noto.withHeight(10.0f));
        EXPECT_EQ(unchanged.getTypefacePtr(), noto.getTypefacePtr());
        EXPECT_FLOAT_EQ(unchanged.getHeight(), 10.0f);

        const auto converted = CommonLookAndFeel::toApplicationFont(CommonLookAndFeel::getRobotoFont().withHeight(10.0f));
        EXPECT_EQ(converted.getTypefacePtr(), noto.getTypefacePtr());
        EXPECT_FLOAT_EQ(converted.getHeight(), 12.0f);

        // Japanese glyphs come from the embedded font.
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText(menuFont, juce::String::fromUTF8("ファイル"), 0.0f, 0.0f);
        // The -1 takes in all glyphs from the first on. Four characters at height 18 should pass
        // 40 pixels easily; glyphs without a width would not.
        EXPECT_GT(glyphs.getBoundingBox(0, -1, true).getWidth(), 40.0f);
    }
}

TEST_F(LookAndFeelTest, ScrollBarThumbs)
{
    CommonLookAndFeel lnf;
    juce::ScrollBar bar(true);
    // Bar width and the columns its thumb should fill: at width 6 the middle two, at width 3 none
    // at all.
    const std::pair<int, std::vector<int>> cases[] = { { 6, { 2, 3 } }, { 3, {} } };
    for (const auto& [width, columns] : cases)
    {
        // The image starts out transparent, so any alpha found later was put there by
        // drawScrollbar.
        juce::Image image(juce::Image::ARGB, width, 100, true);
        juce::Graphics g(image);
        // The thumb starts at 10 and is 50 long, so row 35, read below, is its middle.
        lnf.drawScrollbar(g, bar, 0, 0, width, 100, true, 10, 50, false, false);
        EXPECT_EQ(paintedColumns(image, 35), columns) << "width " << width;
    }

    // The main window's bars: background, a track inside a 1-pixel frame and a
    // thumb inset by 3.
    ScrollBarLookAndFeel windowBars;
    windowBars.setColour(juce::ScrollBar::backgroundColourId, juce::Colours::black);
    bar.setLookAndFeel(&windowBars);
    EXPECT_EQ(windowBars.getDefaultScrollbarWidth(), 12);
    juce::Image image(juce::Image::ARGB, 12, 100, true);
    {
        juce::Graphics g(image);
        windowBars.drawScrollbar(g, bar, 0, 0, 12, 100, true, 20, 40, false, false);
    }
    // The thumb covers rows 20 to 60. Row 5 therefore shows the background in column 0 and the
    // track in column 1, and row 40 shows the thumb.
    EXPECT_EQ(image.getPixelAt(0, 5).getARGB(), 0xff000000u);
    EXPECT_EQ(image.getPixelAt(1, 5).getARGB(), 0xff1d1d1du);
    EXPECT_EQ(image.getPixelAt(6, 40).getARGB(), 0xff484848u);
    {
        juce::Graphics g(image);
        windowBars.drawScrollbar(g, bar, 0, 0, 12, 100, true, 20, 40, true, false);
    }
    // Under the mouse: 255 - (255 - 0x48) * 0.8 = 108.6, truncated to 0x6c.
    EXPECT_EQ(image.getPixelAt(6, 40).getARGB(), 0xff6c6c6cu);
    // The bar was declared before windowBars and so outlives it; it has to let go of the
    // look-and-feel first.
    bar.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelTest, ListRows)
{
    CommonLookAndFeel common;
    UpdaterLookAndFeel updater;
    // Draws one 50 by 20 row and returns the pixel in its middle column at height y. The black
    // fill turns a translucent row colour into an opaque blend that can be compared.
    const auto rowColour = [](CommonLookAndFeel& lnf, int row, bool selected, int y) {
        juce::Image image(juce::Image::ARGB, 50, 20, true);
        juce::Graphics g(image);
        g.fillAll(juce::Colours::black);
        lnf.drawListRowBackground(g, row, 50, 20, selected);
        return image.getPixelAt(25, y).getARGB();
    };

    EXPECT_EQ(rowColour(common, 0, false, 10), 0xff1b1b1bu);
    EXPECT_EQ(rowColour(common, 1, false, 10), 0xff242424u);
    // Row 3 is odd, but the selection colour wins over the alternating one.
    EXPECT_EQ(rowColour(common, 3, true, 10), 0xff0060d4u);

    for (int row : { 0, 1, 2 })
    {
        EXPECT_EQ(rowColour(updater, row, false, 10), 0xff202020u);
        // Row 19 is the last line of a row 20 high. The separator also stays visible on a selected
        // row, as checked below.
        EXPECT_EQ(rowColour(updater, row, false, 19), 0xff343434u); // separator line
    }
    EXPECT_EQ(rowColour(updater, 1, true, 10), 0xff0060d4u);
    EXPECT_EQ(rowColour(updater, 1, true, 19), 0xff343434u);

    // With the updater context's colours rows alternate between faint tints.
    updater.setColour(CommonLookAndFeel::listRowEvenColourId, juce::Colour(0x10ffffff));
    updater.setColour(CommonLookAndFeel::listRowOddColourId, juce::Colour(0x05ffffff));
    // White at alpha 0x10 over black gives a grey of about 16, at alpha 0x05 about 5. Comparing
    // the order avoids depending on how the blend rounds.
    EXPECT_GT(juce::Colour(rowColour(updater, 0, false, 10)).getRed(), juce::Colour(rowColour(updater, 1, false, 10)).getRed());
    EXPECT_EQ(rowColour(updater, 0, false, 10), rowColour(updater, 2, false, 10));
}

TEST_F(LookAndFeelTest, TooltipStaysInsideTheParentArea)
{
    CommonLookAndFeel lnf;
    const juce::Rectangle<int> parent(0, 0, 800, 600);
    const auto free = lnf.getTooltipBounds("Tip", { 100, 100 }, parent);
    // With room to spare, the tip keeps the pointer's x and sits 16 below it: 100 + 16 = 116.
    EXPECT_EQ(free.getPosition(), juce::Point<int>(100, 116));

    const auto corner = lnf.getTooltipBounds("Tip", { 790, 590 }, parent);
    EXPECT_EQ(corner.getRight(), 800);
    // The tip's lower edge lands at 600 - 28 = 572, which is 18 above the pointer at 590, so it
    // moves above the pointer instead of covering it.
    EXPECT_EQ(corner.getY(), 600 - corner.getHeight() - 28);
    EXPECT_TRUE(parent.contains(corner));
}

TEST_F(LookAndFeelTest, ComboBoxWithTransparentArrowShowsOnlyItsBackground)
{
    CommonLookAndFeel lnf;
    juce::ComboBox box;
    box.setColour(juce::ComboBox::arrowColourId, juce::Colours::transparentBlack);
    juce::Image image(juce::Image::ARGB, 60, 20, true);
    {
        juce::Graphics g(image);
        lnf.drawComboBox(g, 60, 20, false, 0, 0, 60, 20, box);
    }
    // Samples every seventh column, 0 to 56, along the middle row, where an arrow would cross.
    // Column 0 is included, so an outline in another colour would fail as well.
    for (int x = 0; x < 60; x += 7)
        EXPECT_EQ(image.getPixelAt(x, 10).getARGB(), 0xff1c1c1cu);
}

namespace
{

/** Whether a pixel is clearly coloured (an icon's red or cyan), not one of the
    box's greys. */
bool isIconColoured(juce::Colour colour)
{
    const int r = colour.getRed(), g = colour.getGreen(), b = colour.getBlue();
    // Measures the gap between the strongest and weakest channel: a grey such as 0x202020 gives 0,
    // pure red 255. Edge pixels with a faint tint stay at or below 40 and don't count.
    return std::max({ r, g, b }) - std::min({ r, g, b }) > 40;
}

} // namespace

TEST_F(LookAndFeelTest, BoxIconsStayInsideTheBorder)
{
    ZarvTest::ScopedLanguage language("en-US");
    UpdaterLookAndFeel lnf;
    juce::LookAndFeel::setDefaultLookAndFeel(&lnf);
    const std::pair<juce::MessageBoxIconType, const char*> icons[] = {
        { juce::MessageBoxIconType::WarningIcon, "Box-Warning.png" },
        { juce::MessageBoxIconType::InfoIcon, "Box-Info.png" },
        { juce::MessageBoxIconType::QuestionIcon, "Box-Question.png" },
    };
    for (const auto& [icon, screenshot] : icons)
    {
        SCOPED_TRACE(screenshot);
        std::unique_ptr<juce::AlertWindow> box(
            lnf.createAlertWindow("Connection Lost",
                                  "Connection to Zarv morphline 1 was lost while transferring files. The update was "
                                  "not installed.",
                                  "OK", {}, {}, icon, 1, nullptr));
        ASSERT_NE(box, nullptr);
        const auto image = box->createComponentSnapshot(box->getLocalBounds(), true, 1.0f);
        const auto file = juce::File(ZARV_SCREENSHOT_DIR).getChildFile(screenshot);
        file.getParentDirectory().createDirectory();
        // JUCE's FileOutputStream appends to an existing file, so a picture from an earlier run
        // has to go first.
        file.deleteFile();
        {
            // The block closes the stream, so the picture is completely written before the test
            // goes on.
            juce::FileOutputStream out(file);
            ASSERT_TRUE(out.openedOk());
            EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
        }

        // No icon pixel on the outline or the 3 pixels inside it; the icon
        // itself is drawn.
        const int ring = 4;
        int iconPixels = 0;
        int onBorder = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                if (! isIconColoured(image.getPixelAt(x, y)))
                    continue;
                ++iconPixels;
                if (x < ring || y < ring || x >= image.getWidth() - ring || y >= image.getHeight() - ring)
                    ++onBorder;
            }
        // Without this minimum, a box with no icon at all would pass the border check.
        EXPECT_GT(iconPixels, 500);
        EXPECT_EQ(onBorder, 0);
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

TEST_F(LookAndFeelTest, DisabledButtonsLookAlikeWhateverTheirColours)
{
    ZarvTest::ScopedLanguage language("en-US");
    UpdaterLookAndFeel lnf;
    // Both disabled cases expect the same background, although one button has its own blue: being
    // disabled overrides a button's colours.
    const struct
    {
        const char* what;
        bool coloured;
        bool enabled;
        juce::uint32 background;
    } cases[] = {
        { "plain, enabled", false, true, 0xff333333 },
        { "plain, disabled", false, false, 0xff282828 },
        { "blue, enabled", true, true, 0xff2e7cd5 },
        { "blue, disabled", true, false, 0xff282828 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::TextButton button("Select");
        button.setLookAndFeel(&lnf);
        button.setSize(100, 25);
        if (c.coloured)
        {
            button.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2e7cd5));
            button.setColour(juce::TextButton::textColourOffId, juce::Colour(0xccffffff));
        }
        button.setEnabled(c.enabled);
        const auto image = button.createComponentSnapshot(button.getLocalBounds(), true, 1.0f);
        // A point near the corner, clear of the centred text, shows the plain background.
        EXPECT_EQ(image.getPixelAt(2, 2).getARGB(), c.background);

        // The brightest text pixel: the off colour, made darker when disabled.
        juce::uint8 brightest = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                brightest = std::max(brightest, image.getPixelAt(x, y).getGreen());
        const juce::uint8 text = c.enabled ? (c.coloured ? 0xff : 0xb3) : 0x8f;
        // Thin antialiased strokes may not reach the full colour, hence the tolerance. Green is
        // the channel to read: the blue button's background has 0xd5 in blue, already within 0x30
        // of 0xff, so text that was missing would pass unnoticed.
        EXPECT_NEAR(brightest, text, 0x30);
        button.setLookAndFeel(nullptr);
    }
}

TEST_F(LookAndFeelTest, ABoxClosesAnOpenMenu)
{
    ZarvTest::ScopedLanguage language("en-US");
    UpdaterLookAndFeel lnf;
    juce::LookAndFeel::setDefaultLookAndFeel(&lnf);
    juce::Component owner;
    owner.setBounds(100, 100, 300, 200);
    owner.addToDesktop(0);
    owner.setVisible(true);
    auto& desktop = juce::Desktop::getInstance();
    // Counted with the owner already on the desktop. If this is 1, the menu makes it 2, the box 3,
    // and the closing menu brings it back to 2, the "windowsBefore + 1" expected below.
    const int windowsBefore = desktop.getNumComponents();

    juce::PopupMenu menu;
    menu.addItem(1, "Quit");
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&owner));
    // The menu opens asynchronously; showing the box before the menu is up would prove nothing.
    ASSERT_TRUE(ZarvTest::waitUntil([&] { return desktop.getNumComponents() > windowsBefore; }, 10000));

    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Error",
                                           "Unable to communicate with server.");
    ASSERT_TRUE(ZarvTest::waitUntil([] { return ! ZarvTest::getAlertWindows().empty(); }, 10000));
    // The menu's window goes; the box stays.
    EXPECT_TRUE(ZarvTest::waitUntil([&] { return desktop.getNumComponents() == windowsBefore + 1; }, 10000))
        << "a menu was still open over the box";
    EXPECT_EQ(ZarvTest::getAlertWindows().size(), 1u);
    // The box goes before the default look-and-feel is reset and destroyed, since it may still
    // paint with it.
    ZarvTest::dismissAlertWindows();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
