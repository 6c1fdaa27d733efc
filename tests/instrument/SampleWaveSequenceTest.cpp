// Wave sequences in the simulator's sample-playing voice model, on the
// engine's block path: a velocity layer of the default patch plays a wave
// sequence over the simulator's bank; the note's two voices are the
// sequence's oscillator slots.
#include "Bank/PCM/SampleResources.h"
#include "Engine/EngineResources.h"
#include "Performance/Oscillators/WaveSequenceResources.h"
#include "SamplePlayerRig.h"

#include "../support/DirectValue.h"

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/MultiSampleKeyZoneBase.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleBase.h"
#include "Engine/SubrateEventProcessor.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Notes/WaveSequencerSubRateParams.h"
#include "Performance/Oscillators/DynamicMultiSampleSetVelocityZone.h"
#include "Performance/Oscillators/MultiSampleSetVelocityZone.h"
#include "Performance/Oscillators/PcmOsc.h"
#include "Performance/Oscillators/WaveSequenceVelocityZone.h"
#include "Performance/Oscillators/WaveSequencerSubRateParamsPool.h"
#include "Performance/Oscillators/XR9Lane.h"
#include "Performance/Oscillators/XR9Step.h"
#include "Performance/Oscillators/XR9WaveSequencer.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchStep.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthStep.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingStepList.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace SamplePlayer;
using TestSupport::setInt;

namespace
{

/** Velocities from here up play the wave-sequence layer. */
constexpr int32_t waveVelocity = 120;

/** Layer 2 of the patch's oscillator becomes a wave sequence for velocities
    120..127 (the high layer ends at 119): three timing steps of 20 ticks
    with crossfades of 8; sample steps playing multisample 0, multisample 1
    and multisample 0 an octave up (its key zone of the long sample); pitch
    steps transposing by 0, 7 and 0. Every lane loops over its three steps. */
/** The sequencer of the patch's wave-sequence layer. */
XR9WaveSequencer& waveSequencerOf(ProgramPatchBase& patch)
{
    auto& osc = dynamic_cast<PcmOsc&>(*patch.getChild(patch.indexOfChildByName("Oscillator")));
    return dynamic_cast<WaveSequenceVelocityZone&>(*osc.getMultiSampleSet().getZone(2)).getWaveSequencer();
}

/** Gives lane three steps, over the range the other lanes play. */
template <class Lane>
Lane& threeSteps(XR9WaveSequencer& sequencer, ValueLaneType type)
{
    auto& lane = dynamic_cast<Lane&>(*sequencer.findLaneByType(type));
    lane.getStepListObject().createChildren(0, 3, Object::ChangedInternallyDirect);
    setInt(lane.getSequenceControl()->getEndStep(), 2);
    setInt(lane.getSequenceControl()->getLoopEndStep(), 2);
    return lane;
}

void addWaveSequenceLayer(ProgramPatchBase& patch)
{
    auto& osc = dynamic_cast<PcmOsc&>(*patch.getChild(patch.indexOfChildByName("Oscillator")));
    DynamicMultiSampleSetVelocityZoneList& layers = osc.getMultiSampleSet().getLayers();
    layers.resize(3);
    setInt(osc.getMultiSampleSet().getZone(1)->getVelocityZone().getTop(), waveVelocity - 1);
    static_cast<DynamicMultiSampleSetVelocityZone*>(layers.getChild(2))->setObjectType(1);
    auto& zone = dynamic_cast<WaveSequenceVelocityZone&>(*osc.getMultiSampleSet().getZone(2));
    setInt(zone.getVelocityZone().getBottom(), waveVelocity);
    setInt(zone.getVelocityZone().getTop(), 127);

    XR9WaveSequencer& sequencer = zone.getWaveSequencer();
    TimingLane& timingLane = sequencer.getTimingLane();
    setInt(timingLane.getModeParameter(), 0);
    TimingStepList& timing = timingLane.getStepListObject();
    timing.createChildren(timing.getNumChildren(), 3 - timing.getNumChildren(), Object::ChangedInternallyDirect);
    for (int i = 0; i < 3; ++i)
    {
        setInt(timing.getStep(i)->getDurationTime(), 20);
        setInt(timing.getStep(i)->getCrossfadeTime(), 8);
    }
    XR9Lane& samples = *sequencer.getSampleLane();
    samples.getStepListObject().createChildren(0, 3, Object::ChangedInternallyDirect);
    for (int i = 0; i < 3; ++i)
        samples.getStepListObject().getStepObject(i)->getMultiSampleParameter().setValue(
            ParameterValue(SimulatorVoiceModel::multiSampleUuid(i == 1 ? 1 : 0)), Object::ChangedInternallyDirect);
    setInt(samples.getStepListObject().getStepObject(2)->getTranspose(), 12);
    auto& pitch = dynamic_cast<PitchLane&>(*sequencer.findLaneByType(ValueLaneType::pitch));
    pitch.getStepListObject().createChildren(0, 3, Object::ChangedInternallyDirect);
    setInt(pitch.getStepListObject().getStepObject(1)->getTranspose(), 7);
    for (SequenceControl* control :
         {timingLane.getSequenceControl(), samples.getSequenceControl(), pitch.getSequenceControl()})
    {
        setInt(control->getEndStep(), 2);
        setInt(control->getLoopEndStep(), 2);
    }
    // The steps look their multisamples up as the patch does when its banks change.
    patch.sampleBanksChanged(nullptr, true);
}

class SampleWaveSequenceTest : public ::testing::Test, public SamplePlayer::SamplePlayerRig
{
protected:
    void SetUp() override
    {
        preparePatch = addWaveSequenceLayer;
        std::string why;
        ASSERT_TRUE(start(why)) << why;
    }

