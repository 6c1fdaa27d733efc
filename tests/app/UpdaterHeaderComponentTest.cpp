/*
 * Checks the header's three lines by their names, text, bounds and visibility. Values are set on
 * the test thread and on a worker thread, then deliverPostedMessages runs the message loop, and
 * only after that are the results examined. The second test destroys the header between setting
 * and delivering.
 */
#include "AppTestSupport.h"

#include "UpdaterHeaderComponent.h"

#include <gtest/gtest.h>

#include <thread>

using Calypter::Common::UpdaterHeaderComponent;

namespace
{

class UpdaterHeaderTest : public ::testing::Test
{
protected:
    // Declared first, so JUCE is initialised before the language is set and shut down after it is
    // restored.
    juce::ScopedJuceInitialiser_GUI gui;
    ZarvTest::ScopedLanguage language { "en-US" };
};

} // namespace

TEST_F(UpdaterHeaderTest, LinesShowTheirValueAndHideWhenEmptied)
{
    UpdaterHeaderComponent header;
    header.setSize(800, 81);
    EXPECT_EQ(header.getDeviceLine().getName(), "Device");
    EXPECT_EQ(header.getCurrentVersionLine().getName(), "CurrentVersion");
    EXPECT_EQ(header.getVersionToInstallLine().getName(), "NewVersion");
    EXPECT_EQ(header.getDeviceLine().getText(), "Device: ");
    // The lines are 18 high and start 21 apart, at 13, 34 and 55.
    EXPECT_EQ(header.getDeviceLine().getBounds(), juce::Rectangle<int>(0, 13, 800, 18));
    EXPECT_EQ(header.getCurrentVersionLine().getBounds(), juce::Rectangle<int>(0, 34, 800, 18));
    EXPECT_EQ(header.getVersionToInstallLine().getBounds(), juce::Rectangle<int>(0, 55, 800, 18));

    // From a worker thread, as the install thread does.
    std::thread worker([&] {
        header.setCurrentVersion("1.2.0");
        header.setVersionToInstall("1.3.0");
    });
    // Both worker values must be set before the messages are delivered below.
    worker.join();
    header.setDevice("Zarv morphline 61");
    header.setDevice(""); // before the message loop runs
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());

    EXPECT_FALSE(header.getDeviceLine().isVisible());
    // Emptying hides the line and also removes the earlier name from its text.
    EXPECT_EQ(header.getDeviceLine().getText(), "Device: ");
    EXPECT_TRUE(header.getCurrentVersionLine().isVisible());
    EXPECT_EQ(header.getCurrentVersionLine().getText(), "Current version: 1.2.0");
    EXPECT_TRUE(header.getVersionToInstallLine().isVisible());
    EXPECT_EQ(header.getVersionToInstallLine().getText(), "Version to install: 1.3.0");

    // At height 40 the line at 34 keeps 40 - 34 = 6 pixels, and the one at 55 has no room left.
    header.setSize(800, 40);
    EXPECT_EQ(header.getCurrentVersionLine().getBounds(), juce::Rectangle<int>(0, 34, 800, 6));
    EXPECT_EQ(header.getVersionToInstallLine().getHeight(), 0);
}

TEST_F(UpdaterHeaderTest, ValuesForADestroyedHeaderAreDropped)
{
    auto header = std::make_unique<UpdaterHeaderComponent>();
    header->setDevice("Zarv morphline 61");
    header->setVersionToInstall("1.3.0");
    header.reset();
    ASSERT_TRUE(ZarvTest::deliverPostedMessages()); // must not touch the deleted lines
}
