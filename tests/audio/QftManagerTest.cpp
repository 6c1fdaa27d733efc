// The sound-transition manager's performance slots: switching, the timer's
// installing and giving up of slots, and the engine passes over both slots.

#include "../support/AllocationCounter.h"
#include "../support/EngineOptions.h"
#include "../support/SlotPerformances.h"
#include "../support/TestTrackData.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"

#include "Context/SoundTransitionLock.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "MIDI/MidiMessage.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Engine/PatchSlotManager.h"
#include "Performance/Programs/DynamicProgramPatch.h"
#include "Performance/Programs/PatchThreadAssignment.h"
#include "Performance/Performance.h"
#include "Performance/Programs/ProgramPatchBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace Calypter;
using namespace AudioTest;

namespace
{

/** Records the performance switches the manager reports. */
class SwitchRecordingProduct : public AudioTestProduct
{
public:
    // Notes the pair before handing on to the base, so the real sustain hand-over still takes
    // place. Later tests rely on that: the tracks of the new performance receive a message at the
    // switch, which those tests clear before they count what arrives.
    void transferSustain(Performance& oldPerformance, Performance& newPerformance) override
    {
        switches.emplace_back(&oldPerformance, &newPerformance);
        DefaultProduct::transferSustain(oldPerformance, newPerformance);
    }
    // Pairs of old and new performance in the order of the switches, so back() is the latest one.
    // The pointers serve only for comparing identity.
    std::vector<std::pair<Performance*, Performance*>> switches;
};

/** An active instrument track whose release and sounding voices a test
    sets; counts its passes. */
class SwitchTrack : public DynamicTrack
{
public:
    // The patch reference is bound to what data hands out, so data has to be declared, and with
    // that constructed, before patch. Making the data current then ties it to this track, so the
    // manager's passes find the patch through it.
    explicit SwitchTrack(Context& context) : data(context), patch(data.addLivePatch()) { data.makeCurrentOf(*this); }
    // The counters stand in for audio work: a test reads from them whether a pass reached this
    // track, without any sound being computed.
    void processBlock() override { ++prepared; }
    void mix() override { ++mixed; }
    bool isReleased() const override { return released; }
    // One allocated voice is enough to make the track count as sounding. The number is set by
    // hand, so no block lowers it and the state holds until the test changes it.
    void setSounding(bool sounding) { patch.allocatedVoices = sounding ? 1 : 0; }

    // Starts as released, so a performance with this track begins to fade as soon as another
    // replaces it. A test that wants it to wait in its slot sets this to false first.
    bool released = true;
    int prepared = 0;
    int mixed = 0;
    TestSupport::TestTrackData data;
    ProgramPatchBase& patch;
};

/** A context whose manager ticks only when a test says so. */
class QftManagerTest : public ::testing::Test
{
protected:
    // With the timer stopped, slots are installed or given up only in a test's own calls, so the
    // state between two calls can be checked. The performances are built on the context and, as
    // the later member, are destroyed before it.
    QftManagerTest() : context(TestSupport::clockedOptions(2)), performances(context) { qft().stopTimer(); }

    QftManager& qft() { return *context.get<EngineResources>().qftManager; }
    /** Sub-rate passes until the performance reaches the state (at most 2000 blocks). */
    bool runUntil(Performance& performance, int32_t state)
    {
        // The state is tested before each pass, so a performance already in the wanted state costs
        // no block. If the limit runs out, the comparison after the loop returns false, and the
        // caller's ASSERT_TRUE stops the test.
        for (int i = 0; i < 2000 && performance.getState() != state; ++i)
        {
            // The counter moves on before each sub-rate pass, as one block would move it. No track
            // is processed here: only the fades and state changes that finishBlock drives advance.
            context.incrementBlockCounter();
            qft().finishBlock();
        }
        return performance.getState() == state;
    }

