// When a track's sound starts and stops: the dynamic track's per-block
// activation with its preparation and stop jobs, the "Enable" switch, type
// changes, and the track's handling of its current and older sounds.
#include "../PerformanceTree.h"
#include "MIDI/MidiMessage.h"
#include "Object/EditResources.h"

#include "../../support/AllocationCounter.h"
#include "../../support/EditThreadHold.h"
#include "../../support/TestTrackData.h"
#include "../../support/WaitFor.h"

#include "Object/EditTransactionFifoSet.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Notes/ChannelValuesPrototype.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/OffTrack.h"
#include "Performance/Tracks/TrackList.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace Calypter;

namespace
{

/** What the sounding data of a test reports. */
struct SoundLog
{
    // The counters are shared by all sounding data of a test and live outside them, so they can
    // still be read after the data is deleted.
    int created = 0;
    int deleted = 0;
    int notesCleared = 0;
    int resets = 0;
    int soundsOff = 0;
};

// Counts the calls that reach it instead of acting on them: the three overrides do not forward to
// the base class. It keeps a reference to the log, which therefore has to outlive every instance,
// because the destructor still writes to it.
class LoggedData : public TestSupport::TestTrackData
{
public:
    LoggedData(Context& context, SoundLog& log) : TestTrackData(context), log(log) { ++log.created; }
    ~LoggedData() override { ++log.deleted; }
    void clearNoteState() override { ++log.notesCleared; }
    void resetChannelValues() override { ++log.resets; }
    void allSoundOff() override { ++log.soundsOff; }

private:
    SoundLog& log;
};

/** A track that takes MIDI and makes logged sounding data. */
class SoundingTrack : public Track
{
public:
    SoundingTrack(DynamicTrack* owner, SoundLog& log) : Track(owner), log(log) { registerParameters(false); }
    bool hasFinishedSounding() const override { return allSoundingDataFinished(); }
    std::unique_ptr<SoundingTrackData> createSoundingTrackData(bool start) override
    {
        auto data = std::make_unique<LoggedData>(*getContext(), log);
        if (start)
            data->start();
        return data;
    }
    // Fixed, different numbers of effects and patches let the totals test tell the two sums apart
    // and work out the expected values by hand.
    int getNumEffects() const override { return 2; }
    int getNumPatches() const override { return 3; }

private:
    SoundLog& log;
};

/** Every type but Off is served by a sounding track. */
class SoundingDynamicTrack : public DynamicTrack
{
public:
    // While the DynamicTrack constructor runs, the override below is not yet in effect. A sounding
    // track therefore comes into being only once the type is set afterwards, as the fixture's
    // constructor does.
    SoundingDynamicTrack(Performance& performance, SoundLog& log) : DynamicTrack("0", &performance), log(log) {}
    Track* createObjectForType(TrackType type) override
    {
        if (type == TrackTypeOff)
            return DynamicTrack::createObjectForType(type);
        return new SoundingTrack(this, log);
    }

private:
    SoundLog& log;
};

class TrackSoundingTest : public ::testing::Test
{
protected:
    TrackSoundingTest()
    {
        // Setting the type makes the dynamic track create its inner track through
        // createObjectForType. The members are already built at this point, so it happens with the
        // lock held.
        track.getTypeParameter().setValue(ParameterValue(int32_t(TrackTypeInstrument)), Object::ChangedInternallyDirect);
    }
    // The destructor body runs before any member is destroyed, so the performance leaves its slot
    // while the track still exists and the lock is still held.
    ~TrackSoundingTest() override { tree.performance->deactivateFromSlot(); }

    Context& context() { return tree.context; }
    /** Runs every job queued so far: the engine's edit thread runs them once
        the lock is free, or this thread does. */
    void runQueuedJobs()
    {
        // The lock has to go first, or the edit thread could not run its jobs. It is taken again
        // before returning, so jobs queued later wait for the next call.
        exclusive.reset();
        context().get<EditResources>().editTransactionFifoSet->drainAll();
        exclusive.emplace(context());
    }
    void setEnable(int value)
    {
        // The inner track is looked up on each call because a type change replaces it.
        track.getTrack()->getEnable().setValue(ParameterValue(int32_t(value)), Object::ChangedInternallyDirect);
    }
    /** Processes blocks, each one sub-rate frame later. */
    void runBlocks(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // The counter moves before the block is processed, so each call sees a new frame.
            // Tests that call processBlock directly leave the time where it is.
            context().incrementBlockCounter();
            track.processBlock();
        }
    }

