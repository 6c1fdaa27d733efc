// A sounding performance's MIDI routing (note shift and folding, the Hold
// latch and its full list, sources and channels, the full active-note list,
// all notes off) and its engine-slot steps
// (deactivation, suspension, Hold released in a block, the routing flag,
// the slot gain), with real instrument tracks.
#include "../support/EngineOptions.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "PerformanceTestHelpers.h"

#include "../support/AllocationCounter.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "MIDI/MidiMessage.h"
#include "MIDI/MidiMessageContext.h"
#include "Object/SynchronousEditQueue.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Notes/SuppressedMidiEventList.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Shared/PerformanceAudioRateParams.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "SubRate/Midi/MidiNotes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** A performance with instrument tracks (one patch each) in slot 0, active. */
class PerformanceRoutingTest : public ::testing::Test
{
protected:
    // Steps the slots by hand because no driver runs here: one block per slot, then a drain of the
    // edit transactions, which completes the tracks' activation that the closing check expects.
    // With voicesPerNote at 0 keys are still routed and held.
    void start(int numTracks, int voicesPerNote = 1)
    {
        build(numTracks, voicesPerNote);
        performance->activateInSlot(0);
        for (int i = 0; i < numTracks; ++i)
            slot(i).processBlock();
        context.get<EditResources>().editTransactionFifoSet->drainAll();
        for (int i = 0; i < numTracks; ++i)
            EXPECT_TRUE(track(i).isTrackActive());
    }
    /** The performance with its tracks, not sounding yet. */
    void build(int numTracks, int voicesPerNote = 1)
    {
        // Children are made first, then each gets its type, since track(i) can only be used once
        // the slot holds an instrument track. A program without a patch would have no note voices
        // to configure.
        performance = std::make_unique<Performance>("Performance", context);
        EXPECT_EQ(numTracks, performance->getTrackList().createChildren(-1, numTracks, Object::ChangedInternallyDirect));
        for (int i = 0; i < numTracks; ++i)
        {
            setDirect(slot(i).getTypeParameter(), TrackTypeInstrument);
            ProgramPatchBase& patch = track(i).getProgram()->addPatch(std::make_unique<ProgramPatchBase>());
            patch.getNoteVoices().voices = voicesPerNote;
            performance->addTrack(slot(i));
        }
        performance->setLoadState(PoolObject::Loaded);
    }
    // A test may already have destroyed the performance, so a null pointer ends this early.
    // Otherwise the slot is given up first, and the write lock is held while the performance is
    // destroyed. The context is still alive then, as members go only after this body.
    ~PerformanceRoutingTest() override
    {
        if (!performance)
            return;
        performance->deactivateFromSlot();
        Context::WriteLock exclusive(context);
        performance.reset();
    }

    DynamicTrack& slot(int i) { return *performance->getTrackList().getSignal(i); }
    // The cast is to a reference, so a slot holding another type of track throws instead of
    // handing back a wrong object.
    InstrumentTrack& track(int i) { return dynamic_cast<InstrumentTrack&>(*slot(i).getTrack()); }
    /** The keys track i holds, in press order. */
    std::vector<int> keys(int i)
    {
        // Reads what arrived at the track after shifting, folding and latching, so a key pressed
        // as 60 with a shift of 2 is listed as 62.
        const ChannelValues& values = *track(i).getChannelValues();
        std::vector<int> held;
        for (int k = 0; k < values.getNumHeldKeys(); ++k)
            held.push_back(values.getHeldKey(k));
        return held;
    }
    int damper(int i) { return track(i).getChannelValues()->getController(64).value; }
    // Hands the message straight to the performance on the calling thread, so its effect can be
    // checked on the next line. The low nibble of the status is the channel counted from zero:
    // 0x94 is a note-on on channel 5. Notes are told apart by source as well as by channel and
    // key.
    void send(uint8_t status, int data1, int data2, int64_t source = 0,
              int32_t kind = MidiMessageContext::ownPlaying)
    {
        MidiMessageContext origin;
        origin.source = source;
        origin.kind = kind;
        performance->receiveMidiMessage(origin, message(status, data1, data2), false);
    }

    // The order matters: members are destroyed in reverse, so the performance goes before the
    // context it was built with, and the context before the product.
    AudioTest::AudioTestProduct product;
    EngineContext context{TestSupport::clockedOptions(2)};
    std::unique_ptr<Performance> performance;
};

} // namespace

