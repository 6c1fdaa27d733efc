// The note processors on a sounding performance's note path: the chord
// processor's chords, the layer rotate's choice of tracks and the
// performance's arpeggiator, with real instrument tracks.
#include "../support/EngineOptions.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "PerformanceTestHelpers.h"

#include "Bank/ChordProcessor.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Engine/MidiSyncManager.h"
#include "MIDI/MidiMessage.h"
#include "MIDI/MidiMessageContext.h"
#include "Performance/Arpeggiator/ArpeggiatorSlot.h"
#include "Performance/LayerRotate.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** A performance with instrument tracks (one patch each) active in slot 0. */
class PerformanceNoteProcessorsTest : public ::testing::Test
{
protected:
    // Each test calls this first, because slot(), track(), keys() and send() all dereference the
    // performance made here. It isn't SetUp(), so a test can choose its track count and set the
    // tempo beforehand.
    void start(int numTracks)
    {
        performance = std::make_unique<Performance>("Performance", context);
        EXPECT_EQ(numTracks, performance->getTrackList().createChildren(-1, numTracks, Object::ChangedInternallyDirect));
        for (int i = 0; i < numTracks; ++i)
        {
            // The type has to be set before track(i) is used: its reference cast throws
            // std::bad_cast unless the slot holds an InstrumentTrack.
            setDirect(slot(i).getTypeParameter(), TrackTypeInstrument);
            track(i).getProgram()->addPatch(std::make_unique<ProgramPatchBase>());
            performance->addTrack(slot(i));
        }
        performance->setLoadState(PoolObject::Loaded);
        performance->activateInSlot(0);
        // No audio driver runs in this fixture, so blocks are stepped by hand, here one per slot
        // before the first note.
        for (int i = 0; i < numTracks; ++i)
            slot(i).processBlock();
        context.get<EditResources>().editTransactionFifoSet->drainAll();
    }
    // Stays correct when a test never called start(). The performance leaves its slot before the
    // write lock is taken, and is destroyed while the lock is held and the context still exists.
    ~PerformanceNoteProcessorsTest() override
    {
        if (!performance)
            return;
        performance->deactivateFromSlot();
        Context::WriteLock exclusive(context);
        performance.reset();
    }

    DynamicTrack& slot(int i) { return *performance->getTrackList().getSignal(i); }
    InstrumentTrack& track(int i) { return dynamic_cast<InstrumentTrack&>(*slot(i).getTrack()); }
    // Reads what reached the track after the note processors, not what was sent. The order of the
    // held keys counts in the comparisons.
    std::vector<int> keys(int i)
    {
        const ChannelValues& values = *track(i).getChannelValues();
        std::vector<int> held;
        for (int k = 0; k < values.getNumHeldKeys(); ++k)
            held.push_back(values.getHeldKey(k));
        return held;
    }
    // Goes straight into the performance with no queue between, so keys() can be checked right
    // after it without running a block.
    void send(const MidiMessage& message) { performance->receiveMidiMessage(MidiMessageContext(), message, false); }

    AudioTest::AudioTestProduct product;
    EngineContext context{TestSupport::clockedOptions(2)};
    std::unique_ptr<Performance> performance;
};

} // namespace

TEST_F(PerformanceNoteProcessorsTest, ChordNotesTakeTheNotePath)
{
    start(1);
    addTriggerChord(performance->getChordProcessor());

    send(MidiMessage::noteOn(0, 60, 127));
    EXPECT_EQ((Keys{64, 67}), keys(0)) << "the trigger itself is consumed";
    // The note-off names the trigger key 60, which the track never held, so 64 and 67 end only if
    // the processor turns it into theirs.
    send(MidiMessage::noteOff(0, 60, 0));
    EXPECT_EQ(Keys{}, keys(0));
    send(MidiMessage::noteOn(0, 50, 100));
    EXPECT_EQ(Keys{50}, keys(0)) << "other notes pass unchanged";
}

TEST_F(PerformanceNoteProcessorsTest, LayerRotateSpreadsNotesOverTheTracks)
{
    start(3);
    LayerRotate& rotate = *performance->getLayerRotate();
    setDirect(rotate.getEnable(), 1);
    // With three tracks the fourth note wraps round: 60 goes to track 0, 61 to 1, 62 to 2 and 63
    // to 0 again.
    for (int key : {60, 61, 62, 63})
        send(MidiMessage::noteOn(0, key, 100));
    EXPECT_EQ((Keys{60, 63}), keys(0));
    EXPECT_EQ(Keys{61}, keys(1));
    EXPECT_EQ(Keys{62}, keys(2));
    // If note-offs took their own turn in the rotation, the one for 60 would go to track 1 and
    // track 0 would keep its key.
    for (int key : {60, 61, 62, 63})
        send(MidiMessage::noteOff(0, key, 0));
    EXPECT_EQ(Keys{}, keys(0)) << "note-offs reach the tracks their notes went to";
    EXPECT_EQ(Keys{}, keys(1));
}

TEST_F(PerformanceNoteProcessorsTest, ThePerformancesArpeggiatorPlaysIntoItsTracks)
{
    context.get<EngineResources>().midiSyncManager->setPerformanceTempo(0, 120.0f);
    context.get<EngineResources>().midiSyncManager->processBlock();
    start(1);
    ASSERT_TRUE(performance->getArpeggiator().readFromBuffer(playingArpeggiator()));
    auto* arp = dynamic_cast<ArpeggiatorSlot*>(performance->getArpeggiator().getSlot());
    ASSERT_NE(nullptr, arp);
    performance->getArpeggiator().startChannelMode();
    performance->processBlock();
    ASSERT_TRUE(arp->isEngineRunning());

    send(MidiMessage::noteOn(0, 60, 100));
    send(MidiMessage::noteOn(0, 64, 100));
    EXPECT_EQ(Keys{}, keys(0)) << "the keys go to the arpeggiator";
    // Unlike the chord's notes, an arpeggiator step needs a block to reach the track.
    performance->processBlock();
    EXPECT_EQ(Keys{60}, keys(0)) << "the first step";
    // 120 ticks of 1.28 per block: the second step after 94 blocks, the first note ending before.
    std::vector<Keys> seen;
    // 120 / 1.28 is 93.75 blocks, so 100 blocks take in the second step but not a third, due after
    // about 188.
    for (int block = 0; block < 100; ++block)
    {
        performance->processBlock();
        // Stores only changes, so a key held over many blocks gives one entry, and the empty entry
        // proves a gap between the two notes.
        if (seen.empty() || seen.back() != keys(0))
            seen.push_back(keys(0));
    }
    EXPECT_EQ((std::vector<Keys>{{60}, {}, {64}}), seen);
}
