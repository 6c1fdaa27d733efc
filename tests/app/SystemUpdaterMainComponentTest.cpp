// The Devices screen of the updater's main window, under Xvfb.
#include "InstrumentAppSupport.h"

#include "MainWindow.h"

#include <gtest/gtest.h>

using namespace Calypter::Common;
using ZarvTest::FakeServices;
using ZarvTest::TestApplicationRun;
using DeviceModel = SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel;

namespace
{

class DevicesScreenTest : public ::testing::Test
{
protected:
    SystemUpdaterMainComponent::SelectDeviceComponent& devices() { return run.mainComponent().getDeviceList(); }
    juce::ListBox& list() { return devices().getListBox(); }

    /** A double click on the list's first row. */
    void doubleClickFirstRow()
    {
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), { 20.0f, 20.0f }, {},
                                     juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &list(),
                                     &list(), now, { 20.0f, 20.0f }, now, 2, false);
        list().getModel()->listBoxItemDoubleClicked(0, event);
    }

    TestApplicationRun run;
};

} // namespace

TEST_F(DevicesScreenTest, StartsWithTheHeaderAndOneWaitingRow)
{
    auto& main = run.mainComponent();
    EXPECT_EQ(main.getConnectionComponent(), nullptr) << "the updater has no connection panel";
    EXPECT_TRUE(main.getHeader().isVisible());
    EXPECT_FALSE(main.getHeader().getDeviceLine().isVisible());
    EXPECT_FALSE(main.getHeader().getCurrentVersionLine().isVisible());
    EXPECT_FALSE(main.getHeader().getVersionToInstallLine().isVisible());
    EXPECT_TRUE(devices().isShowing());
    EXPECT_EQ(devices().getTitleLabel().getText(), "Select device to update");
    EXPECT_EQ(list().getModel()->getNumRows(), 1);
    EXPECT_EQ(DeviceModel::getRowText(0), "Waiting for device...");
    EXPECT_FALSE(devices().getSelectButton().isEnabled());

    // 600 pixels high: 519 below the 81 of the header.
    EXPECT_EQ(main.getHeight(), 600);
    EXPECT_EQ(main.getHeader().getBounds(), juce::Rectangle<int>(0, 0, 800, 81));
    EXPECT_EQ(devices().getBounds(), juce::Rectangle<int>(0, 81, 800, 519));
    main.setSize(800, 50);
    EXPECT_EQ(main.getHeader().getHeight(), 50) << "a low window gives the header all of it";
    EXPECT_EQ(devices().getHeight(), 0);
}

TEST_F(DevicesScreenTest, AServiceWithoutHostIsAWaitingRowThatDisablesSelect)
{
    FakeServices services;
    services.add("Zarv quadrix 49", "quadrix.local.");
    services.add("Zarv morphline 61", "");
    run.app().devicesChanged(services.list(), 0);

    ASSERT_EQ(list().getModel()->getNumRows(), 2);
    EXPECT_EQ(DeviceModel::getRowText(0), "Zarv quadrix 49");
    EXPECT_EQ(DeviceModel::getRowText(1), "Waiting for device...");

    list().selectRow(0);
    EXPECT_TRUE(devices().getSelectButton().isEnabled());
    EXPECT_EQ(devices().getChosenServiceName(), "Zarv quadrix 49");
    EXPECT_EQ(devices().getChosenHostName(), "quadrix.local.");

    list().selectRow(1);
    EXPECT_FALSE(devices().getSelectButton().isEnabled());
    EXPECT_EQ(devices().getChosenServiceName(), "Zarv quadrix 49") << "the stored pair is kept";

    // A listed row paints its background, a waiting row leaves the list's.
    list().deselectAllRows();
    const auto image = list().createComponentSnapshot(list().getLocalBounds(), true, 1.0f);
    const auto listedPixel = image.getPixelAt(list().getWidth() - 20, 22);
    const auto waitingPixel = image.getPixelAt(list().getWidth() - 20, 44 + 22);
    EXPECT_NE(listedPixel, waitingPixel);
}

TEST_F(DevicesScreenTest, DoubleClickWithNobodyListedDoesNothing)
{
    int clicks = 0;
    auto& button = devices().getSelectButton();
    const auto select = button.onClick;
    button.onClick = [&] {
        ++clicks;
        select();
    };

    // Nobody listed: nothing is posted, whatever the button's state.
    button.setEnabled(true);
    doubleClickFirstRow();
    ZarvTest::pumpMessages(50);
    EXPECT_EQ(clicks, 0);

    // Listed: the click is posted and reaches an enabled button.
    FakeServices services;
    services.add("Zarv quadrix 49", "nobody.invalid");
    run.app().devicesChanged(services.list(), 0);
    button.setEnabled(false);
    doubleClickFirstRow();
    ZarvTest::pumpMessages(50);
    EXPECT_EQ(clicks, 0) << "a disabled button ignores it";
    EXPECT_TRUE(run.alerts().alerts.empty());
}

TEST_F(DevicesScreenTest, ScreenshotWithOneInstrumentListed)
{
    FakeServices services;
    services.add("Zarv morphline 61", "vm.local.");
    run.app().devicesChanged(services.list(), 0);
    list().selectRow(0);
    ZarvTest::pumpMessages(100);

    auto* window = run.app().getMainWindow();
    ASSERT_NE(window, nullptr);
    const auto shot = window->createComponentSnapshot(window->getLocalBounds(), true, 1.0f);
    const juce::File file = juce::File(ZARV_SCREENSHOT_DIR).getChildFile("DevicesScreen.png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    {
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(shot, out));
    }
    EXPECT_GT(file.getSize(), 0);
    EXPECT_EQ(DeviceModel::getRowText(0), "Zarv morphline 61");
    EXPECT_TRUE(devices().getSelectButton().isEnabled());
}