TEST_F(PerformanceRoutingTest, ANoteOffReachesTheNoteItsNoteOnStartedWhateverTheShiftIsByThen)
{
    start(1);
    setDirect(performance->getTranspose(), 2);
    send(0x90, 60, 100);
    EXPECT_EQ(Keys{62}, keys(0));

    // The shift changes while 60 is down. A release worked out anew would go to 60 + 5 = 65 and
    // leave 62 hanging, so the release has to follow the target kept in the active-note entry.
    setDirect(performance->getTranspose(), 5);
    EXPECT_EQ(5, performance->getNoteShift());
    ASSERT_EQ(1u, performance->getActiveNotes().size());
    send(0x80, 60, 0);
    EXPECT_EQ(Keys{}, keys(0)) << "the release went to 62 on the same track";
    EXPECT_TRUE(performance->getActiveNotes().empty());
}

TEST_F(PerformanceRoutingTest, ShiftedNotesFoldIntoTheTopOrBottomOctave)
{
    start(1);
    struct Case
    {
        int key;
        int shift;
        int sounds;
    };
    // A note outside 0 to 127 moves by an octave back into range: 126 + 4 = 130 becomes 118, 2 - 5
    // = -3 becomes 9, and 127 + 12 = 139 becomes 127. A sum already in range, such as 60 + 0,
    // stays as it is.
    for (const Case& c : {Case{126, 4, 118}, Case{2, -5, 9}, Case{60, 0, 60}, Case{127, 12, 127}, Case{0, -12, 0}})
    {
        EXPECT_EQ(c.sounds, MidiNote::foldNote(c.key + c.shift)) << c.key << " + " << c.shift;
        if (c.shift < -12 || c.shift > 12)
            continue;
        // The same row goes through the real routing too, so the shift set on the performance and
        // the bare folding function have to agree.
        setDirect(performance->getTranspose(), c.shift);
        send(0x90, c.key, 100);
        EXPECT_EQ(Keys{c.sounds}, keys(0)) << c.key << " + " << c.shift;
        // Sent under the same shift, which empties the track so that the next row starts without a
        // held key.
        send(0x80, c.key, 0);
        EXPECT_EQ(Keys{}, keys(0));
    }
}

TEST_F(PerformanceRoutingTest, HoldWithholdsReleasesUntilItIsTurnedOff)
{
    start(1);
    setDirect(performance->getHold(), 1);
    // The block step takes over the Hold setting, so it has to run before the messages that should
    // be withheld.
    performance->processBlock();

    send(0x90, 60, 100);
    send(0x80, 60, 0);
    EXPECT_EQ(Keys{60}, keys(0)) << "a release sends nothing while Hold is on";
    EXPECT_EQ(1, performance->getSuppressedEvents().size());

    // Key 60 is up but still latched. The new press first lets the withheld note-off for 60 out,
    // which takes the latch from one entry to none, and only then sounds 64.
    send(0x90, 64, 100);
    EXPECT_EQ(Keys{64}, keys(0)) << "a new key first releases the latched notes";
    EXPECT_EQ(0, performance->getSuppressedEvents().size());

    // Only the pedal's release is latched. The value 127 goes through at once, while the later 0
    // joins the note-off of 64 in the latch, so both the key and the damper stay down on the
    // track.
    send(0xB0, 64, 127);
    EXPECT_EQ(127, damper(0)) << "a pressed pedal passes";
    send(0x80, 64, 0);
    send(0xB0, 64, 0);
    EXPECT_EQ(Keys{64}, keys(0));
    EXPECT_EQ(127, damper(0)) << "the pedal release is withheld";

    // Changing the parameter alone sends nothing; the flush is a step of the next block. Both
    // withheld events come out there, and the performance stops withholding.
    setDirect(performance->getHold(), 0);
    performance->processBlock();
    EXPECT_EQ(Keys{}, keys(0)) << "the withheld note-off is sent in the block Hold went off";
    EXPECT_EQ(0, damper(0)) << "then controller 64 at 0";
    EXPECT_FALSE(performance->getSuppressedEvents().isWithholding());
}

