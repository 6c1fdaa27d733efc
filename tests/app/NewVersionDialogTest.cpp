/*
 * Shows the dialog that offers a newer program version and checks its wording, its layout and what
 * each answer leaves behind. Setting the version text opens the dialog modally over a parent
 * window; a helper then clicks a button and waits until the modal state has ended and its callback
 * has run. Only after that do the tests read the two results: the skipped version in the user
 * settings and the list of addresses handed to the recording opener. One test passes the stored
 * version on to a version checker fed by a local server.
 */
#include "AppTestSupport.h"
#include "LocalHttpServer.h"

#include "ApplicationContext.h"
#include "UpdaterTestContext.h"
#include "CommonLookAndFeel.h"
#include "NewVersionDialog.h"
#include "VersionChecker.h"
#include "WebAddresses.h"

#include <gtest/gtest.h>

using namespace Calypter::Common;

namespace
{

// An overlay without content of its own, needed only to be shown over the dialog under test and so
// displace it.
class OtherDialogOverlay : public OverlayDialogComponent
{
public:
    OtherDialogOverlay() : OverlayDialogComponent("Other", juce::Font(15.0f), juce::Justification::centredLeft)
    {
        setPanelSize(410, 195);
    }
};

class NewVersionDialogTest : public ::testing::Test
{
protected:
    // The dialog member is built before this body runs, so its constructor cannot see the name and
    // version given here; setVersionText, called later by the tests, can.
    NewVersionDialogTest()
    {
        context.initialise("Zarv System Updater", "1.0.3");
        UrlOpener::setInstance(std::make_unique<ZarvTest::RecordingUrlOpener>(opened));
        parent.setSize(800, 600);
        // A component counts as showing only inside a window on the desktop, so the parent needs
        // one before the dialog opens over it.
        parent.addToDesktop(0);
        parent.setVisible(true);
        dialog.setBounds(parent.getLocalBounds());
    }
    // This body runs before the members are destroyed, so the recorder is withdrawn while the
    // vector it reports to still exists.
    ~NewVersionDialogTest() override { UrlOpener::setInstance(nullptr); }

    juce::String skipped() const
    {
        return context.getUserSettings()->getValue(ApplicationContext::dontAskAgainForUpdateToVersionKey);
    }

    // The click is posted rather than carried out at once, hence the wait of up to 20 seconds. A
    // failed assertion leaves only this helper; the calling test carries on.
    void answer(juce::Button& button)
    {
        button.triggerClick();
        ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! dialog.isShowingModally(); }, 20000));
        ASSERT_TRUE(ZarvTest::deliverPostedMessages()); // the modal callback
    }

    // The order matters: JUCE must be running before any component is built, and the context must
    // exist before the dialog that is given it. Destruction goes the other way round, with the
    // dialog first.
    juce::ScopedJuceInitialiser_GUI gui;
    ZarvTest::TemporaryHome home;
    ZarvTest::ScopedLanguage language { "en-US" };
    UpdaterTestContext context;
    std::vector<juce::String> opened;
    juce::Component parent;
    NewVersionDialog dialog { context, "Update Available", CommonLookAndFeel::getApplicationFont(15.0f),
                              juce::Justification::centredLeft };
};

} // namespace

TEST_F(NewVersionDialogTest, MessageAndLayout)
{
    EXPECT_EQ(dialog.getMessageLabel().getName(), "new version");
    EXPECT_EQ(dialog.getSecondLabel().getText(), "Press Update to begin download.");
    EXPECT_EQ(dialog.getDontAskToggle().getButtonText(), "Don't ask me again");
    EXPECT_FALSE(dialog.getUpdateButton().getWantsKeyboardFocus());
    EXPECT_FALSE(dialog.getNotNowButton().getWantsKeyboardFocus());
    EXPECT_FALSE(dialog.getDontAskToggle().getWantsKeyboardFocus());

    dialog.setVersionText(parent, "1.1.0", "https://dl.example/1.1.0.exe");
    EXPECT_EQ(dialog.getMessageLabel().getText(), "Version 1.1.0 of Zarv System Updater is now available.");
    EXPECT_TRUE(dialog.isShowingModally());
    EXPECT_EQ(dialog.getParentComponent(), &parent);

    // The panel is centred in the 800 by 600 parent: (800 - 480) / 2 = 160 and (600 - 180) / 2 =
    // 210. The texts are inset by 26 on both sides, which leaves 480 - 52 = 428. The buttons span
    // 305 to 495 and so centre on 400.
    EXPECT_EQ(dialog.getPanelBounds(), juce::Rectangle<int>(160, 210, 480, 180));
    EXPECT_EQ(dialog.getTitleLabel()->getText(), "Update Available");
    EXPECT_EQ(dialog.getMessageLabel().getBounds(), juce::Rectangle<int>(186, 263, 428, 15));
    EXPECT_EQ(dialog.getSecondLabel().getBounds(), juce::Rectangle<int>(186, 281, 428, 15));
    EXPECT_EQ(dialog.getDontAskToggle().getBounds(), juce::Rectangle<int>(186, 309, 428, 15));
    EXPECT_EQ(dialog.getNotNowButton().getBounds(), juce::Rectangle<int>(305, 349, 85, 20));
    EXPECT_EQ(dialog.getUpdateButton().getBounds(), juce::Rectangle<int>(410, 349, 85, 20));
}

