// The performance's vector envelope as the engine's pool runs it: the
// vector weights, note vector EGs held by the damper, released by a note-on
// of velocity 0, a pool that grows only off the engine side, and mono
// programs sharing the performance-wide run; the performance's own
// modulators run while it is in its slot.
#include "../../audio/AudioTestSupport.h"
#include "../../support/AllocationCounter.h"
#include "../../support/EngineOptions.h"
#include "../Shared/FakePerformanceSoundServices.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "Performance/PerformanceResources.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiMessage.h"
#include "MIDI/MidiMessageContext.h"
#include "Object/SynchronousEditQueue.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/VectorEG/VectorEGPool.h"
#include "Performance/VectorEG/VectorEGWeights.h"
#include "Performance/Programs/Voice.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

using namespace Calypter;

namespace
{

/** A performance in slot 0 with one instrument track whose one patch plays one voice per note. */
class PerformanceVectorEGTest : public ::testing::Test
{
protected:
    // Builds a performance that can sound a note: one child in the track list, turned into an
    // instrument track, one patch, then slot 0. The tests rely on one voice per note when they
    // count voices.
    PerformanceVectorEGTest()
    {
        performance = std::make_unique<Performance>("Performance", context);
        EXPECT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        // The type must be set before program() is called below: track() casts the slot's track to
        // InstrumentTrack by reference, which throws std::bad_cast for another type of track.
        slot().getTypeParameter().setValue(ParameterValue(int32_t(TrackTypeInstrument)),
                                           Object::ChangedInternallyDirect);
        ProgramPatchBase& added = program().addPatch(std::make_unique<ProgramPatchBase>());
        added.getNoteVoices().voices = 1;
        added.getNoteVoices().cost = 10;
        added.setPerVectorBaseCost(100);
        added.setSameNoteRule(ProgramPatchBase::dampSameNoteOnSingleTrigger);
        patch = &added;
        performance->addTrack(slot());
        performance->setLoadState(PoolObject::Loaded);
        performance->activateInSlot(0);
        slot().processBlock();
        context.get<EditResources>().editTransactionFifoSet->drainAll();
    }
    // Leaves the slot first, then destroys the performance by hand. Left to the member's own
    // destructor it would die after this body, when the write lock has already been given back.
    ~PerformanceVectorEGTest() override
    {
        performance->deactivateFromSlot();
        Context::WriteLock exclusive(context);
        performance.reset();
    }

    DynamicTrack& slot() { return *performance->getTrackList().getSignal(0); }
    InstrumentTrack& track() { return dynamic_cast<InstrumentTrack&>(*slot().getTrack()); }
    Program& program() { return *track().getProgram(); }
    VectorEGPool& pool() { return *context.get<PerformanceResources>().vectorEGPool; }
    // Goes through the performance, so a note-on takes a note vector EG and also allocates voices.
    // Tests that want the EG without a voice call the pool's handleMidiEvent instead.
    void send(const MidiMessage& message) { performance->receiveMidiMessage(MidiMessageContext(), message, false); }
    void startVoices()
    {
        // With the latest possible deadline no call stops for lack of time; the loop then repeats
        // until a call reports that it started nothing.
        context.get<EngineResources>().voicePool->setStartDeadline(std::numeric_limits<uint64_t>::max());
        while (context.get<EngineResources>().voicePool->startQueuedVoices() > 0)
        {
        }
    }
    /** The note vector EG the last note-on took. */
    PerformanceNoteVectorEG& lastNote()
    {
        EXPECT_GE(pool().getLastAllocated(), 0);
        return pool().getNoteVectorEG(pool().getLastAllocated());
    }
    // The step of the EG's timing record. The tests take 4 as the released step; a note that still
    // runs or loops is on another one.
    int timingStep(const PerformanceNoteVectorEG& note)
    {
        return pool().getNoteBlock(note).records[RhythmicStepGeneratorSubRateParams::timingRecord].step;
    }

