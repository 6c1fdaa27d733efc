/*
 * Drives a main window component by hand through device reports, a disconnection and a connection,
 * and checks what its connection panel shows after each. The report goes to the application first
 * and the component's hook is called afterwards, because the hook takes no list and can only
 * follow what the application already holds.
 */
#include "InstrumentAppSupport.h"

#include "ClientMainWindowComponentBase.h"

#include <gtest/gtest.h>

using namespace Calypter::Common;
using ZarvTest::FakeServices;
using ZarvTest::TestApplicationRun;

namespace
{

// Turns the restart answer into a plain field that the test can set.
class WaitingComponent : public ClientMainWindowComponentBase
{
public:
    using ClientMainWindowComponentBase::ClientMainWindowComponentBase;
    using ClientMainWindowComponentBase::deleteConnectionComponent;
    bool isWaitingForDeviceRestart() override { return waiting; }
    bool waiting = false;
};

} // namespace

TEST(ClientMainWindowComponentBaseTest, StatusFollowsTheReportAndTheConnection)
{
    TestApplicationRun run;
    WaitingComponent component(run.context());
    component.setSize(800, 600);
    auto* panel = component.getConnectionComponent();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getName(), "Connection");
    EXPECT_EQ(panel->getStatusLabel().getText(), "Waiting for device...");
    EXPECT_FALSE(panel->getMessageLabel().isVisible());
    // The labels are two stacked rows of 30 pixels: 240 + 30 = 270, and 270 + 30 = 300, half of
    // the height of 600.
    EXPECT_EQ(panel->getStatusLabel().getBounds(), juce::Rectangle<int>(0, 240, 800, 30));
    EXPECT_EQ(panel->getMessageLabel().getBounds(), juce::Rectangle<int>(0, 270, 800, 30));

    FakeServices two;
    two.add("Zarv quadrix 49", "a.local.");
    two.add("Zarv tidewell 37", "b.local.");
    run.app().devicesChanged(two.list(), 0);
    component.deviceListChanged();
    EXPECT_EQ(panel->getStatusLabel().getText(), "Please select a device");
    EXPECT_EQ(panel->getMessageLabel().getText(), "Multiple devices detected. Please select one from the Devices menu.");
    EXPECT_TRUE(panel->getMessageLabel().isVisible());

    FakeServices one;
    one.add("Zarv quadrix 49", "a.local.");
    run.app().devicesChanged(one.list(), 0);
    // Set before the hook, which chooses the text while it runs.
    component.waiting = true;
    component.deviceDisconnected();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->getStatusLabel().getText(), "Waiting for reboot...");
    EXPECT_FALSE(panel->getMessageLabel().isVisible());

    run.context().setConnected(true);
    component.deviceConnected();
    EXPECT_FALSE(panel->isVisible());
    // The waiting flag is still true here, so the connection itself puts the text back while the
    // panel is hidden.
    EXPECT_EQ(panel->getStatusLabel().getText(), "Waiting for device...");
    run.context().setConnected(false);

    // Without the panel the hooks still run.
    component.deleteConnectionComponent();
    // The panel pointer must not be used from here on.
    EXPECT_EQ(component.getConnectionComponent(), nullptr);
    component.deviceDisconnected();
    component.deviceListChanged();
    component.deviceConnected();
}