    // The order of these members matters, as they are destroyed in reverse. The lock is released
    // first, then the track goes while the log its data writes to and the performance it refers to
    // still exist.
    PerformanceTree tree;
    SoundLog log;
    SoundingDynamicTrack track{*tree.performance, log};
    /** Held between the test's drains: the engine's edit thread, which runs
        queued jobs under this lock, runs none before the test asks. */
    std::optional<Context::WriteLock> exclusive{std::in_place, tree.context};
};

// Builds started data that no track owns yet. The flag decides what a later release() does: with
// false the data counts as held and stays in Waiting, with true it goes on to FadingOut.
std::unique_ptr<LoggedData> startedData(Context& context, SoundLog& log, bool released)
{
    auto data = std::make_unique<LoggedData>(context, log);
    data->start();
    data->released = released;
    return data;
}

} // namespace

TEST_F(TrackSoundingTest, AReadyTrackIsPreparedOnceAndBecomesActive)
{
    // Two blocks pass before any job can run. The second one finds PreparationQueued and must not
    // queue another preparation, which the single creation checked below confirms.
    track.processBlock();
    track.processBlock();
    EXPECT_EQ(DynamicTrack::PreparationQueued, track.getJobState());
    EXPECT_EQ(DelayedActivationBase::Inactive, track.getActivationState()) << "the job has not run yet";

    runQueuedJobs();
    EXPECT_EQ(1, log.created) << "one preparation for the two blocks";
    EXPECT_EQ(DelayedActivationBase::Active, track.getActivationState());
    EXPECT_EQ(DynamicTrack::NoJob, track.getJobState());
    ASSERT_NE(nullptr, track.getTrack()->getCurrentSoundingData());
    EXPECT_EQ(track.getTrack()->getCurrentSoundingData(), track.getCurrentSoundingData()) << "the engine's view";

    track.processBlock();
    runQueuedJobs();
    EXPECT_EQ(1, log.created) << "an active track is not prepared again";
}

TEST_F(TrackSoundingTest, APreparationFindingTheTrackNotReadyGivesUp)
{
    {
        // The edit thread runs the posted preparation only after the switch.
        Context::WriteLock exclusive(context());
        // The track is still enabled when this block queues the preparation. The switch comes only
        // afterwards, so the job itself has to check again whether the track is ready.
        track.processBlock();
        setEnable(0); // the performance is in no slot: the switch does not reach the engine
    }
    runQueuedJobs();
    EXPECT_EQ(0, log.created);
    // The job must reset the state even when it gives up, otherwise the track would look as if a
    // preparation were still pending.
    EXPECT_EQ(DynamicTrack::NoJob, track.getJobState());
    EXPECT_EQ(DelayedActivationBase::Inactive, track.getActivationState());

    track.processBlock();
    EXPECT_EQ(DynamicTrack::NoJob, track.getJobState()) << "a disabled track is not prepared";
}

TEST_F(TrackSoundingTest, SwitchedOffWhileSoundingItFallsSilentAndLeaves20FramesLater)
{
    // Only with the performance in a slot does the switch reach the engine. The previous test
    // relies on the opposite.
    tree.performance->activateInSlot(0);
    track.processBlock();
    runQueuedJobs();
    // This raw pointer is valid until the stop job deletes the data. The checks through it all
    // come before the drain below.
    SoundingTrackData* data = track.getCurrentSoundingData();
    ASSERT_NE(nullptr, data);

    setEnable(0);
    EXPECT_TRUE(data->isStopped()) << "silent at once";
    EXPECT_EQ(DelayedActivationBase::DeactivationPending, track.getActivationState());

    // The wait is counted in frames from the switch: after 19 nothing is queued, and the 20th
    // block queues the stop job. One more block then finds StopQueued and adds no second job.
    runBlocks(19);
    EXPECT_EQ(DynamicTrack::NoJob, track.getJobState()) << "not due before 20 frames";
    EXPECT_LT(data->getLevel(), QftStateMachine::unityLevel) << "the blocks fade it out";
    runBlocks(1);
    EXPECT_EQ(DynamicTrack::StopQueued, track.getJobState());
    runBlocks(1);
    EXPECT_EQ(DynamicTrack::StopQueued, track.getJobState()) << "one stop job";

    runQueuedJobs();
    EXPECT_EQ(DelayedActivationBase::Inactive, track.getActivationState());
    EXPECT_EQ(DynamicTrack::NoJob, track.getJobState());
    EXPECT_EQ(nullptr, track.getCurrentSoundingData());
    EXPECT_EQ(1, log.deleted);

    // The old data is gone, so switching on again goes through a complete preparation and creates
    // a second data object.
    setEnable(1);
    track.processBlock();
    runQueuedJobs();
    EXPECT_EQ(DelayedActivationBase::Active, track.getActivationState()) << "switched on again, it sounds again";
    EXPECT_EQ(2, log.created);
}

