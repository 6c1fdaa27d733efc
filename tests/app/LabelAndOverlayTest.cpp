/*
 * Checks text labels and the modal overlay dialog by what can be measured: laid-out glyphs,
 * painted pixels, component bounds and modal results. The fixture sets up the toolkit, the
 * language and a default look and feel for each test, and small helpers reduce a glyph arrangement
 * to a line count or an image area to its brightest pixel. Modal results arrive through the
 * message loop, so the overlay tests wait for them before comparing, while bounds and parents are
 * compared straight after the call that changes them.
 */
#include "AppTestSupport.h"

#include "CachedGlyphLabel.h"
#include "ComboBoxLabel.h"
#include "CommonLookAndFeel.h"
#include "OverlayDialogComponent.h"

#include <gtest/gtest.h>

#include <set>

using namespace Calypter::Common;

namespace
{

class LabelAndOverlayTest : public ::testing::Test
{
protected:
    // The body runs once the members are built, so the default points to a finished object; the
    // destructor body runs before they are destroyed, so the default is cleared before lookAndFeel
    // goes.
    LabelAndOverlayTest() { juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel); }
    ~LabelAndOverlayTest() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    // Declared first, so the toolkit is up before the look and feel is made and is shut down after
    // it is gone.
    juce::ScopedJuceInitialiser_GUI gui;
    ZarvTest::ScopedLanguage language { "en-US" };
    CommonLookAndFeel lookAndFeel;
};

int countLines(juce::GlyphArrangement glyphs)
{
    // Glyphs of one line share a baseline, so the distinct values are the lines. Rounding merges
    // tiny float differences: baselines 12.0, 12.01 and 27.0 count as two lines. No glyphs give 0.
    std::set<int> baselines;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        baselines.insert(juce::roundToInt(glyphs.getGlyph(i).getBaselineY()));
    return static_cast<int>(baselines.size());
}

// The brightest pixel of an area (a grey text on black has its exact colour there).
juce::Colour brightest(const juce::Image& image, juce::Rectangle<int> area)
{
    // Opaque black has brightness 0, so an area with nothing brighter yields black. Antialiased
    // edge pixels are blends with the black ground and lose to a fully covered one.
    juce::Colour best(0xff000000);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getBrightness() > best.getBrightness())
                best = image.getPixelAt(x, y);
    return best;
}

/** An overlay with a panel size and the optional switches. */
class TestOverlay : public OverlayDialogComponent
{
public:
    // The using lines below place the base's setters in the public part, where the tests can call
    // them on an overlay.
    TestOverlay(const juce::String& title, int panelWidth, int panelHeight)
        : OverlayDialogComponent(title, juce::Font(15.0f), juce::Justification::centredLeft)
    {
        setPanelSize(panelWidth, panelHeight);
    }

    using OverlayDialogComponent::setCloseOnClick;
    using OverlayDialogComponent::setCloseOnEscape;
    using OverlayDialogComponent::setTitleBarComponent;
};

/** Records the result a modal callback receives. */
juce::ModalComponentManager::Callback* recordInto(std::vector<int>& results)
{
    // The callback holds a reference, so the vector has to live until the result has been
    // delivered.
    return juce::ModalCallbackFunction::create([&results](int result) { results.push_back(result); });
}

} // namespace

TEST_F(LabelAndOverlayTest, GlyphLinesFollowTheHeight)
{
    const juce::String text = "Version list download progress update image install";
    const struct
    {
        int height;
        // The expected counts fit the height divided by 15, rounded down, but at least 1: 40 / 15
        // gives 2, 45 / 15 gives 3, and a height of 10 still shows one line.
        int lines;
    } cases[] = { { 10, 1 }, { 15, 1 }, { 40, 2 }, { 45, 3 } };
    for (const auto& c : cases)
    {
        CachedGlyphLabel label(text, juce::Font(15.0f), juce::Justification::topLeft);
        // Without a border the whole 120 pixels by the case's height are there for text, so the
        // line counts depend on the height alone.
        label.setBorderSize(juce::BorderSize<int>(0));
        label.setSize(120, c.height);
        SCOPED_TRACE(c.height);
        EXPECT_EQ(countLines(label.getGlyphs()), c.lines);
    }

    CachedGlyphLabel label(text, juce::Font(15.0f), juce::Justification::centredLeft);
    EXPECT_EQ(label.getName(), text);
    label.setSize(300, 20);
    EXPECT_GT(label.getGlyphs().getNumGlyphs(), 0);
    // The glyphs are kept between paints, so a text change has to renew them even when no listener
    // is notified: none for the empty text, one for "x".
    label.setText({}, juce::dontSendNotification);
    EXPECT_EQ(label.getGlyphs().getNumGlyphs(), 0);
    label.setText("x", juce::dontSendNotification);
    EXPECT_EQ(label.getGlyphs().getNumGlyphs(), 1);
    // A border that leaves no area lays nothing out.
    label.setBorderSize(juce::BorderSize<int>(0, 150, 0, 150));
    // Borders of 150 on both sides use up the width of 300. The height goes from 20 to 21 because
    // setting an unchanged size would not trigger a resize.
    label.setSize(300, 21);
    EXPECT_EQ(label.getGlyphs().getNumGlyphs(), 0);
}