    /** The data source of the sample that multisample index plays at key. */
    const SampleDataSourceBase* sourceOf(uint32_t index, int key)
    {
        const MultiSampleBase* multiSample =
            context().get<Calypter::SampleResources>().sampleBankManager->findMultiSample(
                SimulatorVoiceModel::multiSampleUuid(index));
        const MultiSampleKeyZoneBase* zone = multiSample != nullptr ? multiSample->findKeyZone(key) : nullptr;
        const SampleBase* sample = zone != nullptr ? zone->getSample() : nullptr;
        return sample != nullptr ? sample->getDataSource() : nullptr;
    }
};

/** 6.26 increment of a key against a root key and tune in cents. */
int32_t keyIncrement(double key, int root, double cents)
{
    return static_cast<int32_t>(std::ldexp(std::pow(2.0, (key - root + cents / 100.0) / 12.0), 26));
}

} // namespace

TEST_F(SampleWaveSequenceTest, ItsStepsPlayTheirSamplesOnAlternateSlotsThatCrossfade)
{
    ASSERT_TRUE(noteOn(50, 127));
    ASSERT_EQ(2, voiceCount()) << "the note's two oscillator slots";
    Voice* voice = voiceOf(50);
    ASSERT_NE(nullptr, voice);
    WaveSequencerSubRateParams* note = voice->getNoteRecord()->waveSequencerState;
    ASSERT_NE(nullptr, note);
    ASSERT_EQ(WaveSequencerSubRateParams::stateRunning, note->getState());
    std::array<Voice*, 2> slots{note->attachedVoices[0], note->attachedVoices[1]};
    ASSERT_NE(nullptr, slots[1]);
    SimulatorVectorProcessor& processor = processorOf(*slots[0]);
    ASSERT_EQ(&processor, &processorOf(*slots[1]));

    struct Step
    {
        int slot;
        const SampleDataSourceBase* source;
        int32_t increment;
        int64_t frames = 0;
    };
    // Step 0: the short sine of multisample 0 (root 60); step 1: multisample
    // 1's noise (root 69) seven semitones up by the pitch lane; step 2: the
    // long sine of multisample 0's upper key zone (root 69, +50 cents), the
    // octave up of its sample step.
    const std::vector<Step> expected{{0, sourceOf(0, 50), keyIncrement(50, 60, 0.0)},
                                     {1, sourceOf(1, 50), keyIncrement(57, 69, 0.0)},
                                     {0, sourceOf(0, 62), keyIncrement(62, 69, 50.0)}};
    ASSERT_NE(expected[0].source, expected[2].source);
    std::vector<Step> played;
    int sinceChange = 0;
    bool crossfaded = false;
    for (int block = 0; block < 56; ++block)
    {
        const int active = note->currentOscillator;
        const size_t lane = laneOf(*slots[static_cast<size_t>(active)]);
        const size_t otherLane = laneOf(*slots[static_cast<size_t>(1 - active)]);
        // The slots' levels follow the crossfade and scale their voices' output.
        const float in = processor.waveBlock[static_cast<size_t>(WaveSequenceSlotTargets::levelElement) + lane];
        const float out = processor.waveBlock[static_cast<size_t>(WaveSequenceSlotTargets::levelElement) + otherLane];
        ASSERT_EQ(note->timing.fadeInLevel, in) << block;
        ASSERT_EQ(note->timing.fadeOutLevel, out) << block;
        crossfaded = crossfaded || (in > 0.0f && in < 1.0f && out > 0.0f && out < 1.0f);
        Voice& fading = *slots[static_cast<size_t>(1 - active)];
        EXPECT_NEAR(fading.getPatch()->ProgramPatchBase::getVoiceOutputGain(fading) * processor.ampGain[otherLane]
                        * out,
                    patch->getVoiceOutputGain(fading), 1e-6f);
        // A few blocks into each step its slot plays the step's sample at the step's pitch.
        if (++sinceChange == 4)
            played.push_back({active, processor.osc.dataSource[lane], processor.render.increment[lane],
                              processor.position[lane] >> 26});
        driver->runBlocks(1);
        if (note->currentOscillator != active)
            sinceChange = 0;
    }
    EXPECT_TRUE(crossfaded) << "both slots sound during a crossfade";
    ASSERT_GE(played.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(expected[i].slot, played[i].slot);
        EXPECT_EQ(expected[i].source, played[i].source);
        EXPECT_NEAR(expected[i].increment, played[i].increment, 64);
        EXPECT_LE(played[i].frames, 4 * SimulatorVoiceModel::blockFrames) << "the step plays from its sample's start";
    }
    EXPECT_EQ(2, voiceCount()) << "a one-shot step's end does not end its slot";

    // The note-off reaches the sequencer (its step timer starts again); both slots end, the block goes back.
    const int32_t timer = note->stepTimer;
    ASSERT_TRUE(noteOff(50));
    EXPECT_LT(note->stepTimer, timer);
    EXPECT_TRUE(runUntil([&] { return voiceCount() == 0; }));
    driver->runBlocks(1);
    EXPECT_EQ(0, context().get<Calypter::WaveSequenceResources>().waveSequencerPool->getNumActive(
                     performance->getSlotIndex()));
}