TEST_F(TrackSoundingTest, AJobTheFullEditQueueRefusesIsQueuedAgainInALaterBlock)
{
    tree.performance->activateInSlot(0);
    const EditTransactionFifo& fifo = context().get<EditResources>().editTransactionFifoSet->getFallbackFifo();
    // The preparation, then the stop: each refused while the edit thread is
    // held with this thread's FIFO full, queued again once there is room.
    for (const int32_t job : {DynamicTrack::PreparationQueued, DynamicTrack::StopQueued})
    {
        // Remembered to prove that the job really ran: the first round goes from Inactive to
        // Active, the second from DeactivationPending to Inactive.
        const int32_t before = track.getActivationState();
        // The edit thread runs its jobs under this lock, so the test lets go of it before having
        // that thread held.
        exclusive.reset();
        {
            TestSupport::EditThreadHold hold(context());
            ASSERT_TRUE(hold.isHolding());
            hold.fillCallingThreadsFifo();
            // A preparation is due in the first block, while a stop falls due only with the 20th,
            // so in both rounds the last of these blocks is the first to meet the full FIFO. The
            // job state must stay at NoJob after a refusal, because a queued state would keep
            // later blocks from trying again.
            runBlocks(job == DynamicTrack::StopQueued ? 20 : 1);
            EXPECT_EQ(DynamicTrack::NoJob, track.getJobState()) << "refused: nothing is pending";
            runBlocks(1);
            EXPECT_EQ(DynamicTrack::NoJob, track.getJobState()) << "refused again";
        }
        // The edit thread empties the FIFO; the lock keeps it from the next job.
        ASSERT_TRUE(TestSupport::waitFor([&] { return fifo.getNumEntries() == 0; }));
        exclusive.emplace(context());
        runBlocks(1);
        EXPECT_EQ(job, track.getJobState()) << "queued once there is room";
        runQueuedJobs();
        EXPECT_EQ(DynamicTrack::NoJob, track.getJobState());
        EXPECT_NE(before, track.getActivationState()) << "the job ran";
        // Only the first round gets here. It switches the now active track off, which starts the
        // 20 frames that the second round lets pass.
        if (job == DynamicTrack::PreparationQueued)
        {
            ASSERT_EQ(DelayedActivationBase::Active, track.getActivationState());
            setEnable(0);
            ASSERT_EQ(DelayedActivationBase::DeactivationPending, track.getActivationState());
        }
    }
    EXPECT_EQ(DelayedActivationBase::Inactive, track.getActivationState());
    EXPECT_EQ(1, log.created);
    EXPECT_EQ(1, log.deleted);
}

TEST_F(TrackSoundingTest, ATypeChangeStopsTheOldTracksSound)
{
    track.processBlock();
    runQueuedJobs();
    ASSERT_EQ(DelayedActivationBase::Active, track.getActivationState());

    // Unlike the "Enable" switch, a type change does not wait for frames or a stop job: the data
    // is already deleted when setValue returns.
    track.getTypeParameter().setValue(ParameterValue(int32_t(TrackTypeOff)), Object::ChangedInternallyDirect);
    EXPECT_EQ(1, log.deleted);
    EXPECT_EQ(DelayedActivationBase::Inactive, track.getActivationState());
    EXPECT_EQ(nullptr, track.getCurrentSoundingData());
    track.processBlock();
    EXPECT_EQ(DynamicTrack::NoJob, track.getJobState()) << "an off track is never prepared";
}