TEST_F(PerformanceRoutingTest, WithTheHoldLatchFullTheNextReleaseIsSentAtOnce)
{
    start(1);
    setDirect(performance->getHold(), 1);
    performance->processBlock();
    // This is the one note that really sounds, from source 0. The releases that follow use sources
    // 1 and up, so none of them can end it.
    send(0x90, 60, 100);
    // Releases from two other sources fill the latch.
    for (int i = 0; i < SuppressedMidiEventList::capacity; ++i)
        send(0x80, i % 128, 0, 1 + i / 128);
    // Each release took an entry although no note of its source was down. Event i carries key i %
    // 128 and source 1 + i / 128, so event 130 is key 2 from source 2.
    ASSERT_EQ(SuppressedMidiEventList::capacity, performance->getSuppressedEvents().size());
    EXPECT_EQ(Keys{60}, keys(0));

    // There is no entry left to withhold this release in. Dropping it would leave 60 sounding for
    // good, so it goes to the track and clears the active note, even though Hold is on.
    send(0x80, 60, 0);
    EXPECT_EQ(Keys{}, keys(0)) << "the release reached the track at once";
    EXPECT_TRUE(performance->getActiveNotes().empty());
    EXPECT_EQ(SuppressedMidiEventList::capacity, performance->getSuppressedEvents().size());
}

TEST_F(PerformanceRoutingTest, AFullActiveNoteListRoutesNoFurtherNoteOn)
{
    start(2, 0);
    // Track 1 leaves the global channel and listens to input channel 4 counted from zero, which
    // matches status 0x94. Track 0 stays on the global channel and so has no part in filling the
    // list.
    setDirect(track(1).getUseGlobalMidiChannel(), 0);
    setDirect(track(1).getMidiInputChannelParameter(), 4);
    // Note i is key i % 128 from source i / 128, so note 130 is key 2 of source 1. No pair of key
    // and source repeats, which gives each note an entry of its own.
    const std::size_t capacity = Performance::getActiveNoteCapacity();
    ASSERT_GE(performance->getActiveNotes().capacity(), capacity) << "reserved before activation";
    // Every key of several sources on channel 5 fills the list through track 1 alone.
    for (std::size_t i = 0; i < capacity; ++i)
        send(0x94, static_cast<int>(i % 128), 100, static_cast<int64_t>(i / 128), MidiMessageContext::byChannel);
    ASSERT_EQ(capacity, performance->getActiveNotes().size());
    // Kept to compare after the refused note: routing must not enlarge the list, because growing
    // it would allocate.
    const std::size_t reserved = performance->getActiveNotes().capacity();

    // This note is meant for track 0, which holds nothing yet. Without a free entry its release
    // could not be matched later, so the note-on is refused altogether instead of leaving a key
    // that hangs.
    send(0x90, 60, 100);
    EXPECT_EQ(Keys{}, keys(0)) << "a note whose note-off could not be remembered is not played";
    EXPECT_EQ(capacity, performance->getActiveNotes().size());
    EXPECT_EQ(reserved, performance->getActiveNotes().capacity()) << "the list did not grow";

    // Matches the very first entry, key 0 of source 0 on channel 5, and so frees exactly one
    // place.
    send(0x84, 0, 0, 0, MidiMessageContext::byChannel);
    ASSERT_EQ(capacity - 1, performance->getActiveNotes().size());
    send(0x90, 60, 100);
    EXPECT_EQ(Keys{60}, keys(0)) << "a freed entry takes the next note";
    send(0x80, 60, 0);
    EXPECT_EQ(Keys{}, keys(0));
}

TEST_F(PerformanceRoutingTest, SourcesAndChannelsAreReleasedApart)
{
    start(1);
    // The same key on the same channel from two sources makes two entries, and each release takes
    // away only the entry of its own source. Otherwise lifting the key on one keyboard would end
    // the note of the other.
    send(0x90, 60, 100, 1);
    send(0x90, 60, 90, 2);
    ASSERT_EQ(2u, performance->getActiveNotes().size());
    send(0x80, 60, 0, 2);
    ASSERT_EQ(1u, performance->getActiveNotes().size());
    EXPECT_EQ(1, performance->getActiveNotes().begin()->second.source) << "only source 2's note ended";
    send(0x80, 60, 0, 1);
    EXPECT_TRUE(performance->getActiveNotes().empty());

    // All notes off on channel 3 (status nibble 2) ends only what came in there.
    send(0x90, 60, 100);
    send(0x92, 64, 100);
    EXPECT_EQ((Keys{60, 64}), keys(0));
    // Controller 123 is MIDI's all notes off. Sent on nibble 2 it ends 64, which came in there,
    // and leaves 60, whose entry has channel 0.
    send(0xB2, 123, 0);
    EXPECT_EQ(Keys{60}, keys(0));
    ASSERT_EQ(1u, performance->getActiveNotes().size());
    EXPECT_EQ(0, performance->getActiveNotes().begin()->second.channel);
}

