// The install panel of the main window against a simulated instrument: the
// transfer, the start of the update and the result after the instrument's
// restart.
#include "InstrumentAppSupport.h"
#include "UpdateImageMaker.h"

#include "InstallUpdateComponent.h"
#include "UpdateImageValidator.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace Calypter::Common;
using Maker = ZarvTest::UpdateImageMaker;
using ZarvTest::FakeServices;
using ZarvTest::TestApplicationRun;
using ZarvTest::TestInstrument;

namespace
{

// The same name is used to connect and, after the restart, to list the instrument again, so the
// application takes it for the device it waits for.
const char* const transferDeviceName = "Zarv morphline 61";

/** A small file system of its own on a folder, for the scope: a tmpfs,
    mounted in the test scripts' private mount namespace only. */
class ScopedSmallFileSystem
{
public:
    // A constructor cannot return a result, so a mount that did not happen is told in failure,
    // which the test turns into a skip. The variable is checked first, so nothing is created or
    // mounted when the scripts have not set it.
    ScopedSmallFileSystem(const juce::File& folder, int kib) : folder(folder)
    {
        if (std::getenv("ZARV_NETNS") == nullptr)
        {
            failure = "needs the test scripts' private mount namespace (scripts/test.sh as root)";
            return;
        }
        // The mount point has to exist before mount().
        folder.createDirectory();
        const auto options = "size=" + std::to_string(kib) + "k";
        if (::mount("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, options.c_str()) != 0)
            failure = std::string("mount: ") + std::strerror(errno);
    }
    // Unmounts only what this object mounted. MNT_DETACH takes the mount out of the tree at once
    // even if files on it are open, which matters because the instrument, declared before this
    // object in the test, is still there at this point.
    ~ScopedSmallFileSystem()
    {
        if (failure.empty())
            ::umount2(folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    /** The bytes in use; -1 when unknown. */
    juce::int64 usedBytes() const
    {
        // The keyword struct is needed, as statvfs also names the function called below.
        struct statvfs figures
        {
        };
        if (::statvfs(folder.getFullPathName().toRawUTF8(), &figures) != 0)
            return -1;
        // f_blocks and f_bfree are counted in units of f_frsize, not f_bsize.
        return static_cast<juce::int64>((figures.f_blocks - figures.f_bfree) * figures.f_frsize);
    }

    std::string failure;

private:
    const juce::File folder;
};

// Runs the application against a TestInstrument. One run serves all cases of a test, so a case has
// to leave it disconnected and back at the device list before the next one connects.
class InstallTransferTest : public ::testing::Test
{
protected:
    InstallUpdateComponent& panel() { return run.mainComponent().getInstallPanel(); }

    /** Connects to the instrument, hands the image over and waits for the
        validation's outcome. */
    int connectAndValidate(TestInstrument& instrument, std::shared_ptr<const juce::MemoryBlock> image)
    {
        // -1 tells that the validation did not begin, either for want of a connection or because
        // the main window did not take the image.
        if (!run.connect(instrument.getAddress(), transferDeviceName))
            return -1;
        // The count is taken before the image is handed over; waitForPassOutcome() then looks for
        // a pass beyond it.
        const int passes = panel().getThread()->getCompletedPasses();
        if (! run.mainComponent().installImage(std::move(image)))
            return -1;
        return ZarvTest::waitForPassOutcome(panel(), passes);
    }

    /** Presses Start and waits for the transfer's outcome. */
    int transfer(int timeoutMs = 20000)
    {
        // Validations and transfers share the worker's pass count, so the base is read anew after
        // the validation has ended.
        const int passes = panel().getThread()->getCompletedPasses();
        panel().buttonClicked(&panel().getStartButton());
        return ZarvTest::waitForPassOutcome(panel(), passes, timeoutMs);
    }

    /** Leaves the install screen whatever its state, disconnected: the
        reports of the closed connection are handled before the next case
        connects. */
    void reset()
    {
        // In doneState cancel() has no effect, and backToDevices() does the leaving.
        panel().cancel();
        run.mainComponent().backToDevices();
        // A failed ASSERT returns from this helper only, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! run.context().isConnected(); }, 10000));
        ASSERT_TRUE(ZarvTest::deliverPostedMessages());
        run.closeAlerts();
    }

    TestApplicationRun run;
};

} // namespace

TEST_F(InstallTransferTest, EveryEntryLandsUnderItsFileNameAndTheRestartShowsTheResult)
{
    // Both cases update from 1.2.0 to 1.3.0. An instrument that comes back with the image's
    // version gives the success text, one that reports 9.9.9 the mismatch.
    struct Case
    {
        const char* versionAfterUpdate; // empty: the installed one
        const char* expected;
    };
    const Case cases[] = {
        { "", "Update complete!" },
        { "9.9.9", "Update not successful. Version mismatch detected." },
    };
    // Long enough for three chunks: two of 131072 bytes and a last one of 37856.
    const std::string firmware = Maker::patternBytes(300000);
    for (const auto& c : cases)
    {
        TestInstrument::Options options;
        options.version = "1.2.0";
        if (*c.versionAfterUpdate != '\0')
            options.arguments = { "--version-after-update", c.versionAfterUpdate };
        TestInstrument instrument(options);
        ASSERT_TRUE(instrument.start());

        auto entries = Maker::validEntries("1.3.0", "TIME_EST 3", { { "firmware.bin", firmware }, { "boot/loader.bin", "loader" } });
        // Appended after validEntries() has made its list, so this entry and the next have no
        // checksum there. Validation passes all the same, and the transfer sends readme.txt but
        // leaves no file for the entry without bytes.
        entries.push_back({ "notes/empty.txt", "" });
        entries.push_back({ "readme.txt", "read me" });
        ASSERT_EQ(connectAndValidate(instrument, Maker::image(entries)), UpdaterInstallComponentBase::readyState);
        ASSERT_TRUE(ZarvTest::deliverPostedMessages());
        auto& header = run.mainComponent().getHeader();
        EXPECT_EQ(header.getDeviceLine().getText(), juce::String("Device: ") + transferDeviceName);
        EXPECT_EQ(header.getCurrentVersionLine().getText(), "Current version: 1.2.0");
        EXPECT_EQ(header.getVersionToInstallLine().getText(), "Version to install: 1.3.0");

        ASSERT_EQ(transfer(), UpdaterInstallComponentBase::installingState) << panel().getMessageLabel().getText();
        EXPECT_TRUE(instrument.waitForEvents("system-update", 1));
        // With this set, the coming loss of the connection belongs to the update, and the panel
        // stays open.
        EXPECT_TRUE(run.app().getMainComponent()->isWaitingForDeviceRestart());

        // What the instrument holds: every entry but the version info, under
        // its file name alone; nothing for the empty one.
        juce::MemoryBlock landed;
        ASSERT_TRUE(instrument.getStorageFile("/Updater/CurrentUpdater/firmware.bin").loadFileAsData(landed));
        EXPECT_EQ(landed.getSize(), firmware.size());
        EXPECT_EQ(Maker::md5(std::string(static_cast<const char*>(landed.getData()), landed.getSize())),
                  Maker::md5(firmware))
            << "300000 bytes in chunks at 0, 131072 and 262144";
        EXPECT_EQ(instrument.getStorageFile("/Updater/CurrentUpdater/loader.bin").loadFileAsString(), "loader");
        EXPECT_EQ(instrument.getStorageFile("/Updater/CurrentUpdater/readme.txt").loadFileAsString(), "read me");
        EXPECT_TRUE(instrument.getStorageFile("/Updater/CurrentUpdater/install.info").existsAsFile());
        EXPECT_FALSE(instrument.getStorageFile("/Updater/CurrentUpdater/empty.txt").exists());
        EXPECT_FALSE(instrument.getStorageFile("/Updater/CurrentUpdater/.versioninfo.xml").exists());
        EXPECT_FALSE(instrument.getStorageFile("/Updater/CurrentUpdater/boot").exists());

        // The instrument restarts: the panel stays and waits; the application
        // reconnects when the instrument is listed again.
        ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! run.context().isConnected(); }, 15000));
        EXPECT_TRUE(panel().isVisible());
        EXPECT_EQ(panel().getState(), UpdaterInstallComponentBase::installingState);
        // The instrument is listed only once it serves again, since being listed makes the
        // application connect.
        ASSERT_TRUE(instrument.waitUntilServing());
        FakeServices back;
        back.add(transferDeviceName, instrument.getAddress());
        // The test hands in the device list itself in place of network discovery.
        run.app().devicesChanged(back.list(), 0);
        // The panel reaches doneState after the reconnection, when the instrument's version can be
        // compared with the image's.
        ASSERT_TRUE(ZarvTest::waitUntil([this] { return panel().getState() == UpdaterInstallComponentBase::doneState; },
                                        20000));
        EXPECT_EQ(panel().getMessageLabel().getText(), c.expected);
        EXPECT_EQ(panel().getCancelButton().getButtonText(), "Done");
        EXPECT_FALSE(panel().getMessageLine2().isVisible());

        // "Done" goes back to the devices (a posted step), disconnected.
        panel().buttonClicked(&panel().getCancelButton());
        ASSERT_TRUE(ZarvTest::waitUntil([this] { return run.mainComponent().getDeviceList().isVisible(); }, 10000));
        EXPECT_FALSE(panel().isVisible());
        EXPECT_FALSE(run.client().isConnected());
        // The next case starts a new instrument with the same run, so the old connection has to be
        // gone first.
        ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! run.context().isConnected(); }, 10000));
        EXPECT_TRUE(run.alerts().alerts.empty());
    }
}

