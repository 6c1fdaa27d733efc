// The install panel's state machine and its worker, without an instrument.
#include "InstrumentAppSupport.h"
#include "UpdateImageMaker.h"

#include "InstallUpdateComponent.h"
#include "UpdaterHeaderComponent.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace Calypter::Common;
using Maker = ZarvTest::UpdateImageMaker;

namespace
{

/** A worker whose passes wait at a gate and report what the test says. */
class GatedThread : public UpdaterInstallComponentBase::UpdaterThread
{
public:
    GatedThread(ApplicationContext& context, UpdaterInstallComponentBase& panel)
        : UpdaterThread("GatedThread", context, panel)
    {
    }
    // The gate opens before the worker is stopped, because a pass waiting in validate() has to
    // return before it can end. Both calls belong in this destructor: the base destructor runs
    // only after lock, changed and the vectors, which validate() uses, are gone.
    ~GatedThread() override
    {
        open();
        stopPasses();
    }

    // Runs on the worker. It records the pass and wakes the test, then waits until open() lets it
    // go, so a test can act while a pass is known to be in progress. The two samples of cancelled,
    // before and after the gate, show whether a cancel reached the running pass and whether the
    // next pass began with the flag cleared.
    void validate(juce::String& failureText, juce::ZipFile& zip) override
    {
        std::unique_lock<std::mutex> guard(lock);
        entries.push_back(zip.getNumEntries());
        cancelledAtStart.push_back(cancelled.load());
        changed.notify_all();
        changed.wait(guard, [this] { return gateOpen; });
        // Closing the gate again lets one open() free a single pass; the next pass stops here
        // until the test opens once more.
        gateOpen = false;
        cancelledAtEnd.push_back(cancelled.load());
        // Read after the gate, so a test may set failure while the pass waits. Left empty, the
        // pass counts as passed.
        failureText = failure;
    }
    void transfer(juce::String&, juce::ZipFile&) override {}

    void open()
    {
        std::lock_guard<std::mutex> guard(lock);
        gateOpen = true;
        changed.notify_all();
    }
    // Counts passes that have entered validate(), not finished ones, and gives false after 10
    // seconds. The thread's getCompletedPasses() is the count for ended passes.
    bool waitForPasses(std::size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return entries.size() >= count; });
    }

    // Guards gateOpen and the vectors, which the worker and the test both use.
    std::mutex lock;
    std::condition_variable changed;
    bool gateOpen = false;
    juce::String failure;
    std::vector<int> entries;
    std::vector<bool> cancelledAtStart;
    std::vector<bool> cancelledAtEnd;
};

class GatedPanel : public UpdaterInstallComponentBase
{
public:
    GatedPanel(ApplicationContext& context, UpdaterHeaderComponent& header)
        : UpdaterInstallComponentBase(context, "Test Install", header)
    {
        // gated() casts thread without a check, so the worker put here has to stay a GatedThread
        // for the panel's life.
        thread = std::make_unique<GatedThread>(context, *this);
    }
    // Frees a pass held at the gate before the base class part of the panel is torn down, so that
    // teardown does not wait for a worker nobody would release.
    ~GatedPanel() override { gated().open(); }

    // Counts the calls, so that a test can tell an ignored request, which leaves shows alone, from
    // one that was carried out.
    void showState() override
    {
        ++shows;
        UpdaterInstallComponentBase::showState();
    }

    GatedThread& gated() { return *static_cast<GatedThread*>(thread.get()); }
    int shows = 0;
};

class InstallPanelTest : public ::testing::Test
{
protected:
    InstallPanelTest()
    {
        context.initialise("Zarv System Updater", "1.0.3");
        // The done message takes its product word, morphline, from this name.
        context.setConnectedName("Zarv morphline 1");
    }

    // Requested states take effect through posted messages, so tests poll for a state instead of
    // reading it right after the request. Gives false after 10 seconds.
    bool waitForState(UpdaterInstallComponentBase& panel, int state)
    {
        return ZarvTest::waitUntil([&] { return panel.getState() == state; }, 10000);
    }