TEST_F(PerformanceRoutingTest, MidiByChannelReachesOnlyTheTracksOfThatChannelUntransposed)
{
    start(2);
    setDirect(track(1).getUseGlobalMidiChannel(), 0);
    setDirect(track(1).getMidiInputChannelParameter(), 4);
    // A shift is set on purpose: if it were applied to MIDI by channel, track 1 would hold 62
    // instead of 60.
    setDirect(performance->getTranspose(), 2);

    send(0x94, 60, 100, 7, MidiMessageContext::byChannel);
    EXPECT_EQ(Keys{}, keys(0));
    EXPECT_EQ(Keys{60}, keys(1));
    send(0x84, 60, 0, 7, MidiMessageContext::byChannel);
    EXPECT_EQ(Keys{}, keys(1));

    // Channel 0 as own playing goes to track 0, which follows the global channel. Track 1 has
    // opted out of that channel and stays empty.
    send(0x90, 60, 100);
    EXPECT_EQ(Keys{62}, keys(0)) << "the instrument's own playing goes by the global channel, transposed";
    EXPECT_EQ(Keys{}, keys(1));
}

TEST_F(PerformanceRoutingTest, DeactivationInStateZeroGivesNothingBack)
{
    // Both passes latch one release first. Deactivating a sounding performance gives the latch
    // back, from 1 to 0; after a reset to state zero the entry stays at 1. Either way the state
    // ends as Idle.
    for (const bool sounding : {true, false})
    {
        start(1);
        setDirect(performance->getHold(), 1);
        performance->processBlock();
        send(0x90, 60, 100);
        send(0x80, 60, 0);
        ASSERT_EQ(1, performance->getSuppressedEvents().size());
        // This is the performance's own reset of its state. The call on the pointer at the end of
        // the loop is a different one, which destroys the object.
        if (!sounding)
            performance->reset();
        performance->deactivateFromSlot();
        EXPECT_EQ(sounding ? 0 : 1, performance->getSuppressedEvents().size()) << "sounding " << sounding;
        EXPECT_EQ(QftStateMachine::Idle, performance->getState());
        // Destroying the performance under the write lock lets the next pass build a new one, and
        // after the last pass the fixture's destructor finds nothing left to do.
        Context::WriteLock exclusive(context);
        performance.reset();
    }
}

TEST_F(PerformanceRoutingTest, SuspendedThePerBlockStepsDoNothing)
{
    // Without voices the edit gate need not wait for any to end.
    start(1, 0);
    setDirect(performance->getHold(), 1);
    performance->processBlock();
    send(0x90, 60, 100);
    send(0x80, 60, 0);
    // Sets controller 1 to 99 before the suspension. The channel values must still show 0 inside
    // the edit and take the 99 only once the steps work again.
    send(0xB0, 1, 99);
    // In this mode the driver runs blocks on its own, so blocks keep coming while runEdit waits
    // for the performance to be suspended.
    OfflineAudioDriver driver(context, OfflineAudioDriver::Mode::freeRunning);
    ASSERT_TRUE(driver.start());
    // The callback runs while the performance is suspended. Calling the per-block steps by hand
    // here must change nothing: the latch keeps its entry although Hold is off, and the controller
    // is not taken over.
    performance->runEdit([&] {
        ASSERT_GT(performance->getSuspendCount(), 0);
        setDirect(performance->getHold(), 0);
        performance->updateChannelValues();
        performance->processBlock();
        EXPECT_EQ(1, performance->getSuppressedEvents().size()) << "Hold going off waits for the resumed block";
        EXPECT_EQ(0, performance->getChannelValues(1).getController(1).value);
    });
    // The steps are called by hand again once the driver has stopped. What waited through the
    // suspension now takes effect: the latch empties and controller 1 reads 99.
    driver.stop();
    performance->updateChannelValues();
    performance->processBlock();
    EXPECT_EQ(0, performance->getSuppressedEvents().size());
    EXPECT_EQ(99, performance->getChannelValues(1).getController(1).value);
}

TEST_F(PerformanceRoutingTest, TheFirstRoutingRefreshAfterActivationRebuildsTheOrder)
{
    start(1);
    // The counter tells a real rebuild from a refresh that found nothing to do: activation leaves
    // it at 0, the first refresh brings it to 1, and the second leaves it there.
    EXPECT_EQ(0, performance->getMixerOrderRebuilds());
    performance->refreshRouting(QftStateMachine::Active);
    EXPECT_EQ(1, performance->getMixerOrderRebuilds());
    performance->refreshRouting(QftStateMachine::Active);
    EXPECT_EQ(1, performance->getMixerOrderRebuilds()) << "nothing changed since";
}