TEST_F(TrackSoundingTest, RetiringWithFourOldSoundsStopsTwoOldestFirstThoseOnTheirWayOutFirst)
{
    // Oldest first: two still held, one fading (released, no hold), one held;
    // the current sound is held too.
    Track::SoundingDataList list;
    // The list gives up its data when the track adopts it, so these raw pointers keep the original
    // order for the checks afterwards.
    std::vector<SoundingTrackData*> previous;
    for (bool released : {false, false, true, false})
    {
        list.previous[static_cast<size_t>(list.numPrevious++)] = startedData(context(), log, released);
        previous.push_back(list.previous[static_cast<size_t>(list.numPrevious - 1)].get());
        previous.back()->release();
    }
    list.current = startedData(context(), log, false);
    SoundingTrackData* current = list.current.get();
    Track& owned = *track.getTrack();
    owned.adoptSoundingData(list);
    ASSERT_EQ(QftStateMachine::FadingOut, previous[2]->getState());

    // The current sound becomes the fifth old one, and three may keep sounding, so two have to be
    // stopped. The fading one at index 2 is taken first, then the oldest held one at index 0,
    // which gives the pattern compared below.
    ASSERT_TRUE(owned.retireSoundingData());
    EXPECT_EQ(nullptr, owned.getCurrentSoundingData());
    ASSERT_EQ(5, owned.getNumPreviousSoundingData());
    EXPECT_EQ(current, owned.getPreviousSoundingData(4)) << "the retired sound is the newest";
    EXPECT_EQ(QftStateMachine::Waiting, current->getState()) << "released, still held";
    const std::vector<bool> stopped{previous[0]->isStopped(), previous[1]->isStopped(), previous[2]->isStopped(),
                                    previous[3]->isStopped(), current->isStopped()};
    EXPECT_EQ((std::vector<bool>{true, false, true, false, false}), stopped);
    EXPECT_EQ(5, track.getNumPreviousSoundingData()) << "the engine's view follows";

    // A full list refuses a retirement and keeps the current sound.
    for (int i = owned.getNumPreviousSoundingData(); i < Track::maxPreviousSoundingData; ++i)
    {
        // Each round installs a new current sound and retires it until the list is full. No block
        // is advanced meanwhile, so no old sound can finish and free a place.
        owned.exchangeSoundingData(startedData(context(), log, true));
        ASSERT_TRUE(owned.retireSoundingData());
    }
    // Called without a place to hand a removed sound to, retireSoundingData returns false when the
    // list is full. Nothing is deleted or lost: the current sound stays where it was.
    owned.exchangeSoundingData(startedData(context(), log, true));
    EXPECT_FALSE(owned.retireSoundingData());
    EXPECT_NE(nullptr, owned.getCurrentSoundingData());
    EXPECT_EQ(0, log.deleted);
}

TEST_F(TrackSoundingTest, AFullListOfOldSoundsMakesRoomTheEndedOneFirstThenTheOldestFading)
{
    // Oldest first: held, stopped (fading), finished, then held ones.
    Track::SoundingDataList list;
    std::vector<SoundingTrackData*> previous;
    for (int i = 0; i < Track::maxPreviousSoundingData; ++i)
    {
        list.previous[static_cast<size_t>(list.numPrevious++)] = startedData(context(), log, false);
        previous.push_back(list.previous[static_cast<size_t>(i)].get());
        previous.back()->release();
    }
    previous[1]->stop();
    previous[2]->kill();
    // Killed data needs some blocks to reach Finished. The limit of four keeps the test from
    // hanging if it never does, and the assertion below then reports it. Only this entry is
    // advanced, so the stopped one at index 1 is still fading.
    for (int i = 0; i < 4 && previous[2]->getState() != QftStateMachine::Finished; ++i)
    {
        context().incrementBlockCounter();
        previous[2]->advanceBlock();
    }
    ASSERT_EQ(QftStateMachine::Finished, previous[2]->getState());
    ASSERT_NE(QftStateMachine::Finished, previous[1]->getState());
    list.current = startedData(context(), log, false);
    SoundingTrackData* playing = list.current.get();
    Track& owned = *track.getTrack();
    owned.adoptSoundingData(list);

    // The first retirement stops the oldest held one (three keep sounding): it goes next.
    const struct
    {
        // In the first round the finished sound leaves although two older ones stand before it, so
        // index 0 stays the oldest. By the second round that one has been stopped and is the
        // oldest fading sound, so it leaves and the former index 1 moves to the front.
        SoundingTrackData* leaving;
        SoundingTrackData* oldestLeft;
    } rounds[] = {{previous[2], previous[0]}, {previous[0], previous[1]}};
    for (const auto& round : rounds)
    {
        const int deleted = log.deleted;
        std::unique_ptr<SoundingTrackData> madeRoom;
        // With a pointer to fill, a full list no longer refuses: one old sound moves out to the
        // caller and the current one moves in, so the count stays at the maximum.
        ASSERT_TRUE(owned.retireSoundingData(&madeRoom));
        EXPECT_EQ(round.leaving, madeRoom.get());
        ASSERT_EQ(Track::maxPreviousSoundingData, owned.getNumPreviousSoundingData());
        EXPECT_EQ(playing, owned.getPreviousSoundingData(Track::maxPreviousSoundingData - 1))
            << "the retired sound is the newest";
        EXPECT_EQ(round.oldestLeft, owned.getPreviousSoundingData(0));
        EXPECT_EQ(deleted, log.deleted) << "the caller deletes it";
        madeRoom.reset();
        EXPECT_EQ(deleted + 1, log.deleted);
        // Retiring left no current sound, so the next round needs a new one. It is remembered to
        // check that it ends up last in the list.
        owned.exchangeSoundingData(startedData(context(), log, false));
        playing = owned.getCurrentSoundingData();
    }
}