    SwitchRecordingProduct product;
    EngineContext context;
    TestSupport::SlotPerformances performances;
};

TEST_F(QftManagerTest, ASwitchInstallsTheNewPerformanceWhileTheOldOneRingsOut)
{
    SwitchTrack held(context);
    // This flag decides the first switch: with a key held, the replaced performance goes to
    // Waiting and keeps its slot. Released and without a voice, it would go to FadingOut, as the
    // second one does further down.
    held.released = false;
    Performance& first = performances.play({&held});
    EXPECT_EQ(qft().getCurrentPerformance(), &first);
    EXPECT_EQ(qft().getCurrentSlot(), 0);
    EXPECT_EQ(first.getState(), QftStateMachine::Active);
    EXPECT_EQ(first.getLevel(), QftStateMachine::unityLevel);
    EXPECT_TRUE(product.switches.empty()) << "nothing sounded before";

    // A key is still held: the first one waits in its slot.
    Performance& second = performances.play(std::vector<DynamicTrack*>{});
    EXPECT_EQ(qft().getCurrentSlot(), 1);
    EXPECT_EQ(qft().getSlotPerformance(0), &first);
    EXPECT_EQ(first.getState(), QftStateMachine::Waiting);
    ASSERT_EQ(product.switches.size(), 1u);
    EXPECT_EQ(product.switches[0], std::make_pair(&first, &second));

    // Requesting the waiting one makes it current again at once, without a load.
    qft().requestPerformance(&first);
    EXPECT_EQ(qft().getCurrentPerformance(), &first);
    EXPECT_EQ(qft().getPendingPerformance(), nullptr);
    EXPECT_EQ(first.getState(), QftStateMachine::Active);
    EXPECT_EQ(second.getState(), QftStateMachine::FadingOut) << "released, nothing held, no voice";
    ASSERT_EQ(product.switches.size(), 2u);
    EXPECT_EQ(product.switches[1], std::make_pair(&second, &first));

    // Requesting the fading one cuts it short; it waits for its own slot.
    qft().requestPerformance(&second);
    EXPECT_TRUE(second.isStopped());
    EXPECT_EQ(qft().getPendingPerformance(), &second);
    EXPECT_EQ(qft().getTargetSlot(), 1);
    // A tick in the middle of the fade: the second performance still occupies slot 1, its own
    // target, so the request has to stay pending and nothing may be installed yet.
    qft().timerCallback();
    EXPECT_EQ(qft().getPendingPerformance(), &second) << "its slot is not free before it is silent";
    // Once the cut-short fade has reached Finished, the next tick can free slot 1 and install the
    // same performance there again, in a single call.
    ASSERT_TRUE(runUntil(second, QftStateMachine::Finished));
    qft().timerCallback();
    EXPECT_EQ(qft().getCurrentPerformance(), &second);
    EXPECT_EQ(qft().getCurrentSlot(), 1);
    EXPECT_EQ(second.getState(), QftStateMachine::Active);
    EXPECT_EQ(qft().getSlotPerformance(0), &first) << "still waiting for its key";
    EXPECT_EQ(product.switches.back(), std::make_pair(&first, &second));
    qft().releaseAll(); // before the tracks of this test go
}

// Each case needs a manager whose slots are both freshly filled, so the loop builds its own
// product and context instead of sharing the fixture's.
TEST(QftManagerSlots, WithBothSlotsFullTheTargetIsAReplaceableSlotNextOrCurrentFirst)
{
    struct Case
    {
        const char* name;
        // After two plays the current slot is 1, and with two slots the next one wraps round to 0.
        // So this flag describes the older performance in slot 0, and the flag below it the newer
        // one in slot 1.
        bool nextSounding;    // the performance in the slot after the current one
        bool currentSounding; // the current one
        int target;
    };
    // A sounding performance is not replaceable. Next is tried first, so with both free the target
    // is 0. With only slot 0 sounding it moves to 1, and with both sounding it falls back to 0.
    const Case cases[] = {
        {"next replaceable", false, false, 0},
        {"only the current one replaceable", true, false, 1},
        {"none replaceable", true, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SwitchRecordingProduct product;
        EngineContext context(TestSupport::clockedOptions(2));
        QftManager& qft = *context.get<EngineResources>().qftManager;
        qft.stopTimer();
        // The tracks are declared before the performances that hold them, so they are destroyed
        // after them. The fixture's tests have it the other way round, with local tracks going
        // first, and therefore call releaseAll at their end.
        SwitchTrack older(context);
        SwitchTrack newer(context);
        older.setSounding(c.nextSounding);
        newer.setSounding(c.currentSounding);
        TestSupport::SlotPerformances performances(context);
        Performance& first = performances.play({&older});
        Performance& second = performances.play({&newer});
        ASSERT_EQ(qft.getCurrentSlot(), 1);
        Performance& third = performances.make({});
        qft.requestPerformance(&third);
        EXPECT_EQ(qft.getPendingPerformance(), &third);
        EXPECT_EQ(qft.getTargetSlot(), c.target);
        // Target 0 holds the older performance and target 1 the newer. Whichever is hit must be
        // stopped at once, even in the last case, where it still sounds.
        Performance& occupant = c.target == 0 ? first : second;
        EXPECT_TRUE(occupant.isStopped()) << "the target's occupant is cut short";
    }
}

TEST_F(QftManagerTest, TheTimerGivesUpSilentSlotsUnlessAPendingOneNeedsThemKept)
{
    Performance& first = performances.play(std::vector<DynamicTrack*>{});
    Performance& second = performances.play(std::vector<DynamicTrack*>{});
    ASSERT_TRUE(runUntil(first, QftStateMachine::Finished));
    qft().timerCallback();
    EXPECT_EQ(qft().getSlotPerformance(0), nullptr) << "finished, nothing pending: released";
    EXPECT_EQ(qft().getSlotPerformance(1), &second);

    // A pending performance that is not loaded yet; the finished one stays
    // while a slot is empty and it is not the target.
    Performance& third = performances.make({});
    // Not being loaded keeps the request pending over several ticks, which makes the time between
    // request and installation long enough to examine.
    third.setLoadState(PoolObject::NotLoaded);
    qft().requestPerformance(&third);
    EXPECT_EQ(qft().getTargetSlot(), 0);
    // The second performance can finish only because the request for the third made it start
    // fading, although nothing has taken its place yet.
    ASSERT_TRUE(runUntil(second, QftStateMachine::Finished));
    qft().timerCallback();
    EXPECT_EQ(qft().getSlotPerformance(1), &second);
    EXPECT_EQ(qft().getPendingPerformance(), &third);

    third.setLoadState(PoolObject::Loaded);
    // Slot 0 is empty and the performance is now loaded, so this one tick installs it. The
    // finished one in slot 1 goes only at the following tick, when no request is pending any more.
    qft().timerCallback();
    EXPECT_EQ(qft().getCurrentPerformance(), &third);
    EXPECT_EQ(qft().getCurrentSlot(), 0);
    qft().timerCallback();
    EXPECT_EQ(qft().getSlotPerformance(1), nullptr) << "nothing pending any more";

    qft().releaseAll();
    EXPECT_EQ(qft().getSlotPerformance(0), nullptr);
    EXPECT_EQ(third.getState(), QftStateMachine::Idle);
    // The first performance is loaded and both slots are empty, so nothing but the earlier
    // releaseAll can be what keeps this request from being taken.
    qft().requestPerformance(&first);
    qft().timerCallback();
    EXPECT_EQ(qft().getPendingPerformance(), nullptr) << "no request after releaseAll";
    EXPECT_EQ(qft().getCurrentPerformance(), nullptr);
}

TEST_F(QftManagerTest, AFinishedPerformanceInThePendingOnesTargetSlotIsGivenUpThoughTheOtherSlotIsEmpty)
{
    Performance& first = performances.play(std::vector<DynamicTrack*>{});
    Performance& second = performances.play(std::vector<DynamicTrack*>{});
    ASSERT_TRUE(runUntil(first, QftStateMachine::Finished));
    qft().timerCallback();
    ASSERT_EQ(qft().getSlotPerformance(0), nullptr);

    // A request that does not load lets the second one fade; requesting the
    // second again cuts it short and makes it pending for its own slot.
    Performance& third = performances.make({});
    third.setLoadState(PoolObject::NotLoaded);
    qft().requestPerformance(&third);
    // The newer request replaces the pending third one. The second performance still sits in slot
    // 1, so its target is that slot and not the empty slot 0.
    qft().requestPerformance(&second);
    EXPECT_EQ(qft().getPendingPerformance(), &second);
    EXPECT_EQ(qft().getTargetSlot(), 1);
    ASSERT_TRUE(runUntil(second, QftStateMachine::Finished));
    qft().timerCallback();
    EXPECT_EQ(qft().getSlotPerformance(0), nullptr);
    EXPECT_EQ(qft().getSlotPerformance(1), &second) << "given up and installed again at once";
    EXPECT_EQ(second.getState(), QftStateMachine::Active);
    EXPECT_EQ(qft().getPendingPerformance(), nullptr);
}

TEST_F(QftManagerTest, PassesReachBothSlotsAndAPausedPerformanceKeepsOnlyItsOwnPasses)
{
    std::vector<std::unique_ptr<SwitchTrack>> tracks;
    std::vector<DynamicTrack*> firstTracks, secondTracks;
    // Tracks 0 to 4 go to the first performance and 5 to 7 to the second. Eight tracks over four
    // work lists give two each, and the split at five makes the change of slot fall inside a
    // round.
    for (int i = 0; i < 8; ++i)
    {
        tracks.push_back(std::make_unique<SwitchTrack>(context));
        (i < 5 ? firstTracks : secondTracks).push_back(tracks.back().get());
    }
    Performance& first = performances.play(firstTracks);
    performances.play(secondTracks);
    QftManager::WorkLists lists;
    qft().collectTrackWork(lists);
    for (const QftManager::WorkList& list : lists)
        EXPECT_EQ(list.size(), 2u);
    // Tracks are dealt out in turn without starting afresh at the second slot: track 5 is the
    // sixth dealt, so it lands in list 1 (5 modulo 4) behind track 1.
    EXPECT_EQ(lists[1][1], secondTracks[0]) << "the turn runs on into slot 1";

    first.pauseProcessing();
    // The same lists are passed again. A total of three, the second performance's tracks, shows
    // both that the paused one is left out and that the lists are emptied before they are filled.
    qft().collectTrackWork(lists);
    EXPECT_EQ(lists[0].size() + lists[1].size() + lists[2].size() + lists[3].size(), 3u);
    qft().prepareTracks();
    EXPECT_EQ(tracks[0]->prepared, 0);
    EXPECT_EQ(tracks[5]->prepared, 1);

    qft().mixPerformances();
    EXPECT_EQ(tracks[0]->mixed, 1) << "the mixer pass reaches a paused performance";
    // The first performance has been fading since the second replaced it, as its tracks are
    // released. One sub-rate pass must therefore lower the level, paused or not.
    const int32_t level = first.getLevel();
    context.incrementBlockCounter();
    qft().finishBlock();
    EXPECT_LT(first.getLevel(), level) << "and the sub-rate pass";
    // A control change on the first channel: controller 64 is the sustain pedal, and 127 is fully
    // down. The value is stored in the performance itself, which is why it can be read there
    // although its tracks get nothing.
    const uint8_t pedal[3] = {0xB0, 64, 127};
    tracks[5]->data.received.clear(); // the sustain handed over at the switch
    qft().processMidiMessage(MidiMessageDescription(), MidiMessage(pedal, 3));
    EXPECT_EQ(first.getHeldSustainValue(), 127) << "and the MIDI pass";
    EXPECT_TRUE(tracks[0]->data.received.empty()) << "but not its tracks";
    // These tracks are Off: the performance's routing gives them no MIDI.
    EXPECT_TRUE(tracks[5]->data.received.empty());
    qft().resetHeldNotes();
    EXPECT_EQ(first.getHeldSustainValue(), 0) << "and the reset pass";
    first.resumeProcessing();
    // The slots are given up while the tracks still live: the tracks stop sounding then.
    qft().releaseAll();
}

TEST_F(QftManagerTest, TheMidiPassGivesASoundInTransitionOnlyWhatEndsItsNotes)
{
    SwitchTrack old(context);
    old.released = false; // a key holds it
    Performance& first = performances.play({&old});
    SwitchTrack fresh(context);
    Performance& second = performances.make({&fresh});
    // Holding back the load keeps the first performance in the current slot while it is already in
    // transition, the state in which new notes must be turned away.
    second.setLoadState(PoolObject::NotLoaded);
    qft().requestPerformance(&second);
    ASSERT_EQ(first.getState(), QftStateMachine::Waiting);
    ASSERT_EQ(qft().getCurrentPerformance(), &first) << "still in the current slot until the new one is installed";

    const uint8_t noteOn[3] = {0x90, 60, 100};
    const uint8_t noteOff[3] = {0x80, 60, 0};
    qft().processMidiMessage(MidiMessageDescription(), MidiMessage(noteOn, 3));
    EXPECT_TRUE(old.data.received.empty()) << "a new note does not reach a sound in transition";
    qft().processMidiMessage(MidiMessageDescription(), MidiMessage(noteOff, 3));
    EXPECT_TRUE(old.data.received.empty()) << "a note-off reaches only the track its note-on reached";
    EXPECT_EQ(first.getState(), QftStateMachine::Waiting) << "still held";
    // The message does not change this flag, so the test sets it by hand. The MIDI pass then asks
    // the track again, finds no key held and moves the performance on from Waiting.
    old.released = true;
    qft().processMidiMessage(MidiMessageDescription(), MidiMessage(noteOff, 3));
    EXPECT_EQ(first.getState(), QftStateMachine::Holding) << "released by the message: its hold begins";

    second.setLoadState(PoolObject::Loaded);
    qft().timerCallback();
    ASSERT_EQ(qft().getCurrentPerformance(), &second);
    fresh.data.received.clear(); // the sustain handed over at the switch
    qft().processMidiMessage(MidiMessageDescription(), MidiMessage(noteOn, 3));
    EXPECT_TRUE(fresh.data.received.empty()) << "an Off track takes no note";
    EXPECT_TRUE(old.data.received.empty());
    EXPECT_NE(qft().getSlotRecord(0).layerRotate.randomState, qft().getSlotRecord(1).layerRotate.randomState)
        << "the slots start from different seeds";
    qft().releaseAll(); // before the tracks of this test go
}

TEST_F(QftManagerTest, TrackDataPassesReachOnlyTheActiveDataOfProcessedTracksAndLivePatches)
{
    // The watching patches write their name and the kind of notice here, so the order of the
    // entries is also the order in which the pass reached them.
    std::vector<std::string> record;
    SwitchTrack track(context);
    ProgramPatchBase& current = track.data.addLivePatch(std::make_unique<TestSupport::BankWatchingPatch>(record, "current"));
    TestSupport::TestTrackData idle(context);
    TestSupport::TestTrackData fading(context);
    // Of the two older sets of data only this one is made inactive. Both are attached to the track
    // in the same way, so any difference in what reaches them comes from the activation state.
    idle.setActivationState(0);
    ProgramPatchBase& idlePatch = idle.addLivePatch(std::make_unique<TestSupport::BankWatchingPatch>(record, "idle"));
    ProgramPatchBase& fadingPatch = fading.addLivePatch(std::make_unique<TestSupport::BankWatchingPatch>(record, "fading"));
    ASSERT_TRUE(track.addPreviousSoundingData(idle));
    ASSERT_TRUE(track.addPreviousSoundingData(fading));
    // Each patch gets the slot of its position here and a cost of its own, so a thread's load
    // shows which patches were counted: 3 for the current one, 5 for the idle one and 4 for the
    // fading one.
    const std::pair<ProgramPatchBase*, int32_t> fixedWork[] = {{&current, 3}, {&idlePatch, 5}, {&fadingPatch, 4}};
    for (int32_t slot = 0; slot < 3; ++slot)
    {
        fixedWork[slot].first->setFixedSynthesisCost(fixedWork[slot].second);
        fixedWork[slot].first->setSlotBound(true);
        fixedWork[slot].first->setSlotIndex(slot);
    }
    Performance& performance = performances.play({&track});
    // A value set beforehand that the pass would not give it by itself: finding 2 afterwards shows
    // the patch was not touched.
    idlePatch.setSynthesisThread(2);

    // With -1 no thread is prescribed. The current patch goes to thread 0 and loads it with 3,
    // then the fading one goes to thread 1, still empty, and loads it with 4. The idle patch's 5
    // appears in neither.
    PatchThreadAssignment assignment(context, -1);
    EXPECT_TRUE(qft().assignPatchThreads(assignment));
    EXPECT_EQ(current.getSynthesisThread(), 0);
    EXPECT_EQ(fadingPatch.getSynthesisThread(), 1);
    EXPECT_EQ(idlePatch.getSynthesisThread(), 2) << "older data not active: skipped";
    EXPECT_EQ(assignment.getLoad(0), 3);
    EXPECT_EQ(assignment.getLoad(1), 4);
    // The fading patch has slot 2 and was given thread 1, so the record of that slot must carry
    // the mark for that thread.
    EXPECT_EQ(context.get<EngineResources>().patchSlotManager->getSlotRecord(2)->threadBytes[1], 1);

    SampleBankManager banks(nullptr);
    qft().sampleBankWillClose(banks, Poco::UUID());
    EXPECT_EQ(record, (std::vector<std::string>{"current closing", "fading closing"}));
    record.clear();
    qft().sampleBankRemoved(banks, Poco::UUID());
    EXPECT_EQ(record, (std::vector<std::string>{"current changed", "fading changed"}));

    // The track's constructor already added a live patch, which takes patch slot 0. The watching
    // patch came second and is therefore found at index 1.
    DynamicProgramPatch& currentSlot = track.data.getProgram()->getPatchSlot(1);
    struct Case
    {
        const char* name;
        std::function<void()> apply;
        std::function<void()> undo;
        std::vector<std::string> reached;
    };
    // Blocking the patch slot silences only the current patch, so the fading data is still
    // reached. Blocking the track or the whole performance cuts off both, hence the empty lists.
    const Case cases[] = {
        {"patch slot not activated", [&] { currentSlot.deactivate(); }, [&] { currentSlot.activate(); }, {"fading closing"}},
        {"patch slot paused", [&] { currentSlot.pause(); }, [&] { currentSlot.resume(); }, {"fading closing"}},
        {"track paused", [&] { track.addPauseCount(1); }, [&] { track.addPauseCount(-1); }, {}},
        {"not an instrument track", [&] { track.setTrackType(TrackTypeAudio); },
         [&] { track.setTrackType(TrackTypeInstrument); }, {}},
        {"track inactive", [&] { track.changeActivationState(2, 0); }, [&] { track.changeActivationState(0, 2); }, {}},
        {"performance paused", [&] { performance.pauseProcessing(); }, [&] { performance.resumeProcessing(); }, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        record.clear();
        c.apply();
        qft().sampleBankWillClose(banks, Poco::UUID());
        // Undone before the check, so a case that fails still leaves the track as the next case
        // expects it.
        c.undo();
        EXPECT_EQ(record, c.reached);
    }

    // A slot-bound patch without a slot makes the pass false; the others are placed all the same.
    fadingPatch.setSlotIndex(-1);
    // Cleared so that the thread found afterwards can only come from the second pass and not from
    // the first.
    current.setSynthesisThread(-1);
    // Here thread 2 is prescribed, so the current patch goes there rather than to the empty thread
    // 0. The load of 3 is its cost alone: the fading patch, without a slot, adds nothing.
    PatchThreadAssignment forced(context, 2);
    EXPECT_FALSE(qft().assignPatchThreads(forced));
    EXPECT_EQ(current.getSynthesisThread(), 2);
    EXPECT_EQ(forced.getLoad(2), 3);
    qft().releaseAll(); // before the tracks of this test go
}

TEST_F(QftManagerTest, BlocksRunOnWhileTheLockIsHeldAndAFadedPerformanceEndsABlockLater)
{
    SwitchTrack track(context);
    Performance& first = performances.play({&track});
    performances.play(std::vector<DynamicTrack*>{});
    OfflineAudioDriver driver(context);
    ASSERT_TRUE(driver.start());
    // The first block after the start runs unwatched. The second runs watched, but the count is
    // reset after it, so only the blocks from there on have to do without allocating.
    driver.runBlocks(1);
    product.watchAllocations = true;
    driver.runBlocks(1);
    TestSupport::AllocationCounter::resetWatchedCount();
    {
        // The blocks must go on without waiting for this lock. With the two run before, these 28
        // make 30, by which the fade has to be at level 0, while the step to Finished is put off
        // until the lock is free.
        std::lock_guard<std::recursive_mutex> held(getSoundTransitionLock());
        driver.runBlocks(28);
        EXPECT_EQ(first.getLevel(), 0);
        EXPECT_EQ(first.getState(), QftStateMachine::FadingOut) << "the list cannot change while the lock is held";
    }
    driver.runBlocks(1);
    EXPECT_EQ(first.getState(), QftStateMachine::Finished) << "one block after the lock came free";
    EXPECT_EQ(TestSupport::AllocationCounter::getWatchedCount(), 0u) << "the audio side allocates nothing";
    product.watchAllocations = false;
    // The driver stops before the slots are given up, so no block is running while the
    // performances lose their places.
    driver.stop();
    qft().releaseAll(); // before the tracks of this test go
}

} // namespace