TEST(SampleWaveSequenceLanesTest, TheSecondStepsVolumeAndGateReachTheSecondSlotsVoice)
{
    struct Row
    {
        const char* lane;
        void (*prepare)(XR9WaveSequencer&);
        float amplitude;
    };
    const std::vector<Row> rows{
        {"volume -6 dB",
         [](XR9WaveSequencer& sequencer)
         { setInt(threeSteps<VolumeLane>(sequencer, ValueLaneType::volume).getStep(1)->getVolume(), -60); },
         0.5011872f},
        {"gate 0",
         [](XR9WaveSequencer& sequencer)
         { setInt(threeSteps<PulseWidthLane>(sequencer, ValueLaneType::gate).getStep(1)->getStepValue(), 0); },
         0.0f}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.lane);
        SamplePlayerRig rig;
        rig.preparePatch = [&](ProgramPatchBase& patch)
        {
            addWaveSequenceLayer(patch);
            row.prepare(waveSequencerOf(patch));
        };
        std::string why;
        ASSERT_TRUE(rig.start(why)) << why;
        ASSERT_TRUE(rig.noteOn(50, 127));
        WaveSequencerSubRateParams* note = rig.voiceOf(50)->getNoteRecord()->waveSequencerState;
        ASSERT_NE(nullptr, note);
        const std::array<Voice*, 2> slots{note->attachedVoices[0], note->attachedVoices[1]};
        ASSERT_NE(nullptr, slots[1]);
        ASSERT_TRUE(rig.runUntil([&] { return note->currentOscillator == 1; }, 40));
        rig.run(2);
        const SimulatorVectorProcessor& processor = SamplePlayerRig::processorOf(*slots[1]);
        ASSERT_EQ(&processor, &SamplePlayerRig::processorOf(*slots[0])) << "one wave-sequence block for both slots";
        const auto amplitude = [&](const Voice& voice)
        { return processor.waveBlock[WaveSequenceSlotTargets::amplitudeElement + SamplePlayerRig::laneOf(voice)]; };
        EXPECT_NEAR(row.amplitude, amplitude(*slots[1]), 1e-6f);
        EXPECT_EQ(1.0f, amplitude(*slots[0])) << "the first slot keeps its step's amplitude";
        const size_t lane = SamplePlayerRig::laneOf(*slots[1]);
        EXPECT_NEAR(slots[1]->getPatch()->ProgramPatchBase::getVoiceOutputGain(*slots[1]) * processor.ampGain[lane]
                        * processor.waveBlock[WaveSequenceSlotTargets::levelElement + lane] * row.amplitude,
                    rig.patch->getVoiceOutputGain(*slots[1]), 1e-6f);
    }
}