TEST_F(TrackSoundingTest, PurgeDeletesOnlyIdleAndFinishedOldSounds)
{
    Track::SoundingDataList list;
    list.previous[0] = std::make_unique<LoggedData>(context(), log); // idle
    list.previous[1] = startedData(context(), log, false);           // sounding
    list.previous[2] = startedData(context(), log, true);
    list.previous[2]->kill();
    for (int i = 0; i < 4 && list.previous[2]->getState() != QftStateMachine::Finished; ++i)
    {
        context().incrementBlockCounter();
        list.previous[2]->advanceBlock();
    }
    // The slots were filled directly, so the count has to be set by hand before the track adopts
    // the list.
    list.numPrevious = 3;
    SoundingTrackData* sounding = list.previous[1].get();
    Track& owned = *track.getTrack();
    owned.adoptSoundingData(list);
    ASSERT_EQ(QftStateMachine::Finished, owned.getPreviousSoundingData(2)->getState());
    EXPECT_FALSE(owned.allSoundingDataFinished());

    // The idle entry and the finished one are deleted, and the sounding one closes the gap by
    // moving from index 1 to 0. The engine's view must show the same shortened list.
    owned.purgeFinishedSoundingData();
    EXPECT_EQ(2, log.deleted);
    ASSERT_EQ(1, owned.getNumPreviousSoundingData());
    EXPECT_EQ(sounding, owned.getPreviousSoundingData(0));
    EXPECT_EQ(sounding, track.getPreviousSoundingData(0));
}

TEST_F(TrackSoundingTest, AllSoundOffAndReleaseAllNotesReachEverySound)
{
    Track& owned = *track.getTrack();
    // Leaves the track with one older and one current sound, so each count of 2 below means that
    // the call reached both exactly once.
    owned.exchangeSoundingData(startedData(context(), log, false));
    ASSERT_TRUE(owned.retireSoundingData());
    owned.exchangeSoundingData(startedData(context(), log, false));

    // A polyphonic key pressure message for key 60 with the value 90. It gives the channel values
    // something to lose when all notes are released.
    const uint8_t pressure[3] = {0xA2, 60, 90};
    owned.processMidiMessage(MidiMessage(pressure, 3));
    ASSERT_EQ(90, owned.getChannelValues()->getPolyPressure(60));
    track.releaseAllNotes();
    EXPECT_EQ(0, owned.getChannelValues()->getPolyPressure(60));
    EXPECT_EQ(2, log.notesCleared) << "the current and the older sound";
    track.resetHeldNotes();
    EXPECT_EQ(2, log.resets);

    // Controller 120 is All Sound Off in the MIDI standard. The logged data only counts the call,
    // so the state checks below show that the track itself does not kill its current sound.
    const uint8_t allSoundOff[3] = {0xB2, 120, 0};
    owned.processMidiMessage(MidiMessage(allSoundOff, 3));
    EXPECT_EQ(2, log.soundsOff) << "the current and the older sound end their voices";
    EXPECT_FALSE(owned.getCurrentSoundingData()->isKilled()) << "the current sound goes on playing";
    EXPECT_EQ(QftStateMachine::Active, owned.getCurrentSoundingData()->getState());
}