TEST_F(InstallTransferTest, FreeSpaceMustBeTwiceTheListedFilesWhenReported)
{
    const std::string firmware(1000, 'f');
    const auto entries = Maker::validEntries("1.3.0", "TIME_EST 3", { { "firmware.bin", firmware }, { "a.bin", "123456" } });
    // 1000 bytes of firmware.bin and 6 of a.bin; install.info is not counted.
    const std::uint64_t listed = 1006;
    struct Case
    {
        std::uint64_t freeBytes;
        int expectedState;
    };
    // The limit is 2 * 1006 = 2012 bytes: 2012 is enough, 2011 is not. A reported 0 is taken as no
    // figure at all and lets the transfer go on.
    const Case cases[] = {
        { 0, UpdaterInstallComponentBase::installingState },
        { 2 * listed, UpdaterInstallComponentBase::installingState },
        { 2 * listed - 1, UpdaterInstallComponentBase::errorState },
    };
    for (const auto& c : cases)
    {
        TestInstrument::Options options;
        // The instrument does not come back after an accepted update, so no reconnection mixes
        // into the next case.
        options.arguments = { "--free-space", std::to_string(c.freeBytes), "--never-return" };
        TestInstrument instrument(options);
        ASSERT_TRUE(instrument.start());
        ASSERT_EQ(connectAndValidate(instrument, Maker::image(entries)), UpdaterInstallComponentBase::readyState);
        EXPECT_EQ(transfer(), c.expectedState) << c.freeBytes;
        if (c.expectedState == UpdaterInstallComponentBase::errorState)
        {
            EXPECT_EQ(panel().getMessageLabel().getText(),
                      "Not enough available storage space on device. For tips to free space, see manual.");
            // The refusal comes before the payload is written, so neither the file nor an update
            // event may exist.
            EXPECT_FALSE(instrument.getStorageFile("/Updater/CurrentUpdater/firmware.bin").exists());
            EXPECT_TRUE(instrument.noMoreEvents("system-update", 0));
        }
        ASSERT_NO_FATAL_FAILURE(reset());
    }
}

