/*
 * Downloads from a local HTTP server and checks the ways a download can end: a finished call with
 * the bytes, a warning with the address, or silence after a cancel, a replacement or the owner's
 * destruction. A worker thread receives the bytes and the outcome comes back through the message
 * loop, so the tests wait for the download to end and then run messages before they look. Answers
 * are set on the server before they are requested. The look and feel and the permission for
 * loopback http are global, so the fixture puts both back.
 */
#include "AppTestSupport.h"
#include "LocalHttpServer.h"

#include "CommonLookAndFeel.h"
#include "DownloaderWithProgress.h"
#include "WebAddresses.h"

#include <gtest/gtest.h>

using namespace Calypter::Common;
using Answer = ZarvTest::LocalHttpServer::Answer;

namespace
{

/** A panel that downloads. */
class DownloadPanel : public juce::Component, public DownloaderWithProgress
{
public:
    // Counted and not just flagged, so that a second call for the same download would show.
    void downloadFinished() override { ++finished; }
    int finished = 0;
};

class DownloaderTest : public ::testing::Test
{
protected:
    DownloaderTest()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        WebAddresses::setLoopbackHttpAllowed(true);
        panel.setSize(800, 519);
        panel.addToDesktop(0);
        panel.setVisible(true);
    }
    // The boxes go first, while the look and feel they draw with still exists. The default must be
    // cleared before the member it points to is destroyed.
    ~DownloaderTest() override
    {
        ZarvTest::dismissAlertWindows();
        WebAddresses::setLoopbackHttpAllowed(false);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    /** Downloads a path of the server and waits for its end. */
    void download(const std::string& path)
    {
        panel.startDownload(panel, "morphline 1.2.0", server.url(path));
        ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! panel.isDownloading(); }, 60000));
        // Gives a box or a late call time to appear after the download has ended, so that checks
        // for their absence mean something.
        ZarvTest::pumpMessages(50);
    }

    // Fills the text with 3, 10, 17 and so on, wrapping at 256: index 36 gives 255 and index 37
    // gives 6. The pattern repeats only after 256 bytes, so a shift by fewer bytes fails a
    // comparison.
    static std::string bytes(size_t count)
    {
        std::string text(count, '\0');
        for (size_t i = 0; i < count; ++i)
            text[i] = static_cast<char>(i * 7 + 3);
        return text;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    ZarvTest::ScopedLanguage language { "en-US" };
    CommonLookAndFeel lookAndFeel;
    ZarvTest::LocalHttpServer server;
    // Declared last and so destroyed first, while the server and the look and feel are still
    // there.
    DownloadPanel panel;
};

} // namespace

TEST_F(DownloaderTest, CompleteAnswersFinish)
{
    const auto image = bytes(100000);
    server.setBody("/image.zip", image);
    server.setBody("/empty.zip", "");
    server.setRedirect("/moved.zip", "/image.zip");
    // An empty body is complete too, as long as its length says so, and one redirect is followed
    // to its target.
    const struct
    {
        const char* path;
        size_t size;
    } cases[] = { { "/image.zip", image.size() }, { "/empty.zip", 0 }, { "/moved.zip", image.size() } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        // The count runs on through the cases, so each one is measured from its own start.
        const int before = panel.finished;
        download(c.path);
        EXPECT_EQ(panel.finished, before + 1);
        ASSERT_EQ(panel.getData()->getSize(), c.size);
        // The size is tested first, because an empty block may have no data pointer to give to
        // memcmp.
        EXPECT_TRUE(c.size == 0 || std::memcmp(panel.getData()->getData(), image.data(), c.size) == 0);
        EXPECT_TRUE(ZarvTest::getAlertWindows().empty());
        EXPECT_EQ(panel.getPopup()->getParentComponent(), nullptr);
    }
    for (const auto& request : server.getRequests())
        EXPECT_EQ(request.accept, "application/octet-stream");
}