TEST_F(LabelAndOverlayTest, DisabledLabelDrawsPaletteTextAndDarkerOutline)
{
    juce::Component parent;
    CachedGlyphLabel label("MMMM", juce::Font(40.0f, juce::Font::bold), juce::Justification::centred);
    parent.addAndMakeVisible(label);
    parent.setSize(200, 60);
    label.setBounds(parent.getLocalBounds());
    label.setColour(juce::Label::backgroundColourId, juce::Colours::black);
    label.setColour(juce::Label::textColourId, juce::Colour(0xff40c0ff));
    label.setColour(juce::Label::outlineColourId, juce::Colours::white);

    // At scale 1 a pixel of the picture has the same coordinates as in the label.
    auto enabled = label.createComponentSnapshot(label.getLocalBounds(), false, 1.0f);
    // The area leaves out two pixels on each side, since the white outline would otherwise be the
    // brightest. Large bold letters have strokes wide enough for pixels of the pure text colour.
    EXPECT_EQ(brightest(enabled, { 2, 2, 196, 56 }).getARGB(), 0xff40c0ffu);
    EXPECT_EQ(enabled.getPixelAt(0, 0).getARGB(), 0xffffffffu);

    parent.setEnabled(false); // a disabled parent disables the label's colours too
    auto disabled = label.createComponentSnapshot(label.getLocalBounds(), false, 1.0f);
    // The blue set as text colour is gone: a disabled label draws its text in a grey that does not
    // come from textColourId.
    EXPECT_EQ(brightest(disabled, { 2, 2, 196, 56 }).getARGB(), 0xff686868u);
    EXPECT_EQ(disabled.getPixelAt(0, 0).getARGB(), 0xffb6b6b6u); // 255 x 0.71428573, truncated
    // Two rows below the top edge lies plain background, still opaque black, so disabling changes
    // neither its colour nor its opacity.
    EXPECT_EQ(disabled.getPixelAt(100, 2).getARGB(), 0xff000000u);
}

TEST_F(LabelAndOverlayTest, ComboBoxTextBoxIsACachedGlyphLabel)
{
    juce::ComboBox box;
    box.setSize(100, 22);
    box.addItem("First", 1);
    box.setSelectedId(1);
    ComboBoxLabel* label = nullptr;
    // The combo box does not hand out its text box, so it is looked up by type among the children;
    // without a match the pointer stays null and the ASSERT ends the test.
    for (auto* child : box.getChildren())
        if (auto* candidate = dynamic_cast<ComboBoxLabel*>(child))
            label = candidate;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getComponentID(), ComboBoxLabel::componentId);
    // The label takes the full height and leaves 14 of the 100 pixels free at the right.
    EXPECT_EQ(label->getBounds(), juce::Rectangle<int>(0, 0, 86, 22));
    EXPECT_EQ(label->getBorderSize(), juce::BorderSize<int>(0, 4, 0, 2));
    EXPECT_EQ(label->getJustificationType(), juce::Justification::centredLeft);
    EXPECT_NE(label->getCachedComponentImage(), nullptr);
    ASSERT_GT(label->getGlyphs().getNumGlyphs(), 0);
    // The text starts at the left border of 4 pixels; the upper limit of 6 leaves room for the
    // blank space a font puts before its first letter. A count of -1 takes in all glyphs.
    EXPECT_GE(label->getGlyphs().getBoundingBox(0, -1, true).getX(), 4.0f);
    EXPECT_LT(label->getGlyphs().getBoundingBox(0, -1, true).getX(), 6.0f);
}