TEST_F(InstallTransferTest, AWriteTheInstrumentRefusesEmptiesTheUpdaterFolderAndShowsItsAnswer)
{
    // The updater folder on a file system of 2 MiB: the storage root's free
    // space passes the check, the payload of 4 MiB does not fit.
    TestInstrument::Options options;
    options.arguments = {"--never-return"};
    TestInstrument instrument(options);
    ASSERT_TRUE(instrument.start());
    // Mounted on the parent of CurrentUpdater, so that CurrentUpdater itself can still be removed;
    // a mount point in use could not be. 2048 KiB hold half of the 4 MiB payload, so the transfer
    // runs out of room midway.
    ScopedSmallFileSystem small(instrument.getStorageFile("/Updater"), 2048);
    if (!small.failure.empty())
        GTEST_SKIP() << small.failure;
    const auto entries = Maker::validEntries("1.3.0", "TIME_EST 3", {{"firmware.bin", Maker::patternBytes(4u << 20)}});
    ASSERT_EQ(connectAndValidate(instrument, Maker::image(entries)), UpdaterInstallComponentBase::readyState);

    EXPECT_EQ(transfer(), UpdaterInstallComponentBase::errorState);
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    // The first line says what failed, and the second carries the instrument's own answer.
    EXPECT_EQ(panel().getMessageLabel().getText(), "File transfer failed");
    EXPECT_TRUE(panel().getMessageLine2().isVisible());
    EXPECT_EQ(panel().getMessageLine2().getText(), "The device answered: the file could not be written");
    EXPECT_FALSE(panel().getStartButton().isVisible());
    EXPECT_TRUE(panel().getCancelButton().isVisible());
    ZarvTest::saveScreenshot(run, juce::File(ZARV_SCREENSHOT_DIR).getChildFile("InstallWriteRefused.png"));

    // Nothing of the transfer is left: the instrument's storage is free again.
    const auto folder = instrument.getStorageFile("/Updater/CurrentUpdater");
    EXPECT_FALSE(folder.exists()) << folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories);
    // An empty tmpfs may still count a little for its folders, hence a limit and not zero. A
    // partly written payload would take far more of the 2 MiB.
    EXPECT_LT(small.usedBytes(), 64 * 1024);
    EXPECT_TRUE(instrument.noMoreEvents("system-update", 0));
    EXPECT_TRUE(run.alerts().alerts.empty());
    ASSERT_NO_FATAL_FAILURE(reset());

    // The next image's validation shows nothing of that answer.
    ASSERT_EQ(connectAndValidate(instrument, Maker::image(Maker::validEntries("1.3.0", "TIME_EST 3"))),
              UpdaterInstallComponentBase::readyState);
    EXPECT_FALSE(panel().getMessageLine2().isVisible());
    ASSERT_NO_FATAL_FAILURE(reset());
}

