/*
 * Builds the about component and the logo header, renders them into images and compares label
 * bounds, texts and single pixels with fixed numbers. The layout tests set a size before they take
 * the image, since every expected position follows from it. The dialog test works through the
 * message loop instead: it pumps messages until the window appears or is gone, and the component
 * on the test's stack has to outlive that window.
 */
#include "AppTestSupport.h"

#include "AboutComponent.h"
#include "ZarvLogoHeaderComponent.h"

#include <gtest/gtest.h>

using namespace Calypter::Common;

namespace
{

class AboutTest : public ::testing::Test
{
protected:
    // Made before the test body and destroyed after it, so the toolkit is up for the whole life of
    // the components a test creates.
    juce::ScopedJuceInitialiser_GUI gui;
};

} // namespace

TEST_F(AboutTest, LabelsAndImageLayout)
{
    AboutComponent about("ZarvSystemUpdater_png");
    ASSERT_TRUE(about.getImage().isValid());
    EXPECT_EQ(about.getImage().getWidth(), 885);
    EXPECT_EQ(about.getVersionLabel().getText(), "Version: 1.0.3");
    EXPECT_EQ(about.getVersionLabel().getName(), "Version");
    EXPECT_EQ(about.getCopyrightLabel().getName(), "Copyright");

    about.setSize(600, 400);
    // Two labels of 290 share the width between margins of 10: 10 to 300 and 300 to 590. Both end
    // at 390, which is 10 above the bottom edge.
    EXPECT_EQ(about.getCopyrightLabel().getBounds(), juce::Rectangle<int>(10, 370, 290, 20));
    EXPECT_EQ(about.getVersionLabel().getBounds(), juce::Rectangle<int>(300, 370, 290, 20));

    // The 885 x 132 image is drawn at half size, centred: (79, 167) 442 x 66.
    auto snapshot = about.createComponentSnapshot(about.getLocalBounds(), false, 1.0f);
    juce::Rectangle<int> drawn;
    // Stops at row 360, above the labels that begin at 370, so only the artwork and the background
    // are searched.
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 600; ++x)
        {
            const auto pixel = snapshot.getPixelAt(x, y);
            // A grey pixel has equal red and blue and cannot pass. The first hit starts the
            // rectangle and later ones widen it.
            if (pixel.getBlue() > pixel.getRed() + 60) // the blue stroke of the artwork
                drawn = drawn.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : drawn.getUnion({ x, y, 1, 1 });
        }
    // Only containment is checked, as the stroke need not touch the image's edges. If no blue was
    // found, the rectangle is still at 0 and this line fails.
    EXPECT_GE(drawn.getX(), 79);
    EXPECT_GE(drawn.getY(), 167);
    EXPECT_LE(drawn.getBottom(), 167 + 66);
    EXPECT_LE(drawn.getRight(), 79 + 442);
}

TEST_F(AboutTest, CopyrightFollowsTheClock)
{
    EXPECT_EQ(AboutComponent::getCopyrightText(2031),
              juce::String::fromUTF8("\xc2\xa9 ") + juce::String(AboutComponent::firstCopyrightYear) + "-2031 "
                  + AboutComponent::companyName);
    EXPECT_TRUE(AboutComponent("").getCopyrightLabel().getText().contains(juce::String(AboutComponent::getCurrentYear())));
}

TEST_F(AboutTest, MissingImageLeavesGradientAndLabels)
{
    AboutComponent about("NoSuchImage_png");
    EXPECT_FALSE(about.getImage().isValid());
    about.setSize(600, 400);
    auto snapshot = about.createComponentSnapshot(about.getLocalBounds(), false, 1.0f);
    EXPECT_EQ(snapshot.getPixelAt(0, 0).getARGB(), 0xff4c4c4cu);
}

TEST_F(AboutTest, DialogOpensTitledAndLeavesTheComponentAlive)
{
    AboutComponent about("ZarvSystemUpdater_png");
    about.showAboutDialog();
    ASSERT_TRUE(ZarvTest::waitUntil([] { return ZarvTest::findDialog() != nullptr; }, 20000));
    auto* dialog = ZarvTest::findDialog();
    EXPECT_EQ(dialog->getName(), "About Zarv System Updater");
    EXPECT_FALSE(dialog->isResizable());
    EXPECT_EQ(about.getWidth(), 600);
    EXPECT_EQ(about.getHeight(), 400);
    EXPECT_EQ(dialog->getContentComponent(), &about);
    // Fitted to the component, inside the frame the toolkit draws when no
    // window manager does.
    EXPECT_EQ(dialog->getWidth(), 600 + dialog->getBorderThickness().getLeftAndRight());

    // Escape closes it; the window deletes itself, the component stays.
    dialog->exitModalState(0);
    dialog->closeButtonPressed();
    // The window deletes itself, so the dialog pointer must not be used after this wait.
    ASSERT_TRUE(ZarvTest::waitUntil([] { return ZarvTest::findDialog() == nullptr; }, 20000));
    EXPECT_EQ(about.getVersionLabel().getText(), "Version: 1.0.3");

    about.showAboutDialog();
    EXPECT_TRUE(ZarvTest::waitUntil([] { return ZarvTest::findDialog() != nullptr; }, 20000));
    ZarvTest::findDialog()->closeButtonPressed();
    // The window has to be gone before the component it shows is destroyed at the end of the test.
    ZarvTest::waitUntil([] { return ZarvTest::findDialog() == nullptr; }, 20000);
}

TEST_F(AboutTest, LogoHeaderLayout)
{
    ZarvLogoHeaderComponent header;
    ASSERT_TRUE(header.getLogo().isValid());
    header.setSize(400, 50);
    auto snapshot = header.createComponentSnapshot(header.getLocalBounds(), false, 1.0f);
    EXPECT_EQ(snapshot.getPixelAt(200, 49).getARGB(), 0xffb3b3b3u); // separator
    EXPECT_EQ(snapshot.getPixelAt(200, 48).getARGB(), 0xff262626u);
    EXPECT_EQ(snapshot.getPixelAt(4, 20).getARGB(), 0xff262626u);  // left of the logo
    bool logoInPlace = false;
    // One pixel that differs from the background inside this 80 x 33 box is enough to show that a
    // logo was drawn.
    for (int y = 8; y < 41; ++y)
        for (int x = 8; x < 88; ++x)
            logoInPlace = logoInPlace || snapshot.getPixelAt(x, y).getARGB() != 0xff262626u;
    EXPECT_TRUE(logoInPlace);
    for (int x = 90; x < 400; x += 10)
        EXPECT_EQ(snapshot.getPixelAt(x, 20).getARGB(), 0xff262626u);
}