TEST_F(TrackSoundingTest, TrackListTotalsCountReadyAndSoundingTracks)
{
    TrackList& tracks = tree.tracks();
    ASSERT_EQ(1, tracks.createChildren(-1, 1, Object::ChangedInternallyDirect)); // an off track
    ServerObject* added[3];
    for (ServerObject*& entry : added)
    {
        auto* sounding = new SoundingDynamicTrack(*tree.performance, log);
        sounding->getTypeParameter().setValue(ParameterValue(int32_t(TrackTypeAux)), Object::ChangedInternallyDirect);
        entry = sounding;
    }
    // Inserted at the end, the three tracks follow the off track and take the indices 1 to 3. The
    // fixture's own track is not in this list and does not count.
    ASSERT_TRUE(tracks.insertChildren(added, 3, -1));
    Track& holding = *tracks.getSignal(1)->getTrack();
    holding.exchangeSoundingData(startedData(context(), log, false));
    holding.getCurrentSoundingData()->setMixerChannel(4);
    tracks.getSignal(2)->getTrack()->exchangeSoundingData(startedData(context(), log, false)); // no channel
    tracks.getSignal(3)->getTrack()->getEnable().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);

    // Index 0 is off and index 3 disabled, so two tracks are ready, with 2 * 2 effects and 2 * 3
    // patches. The overall sums include the disabled track as well: 3 * 2 effects and 3 * 3
    // patches.
    const TrackList::Totals totals = tracks.computeTotals();
    EXPECT_EQ(1, totals.soundingTracks) << "only the data holding a channel sounds";
    EXPECT_EQ(2, totals.readyTracks) << "the off and the disabled track are not ready";
    EXPECT_EQ(4, totals.effectsOfReadyTracks);
    EXPECT_EQ(6, totals.patchesOfReadyTracks);
    EXPECT_EQ(6, totals.effects);
    EXPECT_EQ(9, totals.patches);
}

TEST_F(TrackSoundingTest, TheBlockStepAllocatesNothing)
{
    tree.performance->activateInSlot(0);
    track.processBlock();
    runQueuedJobs();
    ASSERT_EQ(DelayedActivationBase::Active, track.getActivationState());
    setEnable(0);

    // Counting starts after the preparation, which has to allocate the sounding data. The 25
    // blocks cover the fade, the queuing of the stop job at the 20th and five blocks with the job
    // pending.
    TestSupport::AllocationCounter counter;
    runBlocks(25); // the deactivation falls due and its stop job is queued
    EXPECT_EQ(0u, counter.getCount());
    EXPECT_EQ(DynamicTrack::StopQueued, track.getJobState());
    runQueuedJobs();
}

TEST_F(TrackSoundingTest, SoundingChannelValuesFollowTheTracksControllerSwitches)
{
    Track& owned = *track.getTrack();
    // Controller 7 is the channel volume and controller 64 the damper pedal, which counts as down
    // at 127. They are governed by two separate switches of the track.
    const uint8_t volume[3] = {0xB0, 7, 30};
    const uint8_t damper[3] = {0xB0, 64, 127};
    owned.processMidiMessage(MidiMessage(volume, 3));
    owned.processMidiMessage(MidiMessage(damper, 3));
    const uint8_t prototypeVolume = ChannelValues::getDefaultValues()->getController(7).value;
    // If the prototype's volume happened to be 30 too, the checks below could not tell which of
    // the two sources was read.
    ASSERT_NE(30, prototypeVolume);

    using Values = SoundingTrackData::SoundingTrackDataChannelValuesBase;
    Values primary(owned, false);
    EXPECT_FALSE(primary.isSecondarySet());
    EXPECT_EQ(30, primary.getController(7).value);
    EXPECT_TRUE(primary.isDamperDown());

    // Values created from now on take the switch into account at construction. The existing
    // primary set gets refreshFlags below before it is expected to follow.
    owned.getEnableOtherControllers().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    Values secondary(owned, true);
    EXPECT_TRUE(secondary.isSecondarySet());
    EXPECT_EQ(prototypeVolume, secondary.getController(7).value) << "controllers from the prototype";
    EXPECT_TRUE(secondary.isDamperDown()) << "the damper still from the track";

    primary.refreshFlags(owned);
    EXPECT_EQ(prototypeVolume, primary.getController(7).value);
    // The track's damper is still down. With its switch off, the values report it as up after the
    // refresh.
    owned.getEnableDamper().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    primary.refreshFlags(owned);
    EXPECT_FALSE(primary.isDamperDown());
    // Switching the controllers on again brings back 30, so the track's own value was only
    // bypassed in the meantime, not overwritten.
    owned.getEnableOtherControllers().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    primary.refreshFlags(owned);
    EXPECT_EQ(30, primary.getController(7).value);
}