TEST_F(LabelAndOverlayTest, PanelAndTitleRowLayout)
{
    // The panel is centred in the 800 x 600 overlay: 480 x 180 starts at (800 - 480) / 2 = 160 and
    // (600 - 180) / 2 = 210. A half is rounded up here: 195 high gives 202.5, expected as 203.
    const struct
    {
        int panelWidth, panelHeight;
        // The title row is inset by 16 on each side and is 38 high, or the panel's height less 16
        // if that is smaller, with 0 as the floor for both measures. A panel 30 high leaves a row
        // of 14, one 10 high leaves 0, and one 20 wide leaves a width of 0.
        juce::Rectangle<int> panel, titleRow;
    } cases[] = {
        { 480, 180, { 160, 210, 480, 180 }, { 176, 210, 448, 38 } },
        { 410, 195, { 195, 203, 410, 195 }, { 211, 203, 378, 38 } },
        { 480, 30, { 160, 285, 480, 30 }, { 176, 285, 448, 14 } },
        { 480, 10, { 160, 295, 480, 10 }, { 176, 295, 448, 0 } },
        { 20, 50, { 390, 275, 20, 50 }, { 406, 275, 0, 34 } },
    };
    for (const auto& c : cases)
    {
        TestOverlay overlay("Title", c.panelWidth, c.panelHeight);
        overlay.setSize(800, 600);
        SCOPED_TRACE(c.panel.toString());
        EXPECT_EQ(overlay.getPanelBounds(), c.panel);
        EXPECT_EQ(overlay.getTitleRowBounds(), c.titleRow);
        ASSERT_NE(overlay.getTitleLabel(), nullptr);
        EXPECT_EQ(overlay.getTitleLabel()->getBounds(), c.titleRow);
    }

    // An empty title creates no label at all, and the component takes a fixed name instead.
    TestOverlay untitled("", 480, 180);
    EXPECT_EQ(untitled.getTitleLabel(), nullptr);
    EXPECT_EQ(untitled.getName(), "OverlayDialog");

    // A title-bar component: 17 x 17, right end of the row, vertically centred.
    TestOverlay withButton("Title", 480, 180);
    withButton.setTitleBarComponent(std::make_unique<juce::Component>());
    withButton.setSize(800, 600);
    // The row is 448 wide, so the component starts 448 - 17 = 431 into it and the title keeps
    // those 431 pixels. Vertically (38 - 17) / 2 = 10.5 is cut to 10, which gives 220.
    EXPECT_EQ(withButton.getTitleBarComponent()->getBounds(), juce::Rectangle<int>(176 + 431, 220, 17, 17));
    EXPECT_EQ(withButton.getTitleLabel()->getBounds(), juce::Rectangle<int>(176, 210, 431, 38));
    EXPECT_EQ(withButton.getTitleLabel()->findColour(juce::Label::textColourId).getARGB(), 0xffd9d9d9u);
}

TEST_F(LabelAndOverlayTest, PaintsDimmingPanelAndBorder)
{
    juce::Component parent;
    parent.setSize(800, 600);
    TestOverlay overlay("", 480, 180);
    overlay.setBounds(parent.getLocalBounds());
    auto image = overlay.createComponentSnapshot(overlay.getLocalBounds(), false, 1.0f);
    // Outside the panel the overlay paints black with alpha 0x8a, about 54 percent. The picture
    // holds the overlay alone, so that alpha can be read directly.
    EXPECT_EQ(image.getPixelAt(5, 5).getARGB(), 0x8a000000u);
    EXPECT_EQ(image.getPixelAt(300, 300).getARGB(), 0xff262626u);
    EXPECT_EQ(image.getPixelAt(160, 210).getARGB(), 0xff505050u);
    // The last pixel inside the panel: 160 + 480 - 1 = 639 and 210 + 180 - 1 = 389. With the
    // corner above it shows that the border lies within the bounds.
    EXPECT_EQ(image.getPixelAt(639, 389).getARGB(), 0xff505050u);
}