TEST_F(InstallTransferTest, AnErrorReplyShowsTheInstrumentsText)
{
    TestInstrument instrument;
    ASSERT_TRUE(instrument.start());
    // A tab between name and checksum: good for the updater, not for this
    // instrument's own check of the folder.
    auto entries = Maker::validEntries();
    // Entry 1 is the list, entries 2 and 3 are the payload files. Their checksums are computed
    // from the unchanged bytes, so the tab is what the instrument objects to, not the contents.
    entries[1].bytes = "VERSION 1.3.0\nTIME_EST 3\nfirmware.bin\t" + Maker::md5(entries[2].bytes) + "\nloader.bin\t"
                       + Maker::md5(entries[3].bytes) + "\n";
    ASSERT_EQ(connectAndValidate(instrument, Maker::image(entries)), UpdaterInstallComponentBase::readyState);
    // The validation has passed and the files are on the instrument, so this error is its answer
    // to the request to start the update.
    EXPECT_EQ(transfer(), UpdaterInstallComponentBase::errorState);
    EXPECT_EQ(panel().getMessageLabel().getText(), "The updater files are incomplete or damaged.");
    EXPECT_FALSE(panel().getStartButton().isVisible());
    EXPECT_TRUE(panel().getCancelButton().isVisible());
}