TEST_F(DownloaderTest, IncompleteAnswersFailWithTheAddress)
{
    server.setBody("/image.zip", bytes(5000));
    // Without a length, a full body cannot be told from one that was cut off, so it counts as
    // incomplete.
    Answer noLength;
    noLength.body = bytes(5000);
    noLength.length = Answer::Length::none;
    server.setAnswer("/no-length.zip", noLength);
    Answer shortBody;
    shortBody.body = bytes(5000);
    shortBody.length = Answer::Length::tooLong;
    // 1000 bytes more than are sent, so the connection ends too early.
    shortBody.announcedLength = 6000;
    server.setAnswer("/short.zip", shortBody);
    Answer huge;
    huge.body = bytes(5000);
    huge.length = Answer::Length::tooLong;
    // One more than the largest signed 32-bit number, 2147483647.
    huge.announcedLength = 0x80000000LL; // 2 GiB
    server.setAnswer("/huge.zip", huge);
    // Leads to the image by two redirects, one more than in the case that succeeds.
    server.setRedirect("/twice.zip", "/once.zip");
    server.setRedirect("/once.zip", "/image.zip");
    server.setStatus("/server-error.zip", 500);

    for (const char* path : { "/no-length.zip", "/short.zip", "/huge.zip", "/missing.zip", "/twice.zip",
                              "/server-error.zip" })
    {
        SCOPED_TRACE(path);
        download(path);
        EXPECT_EQ(panel.finished, 0);
        EXPECT_LE(panel.getData()->getSize(), 5000u) << "only the bytes received, never the announced length";
        ASSERT_TRUE(ZarvTest::waitUntil([] { return ! ZarvTest::getAlertWindows().empty(); }, 20000));
        const auto alerts = ZarvTest::getAlertWindows();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, "Download Failed");
        // Names the address that was asked for, even when a redirect led elsewhere.
        EXPECT_EQ(alerts[0].message, juce::String("Failed to download from: " + server.url(path)));
        EXPECT_EQ(alerts[0].icon, juce::MessageBoxIconType::WarningIcon);
        // Cleared in each round, since the next one expects exactly one box.
        ZarvTest::dismissAlertWindows();
    }

    // Plain http to another host, or to the loopback host without the test
    // option, is never requested.
    WebAddresses::setLoopbackHttpAllowed(false);
    // An unchanged count shows that the address was refused before anything was sent.
    const auto requestsBefore = server.getRequests().size();
    download("/image.zip");
    EXPECT_EQ(panel.finished, 0);
    EXPECT_EQ(server.getRequests().size(), requestsBefore);
    ASSERT_TRUE(ZarvTest::waitUntil([] { return ! ZarvTest::getAlertWindows().empty(); }, 20000));
    EXPECT_EQ(ZarvTest::getAlertWindows().at(0).message,
              juce::String("Failed to download from: " + server.url("/image.zip")));
}