TEST_F(LabelAndOverlayTest, ASecondOverlayEndsTheFirstOnesModalState)
{
    juce::Component parent;
    parent.setSize(800, 600);
    parent.addToDesktop(0);
    parent.setVisible(true);

    TestOverlay first("First", 480, 180);
    TestOverlay second("Second", 410, 195);
    std::vector<int> firstResults;
    std::vector<int> secondResults;
    first.setBounds(parent.getLocalBounds());
    first.showModal(parent, recordInto(firstResults));
    EXPECT_TRUE(first.isShowingModally());
    // The last child is the frontmost one.
    EXPECT_EQ(parent.getChildren().getLast(), &first);

    second.setBounds(parent.getLocalBounds());
    second.showModal(parent, recordInto(secondResults));
    ASSERT_TRUE(ZarvTest::waitUntil([&] { return ! firstResults.empty(); }, 10000));
    // Being displaced by another overlay reports 0, just as Escape and a click do in the last
    // test.
    EXPECT_EQ(firstResults, std::vector<int>{ 0 });
    EXPECT_FALSE(first.isShowingModally());
    EXPECT_TRUE(second.isShowingModally());
    EXPECT_EQ(first.getParentComponent(), &parent); // stays, behind the second
    EXPECT_LT(parent.getIndexOfChildComponent(&first), parent.getIndexOfChildComponent(&second));

    second.dismiss(7);
    // The overlay leaves its parent within dismiss itself; the result 7 reaches the callback
    // later, through the message loop.
    EXPECT_EQ(second.getParentComponent(), nullptr);
    ASSERT_TRUE(ZarvTest::waitUntil([&] { return ! secondResults.empty(); }, 10000));
    EXPECT_EQ(secondResults, std::vector<int>{ 7 });

    // Dismissing an overlay that is no longer modal calls no callback again.
    first.dismiss(3);
    EXPECT_EQ(first.getParentComponent(), nullptr);
    // Runs what is already posted, so a wrongly repeated callback would have arrived before the
    // results are compared.
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(firstResults, std::vector<int>{ 0 });

    // It can be shown again.
    first.showModal(parent, recordInto(firstResults));
    EXPECT_TRUE(first.isShowingModally());
    first.dismiss(1);
    // The second showing adds to the same vector, so its result is the second entry.
    ASSERT_TRUE(ZarvTest::waitUntil([&] { return firstResults.size() == 2; }, 10000));
    EXPECT_EQ(firstResults.back(), 1);
}

TEST_F(LabelAndOverlayTest, EscapeAndClickCloseOnlyWhenAsked)
{
    juce::Component parent;
    parent.setSize(800, 600);
    TestOverlay overlay("", 480, 180);
    overlay.setBounds(parent.getLocalBounds());
    std::vector<int> results;
    overlay.showModal(parent, recordInto(results));

    const juce::KeyPress escape(juce::KeyPress::escapeKey);
    const juce::KeyPress shiftEscape(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0);
    // Called directly, so keyboard focus plays no part. False means that the key was not used and
    // the overlay stays.
    EXPECT_FALSE(overlay.keyPressed(escape));
    overlay.setCloseOnEscape(true);
    // Modifiers count in the comparison, so Shift+Escape is a different key from plain Escape.
    EXPECT_FALSE(overlay.keyPressed(shiftEscape));
    EXPECT_FALSE(overlay.keyPressed(juce::KeyPress('a')));
    EXPECT_TRUE(overlay.isShowingModally());
    EXPECT_TRUE(overlay.keyPressed(escape));
    EXPECT_FALSE(overlay.isShowingModally());
    EXPECT_EQ(overlay.getParentComponent(), nullptr);

    // Shown again without waiting for the first result, which may still be on its way; both are
    // awaited together at the end.
    overlay.showModal(parent, recordInto(results));
    const auto now = juce::Time::getCurrentTime();
    // The point (5, 5) lies on the dimmed area, far from the panel that starts at (160, 210). The
    // same event is sent twice, so the switch alone makes the difference.
    const juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, {}, 1.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &overlay, &overlay, now, { 5.0f, 5.0f }, now, 1, false);
    overlay.mouseDown(click);
    EXPECT_TRUE(overlay.isShowingModally());
    overlay.setCloseOnClick(true);
    overlay.mouseDown(click);
    EXPECT_FALSE(overlay.isShowingModally());
    ASSERT_TRUE(ZarvTest::waitUntil([&] { return results.size() == 2; }, 10000));
    EXPECT_EQ(results, (std::vector<int>{ 0, 0 }));
}