TEST_F(InstallTransferTest, CancelDuringTheTransferSendsNothingMoreEmptiesTheUpdaterFolderAndSaysSo)
{
    // Large enough that 40 chunks are a small part of it, which leaves many writes for the cancel
    // to prevent.
    const std::size_t size = 48u << 20;
    const auto entries = Maker::validEntries("1.3.0", "TIME_EST 3", { { "big.bin", Maker::patternBytes(size) } });
    const auto image = Maker::image(entries);
    const auto chunk = static_cast<juce::int64>(UpdateImageValidator::chunkBytes);
    TestInstrument::Options options;
    options.arguments = {"--never-return"};
    auto instrument = std::make_unique<TestInstrument>(options);
    ASSERT_TRUE(instrument->start());
    ASSERT_EQ(connectAndValidate(*instrument, image), UpdaterInstallComponentBase::readyState);

    // The worker waits before a write in the middle of the file; the Cancel
    // comes while it has chunks to go.
    ZarvTest::ScopedWritePauses pauses(panel());
    // The pause is tied to a file name and an offset. The offset is a whole number of chunks,
    // since writes begin at chunk boundaries.
    auto& pause = pauses.add("big.bin", 40 * chunk);
    const int passes = panel().getThread()->getCompletedPasses();
    panel().buttonClicked(&panel().getStartButton());
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    ASSERT_TRUE(pause.waitUntilReached(20000));
    const auto folder = instrument->getStorageFile("/Updater/CurrentUpdater");
    // There is something to clean up when the cancel comes: the list and exactly 40 chunks of
    // big.bin have landed.
    ASSERT_TRUE(folder.getChildFile("install.info").existsAsFile());
    ASSERT_EQ(folder.getChildFile("big.bin").getSize(), 40 * chunk);
    // Cancel comes before release(), while the worker is held, so no further chunk can slip in
    // between. Without release() the pass could not end.
    panel().buttonClicked(&panel().getCancelButton());
    pause.release();
    ASSERT_TRUE(ZarvTest::waitUntil([&] { return panel().getThread()->getCompletedPasses() > passes; }, 20000));

    // The pass ended over the live connection, which it used to empty the
    // updater folder after its last write.
    EXPECT_FALSE(folder.exists()) << folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories);
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! panel().isVisible(); }, 10000));
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return !run.context().isConnected(); }, 10000));
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_TRUE(instrument->noMoreEvents("system-update", 0)) << "the update never starts";
    // Checked again after the connection is closed, when a late write would have shown.
    EXPECT_FALSE(folder.exists()) << "no write lands after the pass";
    EXPECT_NE(panel().getState(), UpdaterInstallComponentBase::errorState);

    // The cancel is reported, and only it.
    ASSERT_EQ(run.alerts().alerts.size(), 1u);
    // The size check above stops the test before front() could be called on an empty list.
    EXPECT_EQ(run.alerts().alerts.front().title, "System Update");
    EXPECT_EQ(run.alerts().alerts.front().message, "Canceled");
    EXPECT_EQ(run.alerts().alerts.front().icon, juce::MessageBoxIconType::InfoIcon);
    // The window may open later than the alert is recorded, so it is awaited before the picture is
    // taken.
    ASSERT_TRUE(ZarvTest::waitUntil([] { return !ZarvTest::getAlertWindows().empty(); }, 10000));
    ZarvTest::saveBoxScreenshot(juce::File(ZARV_SCREENSHOT_DIR).getChildFile("InstallTransferCancelled-Box.png"));
}

TEST_F(InstallTransferTest, TheWaitForTheInstrumentToStartItsUpdateIsABusyStateOfItsOwn)
{
    // The instrument takes its time to check the files before it answers.
    TestInstrument::Options options;
    // Fifteen seconds leave time to look at the waiting panel and stay below the call's 30 s
    // deadline, so the answer still arrives.
    options.arguments = {"--update-reply-delay-ms", "15000", "--never-return"};
    TestInstrument instrument(options);
    ASSERT_TRUE(instrument.start());
    const auto entries = Maker::validEntries("1.3.0", "TIME_EST 3", {{"firmware.bin", Maker::patternBytes(600000)}});
    ASSERT_EQ(connectAndValidate(instrument, Maker::image(entries)), UpdaterInstallComponentBase::readyState);
    panel().buttonClicked(&panel().getStartButton());

    auto& bar = panel().getProgressBar();
    // The second condition ends the wait as soon as the panel has moved past transferringState, so
    // a missed busy phase fails at the next check without using up the 30 s.
    ASSERT_TRUE(ZarvTest::waitUntil(
        [&] { return bar.isBusy() || panel().getState() > UpdaterInstallComponentBase::transferringState; }, 30000));
    EXPECT_EQ(panel().getState(), UpdaterInstallComponentBase::transferringState);
    EXPECT_TRUE(panel().isStartingInstallation());
    EXPECT_TRUE(bar.isBusy());
    EXPECT_TRUE(bar.isTimerRunning()) << "a moving bar, not a full one";
    EXPECT_EQ(panel().getMessageLabel().getText(), "Please wait");
    EXPECT_FALSE(panel().getCancelButton().isVisible()) << "the request cannot be taken back";
    EXPECT_TRUE(instrument.waitForEvents("system-update", 1));
    ZarvTest::saveScreenshot(run, juce::File(ZARV_SCREENSHOT_DIR).getChildFile("InstallStartingInstallation.png"));

    // The answer: the installation's own bar follows the estimate.
    ASSERT_TRUE(ZarvTest::waitUntil(
        [this] { return panel().getState() == UpdaterInstallComponentBase::installingState; }, 60000))
        << panel().getMessageLabel().getText();
    EXPECT_FALSE(panel().isStartingInstallation());
    EXPECT_FALSE(bar.isBusy());
    EXPECT_EQ(panel().getMessageLabel().getText(), "Installing update. Do not power off.");
    ASSERT_NO_FATAL_FAILURE(reset());
}