namespace
{

/** The wave sequence follows a running note of its own ("Sync All Notes"). */
class SyncedWaveSequenceTest : public SampleWaveSequenceTest
{
protected:
    void SetUp() override
    {
        preparePatch = [](ProgramPatchBase& patch)
        {
            addWaveSequenceLayer(patch);
            waveSequencerOf(patch).getSyncAllNotes().setValue(ParameterValue(int32_t(1)),
                                                              Object::ChangedInternallyDirect);
        };
        std::string why;
        ASSERT_TRUE(start(why)) << why;
    }
};

} // namespace

TEST_F(SyncedWaveSequenceTest, ANewNoteContinuesTheRunningSequenceFromItsStep)
{
    ASSERT_TRUE(noteOn(50, 127));
    WaveSequencerSubRateParams* first = voiceOf(50)->getNoteRecord()->waveSequencerState;
    ASSERT_NE(nullptr, first);
    ASSERT_TRUE(runUntil([&] { return first->currentOscillator == 1; }, 40));
    run(2);

    // The second note joins in the first note's second step: the multisample
    // 1 noise, seven semitones up, on its active slot at full level.
    ASSERT_TRUE(noteOn(53, 127));
    WaveSequencerSubRateParams* second = voiceOf(53)->getNoteRecord()->waveSequencerState;
    ASSERT_NE(nullptr, second);
    ASSERT_NE(first, second);
    ASSERT_EQ(WaveSequencerSubRateParams::stateRunning, second->getState());
    const auto activeLane = [](WaveSequencerSubRateParams& note)
    { return laneOf(*note.attachedVoices[static_cast<size_t>(note.currentOscillator & 1)]); };
    const auto processorOfNote = [](WaveSequencerSubRateParams& note) -> SimulatorVectorProcessor&
    { return processorOf(*note.attachedVoices[static_cast<size_t>(note.currentOscillator & 1)]); };
    EXPECT_EQ(sourceOf(1, 53), processorOfNote(*second).osc.dataSource[activeLane(*second)]);
    EXPECT_NEAR(keyIncrement(60, 69, 0.0), processorOfNote(*second).render.increment[activeLane(*second)], 64);
    // Its voices started on from the running sequence, not from its start: the
    // restart marker of the slot that waits for the next step is 0, not -1.
    Voice* waiting = second->attachedVoices[static_cast<size_t>((second->currentOscillator + 1) & 1)];
    ASSERT_NE(nullptr, waiting);
    EXPECT_EQ(0.0f, processorOf(*waiting).waveBlock[WaveSequenceSlotTargets::restartMarkerElement + laneOf(*waiting)]);

    // Its steps change with the first note's: the third step is multisample 0 an octave up.
    const int oscillator = second->currentOscillator;
    ASSERT_TRUE(runUntil([&] { return second->currentOscillator != oscillator; }, 40));
    EXPECT_EQ(0, first->currentOscillator) << "both notes are in their third step";
    run(2);
    EXPECT_EQ(sourceOf(0, 65), processorOfNote(*second).osc.dataSource[activeLane(*second)]);
    EXPECT_NEAR(keyIncrement(65, 69, 50.0), processorOfNote(*second).render.increment[activeLane(*second)], 64);
}

namespace
{

/** Two wave sequences that follow all notes in tempo: the layer of
    addWaveSequenceLayer now for velocities 120..123, and a second one for
    124..127 of one step of multisample 1. Every step lasts 4 clocks, less
    than half the eighth-note grid a note of the second aligns to. */
class AligningWaveSequenceTest : public SampleWaveSequenceTest
{
protected:
    static constexpr int firstVelocity = waveVelocity;
    static constexpr int secondVelocity = 127;