    /** Starts a validation and waits for its outcome (ready or error). */
    int validate(UpdaterInstallComponentBase& panel, std::shared_ptr<const juce::MemoryBlock> image)
    {
        // Read before start(), so that a pass that ends quickly still counts as a new one.
        const int passes = panel.getThread()->getCompletedPasses();
        panel.start(std::move(image));
        const bool ended = ZarvTest::waitUntil(
            [&] {
                // A new panel is already in readyState, so the state alone would end the wait at
                // once. The pass count shows that this validation ended, and the match with the
                // pending state that no requested change is still on its way.
                return panel.getThread()->getCompletedPasses() > passes && panel.getState() == panel.getPendingState()
                       && panel.getState() != UpdaterInstallComponentBase::validatingState;
            },
            10000);
        return ended ? panel.getState() : -1;
    }

    // Members are destroyed in reverse order, so JUCE stays initialised until the header and the
    // context are gone.
    juce::ScopedJuceInitialiser_GUI gui;
    ZarvTest::TemporaryHome home;
    ZarvTest::ScopedLanguage language { "en-US" };
    SystemUpdaterApplicationContext context;
    UpdaterHeaderComponent header;
};

} // namespace

TEST_F(InstallPanelTest, ButtonsFollowTheStatesAndCancelTellsWhetherItWasDone)
{
    GatedPanel panel(context, header);
    std::vector<bool> finished;
    panel.finishedCallback = [&](bool done) { finished.push_back(done); };
    EXPECT_EQ(panel.getState(), UpdaterInstallComponentBase::readyState);
    // A new panel is in readyState without a passed validation, and its text differs from the
    // "Press Start" text that appears after one.
    EXPECT_EQ(panel.getMessageLabel().getText(), "Please wait");

    panel.start(Maker::image());
    ASSERT_TRUE(waitForState(panel, UpdaterInstallComponentBase::validatingState));
    ASSERT_TRUE(panel.gated().waitForPasses(1));
    EXPECT_TRUE(context.isBusy());
    EXPECT_EQ(panel.getMessageLabel().getText(), "Validating files...");
    EXPECT_FALSE(panel.getStartButton().isVisible());
    EXPECT_TRUE(panel.getProgressBar().isVisible());

    // Start while validating does nothing.
    const int shows = panel.shows;
    panel.buttonClicked(&panel.getStartButton());
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(panel.getState(), UpdaterInstallComponentBase::validatingState);
    EXPECT_EQ(panel.shows, shows);

    panel.gated().open();
    ASSERT_TRUE(waitForState(panel, UpdaterInstallComponentBase::readyState));
    EXPECT_FALSE(context.isBusy());
    EXPECT_EQ(panel.getMessageLabel().getText(), "Press Start to begin install.");
    EXPECT_TRUE(panel.getStartButton().isVisible());
    EXPECT_FALSE(panel.getProgressBar().isVisible());

    // Cancel in readyState reports false through finishedCallback; the same button in doneState
    // reports true.
    panel.buttonClicked(&panel.getCancelButton());
    panel.requestState(UpdaterInstallComponentBase::doneState);
    ASSERT_TRUE(waitForState(panel, UpdaterInstallComponentBase::doneState));
    panel.buttonClicked(&panel.getCancelButton());
    EXPECT_EQ(finished, std::vector<bool>({ false, true }));
}

TEST_F(InstallPanelTest, AFailureInTheErrorStateOnlyReplacesTheText)
{
    GatedPanel panel(context, header);
    panel.setErrorMessage("first");
    // The text is posted before the state.
    ASSERT_TRUE(waitForState(panel, UpdaterInstallComponentBase::errorState));
    EXPECT_EQ(panel.getMessageLabel().getText(), "first");
    EXPECT_FALSE(panel.getStartButton().isVisible());
    EXPECT_TRUE(panel.getCancelButton().isVisible());
    const int shows = panel.shows;

    panel.setErrorMessage("second");
    // Running the queue first gives a second state change the chance to happen; without that the
    // unchanged count would prove nothing.
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(panel.getMessageLabel().getText(), "second");
    EXPECT_EQ(panel.shows, shows) << "no second state change";
}