    AudioTest::AudioTestProduct product;
    EngineContext context{TestSupport::clockedOptions(2)};
    std::unique_ptr<Performance> performance;
    ProgramPatchBase* patch = nullptr;
};

} // namespace

// Two performances strike the same key in one pool, which must tell their note EGs apart by
// performance and not by key alone. No voice joins an EG here, so a note-off frees it at once.
TEST(VectorEGPoolPerformances, APerformanceEndsAndFreesOnlyItsOwnNoteVectorEGs)
{
    EngineContext context;
    VectorEGPool pool(context);
    FakePerformanceSoundServices first(context, 0);
    FakePerformanceSoundServices second(context, 1);
    pool.handleMidiEvent(first, MidiMessage::noteOn(0, 60, 100));
    const int32_t firstNote = pool.getLastAllocated();
    pool.handleMidiEvent(second, MidiMessage::noteOn(0, 60, 100));
    const int32_t secondNote = pool.getLastAllocated();
    ASSERT_GE(firstNote, 0);
    ASSERT_GE(secondNote, 0);
    ASSERT_NE(firstNote, secondNote);
    EXPECT_EQ(2, pool.getNumActive());

    // The same key let go in the first performance: its unused note EG goes, the second's stays.
    pool.handleMidiEvent(first, MidiMessage::noteOff(0, 60, 0));
    EXPECT_EQ(1, pool.getNumActive());
    EXPECT_EQ(&second, pool.getNoteVectorEG(secondNote).getPerformance());
    EXPECT_FALSE(pool.getNoteVectorEG(secondNote).isReleased());

    // The first leaves its slot: only its note EGs are freed.
    pool.handleMidiEvent(first, MidiMessage::noteOn(0, 62, 100));
    pool.handleMidiEvent(first, MidiMessage::noteOn(0, 64, 100));
    EXPECT_EQ(3, pool.getNumActive());
    pool.freeAllOfPerformance(first);
    EXPECT_EQ(1, pool.getNumActive());
    EXPECT_EQ(&second, pool.getNoteVectorEG(secondNote).getPerformance());
}

// Mode 1 (Smooth) shares out a total of 1, so the centre gives 0.25 to each weight. Mode 0 (Loud)
// gives each 0.7071, the square root of 0.5, there. At the end of an axis both modes give one
// weight 1 and the rest 0.
TEST(VectorEGWeights, SmoothAndLoudWeightsOfAPosition)
{
    for (float weight : computeVectorEGWeights(0.0f, 0.0f, 1))
        EXPECT_FLOAT_EQ(0.25f, weight);
    for (float weight : computeVectorEGWeights(0.0f, 0.0f, 0))
        EXPECT_NEAR(0.7071f, weight, 2e-4f);
    const struct
    {
        float x, y;
        int corner;
    } corners[] = {{1.0f, 0.0f, 0}, {-1.0f, 0.0f, 1}, {0.0f, 1.0f, 2}, {0.0f, -1.0f, 3}};
    for (const auto& c : corners)
        for (int mode : {0, 1})
        {
            const auto weights = computeVectorEGWeights(c.x, c.y, mode);
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(i == c.corner ? 1.0f : 0.0f, weights[static_cast<size_t>(i)], 2e-4f)
                    << "corner " << c.corner << " mode " << mode << " weight " << i;
        }
    const auto sum = computeVectorEGWeights(0.3f, -0.5f, 1);
    EXPECT_NEAR(1.0f, sum[0] + sum[1] + sum[2] + sum[3], 1e-6f);
}