TEST_F(InstallTransferTest, ANewImageShowsNothingOfTheLastOne)
{
    TestInstrument::Options options;
    // The instrument already has the image's version, so doneState can be confirmed without a
    // transfer; the states are requested directly.
    options.version = "1.3.0";
    TestInstrument instrument(options);
    ASSERT_TRUE(instrument.start());
    const auto image = Maker::image(Maker::validEntries("1.3.0", "TIME_EST 3"));

    // A finished update.
    ASSERT_EQ(connectAndValidate(instrument, image), UpdaterInstallComponentBase::readyState);
    panel().requestState(UpdaterInstallComponentBase::installingState);
    ASSERT_TRUE(ZarvTest::waitUntil(
        [this] { return panel().getState() == UpdaterInstallComponentBase::installingState; }, 10000));
    panel().requestState(UpdaterInstallComponentBase::doneState);
    ASSERT_TRUE(
        ZarvTest::waitUntil([this] { return panel().getState() == UpdaterInstallComponentBase::doneState; }, 10000));
    ASSERT_EQ(panel().getMessageLabel().getText(), "Update complete!");
    ASSERT_NO_FATAL_FAILURE(reset());

    // The next image shows its validation from the first frame on.
    const auto expectFreshPanel = [this](const char* round)
    {
        // These checks run right after installImage(), with no messages delivered by the test in
        // between, so they see what the first painted frame would show. The text, the Done button
        // and the full bar of a finished update must not carry over.
        EXPECT_TRUE(panel().isVisible()) << round;
        EXPECT_EQ(panel().getMessageLabel().getText(), "Validating files...") << round;
        EXPECT_FALSE(panel().getStartButton().isVisible()) << round;
        EXPECT_EQ(panel().getCancelButton().getButtonText(), "Cancel") << round;
        EXPECT_TRUE(panel().getCancelButton().isVisible()) << round;
        EXPECT_FALSE(panel().getMessageLine2().isVisible()) << round;
        // The worker may have counted its first chunks already; a big image
        // takes seconds to fill the bar.
        EXPECT_LT(panel().getProgressBar().getProgress(), 1.0) << round;
    };
    ASSERT_TRUE(run.connect(instrument.getAddress(), transferDeviceName));
    const auto big =
        Maker::image(Maker::validEntries("1.3.0", "TIME_EST 3", {{"big.bin", Maker::patternBytes(4u << 20)}}));
    ASSERT_TRUE(run.mainComponent().installImage(big));
    expectFreshPanel("after a finished update");
    ZarvTest::saveScreenshot(run, juce::File(ZARV_SCREENSHOT_DIR).getChildFile("InstallNewImage.png"));

    // Cancelled while it is checked: the image was never passed, so it
    // offers no Start, neither now nor when the next image comes.
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return panel().getProgressBar().getProgress() > 0.0; }, 20000));
    panel().buttonClicked(&panel().getCancelButton());
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return !panel().isVisible(); }, 20000));
    // readyState alone does not mean that Start is offered; a passed validation is needed as well.
    EXPECT_EQ(panel().getState(), UpdaterInstallComponentBase::readyState);
    EXPECT_FALSE(panel().getStartButton().isVisible());
    // The handler is called directly because the hidden button takes no click.
    panel().buttonClicked(&panel().getStartButton());
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(panel().getState(), UpdaterInstallComponentBase::readyState) << "Start needs a passed validation";
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return !run.context().isConnected(); }, 10000));
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());

    ASSERT_TRUE(run.connect(instrument.getAddress(), transferDeviceName));
    // Read after the cancelled validation, so waitForPassOutcome() waits for the new pass.
    const int passes = panel().getThread()->getCompletedPasses();
    ASSERT_TRUE(run.mainComponent().installImage(big));
    expectFreshPanel("after a cancelled validation");
    ASSERT_EQ(ZarvTest::waitForPassOutcome(panel(), passes), UpdaterInstallComponentBase::readyState);
    EXPECT_TRUE(panel().getStartButton().isVisible());
    EXPECT_TRUE(run.alerts().alerts.empty()) << "a cancelled validation is no cancelled transfer";
}