TEST_F(PerformanceRoutingTest, TheTransitionLevelGivesTheSlotGain)
{
    struct Case
    {
        int32_t level;
        float gain;
    };
    // Full level is 1 << 30. Half of it gives a gain of 0.25 and not 0.5, so the gain follows the
    // square of the level.
    for (const Case& c : {Case{1 << 30, 1.0f}, Case{1 << 29, 0.25f}, Case{0, 0.0f}})
        EXPECT_FLOAT_EQ(c.gain, PerformanceAudioRateParams::gainOfLevel(c.level)) << c.level;
    start(1);
    performance->processBlock();
    EXPECT_FLOAT_EQ(1.0f, context.getPerformanceAudioRateParams(0)->gain);
}

TEST_F(PerformanceRoutingTest, TheProcessingThreadAllocatesNothingForTenThousandBlocksWithMidi)
{
    // Played through the sound-transition manager, so that the engine's
    // blocks run its tracks and voices; MIDI comes between stepped blocks.
    build(2);
    setDirect(performance->getHold(), 1);
    QftManager& qft = *context.get<EngineResources>().qftManager;
    qft.requestPerformance(performance.get());
    // Called by hand so that the request is handled now, without waiting for the manager's timer.
    qft.timerCallback();
    OfflineAudioDriver driver(context);
    ASSERT_TRUE(driver.start());
    // The engine's edit thread finishes the tracks' activation between blocks.
    for (int i = 0; i < 5000 && !(track(0).isTrackActive() && track(1).isTrackActive()); ++i)
        driver.runBlocks(1);
    // The waiting loop is bounded, so an activation that never completes fails here instead of
    // hanging the test.
    ASSERT_TRUE(track(0).isTrackActive());
    ASSERT_TRUE(track(1).isTrackActive());
    // One block runs with the watch on before the count is cleared, so anything that happens once
    // on switching over is left out of the result.
    product.watchAllocations = true;
    driver.runBlocks(1);
    TestSupport::AllocationCounter::resetWatchedCount();

    std::size_t allocations = 0;
    for (int block = 0; block < 10000; ++block)
    {
        // A new counter for each pass covers just the sends. It is read before the block runs, so
        // allocations in routing and in the engine's blocks are reported apart.
        TestSupport::AllocationCounter counter;
        // The keys run from 36 to 83 and then start over: block 50 plays 38. With three sources,
        // the alternating pedal and an all notes off in each tenth block, Hold's latch keeps
        // filling and emptying.
        const int key = 36 + block % 48;
        send(0x90, key, 100, block % 3);
        send(0xB0, 64, block % 2 != 0 ? 127 : 0);
        send(0x80, key, 0, block % 3);
        if (block % 10 == 9)
            send(0xB0, 123, 0);
        allocations += counter.getCount();
        driver.runBlocks(1);
    }
    EXPECT_EQ(0u, allocations) << "while routing";
    EXPECT_EQ(0u, TestSupport::AllocationCounter::getWatchedCount()) << "in the blocks";
    product.watchAllocations = false;
    driver.stop();
    // Gives the slot up before the fixture destroys the performance.
    qft.releaseAll();
}

TEST_F(PerformanceRoutingTest, AProgramChangeOnAnInactiveTrackExchangesOnlyTheContainersProgram)
{
    // The performance is built but not activated, so the track is inactive and only its container
    // can take the new program.
    build(1);
    Program* before = track(0).getProgram();
    ZarvProtocolMessage::Program stored;
    stored.set_name("Changed");
    track(0).changeProgramFromData(stored.SerializeAsString());
    // The start is posted to the edit thread; the job runs on the background queue.
    ASSERT_TRUE(AudioTest::waitFor(
        [&]
        {
            // Draining is repeated at each poll, because this thread has to run the posted edits
            // itself and more may be posted once the background job has finished.
            context.get<EditResources>().editTransactionFifoSet->drainAll();
            return track(0).getProgram() != before;
        }));
    EXPECT_EQ("Changed", track(0).getProgram()->getNameParameter().getStoredValue());
    EXPECT_EQ(nullptr, slot(0).getCurrentSoundingData()) << "no sounding data is made";
    // No change is left under way, so the exchange is complete and not just begun.
    EXPECT_EQ(nullptr, track(0).getActiveProgramChange());
}