TEST_F(InstallPanelTest, ACancelledPassReportsNothingAndANewStartWaitsForIt)
{
    GatedPanel panel(context, header);
    auto first = Maker::image();
    // After the move below the test itself holds only this weak pointer, so its expiry tells when
    // the panel and its worker have let go of the image.
    std::weak_ptr<const juce::MemoryBlock> firstAlive = first;
    panel.start(std::move(first));
    ASSERT_TRUE(waitForState(panel, UpdaterInstallComponentBase::validatingState));
    ASSERT_TRUE(panel.gated().waitForPasses(1));

    // Cancel back to ready, then a new image while the first pass still runs.
    panel.cancel();
    panel.requestState(UpdaterInstallComponentBase::readyState);
    ASSERT_TRUE(waitForState(panel, UpdaterInstallComponentBase::readyState));
    auto entries = Maker::validEntries();
    entries.push_back({ "extra.txt", "x" });
    panel.start(Maker::image(entries));
    // Entering the state asks the worker for the pass.
    ASSERT_TRUE(waitForState(panel, UpdaterInstallComponentBase::validatingState));
    EXPECT_FALSE(firstAlive.expired()) << "the running pass keeps its image";

    // The first pass ends (it would have succeeded): nothing of it counts.
    panel.gated().failure = "should not be shown";
    // The first pass now returns the text set above. If its outcome counted, the panel would leave
    // validatingState for the error state.
    panel.gated().open();
    // The second entry comes after the first pass has returned, as one worker runs both. It then
    // waits at the gate, which the first pass closed behind it, so the panel is still validating
    // below.
    ASSERT_TRUE(panel.gated().waitForPasses(2)) << "the new start is not lost";
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_TRUE(firstAlive.expired());
    EXPECT_EQ(panel.getState(), UpdaterInstallComponentBase::validatingState);

    panel.gated().failure = "";
    panel.gated().open();
    ASSERT_TRUE(waitForState(panel, UpdaterInstallComponentBase::readyState));
    // Declared after panel, so it is released before the panel's destructor runs, whose open()
    // takes the same mutex.
    std::lock_guard<std::mutex> guard(panel.gated().lock);
    // Four entries in the default image, five with extra.txt: the second pass read the new image.
    EXPECT_EQ(panel.gated().entries, std::vector<int>({ 4, 5 }));
    EXPECT_EQ(panel.gated().cancelledAtEnd[0], true) << "the first pass saw its cancel";
    EXPECT_EQ(panel.gated().cancelledAtStart[1], false) << "the second pass starts uncancelled";
    EXPECT_NE(panel.getMessageLabel().getText(), "Failed validation: should not be shown");
}