TEST_F(DownloaderTest, StatusCountsTheBytesReceived)
{
    // The unit changes at 1024 and at 1048576, so 1000 is still in bytes. 1536 / 1024 = 1.5, and 3
    // * 8192 + 1536 = 26112 gives 25.5 KB after several reads. 1153434 / 1048576 rounds to 1.1 MB.
    const struct
    {
        size_t size;
        const char* status;
    } cases[] = {
        { 1, "Downloading... 1 byte" },
        { 1000, "Downloading... 1000 bytes" },
        { 1536, "Downloading... 1.5 KB" },
        { 3 * 8192 + 1536, "Downloading... 25.5 KB" },
        { 1048576 + 104858, "Downloading... 1.1 MB" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        server.setBody("/image.zip", bytes(c.size));
        download("/image.zip");
        EXPECT_EQ(panel.getPopup()->getStatusLabel().getText(), c.status);
        EXPECT_EQ(panel.getPopup()->getProgressBar().getProgress(), 1.0);
    }
}

TEST_F(DownloaderTest, PopupShowsProgressAndCancelEndsSilently)
{
    // Reads wait for 8192 bytes or the end of the body. The first piece shows
    // until the second comes: long enough for a loaded machine to see, short
    // of the download's 5 s stall limit.
    Answer slow;
    slow.body = bytes(8192 * 4);
    slow.pieceBytes = 8192;
    slow.pieceDelayMs = 3000;
    server.setAnswer("/slow.zip", slow);

    panel.startDownload(panel, "morphline 1.2.0", server.url("/slow.zip"));
    auto* popup = panel.getPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isShowingModally());
    EXPECT_EQ(popup->getBounds(), panel.getLocalBounds());
    EXPECT_EQ(popup->getTitleText().getText(), "morphline 1.2.0");
    EXPECT_EQ(popup->getStatusLabel().getName(), "Downloading...");
    // The panel is centred in 800 by 519: (800 - 410) / 2 = 195 and (519 - 195) / 2 = 162. The
    // title is inset by 16 on both sides, giving x 211 and width 378, and the button is centred at
    // 195 + (410 - 80) / 2 = 360.
    EXPECT_EQ(popup->getPanelBounds(), juce::Rectangle<int>(195, 162, 410, 195));
    EXPECT_EQ(popup->getTitleText().getBounds(), juce::Rectangle<int>(211, 188, 378, 24));
    EXPECT_EQ(popup->getStatusLabel().getBounds(), juce::Rectangle<int>(211, 232, 378, 20));
    EXPECT_EQ(popup->getProgressBar().getBounds(), juce::Rectangle<int>(231, 272, 338, 8));
    EXPECT_EQ(popup->getCancelButton().getBounds(), juce::Rectangle<int>(360, 310, 80, 22));
    EXPECT_FALSE(popup->getCancelButton().getWantsKeyboardFocus());

    // The download thread sets the text, then the progress.
    ASSERT_TRUE(ZarvTest::waitUntil(
        [popup] {
            return popup->getStatusLabel().getText() == "Downloading... 8.0 KB"
                && popup->getProgressBar().getProgress() > 0.0;
        },
        30000));
    // One piece of four: 8192 / 32768.
    EXPECT_NEAR(popup->getProgressBar().getProgress(), 0.25, 1e-6);

    popup->getCancelButton().triggerClick();
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! panel.isDownloading(); }, 20000));
    ZarvTest::pumpMessages(200);
    // The popup has left its parent but still exists, so the pointer taken before the cancel can
    // be used here.
    EXPECT_EQ(popup->getParentComponent(), nullptr);
    EXPECT_FALSE(popup->isShowingModally());
    EXPECT_TRUE(ZarvTest::getAlertWindows().empty());
    EXPECT_EQ(panel.finished, 0);
}

TEST_F(DownloaderTest, ANewStartDropsTheOldDownloadAndKeepsItsBytesForTheirOwners)
{
    server.setBody("/first.zip", bytes(3000));
    download("/first.zip");
    // Held across the next starts. They have to fill a block of their own, and the sizes 3000 and
    // 2000 tell the two apart.
    const auto kept = panel.getData();
    ASSERT_EQ(kept->getSize(), 3000u);

    Answer slow;
    slow.body = bytes(10000);
    slow.pieceBytes = 1000;
    slow.pieceDelayMs = 300;
    server.setAnswer("/slow.zip", slow);
    server.setBody("/second.zip", bytes(2000));
    panel.startDownload(panel, "slow", server.url("/slow.zip"));
    panel.startDownload(panel, "second", server.url("/second.zip"));
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! panel.isDownloading(); }, 20000));
    ZarvTest::pumpMessages(200);
    // The first and the second download; the replaced one must not add a third.
    EXPECT_EQ(panel.finished, 2);
    EXPECT_EQ(panel.getData()->getSize(), 2000u);
    EXPECT_EQ(kept->getSize(), 3000u);
    EXPECT_TRUE(ZarvTest::getAlertWindows().empty());
}

TEST_F(DownloaderTest, DestroyingTheOwnerDuringADownloadIsSafe)
{
    Answer slow;
    slow.body = bytes(10000);
    slow.pieceBytes = 100;
    slow.pieceDelayMs = 200;
    server.setAnswer("/slow.zip", slow);
    // Kept on the heap so that it can be destroyed in the middle of a download. The 100 pieces,
    // 200 ms apart, take about 20 seconds.
    auto owner = std::make_unique<DownloadPanel>();
    owner->setSize(800, 519);
    owner->startDownload(*owner, "slow", server.url("/slow.zip"));
    // Once the request has arrived, the worker is known to be busy when the owner goes.
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! server.getRequests().empty(); }, 20000));
    owner.reset();
    // The stopped worker posted its result before it ended.
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_TRUE(ZarvTest::getAlertWindows().empty());
}