// Follows a note's EG from the note-on to the voice: starting the voice attaches it and leaves no
// voice pending, but the EG itself waits for the next performance block, and that block also
// writes the four weights.
TEST_F(PerformanceVectorEGTest, TheNoteVectorEGWritesItsWeightsIntoItsVoice)
{
    send(MidiMessage::noteOn(0, 60, 100));
    startVoices();
    PerformanceNoteVectorEG& note = lastNote();
    ASSERT_EQ(1, note.getNumVoices());
    EXPECT_EQ(0, note.getPendingCount());
    EXPECT_TRUE(note.isStartPending());
    performance->processBlock();
    EXPECT_FALSE(note.isStartPending());
    Voice& voice = *note.getVoice(0);
    // A modulation block is shared by the lanes of a vector, so weights are read as
    // [weight][lane]. This is a reference: the later check sees what the second block wrote.
    const VoiceModulationBlock& state = voice.getVector().getModulationBlock();
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(0.7071f, state.vectorEgWeights[static_cast<size_t>(i)][static_cast<size_t>(voice.getLane())], 2e-4f)
            << "Loud at the centre";

    performance->getVectorEG().getVolumeModeParameter().setValue(ParameterValue(int32_t(1)),
                                                                   Object::ChangedInternallyDirect);
    performance->processBlock();
    EXPECT_FLOAT_EQ(0.25f, state.vectorEgWeights[0][static_cast<size_t>(voice.getLane())]) << "Smooth";
}

// The key-up and the release are two events here. The note-off marks the note released and stores
// its velocity at once, yet the timing record stays off step 4 while the damper is down.
// Controller 64 counts as down from 80: 80 holds, 79 lets go.
TEST_F(PerformanceVectorEGTest, TheDamperKeepsANoteRunningUntilItFalls)
{
    send(MidiMessage::noteOn(0, 60, 100));
    startVoices();
    PerformanceNoteVectorEG& note = lastNote();
    performance->processBlock();
    send(MidiMessage::controller(0, 64, 80));
    EXPECT_TRUE(pool().isDamperHeld());
    send(MidiMessage::noteOff(0, 60, 30));
    EXPECT_TRUE(note.isReleased());
    EXPECT_EQ(30, note.getReleaseVelocity());
    for (int block = 0; block < 4; ++block)
    {
        performance->processBlock();
        EXPECT_NE(4, timingStep(note)) << "still looping while the pedal holds it";
    }
    send(MidiMessage::controller(0, 64, 79));
    EXPECT_FALSE(pool().isDamperHeld());
    EXPECT_EQ(4, timingStep(note)) << "the pedal fell: released now";
}

// A note-on of velocity 0 is a note-off in MIDI and carries no release velocity of its own, so 64
// is stored. With no pedal down the release step is reached without another block.
TEST_F(PerformanceVectorEGTest, AVelocityZeroNoteOnReleasesWithSixtyFour)
{
    send(MidiMessage::noteOn(0, 62, 100));
    startVoices();
    PerformanceNoteVectorEG& note = lastNote();
    performance->processBlock();
    send(MidiMessage::noteOn(0, 62, 0));
    EXPECT_TRUE(note.isReleased());
    EXPECT_EQ(64, note.getReleaseVelocity());
    EXPECT_EQ(4, timingStep(note));
}

// The messages go straight to the pool, so no voice is allocated for the note. An EG that no voice
// follows has nothing to release and becomes free on the note-off: the free count goes n, n - 1,
// n.
TEST_F(PerformanceVectorEGTest, ANoteOffBeforeAnyVoiceFreesItsNoteVectorEG)
{
    const int32_t free = pool().getNumFree();
    pool().handleMidiEvent(*performance, MidiMessage::noteOn(0, 70, 100));
    EXPECT_EQ(free - 1, pool().getNumFree());
    pool().handleMidiEvent(*performance, MidiMessage::noteOff(0, 70, 0));
    EXPECT_EQ(free, pool().getNumFree());
    EXPECT_EQ(0, pool().getNumActive());
}

