// The box that reports an instrument lost under the version list, as its user
// sees it: in the user's language, beside the device list it leads back to.
#include "InstrumentAppSupport.h"

#include "CommonLookAndFeel.h"
#include "MainWindow.h"

#include <gtest/gtest.h>

using namespace Calypter::Common;
using ZarvTest::FakeServices;
using ZarvTest::TestApplicationRun;
using ZarvTest::TestInstrument;

namespace
{

const char* const lostInstrumentName = "Zarv morphline 61";

class ConnectionLostBoxTest : public ::testing::Test
{
protected:
    ~ConnectionLostBoxTest() override { run.reset(); }

    /** Chooses the instrument, then cuts its power: it leaves the network
        while its version list shows. Returns the box that reports it. */
    juce::AlertWindow* loseTheInstrumentUnderTheVersionList(const juce::String& language)
    {
        EXPECT_TRUE(instrument.start());
        run = std::make_unique<TestApplicationRun>(false, language);
        listed.add(lostInstrumentName, instrument.getAddress());
        run->app().devicesChanged(listed.list(), 0);
        auto& devices = run->mainComponent().getDeviceList();
        devices.getListBox().selectRow(0);
        devices.getSelectButton().triggerClick();
        EXPECT_TRUE(ZarvTest::waitUntil([&] { return !devices.isVisible() && !run->app().isConnecting(); }, 60000));
        EXPECT_TRUE(run->context().isConnected());

        instrument.kill();
        run->app().devicesChanged(FakeServices().list(), 0);
        EXPECT_TRUE(ZarvTest::waitUntil(
            [&] { return devices.isShowing() && ZarvTest::findOnDesktop<juce::AlertWindow>() != nullptr; }, 20000));
        EXPECT_TRUE(ZarvTest::deliverPostedMessages());
        return ZarvTest::findOnDesktop<juce::AlertWindow>();
    }

    TestInstrument instrument;
    FakeServices listed;
    std::unique_ptr<TestApplicationRun> run;
};

} // namespace

TEST_F(ConnectionLostBoxTest, AJapaneseUserReadsItInJapanese)
{
    auto* box = loseTheInstrumentUnderTheVersionList("ja-JP");
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(run->alerts().alerts.size(), 1u);
    const auto& alert = run->alerts().alerts.front();
    EXPECT_EQ(alert.title, juce::String::fromUTF8("接続が切断されました"));
    EXPECT_EQ(alert.message, juce::String(lostInstrumentName) + juce::String::fromUTF8(" との接続が切断されました。"));

    const auto glyphs = ZarvTest::paintAndListGlyphs(*box);
    EXPECT_TRUE(ZarvTest::textOf(glyphs).contains(juce::String::fromUTF8("との接続が切断されました")));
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
    const auto row = list.getScreenBounds().withHeight(list.getRowHeight());
    EXPECT_FALSE(box->getScreenBounds().intersects(row))
        << box->getScreenBounds().toString() << " over " << row.toString();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(box->getScreenBounds());
    ASSERT_NE(display, nullptr);
    EXPECT_TRUE(display->userArea.contains(box->getScreenBounds()));
    EXPECT_EQ(box->getScreenBounds().getCentreX(), run->app().getMainWindow()->getScreenBounds().getCentreX());

    // One button, as the boxes of a failed connection have it.
    ASSERT_EQ(run->alerts().alerts.size(), 1u);
    EXPECT_EQ(run->alerts().alerts.front().title, "Connection Lost");
    EXPECT_EQ(run->alerts().alerts.front().button, "Ok");
    EXPECT_EQ(run->alerts().alerts.front().numButtons, 1);
}