TEST_F(InstallTransferTest, AStartWithoutReplyIsFollowedAsAnInstallation)
{
    // The instrument holds its answer past the 30 s deadline of the call.
    TestInstrument::Options options;
    options.arguments = { "--update-reply-delay-ms", "60000" };
    TestInstrument instrument(options);
    ASSERT_TRUE(instrument.start());
    ASSERT_EQ(connectAndValidate(instrument, Maker::image(Maker::validEntries())), UpdaterInstallComponentBase::readyState);
    // 45 s lies between the 30 s deadline and the 60 s delay, so installingState here comes from
    // the missing reply and not from a late one.
    EXPECT_EQ(transfer(45000), UpdaterInstallComponentBase::installingState)
        << panel().getMessageLabel().getText().toStdString();
    EXPECT_EQ(panel().getMessageLabel().getText(), "Installing update. Do not power off.");
    // The install timer runs as it does after a reply, which ends the wait if the instrument stays
    // silent.
    EXPECT_GT(panel().getInstallTimerIntervalMs(), 0);
}

TEST_F(InstallTransferTest, TheBarShowsTheWaitForAnInstrumentThatDoesNotComeBack)
{
    TestInstrument::Options options;
    options.arguments = {"--never-return"};
    TestInstrument instrument(options);
    ASSERT_TRUE(instrument.start());
    // TIME_EST 1 gives an install timer of 1 + 22 = 23 s, which leaves a long stretch between the
    // end of the estimate and the timer.
    const auto entries = Maker::validEntries("1.3.0", "TIME_EST 1", {{"firmware.bin", std::string(1000, 'f')}});
    ASSERT_EQ(connectAndValidate(instrument, Maker::image(entries)), UpdaterInstallComponentBase::readyState);
    ASSERT_EQ(transfer(), UpdaterInstallComponentBase::installingState);

    // The estimate (1 s) runs out long before the install timer (23 s): the
    // bar then shows the wait instead of standing full.
    auto& bar = panel().getProgressBar();
    // 20 s stay below the timer's 23 s, so a bar that does not turn busy fails while the panel is
    // still installing.
    ASSERT_TRUE(ZarvTest::waitUntil(
        [&] { return bar.isBusy() || panel().getState() != UpdaterInstallComponentBase::installingState; }, 20000));
    EXPECT_EQ(panel().getState(), UpdaterInstallComponentBase::installingState);
    EXPECT_TRUE(bar.isBusy());
    EXPECT_TRUE(bar.isTimerRunning());
    EXPECT_LT(bar.getProgress(), 1.0);
    ZarvTest::saveScreenshot(run, juce::File(ZARV_SCREENSHOT_DIR).getChildFile("InstallWaitingForInstrument.png"));

    // The install timer's unconfirmed result shows no bar at all.
    ASSERT_TRUE(
        ZarvTest::waitUntil([this] { return panel().getState() == UpdaterInstallComponentBase::doneState; }, 60000));
    // No reconnection took place, so there is no version to compare and the timer's result stays
    // unconfirmed.
    EXPECT_EQ(panel().getMessageLabel().getText(), "Unable to confirm that update completed successfully");
    EXPECT_FALSE(bar.isBusy());
    EXPECT_DOUBLE_EQ(bar.getProgress(), 0.0);
    ASSERT_NO_FATAL_FAILURE(reset());
}