// Uses up the 96 note EGs, then sends a 97th note from the engine side while a driver runs. That
// note must allocate no memory and go without an EG of its own; growing is left to an explicit
// call once the driver has stopped.
TEST_F(PerformanceVectorEGTest, ThePoolGrowsOnlyOffTheEngineSide)
{
    ASSERT_EQ(96, pool().getNumNoteVectorEGs());
    for (int note = 0; note < 96; ++note)
        pool().handleMidiEvent(*performance, MidiMessage::noteOn(0, note, 100));
    ASSERT_EQ(0, pool().getNumFree());

    OfflineAudioDriver driver(context, OfflineAudioDriver::Mode::freeRunning);
    ASSERT_TRUE(driver.start());
    // Starts at 1 and is overwritten in the callback, so a callback that did not run would fail
    // the check for 0.
    size_t allocations = 1;
    PerformanceVectorEG* chosen = nullptr;
    context.get<EditResources>().synchronousEditQueue->callAndWait(
        [&]
        {
            TestSupport::AllocationCounter counter;
            pool().handleMidiEvent(*performance, MidiMessage::noteOn(0, 100, 100));
            chosen = pool().chooseVectorEG(*patch);
            allocations = counter.getCount();
        });
    driver.stop();
    EXPECT_EQ(0u, allocations);
    EXPECT_EQ(96, pool().getNumNoteVectorEGs()) << "no growth on the engine side";
    EXPECT_EQ(-1, pool().getLastAllocated());
    EXPECT_EQ(&pool().getPerformanceVectorEG(0), chosen) << "the 97th note follows the performance-wide run";

    // A step of 16 gives 96 + 16 = 112 EGs. The 96 notes still hold theirs, so just the new 16 are
    // free.
    pool().grow(VectorEGPool::growthStep);
    EXPECT_EQ(112, pool().getNumNoteVectorEGs());
    EXPECT_EQ(16, pool().getNumFree());
}

// In mono mode the patch's voices follow the performance-wide run 0. The note-on still takes a
// note vector EG, which is why lastNote() works here, but that EG gets no voices.
TEST_F(PerformanceVectorEGTest, AMonoProgramsNotesShareThePerformanceWideRun)
{
    program().getVoiceAssignment().mode = Program::MODE_MONO;
    program().getVoiceAssignment().monoOverride = false;
    ASSERT_TRUE(program().isMono());
    send(MidiMessage::noteOn(0, 60, 100));
    startVoices();
    EXPECT_EQ(&pool().getPerformanceVectorEG(0), pool().chooseVectorEG(*patch));
    EXPECT_EQ(0, lastNote().getNumVoices());
    EXPECT_EQ(1, pool().getPerformanceVectorEG(0).getNumVoices()) << "its voice follows the performance-wide run";

    // The choice is made anew on each call: back in poly mode, the same patch gets the EG of the
    // last note.
    program().getVoiceAssignment().mode = Program::MODE_POLY;
    EXPECT_EQ(&lastNote(), pool().chooseVectorEG(*patch));
}

TEST_F(PerformanceVectorEGTest, ThePerformanceGateStartsAndReleasesThePerformanceWideRun)
{
    const auto timingStep = [&] {
        return pool().getPerformanceBlock(0).records[RhythmicStepGeneratorSubRateParams::timingRecord].step;
    };
    performance->processBlock();
    EXPECT_EQ(0, pool().getPerformanceBlock(0).triggered[0]) << "no key: nothing started";
    send(MidiMessage::noteOn(0, 60, 100));
    // A gate may open a few blocks after its key.
    for (int block = 0; block < 4 && pool().getPerformanceBlock(0).triggered[0] == 0; ++block)
        performance->processBlock();
    EXPECT_NE(0, pool().getPerformanceBlock(0).triggered[0]) << "the gate rose";
    EXPECT_NE(4, timingStep());
    send(MidiMessage::noteOff(0, 60, 0));
    performance->processBlock();
    EXPECT_EQ(4, timingStep()) << "the gate fell: released";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pool().getPerformanceBlock(0).outputs[static_cast<size_t>(i)].value[0],
                  performance->getModulationOutputs().vectorEg[static_cast<size_t>(i)])
            << "the sources read the performance-wide outputs";
}