TEST_F(InstallPanelTest, InstallingFollowsTheEstimateAndDoneWithoutConnectionCannotConfirm)
{
    InstallUpdateComponent panel(context, header);
    panel.setSize(800, 519);
    ASSERT_EQ(validate(panel, Maker::image(Maker::validEntries("1.3.0", "TIME_EST 300"))),
              UpdaterInstallComponentBase::readyState);
    EXPECT_EQ(panel.getInstallTimeEstimateSeconds(), 300);
    // The worker posted the header's line before the state.
    EXPECT_EQ(header.getVersionToInstallLine().getText(), "Version to install: 1.3.0");

    // Layout in the ready state: Cancel and Start centred as a pair.
    const int buttonsY = 40 + 20 + 8 + 20 + 40 + 8 + 68;
    // The first five terms of buttonsY add up to 128, the top of the bar; its height of 8 and a
    // gap of 68 give 204. Across, two buttons of 100 and a gap of 30 take 230, so the pair begins
    // at (800 - 230) / 2 = 285 and Start at 285 + 130 = 415.
    EXPECT_EQ(panel.getCancelButton().getBounds(), juce::Rectangle<int>(285, buttonsY, 100, 25));
    EXPECT_EQ(panel.getStartButton().getBounds(), juce::Rectangle<int>(415, buttonsY, 100, 25));
    EXPECT_EQ(panel.getProgressBar().getBounds(), juce::Rectangle<int>(150, 128, 500, 8));

    panel.requestState(UpdaterInstallComponentBase::installingState);
    ASSERT_TRUE(waitForState(panel, UpdaterInstallComponentBase::installingState));
    EXPECT_EQ(panel.getMessageLabel().getText(), "Installing update. Do not power off.");
    EXPECT_EQ(panel.getMessageLine2().getText(), "Screen may go black for a few seconds.");
    EXPECT_TRUE(panel.getMessageLine2().isVisible());
    EXPECT_FALSE(panel.getCancelButton().isVisible());
    // 300 seconds at one tick per 250 ms are 1200 ticks, so each adds 1/1200. The division is done
    // in float and then widened; one done in double would differ by more than EXPECT_DOUBLE_EQ
    // allows.
    EXPECT_DOUBLE_EQ(panel.getProgressBar().getStep(), static_cast<double>(1.0f / 1200.0f));
    EXPECT_TRUE(panel.getProgressBar().isTimerRunning());
    EXPECT_EQ(panel.getProgressBar().getTimerInterval(), 250);
    // 300 s of estimate plus a margin of 22 s.
    EXPECT_EQ(panel.getInstallTimerIntervalMs(), 322000) << "read back, not waited for";

    // Nobody reconnected: the result cannot be confirmed.
    panel.requestState(UpdaterInstallComponentBase::doneState);
    ASSERT_TRUE(waitForState(panel, UpdaterInstallComponentBase::doneState));
    EXPECT_EQ(panel.getMessageLabel().getText(), "Unable to confirm that update completed successfully");
    EXPECT_EQ(panel.getMessageLine2().getText(), "Please turn off the morphline and turn it back on again.");
    EXPECT_TRUE(panel.getMessageLine2().isVisible());
    EXPECT_EQ(panel.getCancelButton().getButtonText(), "Done");
    EXPECT_TRUE(panel.getCancelButton().isVisible());
    EXPECT_EQ(panel.getInstallTimerIntervalMs(), 0);
    EXPECT_FALSE(panel.getProgressBar().isTimerRunning());
    EXPECT_DOUBLE_EQ(panel.getProgressBar().getProgress(), 0.0) << "no full bar beside an unconfirmed result";
    // The header's lines take their texts and visibility from posted messages.
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(header.getCurrentVersionLine().getText(), "Current version: Unknown");
    EXPECT_FALSE(header.getVersionToInstallLine().isVisible());

    panel.cancel();
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(panel.getState(), UpdaterInstallComponentBase::doneState) << "cancel does nothing when done";

    panel.setErrorMessage("Failed");
    ASSERT_TRUE(waitForState(panel, UpdaterInstallComponentBase::errorState));
    EXPECT_FALSE(panel.getStartButton().isVisible());
    // (800 - 100) / 2 = 350.
    EXPECT_EQ(panel.getCancelButton().getBounds().getX(), 350) << "a single button is centred";
}

TEST_F(InstallPanelTest, AFailedValidationOffersNoVersionToInstall)
{
    InstallUpdateComponent panel(context, header);
    auto entries = Maker::validEntries("1.3.0");
    entries.back().bytes += "!"; // no longer matches its checksum
    ASSERT_EQ(validate(panel, Maker::image(entries)), UpdaterInstallComponentBase::errorState);
    EXPECT_TRUE(panel.getMessageLabel().getText().contains("Failed checksum verification for"))
        << panel.getMessageLabel().getText();
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_FALSE(header.getVersionToInstallLine().isVisible());
}

