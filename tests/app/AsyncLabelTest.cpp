/*
 * Requests text and visibility changes for labels, partly from a worker thread, and checks that
 * they take effect only once the message loop runs. Each test posts its changes first, then
 * delivers the posted messages, and then looks at the label. A label may be gone by the time its
 * messages arrive.
 */
#include "AppTestSupport.h"

#include "AsyncLabel.h"

#include <gtest/gtest.h>

#include <thread>

using Calypter::Common::AsyncLabel;

namespace
{

class AsyncLabelTest : public ::testing::Test
{
protected:
    // Makes the test thread the JUCE message thread. As a fixture member it outlives the labels
    // created in a test body.
    juce::ScopedJuceInitialiser_GUI gui;
};

} // namespace

TEST_F(AsyncLabelTest, TextsFromAnotherThreadApplyInOrderOnTheMessageThread)
{
    AsyncLabel label("Line", "start");
    std::thread worker([&label] {
        juce::String text;
        for (int i = 0; i < 200; ++i)
        {
            text = "text " + juce::String(i);
            label.setTextAsync(text);
        }
        text = "changed after the call"; // the posted copy is not affected
    });
    // Joining first means all 200 texts are posted before any is delivered, so the last one, "text
    // 199", must win.
    worker.join();
    EXPECT_EQ(label.getText(), "start") << "nothing changes before the message loop runs";
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(label.getText(), "text 199");
}

TEST_F(AsyncLabelTest, ChangesForADeletedLabelAreDropped)
{
    auto label = std::make_unique<AsyncLabel>("Line", "start");
    label->setTextAsync("late");
    AsyncLabel::setVisibleAsync(label.get(), true);
    label.reset();
    ASSERT_TRUE(ZarvTest::deliverPostedMessages()); // must not touch the deleted label
    SUCCEED();
}

TEST_F(AsyncLabelTest, VisibilityChangesOnlyAsyncLabels)
{
    // A JUCE component starts out invisible, so a visible label below proves that the posted
    // change arrived.
    AsyncLabel label("Line");
    juce::Label plain("Plain");
    std::thread worker([&] {
        AsyncLabel::setVisibleAsync(&label, true);
        AsyncLabel::setVisibleAsync(&plain, true);
        AsyncLabel::setVisibleAsync(nullptr, true);
    });
    worker.join();
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_TRUE(label.isVisible());
    EXPECT_FALSE(plain.isVisible());

    AsyncLabel::setVisibleAsync(&label, false);
    AsyncLabel::setVisibleAsync(&label, true);
    AsyncLabel::setVisibleAsync(&label, false);
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_FALSE(label.isVisible()) << "the last call wins";
}