// A slot added to the active list is checked after one performance block, whose modulator step
// activates it. Leaving the performance's slot must take both the list and the modulator down
// without a further block.
TEST_F(PerformanceVectorEGTest, ThePerformancesModulatorsRunOnlyWhileItIsInItsSlot)
{
    CommonModulatorList& modulators = performance->getModulatorList();
    EXPECT_TRUE(modulators.isActive());
    ASSERT_EQ(1, modulators.createChildren(-1, 1, Object::ChangedInternallyDirect));
    DynamicCommonModulator& added = *modulators.getSlot(0);
    performance->processBlock();
    EXPECT_EQ(DelayedActivationBase::Active, added.getActivationState()) << "its block step activated the slot";

    // The fixture's destructor calls this again, so a second deactivation of the same performance
    // has to be harmless.
    performance->deactivateFromSlot();
    EXPECT_FALSE(modulators.isActive());
    EXPECT_EQ(DelayedActivationBase::Inactive, added.getActivationState());
}

// The gain is the patch's level factor times one weight, and the weight counts only when two
// settings agree: Volume Control on in the vector EG and an output other than Off selected on the
// track. With a level of 0.5 and the Smooth centre weight that is 0.5 x 0.25 = 0.125.
TEST_F(PerformanceVectorEGTest, WithVolumeControlAVoicesGainIsTheWeightItsTrackSelects)
{
    patch->setLevelFactor(0.5f);
    ClassicVectorEG& vectorEG = performance->getVectorEG();
    vectorEG.getVolumeModeParameter().setValue(ParameterValue(int32_t(ClassicVectorEG::volumeSmooth)),
                                               Object::ChangedInternallyDirect);
    send(MidiMessage::noteOn(0, 60, 100));
    startVoices();
    PerformanceNoteVectorEG& note = lastNote();
    ASSERT_EQ(1, note.getNumVoices());
    Voice& voice = *note.getVoice(0);
    for (int block = 0; block < 4; ++block)
        performance->processBlock();
    ASSERT_FALSE(note.isStartPending()) << "the blocks ran the note's vector envelope";
    EXPECT_FLOAT_EQ(0.5f, patch->getVoiceOutputGain(voice)) << "Volume Control off";

    vectorEG.getVolumeControl().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    EXPECT_FLOAT_EQ(0.5f, patch->getVoiceOutputGain(voice)) << "the track selects Off";
    track().getVectorEGVolumeControlOutput().setValue(ParameterValue(int32_t(InstrumentTrack::VectorEGXPlus)),
                                                      Object::ChangedInternallyDirect);
    EXPECT_FLOAT_EQ(0.5f * 0.25f, patch->getVoiceOutputGain(voice)) << "W1 of the centre, Smooth";

    // Distinct weights show which output each choice takes.
    const auto lane = static_cast<size_t>(voice.getLane());
    // The weights are written by hand into the voice's lane. No block may run after this, since a
    // block would write the EG's own weights over them.
    VoiceModulationBlock& state = voice.getVector().getModulationBlock();
    const float weights[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    for (size_t i = 0; i < 4; ++i)
        state.vectorEgWeights[i][lane] = weights[i];
    // Each gain is 0.5 times the selected weight: X minus takes weight 1, so 0.5 x 0.2 = 0.1. Off
    // leaves the level factor of 0.5 alone.
    const struct
    {
        int32_t select;
        float gain;
    } cases[] = {{InstrumentTrack::VectorEGXPlus, 0.05f},
                 {InstrumentTrack::VectorEGXMinus, 0.1f},
                 {InstrumentTrack::VectorEGYPlus, 0.15f},
                 {InstrumentTrack::VectorEGYMinus, 0.2f},
                 {InstrumentTrack::VectorEGOff, 0.5f}};
    for (const auto& c : cases)
    {
        track().getVectorEGVolumeControlOutput().setValue(ParameterValue(c.select), Object::ChangedInternallyDirect);
        EXPECT_FLOAT_EQ(c.gain, patch->getVoiceOutputGain(voice)) << "select " << c.select;
    }
}
