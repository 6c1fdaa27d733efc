/*
 * Checks a progress bar by the pixels it paints and by the updates it asks for. Most cases draw
 * the bar into an image and count the fill-coloured columns of its middle row. Ticks are made by
 * calling the timer callback directly, and posted updates are delivered on request, so no case
 * waits for a real timer.
 */
#include "AppTestSupport.h"

#include "ProgressBarComponent.h"

#include <gtest/gtest.h>

#include <thread>

using Calypter::Common::ProgressBarComponent;

namespace
{

// Pixels are compared for equality, so both colours must be exactly those the bar paints.
const juce::Colour background(0xff111111);
const juce::Colour fill(0xff3c9a54);

// Counts the asynchronous updates that arrive and passes each on to the bar.
class CountingBar : public ProgressBarComponent
{
public:
    void handleAsyncUpdate() override
    {
        ++updates;
        ProgressBarComponent::handleAsyncUpdate();
    }
    int updates = 0;
};

class ProgressBarTest : public ::testing::Test
{
protected:
    /** The columns of the middle row that are painted in the fill colour. */
    static std::vector<int> filledColumns(ProgressBarComponent& bar)
    {
        const auto image = bar.createComponentSnapshot(bar.getLocalBounds(), true, 1.0f);
        std::vector<int> columns;
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, image.getHeight() / 2) == fill)
                columns.push_back(x);
        return columns;
    }

    // Components and posted messages need JUCE's message manager, which this keeps up for the
    // length of one test.
    juce::ScopedJuceInitialiser_GUI gui;
};

} // namespace

TEST_F(ProgressBarTest, ValuesAreClampedAndPaintedFromTheInnerEdge)
{
    struct Case
    {
        int width;
        double value;
        int firstColumn; // -1: nothing filled
        int filled;
    };
    // The border takes 2 pixels on each side: a width of 104 leaves 100 columns, 5 leaves one and
    // 4 none. Part columns are dropped, so 0.999 of 100 fills 99.
    const Case cases[] = {
        { 104, 0.5, 2, 50 },  { 104, 1.7, 2, 100 }, { 104, -1.0, -1, 0 },
        { 104, 0.999, 2, 99 }, { 4, 1.0, -1, 0 },    { 5, 1.0, 2, 1 },
    };
    for (const auto& c : cases)
    {
        ProgressBarComponent bar;
        bar.setSize(c.width, 20);
        bar.setProgress(c.value);
        EXPECT_GE(bar.getProgress(), 0.0);
        EXPECT_LE(bar.getProgress(), 1.0);
        const auto columns = filledColumns(bar);
        ASSERT_EQ(static_cast<int>(columns.size()), c.filled) << c.width << " at " << c.value;
        if (c.filled > 0)
        {
            EXPECT_EQ(columns.front(), c.firstColumn);
            EXPECT_EQ(columns.back(), c.firstColumn + c.filled - 1) << "contiguous";
        }
        const auto image = bar.createComponentSnapshot(bar.getLocalBounds(), true, 1.0f);
        EXPECT_EQ(image.getPixelAt(0, 10), background);
        EXPECT_EQ(image.getPixelAt(c.width - 1, 10), background);
        EXPECT_EQ(image.getPixelAt(c.width / 2, 0), background) << "top border";
    }
    EXPECT_EQ(ProgressBarComponent::getFillArea(104, 20, 0.5, false), juce::Rectangle<int>(2, 2, 50, 16));
}

TEST_F(ProgressBarTest, RepaintsAreCoalescedAndAnEqualValueDoesNotRepaint)
{
    CountingBar bar;
    bar.setSize(104, 20);
    bar.setProgress(0.5);
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(bar.updates, 1);

    bar.setProgress(0.5);
    bar.setProgress(1.7);
    bar.setProgress(2.0); // clamps to the value already held
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(bar.updates, 2);

    // Many values from a worker thread: one repaint, of the last value.
    std::thread worker([&bar] {
        for (int i = 0; i <= 1000; ++i)
            bar.setProgress(i / 4000.0);
    });
    // This thread delivers no messages while it waits, so the worker's values merge into one
    // update. The last value is 1000 / 4000 = 0.25.
    worker.join();
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(bar.updates, 3);
    EXPECT_DOUBLE_EQ(bar.getProgress(), 0.25);
}

// The step is 1/240: four ticks a second for 60 seconds. After 239 ticks about 796 of the 800
// inner columns are filled, and the next tick fills the rest. Unlike setProgress(), ticks carry
// the value past 1.0, to about 1.42 after 340, while the painted part stays within the border.
TEST_F(ProgressBarTest, TimerFillsTheBarInTheExpectedTicksAndKeepsItFull)
{
    ProgressBarComponent bar;
    bar.setSize(804, 20);
    bar.setStep(1.0 / (4 * 60));
    for (int tick = 0; tick < 239; ++tick)
        bar.timerCallback();
    EXPECT_LT(static_cast<int>(filledColumns(bar).size()), 800);
    bar.timerCallback();
    EXPECT_EQ(filledColumns(bar).size(), 800u) << "full after 240 ticks of 250 ms";
    for (int tick = 0; tick < 100; ++tick)
        bar.timerCallback();
    EXPECT_GT(bar.getProgress(), 1.0);
    EXPECT_EQ(filledColumns(bar).size(), 800u) << "stays full";
}

TEST_F(ProgressBarTest, BusyDisplayIsAWrappingSegment)
{
    ProgressBarComponent bar;
    bar.setSize(104, 20);
    bar.setBusy(true);
    // 0.25 is exact in binary, so the fourth tick lands on 1.0 without rounding. A busy bar then
    // starts again at 0, where a plain one would go on past 1.0.
    bar.setStep(0.25);
    // 0.25: a 36-pixel segment centred on 25 (+2 inset) -> columns 7 .. 42.
    bar.timerCallback();
    auto columns = filledColumns(bar);
    ASSERT_EQ(columns.size(), 36u);
    EXPECT_EQ(columns.front(), 7);
    // At the start the segment begins at the inner edge.
    EXPECT_EQ(ProgressBarComponent::getFillArea(104, 20, 0.0, true), juce::Rectangle<int>(2, 2, 16, 16));
    bar.timerCallback();
    bar.timerCallback();
    bar.timerCallback(); // reaches 1.0: restarts at 0
    EXPECT_DOUBLE_EQ(bar.getProgress(), 0.0);
}