    void SetUp() override
    {
        preparePatch = [](ProgramPatchBase& patch)
        {
            addWaveSequenceLayer(patch);
            auto& osc = dynamic_cast<PcmOsc&>(*patch.getChild(patch.indexOfChildByName("Oscillator")));
            MultiSampleSet& set = osc.getMultiSampleSet();
            set.getLayers().resize(4);
            static_cast<DynamicMultiSampleSetVelocityZone*>(set.getLayers().getChild(3))->setObjectType(1);
            setInt(set.getZone(2)->getVelocityZone().getTop(), secondVelocity - 4);
            setInt(set.getZone(3)->getVelocityZone().getBottom(), secondVelocity - 3);
            setInt(set.getZone(3)->getVelocityZone().getTop(), secondVelocity);
            XR9WaveSequencer& second = dynamic_cast<WaveSequenceVelocityZone&>(*set.getZone(3)).getWaveSequencer();
            TimingStepList& timing = second.getTimingLane().getStepListObject();
            if (timing.getNumChildren() == 0)
                timing.createChildren(0, 1, Object::ChangedInternallyDirect);
            XR9StepList& samples = second.getSampleLane()->getStepListObject();
            samples.createChildren(0, 1, Object::ChangedInternallyDirect);
            samples.getStepObject(0)->getMultiSampleParameter().setValue(
                ParameterValue(SimulatorVoiceModel::multiSampleUuid(1)), Object::ChangedInternallyDirect);
            for (XR9WaveSequencer* sequencer : {&waveSequencerOf(patch), &second})
            {
                setInt(sequencer->getTimingLane().getModeParameter(), TimingLane::modeTempo);
                TimingStepList& steps = sequencer->getTimingLane().getStepListObject();
                for (int i = 0; i < steps.getNumChildren(); ++i)
                    setInt(steps.getStep(i)->getDurationNote(), 4);
                sequencer->getSyncAllNotes().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
            }
            patch.sampleBanksChanged(nullptr, true);
        };
        std::string why;
        ASSERT_TRUE(start(why)) << why;
    }
};

} // namespace

TEST_F(AligningWaveSequenceTest, ANoteOfAnotherSequenceWaitsSilentlyForTheGrid)
{
    ASSERT_TRUE(noteOn(50, firstVelocity));
    WaveSequencerSubRateParams* first = voiceOf(50)->getNoteRecord()->waveSequencerState;
    ASSERT_NE(nullptr, first);
    run(8);

    // The note of the other sequence aligns to the first note's grid: both
    // its slots stay silent from the block it starts in until the grid point.
    const uint8_t bytes[3] = {0x90, 53, secondVelocity};
    ASSERT_TRUE(context().get<Calypter::EngineResources>().engine->getSubrateEventProcessor()->queueMidiMessage(
        nullptr, MidiMessage(bytes, 3)));
    WaveSequencerSubRateParams* second = nullptr;
    ASSERT_TRUE(runUntil(
        [&]
        {
            const Voice* voice = voiceOf(53);
            second = voice != nullptr ? voice->getNoteRecord()->waveSequencerState : nullptr;
            return second != nullptr && second->getState() == WaveSequencerSubRateParams::stateRunning;
        },
        100));
    ASSERT_NE(first, second);
    ASSERT_GT(second->timing.followDelay, 0.0) << "it waits for the grid";
    const std::array<Voice*, 2> slots{second->attachedVoices[0], second->attachedVoices[1]};
    const auto level = [&](const Voice& voice)
    { return processorOf(voice).waveBlock[WaveSequenceSlotTargets::levelElement + laneOf(voice)]; };
    EXPECT_EQ(0.0f, level(*slots[0]));
    EXPECT_EQ(0.0f, level(*slots[1]));

    ASSERT_TRUE(runUntil([&] { return second->timing.followDelay <= 0.0; }, 1000));
    run(1);
    EXPECT_GT(level(*slots[static_cast<size_t>(second->currentOscillator)]), 0.0f) << "it sounds from the grid on";
}

