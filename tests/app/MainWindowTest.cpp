/*
 * Checks how the main window picks, stores and restores its bounds, when it shows scroll bars and
 * whether tooltips follow the user's setting. The fixture provides a temporary home, a fixed
 * language and an initialised context, and makeWindow builds a window around an empty component of
 * a given size. Window state travels through the context's user settings under mainWindowKey: a
 * test writes a string there before making the window, or lets a window go and reads what it left.
 */
#include "AppTestSupport.h"

#include "ApplicationContext.h"
#include "MainWindow.h"
#include "SystemUpdaterApplicationContext.h"

#include <gtest/gtest.h>

using namespace Calypter::Common;

namespace
{

class MainWindowTest : public ::testing::Test
{
protected:
    MainWindowTest() { context.initialise("Zarv System Updater", "1.0.3"); }

    std::unique_ptr<MainWindow> makeWindow(int width = 800, int height = 600)
    {
        auto* content = new juce::Component();
        content->setSize(width, height);
        // The menu belongs to the fixture, so it outlives the windows made in a test body.
        return std::make_unique<MainWindow>(context, "Zarv System Updater", content, &menu);
    }

    // Members are built in this order and destroyed in reverse, so toolkit, home and language are
    // in place before the context and stay until it is gone.
    juce::ScopedJuceInitialiser_GUI gui;
    ZarvTest::TemporaryHome home;
    ZarvTest::ScopedLanguage language { "en-US" };
    SystemUpdaterApplicationContext context;

    struct EmptyMenu : juce::MenuBarModel
    {
        juce::StringArray getMenuBarNames() override { return { "File" }; }
        juce::PopupMenu getMenuForIndex(int, const juce::String&) override { return {}; }
        void menuItemSelected(int, int) override {}
    } menu;
};

// JUCE's tooltip window asks a component for its text through the TooltipClient interface, which a
// plain Component lacks.
class TipComponent : public juce::Component, public juce::SettableTooltipClient
{
};

} // namespace

TEST_F(MainWindowTest, FirstStartIsCentredWithTheContentSize)
{
    auto window = makeWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isResizable());
    EXPECT_EQ(window->getName(), "Zarv System Updater");
    EXPECT_EQ(window->getMainComponent()->getWidth(), 800);
    EXPECT_EQ(window->getViewport().getWidth(), 800);
    EXPECT_EQ(window->getViewport().getHeight(), 600);
    EXPECT_EQ(window->getViewport().getScrollBarThickness(), 12);

    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // One pixel of slack allows for rounding when an odd size is halved.
    EXPECT_NEAR(window->getBounds().getCentreX(), area.getCentreX(), 1);
}

TEST_F(MainWindowTest, PositionIsStoredAndRestored)
{
    {
        // The block destroys the window before its stored state is read and a second one is made.
        auto window = makeWindow();
        window->setTopLeftPosition(37, 45);
    }
    const auto stored = context.getUserSettings()->getValue(ApplicationContext::mainWindowKey);
    EXPECT_FALSE(stored.isEmpty());

    auto window = makeWindow();
    EXPECT_EQ(window->getPosition(), juce::Point<int>(37, 45));
    EXPECT_EQ(window->getWindowStateAsString(), stored);
}

TEST_F(MainWindowTest, WindowOffScreenIsPulledBack)
{
    // The numbers are x, y, width and height.
    context.getUserSettings()->setValue(ApplicationContext::mainWindowKey, "5000 4000 800 624");
    auto window = makeWindow();
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_TRUE(area.contains(window->getPosition())) << window->getBounds().toString();

    const auto moved = MainWindow::keepReachable({ -900, 50, 800, 624 }, { 0, 0, 1280, 1024 }, { 20, 2, 3, 2 });
    // The right edge was at -900 + 800 = -100, wholly outside the area, so x becomes 0. The
    // expected top equals 20 + 3 from the last argument, and the height is 624 - 23 = 601.
    EXPECT_EQ(moved, juce::Rectangle<int>(0, 23, 800, 601));
    const auto kept = MainWindow::keepReachable({ 100, 50, 800, 624 }, { 0, 0, 1280, 1024 }, { 20, 2, 3, 2 });
    // Ends at 900 and 674, inside 1280 by 1024, so nothing changes.
    EXPECT_EQ(kept, juce::Rectangle<int>(100, 50, 800, 624));
}

TEST_F(MainWindowTest, UnreadableWindowStateLeavesTheCentredPosition)
{
    context.getUserSettings()->setValue(ApplicationContext::mainWindowKey, "not a window state");
    auto window = makeWindow();
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR(window->getBounds().getCentreX(), area.getCentreX(), 1);
}

TEST_F(MainWindowTest, SmallWindowShowsScrollBars)
{
    // A window of 400 by 300 around content of 800 by 600 is too small both ways, so both bars are
    // needed.
    context.getUserSettings()->setValue(ApplicationContext::mainWindowKey, "10 10 400 300");
    auto window = makeWindow();
    EXPECT_EQ(window->getWidth(), 400);
    EXPECT_TRUE(window->getViewport().isVerticalScrollBarShown());
    EXPECT_TRUE(window->getViewport().isHorizontalScrollBarShown());
    EXPECT_EQ(window->getViewport().getVerticalScrollBar().getWidth(), 12);
    EXPECT_EQ(window->getViewport().getVerticalScrollBar().findColour(juce::ScrollBar::backgroundColourId),
              juce::Colours::black);
}

TEST_F(MainWindowTest, TooltipsFollowThePreference)
{
    auto window = makeWindow();
    TipComponent tipped;
    tipped.setTooltip("A tip");
    auto& tips = window->getTooltipWindow();
    // The toolkit shows tips only while the program has the focus; other test
    // programs on the display may take it, so compare with the toolkit's rule.
    window->toFront(true);
    // The result is ignored on purpose: a missing focus is no failure here.
    ZarvTest::waitUntil([] { return juce::Process::isForegroundProcess(); }, 10000);
    // The qualified name bypasses any override and gives the toolkit's own answer, which may be
    // empty.
    const auto toolkitRule = [&] { return tips.juce::TooltipWindow::getTipFor(tipped); };

    EXPECT_EQ(tips.getTipFor(tipped), toolkitRule()); // no preference: on
    context.getUserSettings()->setValue(ApplicationContext::enableTooltipsKey, 0);
    EXPECT_EQ(tips.getTipFor(tipped), "");
    context.getUserSettings()->setValue(ApplicationContext::enableTooltipsKey, 1);
    EXPECT_EQ(tips.getTipFor(tipped), toolkitRule());
    // Without the focus, both sides above may be empty and match anyway; with it, the text itself
    // can be checked.
    if (juce::Process::isForegroundProcess())
    {
        EXPECT_EQ(tips.getTipFor(tipped), "A tip");
    }
}