TEST_F(NewVersionDialogTest, NotNowStoresOrClearsTheSkippedVersion)
{
    // An older entry is stored first, so the empty result shows that Not Now with the toggle off
    // clears it rather than leaving it alone.
    context.getUserSettings()->setValue(ApplicationContext::dontAskAgainForUpdateToVersionKey, "1.0.9");
    dialog.setVersionText(parent, "1.1.0", "https://dl.example/1.1.0.exe");
    answer(dialog.getNotNowButton());
    EXPECT_EQ(skipped(), "");
    EXPECT_EQ(dialog.getParentComponent(), nullptr);

    dialog.getDontAskToggle().setToggleState(true, juce::dontSendNotification);
    dialog.setVersionText(parent, "1.1.0", "https://dl.example/1.1.0.exe");
    answer(dialog.getNotNowButton());
    EXPECT_EQ(skipped(), "1.1.0");
    EXPECT_TRUE(opened.empty());

    // The next automatic check stays silent for exactly that version.
    ZarvTest::LocalHttpServer server;
    WebAddresses::setOverride(WebAddresses::Site::helpCenter, server.url(""));
    std::vector<juce::String> offers;
    // The first round offers the version just skipped, the second a newer one, so only 1.1.1 may
    // reach the callback.
    for (const char* offered : { "1.1.0", "1.1.1" })
    {
        server.setBody(VersionChecker::feedPath,
                       std::string("<rss><channel><item><title>Zarv System Updater</title><category>Windows</category>"
                                   "<enclosure sparkle:version=\"")
                           + offered + "\" url=\"https://dl.example/x.exe\"/></item></channel></rss>");
        VersionChecker checker(context, false, skipped(),
                               [&offers](const juce::String& version, const juce::String&) { offers.push_back(version); });
        checker.startThread();
        ASSERT_TRUE(ZarvTest::waitUntil([&] { return ! checker.isThreadRunning(); }, 20000));
        // Before the checker goes: a result delivered later would be dropped.
        ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    }
    // The override outlives this test unless cleared, and the local server it points to does not.
    WebAddresses::setOverride(WebAddresses::Site::helpCenter, {});
    EXPECT_EQ(offers, std::vector<juce::String>{ "1.1.1" });
}

TEST_F(NewVersionDialogTest, UpdateOpensTheAddressAndClearsTheSetting)
{
    dialog.getDontAskToggle().setToggleState(true, juce::dontSendNotification);
    // With the toggle on and an old entry stored, an empty setting afterwards shows that Update
    // ignores the toggle and removes the entry.
    context.getUserSettings()->setValue(ApplicationContext::dontAskAgainForUpdateToVersionKey, "1.0.9");
    dialog.setVersionText(parent, "1.1.0", "https://dl.example/1.1.0.exe");
    answer(dialog.getUpdateButton());
    EXPECT_EQ(opened, std::vector<juce::String>{ "https://dl.example/1.1.0.exe" });
    EXPECT_EQ(skipped(), "");

    // An address that is not https is not opened.
    dialog.setVersionText(parent, "1.2.0", "http://dl.example/1.2.0.exe");
    answer(dialog.getUpdateButton());
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(NewVersionDialogTest, AnotherOverlayCountsAsNotNow)
{
    dialog.getDontAskToggle().setToggleState(true, juce::dontSendNotification);
    dialog.setVersionText(parent, "1.1.0", "https://dl.example/1.1.0.exe");
    OtherDialogOverlay other;
    other.setBounds(parent.getLocalBounds());
    other.showModal(parent, nullptr);
    // The first dialog gives way only through later messages, so the test waits for the stored
    // version instead of reading it at once.
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return skipped() == "1.1.0"; }, 20000));
    EXPECT_FALSE(dialog.isShowingModally());
    EXPECT_TRUE(opened.empty());
    other.dismiss(0);

    // A result that arrives after the dialog is gone does nothing.
    auto gone = std::make_unique<NewVersionDialog>(context, "", juce::Font(15.0f), juce::Justification::centredLeft);
    gone->setBounds(parent.getLocalBounds());
    gone->setVersionText(parent, "2.0", "https://dl.example/2.0.exe");
    gone->getDontAskToggle().setToggleState(true, juce::dontSendNotification);
    // The modal result is delivered by a later message, and the dialog is destroyed before that
    // message runs. With the toggle on, a callback that still ran would store 2.0 in place of
    // 1.1.0.
    gone->exitModalState(0);
    gone.reset();
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(skipped(), "1.1.0");
}