namespace
{

/** The low velocity layer plays the compressed multisample 2. */
class CompressedSampleTest : public SampleWaveSequenceTest
{
protected:
    void SetUp() override
    {
        preparePatch = [](ProgramPatchBase& patch)
        {
            auto& osc = dynamic_cast<PcmOsc&>(*patch.getChild(patch.indexOfChildByName("Oscillator")));
            dynamic_cast<MultiSampleSetVelocityZone&>(*osc.getMultiSampleSet().getZone(0))
                .getMultiSampleParameter()
                .setValue(ParameterValue(SimulatorVoiceModel::multiSampleUuid(2)), Object::ChangedInternallyDirect);
            patch.sampleBanksChanged(nullptr, true);
        };
        std::string why;
        ASSERT_TRUE(start(why)) << why;
    }
};

} // namespace

TEST_F(CompressedSampleTest, ACompressedSamplePlaysFromItsStartWithItsDecoderStateAndGain)
{
    ASSERT_TRUE(noteOn(60, 40));
    Voice* voice = voiceOf(60);
    ASSERT_NE(nullptr, voice);
    const SimulatorVectorProcessor& processor = processorOf(*voice);
    const size_t lane = laneOf(*voice);
    ASSERT_EQ(sourceOf(2, 60), processor.osc.dataSource[lane]);
    EXPECT_EQ(1, processor.render.encoded[lane]);
    EXPECT_EQ(1, processor.render.bytesPerSample[lane]);
    EXPECT_EQ(int32_t{compressedStart}, processor.osc.startFrame[lane]);
    // The channel's coefficients, then the decoded values before the start frame: 8 and 7 steps of 178.
    const std::array<int16_t, 4> states{compressedCoefficient, 0, 8 * 178, 7 * 178};
    for (size_t i = 0; i < states.size(); ++i)
        EXPECT_EQ(states[i], processor.render.decoderStates[lane][i]) << i;
    EXPECT_FLOAT_EQ(compressedGain, processor.render.gainLeft[lane]) << "full zone gain times the channel's gain";
    EXPECT_NEAR(keyIncrement(60, 60, 0.0), processor.render.increment[lane], 64);
    // 248 frames from the start: longer than its cached start, so it streams, then runs out.
    EXPECT_NE(nullptr, processor.render.stream[lane]);
    EXPECT_TRUE(runUntil([&] { return voiceCount() == 0; }, 10)) << "the key is still held";
}

namespace
{

/** The wave sequence's second sample step names a multisample no bank holds. */
class MissingStepSampleTest : public SampleWaveSequenceTest
{
protected:
    void SetUp() override
    {
        preparePatch = [](ProgramPatchBase& patch)
        {
            addWaveSequenceLayer(patch);
            auto& osc = dynamic_cast<PcmOsc&>(*patch.getChild(patch.indexOfChildByName("Oscillator")));
            auto& zone = dynamic_cast<WaveSequenceVelocityZone&>(*osc.getMultiSampleSet().getZone(2));
            XR9Step& step = *zone.getWaveSequencer().getSampleLane()->getStepListObject().getStepObject(1);
            step.getMultiSampleParameter().setValue(ParameterValue(SimulatorVoiceModel::multiSampleUuid(9)),
                                                    Object::ChangedInternallyDirect);
        };
        std::string why;
        ASSERT_TRUE(start(why)) << why;
    }
};

} // namespace

TEST_F(MissingStepSampleTest, AStepWithoutSampleSilencesItsSlotWithoutEndingIt)
{
    ASSERT_TRUE(noteOn(50, 127));
    ASSERT_EQ(2, voiceCount());
    WaveSequencerSubRateParams* note = voiceOf(50)->getNoteRecord()->waveSequencerState;
    ASSERT_NE(nullptr, note);
    const std::array<Voice*, 2> slots{note->attachedVoices[0], note->attachedVoices[1]};
    SimulatorVectorProcessor& processor = processorOf(*slots[0]);
    for (const int slot : {1, 0})
    {
        SCOPED_TRACE("slot " + std::to_string(slot));
        ASSERT_TRUE(runUntil([&] { return note->currentOscillator == slot; }, 40));
        driver->runBlocks(4);
        const size_t lane = laneOf(*slots[static_cast<size_t>(slot)]);
        EXPECT_EQ(slot == 1 ? nullptr : sourceOf(0, 62), processor.osc.dataSource[lane]);
        EXPECT_EQ(2, voiceCount()) << "both slots sound on";
    }
}