TEST_F(InstallPanelTest, TheInstallTimerEndsTheWait)
{
    // With 0 as the last argument and an estimate of 1 s, doneState comes within the 10 s of
    // waitForState(); the usual margin of 22 s would outlast it.
    InstallUpdateComponent panel(context, header, 0);
    ASSERT_EQ(validate(panel, Maker::image(Maker::validEntries("1.3.0", "TIME_EST 1"))),
              UpdaterInstallComponentBase::readyState);
    EXPECT_EQ(panel.getInstallTimeEstimateSeconds(), 1);
    panel.requestState(UpdaterInstallComponentBase::installingState);
    ASSERT_TRUE(waitForState(panel, UpdaterInstallComponentBase::installingState));
    ASSERT_TRUE(waitForState(panel, UpdaterInstallComponentBase::doneState));
    EXPECT_EQ(panel.getMessageLabel().getText(), "Unable to confirm that update completed successfully");
}

TEST_F(InstallPanelTest, ValidateCancelAndRestart)
{
    // Several whole chunks, so that the checksum pass pauses and runs a while.
    const auto entries = Maker::validEntries("1.3.0", "TIME_EST 3", { { "big.bin", Maker::patternBytes(4u << 20) } });
    auto image = Maker::image(entries);
    InstallUpdateComponent panel(context, header);
    for (int round = 0; round < 3; ++round)
    {
        const int passes = panel.getThread()->getCompletedPasses();
        panel.start(image);
        // Progress above zero shows that the worker is inside the pass, so the cancel interrupts
        // running work and not a request still queued.
        ASSERT_TRUE(ZarvTest::waitUntil([&] { return panel.getProgressBar().getProgress() > 0.0; }, 20000)) << round;
        panel.cancel();
        // A cancelled pass counts as completed too, which makes its end visible here.
        ASSERT_TRUE(ZarvTest::waitUntil([&] { return panel.getThread()->getCompletedPasses() > passes; }, 20000));
        ASSERT_TRUE(ZarvTest::deliverPostedMessages());
        EXPECT_EQ(panel.getState(), UpdaterInstallComponentBase::readyState) << "cancelled back to ready";
        EXPECT_FALSE(context.isBusy());
    }
    // A restart right after a cancel, while the cancelled pass may still run:
    // two passes end, the second one valid.
    const int passes = panel.getThread()->getCompletedPasses();
    panel.start(image);
    ASSERT_TRUE(ZarvTest::waitUntil([&] { return panel.getProgressBar().getProgress() > 0.0; }, 20000));
    panel.cancel();
    panel.start(image);
    // With passes + 1 as the base, the wait needs a count of at least passes + 2, so the end of
    // the cancelled pass does not satisfy it.
    ASSERT_EQ(ZarvTest::waitForPassOutcome(panel, passes + 1), UpdaterInstallComponentBase::readyState)
        << panel.getMessageLabel().getText();
    EXPECT_EQ(panel.getInstallTimeEstimateSeconds(), 3);
    // The total covers the listed files, here big.bin alone with 4194304 bytes; the list itself is
    // not counted.
    EXPECT_EQ(panel.getSystemUpdateThread().listedTotalBytes.load(), (4u << 20) + 0u);
}

TEST(InstallUpdateComponentTest, ProductWordDropsTheMakerAndTheNumber)
{
    // The first word goes when others follow it, and so does a number at the end. "Zarv 61" would
    // be left with nothing and is returned whole, a lone "morphline" has no maker to drop, and the
    // double space leaves no trailing blank.
    const std::pair<const char*, const char*> cases[] = {
        {"Zarv morphline 1", "morphline"}, {"Zarv quadrix", "quadrix"}, {"Zarv tidewell 37", "tidewell"},
        {"morphline", "morphline"},        {"Zarv 61", "Zarv 61"},      {"Zarv morphline  2", "morphline"},
    };
    for (const auto& [name, word] : cases)
        EXPECT_EQ(InstallUpdateComponent::getProductWord(name), word) << name;
}
