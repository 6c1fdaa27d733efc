// The per-voice settings of the simulator's sample player on the engine's
// block path: the voice modulators reaching the pitch and the level, the
// joystick reaching the vector envelope, the key pitch's scale and random
// pitch, and the engine's pitch offset of a note.
#include "Engine/EngineResources.h"
#include "SamplePlayerRig.h"

#include "Bank/VoiceAssignmentSettings.h"
#include "Engine/Engine.h"
#include "Engine/SystemPreferences.h"
#include "Parameter/Modulation/Modulation.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Programs/ProgramVoiceModel.h"
#include "Performance/Scales/Scale.h"
#include "Performance/Scales/ScaleAndKey.h"
#include "SubRate/Components/Modulator/DynamicVoiceModulator.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Components/PanOutput/PanOutput.h"
#include "SubRate/Components/PitchMod/VoicePitchMod.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGStep.h"
#include "SubRate/Components/VoiceAmp/VoiceAmp.h"
#include "SubRate/Modulation/BuiltInTuneLfoModulation.h"
#include "SubRate/VoiceModels/VoiceModulators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace SamplePlayer;

namespace
{

// Each test gets its own started rig: SetUp runs before every test body. The fixture also inherits
// the rig, so tests call noteOn, voiceOf, runUntil and the rest without an object.
class SampleVoiceModulationTest : public ::testing::Test, public SamplePlayer::SamplePlayerRig
{
protected:
    void SetUp() override
    {
        std::string why;
        // A fatal failure here keeps googletest from running the test body, so the tests can use
        // patch and performance without testing whether the start succeeded. The reason from start
        // goes into the message.
        ASSERT_TRUE(start(why)) << why;
    }

    /** Sets a parameter on the edit side while blocks run. */
    void set(ParameterBase& parameter, int32_t value)
    {
        changeWhile([&] { parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect); });
    }

    /** A scale that tunes each note of the octave up by a tenth of a semitone per step from C. */
    static Scale::Message tenthSteps()
    {
        Scale::Message octave;
        // The offset is i tenths, so C (step 0) stays at 0, A (step 9) gets 0.9 and B (step 11)
        // gets 1.1 semitones. The expected values in the tests below rest on these numbers.
        for (int i = 0; i < 12; ++i)
            octave.mutable_octave()->add_pitch_offset(0.1f * static_cast<float>(i));
        return octave;
    }

    /** The pitch the oscillator plays for the voice of key, in semitones. */
    float pitchOf(const Voice& voice) { return processorOf(voice).pitch.pitch[laneOf(voice)]; }
};

/** The patch's vector envelope (voice modulator 3), computed because the
    amplifier's "Level" follows its X+ output, as a user routes it. */
class SampleVectorEnvelopeTest : public SampleVoiceModulationTest
{
protected:
    // Slots count from 0, so voice modulator 3 is slot 2. With four sources per slot its outputs
    // begin at firstSourceId + 8, and that first one is X+.
    static constexpr int32_t slot = 2;
    static constexpr int32_t firstOutput = VoiceModulators::firstSourceId + 4 * slot;

    void SetUp() override
    {
        // The hook has to be in place before the base SetUp, because that call starts the rig. The
        // routing then exists by the time the first note is played.
        preparePatch = [](ProgramPatchBase& patch)
        {
            auto& level = dynamic_cast<VoiceAmp&>(*patch.getChild(patch.indexOfChildByName("Amp"))).getLevel();
            level.createChildren(-1, 1, Object::ChangedInternallyDirect);
            // The modulation just created is the last child, so it is fetched from the end of the
            // list; this holds however many children the level had before.
            auto& modulation = dynamic_cast<Modulation&>(*level.getChild(level.getNumChildren() - 1));
            modulation.getSourceSelector().setValue(ParameterValue(firstOutput), Object::ChangedInternallyDirect);
            modulation.getIntensityParameter().setValue(ParameterValue(int32_t(50)), Object::ChangedInternallyDirect);
        };
        SampleVoiceModulationTest::SetUp();
        DynamicVoiceModulator* modulator = patch->getVoiceModulators()->getModulatorList().getSlot(slot);
        ASSERT_NE(nullptr, modulator);
        // The helpers below dereference the slot and cast its modulator without a check of their
        // own, so both are verified here once, before a test body uses them.
        ASSERT_NE(nullptr, dynamic_cast<ClassicVectorEG*>(modulator->getModulator()));
    }

    DynamicVoiceModulator& slotOf() { return *patch->getVoiceModulators()->getModulatorList().getSlot(slot); }
    ClassicVectorEG& envelope() { return dynamic_cast<ClassicVectorEG&>(*slotOf().getModulator()); }
    VectorEGLane& lane() { return dynamic_cast<VectorEGLane&>(*envelope().findLaneByType(ValueLaneType::vectorEG)); }

    /** Every step of the envelope at (x, y). */
    void placeSteps(int32_t x, int32_t y)
    {
        // With the steps all at one point, the envelope's position does not depend on which step
        // it is in, so a test can wait for a fixed set of outputs.
        changeWhile(
            [&]
            {
                for (int i = 0; i < lane().getNumSteps(); ++i)
                {
                    lane().getStep(i)->getXPosition().setValue(ParameterValue(x), Object::ChangedInternallyDirect);
                    lane().getStep(i)->getYPosition().setValue(ParameterValue(y), Object::ChangedInternallyDirect);
                }
            });
    }

    /** The joystick as the track receives it: the 14-bit pitch bend and
        controllers 1 and 2. */
    bool moveJoystick(int32_t bend, int32_t up, int32_t down)
    {
        // Pitch bend sends the low seven bits first: 8192 becomes 0 and 64, 16383 becomes 127 and
        // 127. The chain stops at the first message that fails and returns false.
        return send(0xE0, bend & 0x7F, bend >> 7) && send(0xB0, 1, up) && send(0xB0, 2, down);
    }

    /** Outputs X+, X-, Y+, Y- of the envelope for the voice. */
    std::array<float, 4> outputsOf(const Voice& voice)
    {
        std::array<float, 4> values{};
        for (int i = 0; i < 4; ++i)
            values[static_cast<size_t>(i)] = slotOf().getValue(&voice.getVector(), i)[laneOf(voice)];
        return values;
    }

    /** Runs blocks until the voice's outputs are the expected ones. */
    bool reaches(const Voice& voice, const std::array<float, 4>& expected)
    {
        // The outputs may take several blocks to arrive, so they are polled. Each of the four must
        // lie within 1e-4 of its target in the same block; 500 is the limit handed to runUntil.
        return runUntil(
            [&]
            {
                const std::array<float, 4> now = outputsOf(voice);
                for (size_t i = 0; i < 4; ++i)
                    if (std::fabs(now[i] - expected[i]) > 1e-4f)
                        return false;
                return true;
            },
            500);
    }
};

} // namespace

TEST_F(SampleVoiceModulationTest, AVoiceLfoOnTuneMovesTheIncrementOverTime)
{
    auto& pitch = part<VoicePitchMod>("Pitch");
    set(pitch.getTuneLfoModulation()->getIntensityParameter(), 1200);
    ASSERT_TRUE(noteOn(69, 100)); // the looped noise
    Voice* voice = voiceOf(69);
    ASSERT_NE(nullptr, voice);
    // The processor and the lane belong to this voice and are looked up once. They are meaningful
    // for the whole loop only if key 69 keeps the same voice, which is asserted after it.
    const SimulatorVectorProcessor& processor = processorOf(*voice);
    const size_t lane = laneOf(*voice);
    int32_t lowest = processor.render.increment[lane];
    int32_t highest = lowest;
    // One block per pass, so the extremes are taken from the increment after each block and a
    // short peak between two readings is not missed.
    for (int block = 0; block < 2000; ++block)
    {
        run(1);
        lowest = std::min(lowest, processor.render.increment[lane]);
        highest = std::max(highest, processor.render.increment[lane]);
    }
    ASSERT_EQ(voice, voiceOf(69));
    // This is 1.0 in 6.26 fixed point, the increment of a sample played at its own pitch. The
    // bounds of 15/16 and 17/16 are about 1.1 semitones down and 1.05 up. Multiplying first keeps
    // the fraction in integer arithmetic, and plain * 17 is 1140850688, which still fits in 32
    // bits.
    const int32_t plain = static_cast<int32_t>(std::ldexp(1.0, 26));
    EXPECT_LT(lowest, plain * 15 / 16) << "the LFO takes the pitch down";
    EXPECT_GT(highest, plain * 17 / 16) << "and up";
}

TEST_F(SampleVoiceModulationTest, TheScaleAndTheRandomPitchReachTheKeyPitch)
{
    Program& program = *patch->getProgram();
    Scale scale(context());
    scale.readFromMessage(tenthSteps());

    struct Case
    {
        const char* what;
        bool withScale;
        int32_t randomRange; // tenths of a cent
        int key;
    };
    const Case cases[] = {
        {"plain", false, 0, 69},
        {"scale: A is step 9", true, 0, 69},
        {"scale: C is step 0", true, 0, 72},
        {"random pitch, 50 cents at most", false, 500, 69},
        {"both", true, 500, 71},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        changeWhile(
            [&]
            {
                ScaleAndKeyList& list = program.getScaleList();
                // The list is rebuilt for each case: without a scale it is empty and the key pitch
                // must come out untuned, otherwise it has one entry and the scale parameter's 0
                // refers to that entry.
                list.resize(c.withScale ? 1 : 0);
                if (c.withScale)
                    list.getEntry(0)->setScale(&scale);
                program.getScaleParameter().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
                program.getRandomPitchRangeParameter().setValue(ParameterValue(c.randomRange),
                                                                Object::ChangedInternallyDirect);
            });
        ASSERT_TRUE(noteOn(c.key, 100));
        Voice* voice = voiceOf(c.key);
        ASSERT_NE(nullptr, voice);
        // The test reads the random value this voice drew and computes the pitch from it, so the
        // check is exact although the value differs from note to note.
        const float random = voice->getVector().getModulationBlock().random[2][laneOf(*voice)];
        // The range is in tenths of a cent, so 500 * 0.001 is half a semitone at a random value of
        // 1. For key 71 with scale and a random value of 0.4 the sum is 71 + 1.1 + 0.2 = 72.3. Key
        // 72 is step 0 and gets no tuning.
        const float expected = static_cast<float>(c.key) + (c.withScale ? 0.1f * static_cast<float>(c.key % 12) : 0.0f)
                               + static_cast<float>(c.randomRange) * 0.001f * random;
        EXPECT_NEAR(expected, pitchOf(*voice), 1e-4f);
        // Without the random part the expected pitches here are multiples of 0.1. A random value
        // of 0 would satisfy the comparison above without showing anything, so the pitch must also
        // be off that grid.
        if (c.randomRange != 0)
            EXPECT_GT(std::fabs(pitchOf(*voice) - std::round(pitchOf(*voice) * 10.0f) / 10.0f), 1e-5f)
                << "the random part moves the pitch off the grid";
        ASSERT_TRUE(noteOff(c.key));
        // The next case starts only when no voice is left, so voiceOf cannot return one that is
        // still releasing with the previous settings.
        ASSERT_TRUE(runUntil([&] { return voiceCount() == 0; }));
    }
    // The entry was given the address of the local scale, so the list is emptied before that
    // object goes out of scope.
    changeWhile([&] { program.getScaleList().resize(0); });
}

TEST_F(SampleVoiceModulationTest, TheVoicesTakeThePerformancesScaleWhileItUsesItsOwn)
{
    Program& program = *patch->getProgram();
    Scale programScale(context());
    programScale.readFromMessage(tenthSteps());
    // Half the step size of the program's scale, so the two can be told apart by pitch: key 71 is
    // step 11 and gets 1.1 semitones from the program's scale but 0.55 from this one.
    Scale::Message twentiethSteps;
    for (int i = 0; i < 12; ++i)
        twentiethSteps.mutable_octave()->add_pitch_offset(0.05f * static_cast<float>(i));
    Scale performanceScale(context());
    performanceScale.readFromMessage(twentiethSteps);
    // Both scales are installed before the first case. From then on only the performance's switch
    // changes, so a different pitch can come from nothing else.
    changeWhile(
        [&]
        {
            program.getScaleList().resize(1);
            program.getScaleList().getEntry(0)->setScale(&programScale);
            program.getScaleParameter().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
            performance->getScaleList().resize(1);
            performance->getScaleList().getEntry(0)->setScale(&performanceScale);
        });

    struct Case
    {
        const char* what;
        int32_t useOwn;
        float step; // tuning per scale step
    };
    // The third case repeats the first, to show that turning the switch off brings the program's
    // scale back.
    const Case cases[] = {
        {"the program's scale", 0, 0.1f},
        {"\"Use Performance Scale\": the performance's", 1, 0.05f},
        {"the program's again", 0, 0.1f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        changeWhile(
            [&]
            {
                performance->getUsePerformanceScale().setValue(ParameterValue(c.useOwn),
                                                               Object::ChangedInternallyDirect);
                performance->getScale().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
            });
        ASSERT_TRUE(noteOn(71, 100));
        Voice* voice = voiceOf(71);
        ASSERT_NE(nullptr, voice);
        // Key 71 is 11 steps above C: 71 + 11 * 0.1 = 72.1 with the program's scale, 71 + 11 *
        // 0.05 = 71.55 with the performance's.
        EXPECT_NEAR(71.0f + 11.0f * c.step, pitchOf(*voice), 1e-4f);
        ASSERT_TRUE(noteOff(71));
        ASSERT_TRUE(runUntil([&] { return voiceCount() == 0; }));
    }
    // The switch goes off and both lists are emptied while the two local scales still exist, since
    // the entries were given their addresses.
    changeWhile(
        [&]
        {
            performance->getUsePerformanceScale().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
            performance->getScaleList().resize(0);
            program.getScaleList().resize(0);
        });
}

TEST_F(SampleVoiceModulationTest, TheEnginesPitchOffsetOfANoteMovesItsPitch)
{
    // The cast is not checked at run time; it relies on the rig's patch using the simulator's
    // voice model.
    auto& model = static_cast<SimulatorVoiceModel&>(patch->getVoiceModel());
    for (const float offset : {0.25f, -1.5f})
    {
        SCOPED_TRACE(offset);
        // The offset is set before the note starts, because the test expects the note's record to
        // carry it. The two cases give 69.25 and 67.5 semitones.
        model.setEnginePitchOffset(offset);
        ASSERT_TRUE(noteOn(69, 100));
        Voice* voice = voiceOf(69);
        ASSERT_NE(nullptr, voice);
        ASSERT_NE(nullptr, voice->getNoteRecord());
        EXPECT_FLOAT_EQ(offset, voice->getNoteRecord()->pitchOffset) << "the patch's offset is the note's";
        EXPECT_NEAR(69.0f + offset, pitchOf(*voice), 1e-4f) << "and the oscillator plays it";
        ASSERT_TRUE(noteOff(69));
        ASSERT_TRUE(runUntil([&] { return voiceCount() == 0; }));
    }
    // The offset was set on the voice model rather than on a note, so it would still apply to
    // later notes; it is put back to 0.
    model.setEnginePitchOffset(0.0f);
}

TEST_F(SampleVoiceModulationTest, ATransposedNoteTakesTheTuningOfItsKeyWhenTheTransposeMovesTheScale)
{
    Program& program = *patch->getProgram();
    Scale scale(context());
    scale.readFromMessage(tenthSteps());
    changeWhile(
        [&]
        {
            program.getScaleList().resize(1);
            program.getScaleList().getEntry(0)->setScale(&scale);
            program.getScaleParameter().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
            // A transpose of 2 makes key 69 sound as note 71. The two notes are different scale
            // steps, 9 and 11, so the tuning shows which of them was looked up.
            performance->getTranspose().setValue(ParameterValue(int32_t(2)), Object::ChangedInternallyDirect);
        });
    // The mode is a preference of the engine, not a parameter of the program or performance, so it
    // is reached through the engine's resources.
    IntParameter& mode =
        context().get<Calypter::EngineResources>().engine->getSystemPreferences()->getPatchProgPerfTranspose();
    struct Case
    {
        const char* what;
        int32_t mode;
        float tuning; // of the note the scale looks up
    };
    // Both cases play note 71 and differ only in the tuning added: step 11 gives 71 + 1.1 = 72.1,
    // step 9 gives 71 + 0.9 = 71.9.
    const Case cases[] = {
        {"\"Within Scale\": the tuning of the note played, 71", 0, 1.1f},
        {"\"Transposes Scale\": the tuning of the key, 69", 1, 0.9f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        changeWhile([&] { mode.setValue(ParameterValue(c.mode), Object::ChangedInternallyDirect); });
        ASSERT_TRUE(noteOn(69, 100));
        Voice* voice = voiceOf(71);
        ASSERT_NE(nullptr, voice) << "the performance's transpose plays key 69 as 71";
        EXPECT_NEAR(71.0f + c.tuning, pitchOf(*voice), 1e-4f);
        // The note-off names the key that was pressed, 69, although the voice plays 71. The wait
        // for zero voices therefore also shows that the release finds the transposed note.
        ASSERT_TRUE(noteOff(69));
        ASSERT_TRUE(runUntil([&] { return voiceCount() == 0; }));
    }
    changeWhile([&] { program.getScaleList().resize(0); });
}

TEST_F(SampleVoiceModulationTest, RandomPanPansEachVoiceByItsOwnValue)
{
    auto& output = part<PanOutput>("Output");
    set(output.getRandomPan(), 1);
    for (const int key : {60, 64, 67, 71})
        ASSERT_TRUE(noteOn(key, 100));
    run(1);
    int offCentre = 0;
    for (const int key : {60, 64, 67, 71})
    {
        SCOPED_TRACE("key " + std::to_string(key));
        Voice* voice = voiceOf(key);
        ASSERT_NE(nullptr, voice);
        const size_t lane = laneOf(*voice);
        const SimulatorVectorProcessor& processor = processorOf(*voice);
        // Random pan uses element 3 of the voice's random values, the key pitch's random part
        // element 2, so the two do not move together by sharing a value.
        const float pan = voice->getVector().getModulationBlock().random[3][lane];
        const float level = processor.output.gains[0][lane] + processor.output.gains[1][lane];
        ASSERT_GT(level, 0.0f);
        // Mono law: left = L cos(u pi/2), right = L sin(u pi/2), u = (pan + 1) / 2.
        const double u = (pan + 1.0) / 2.0;
        // Dividing right by left cancels the level L and leaves tan(u pi/2). A pan of 0 gives u =
        // 0.5 and a ratio of 1; a pan of 0.5 gives u = 0.75 and about 2.414. The left gain nears 0
        // towards hard right and the ratio grows steeply, so the tolerance grows with it, to about
        // 0.034 in the second example.
        EXPECT_NEAR(std::tan(u * M_PI / 2.0), processor.output.gains[1][lane] / processor.output.gains[0][lane],
                    1e-2 * (1.0 + std::tan(u * M_PI / 2.0)));
        // If the random values were all 0 the ratio would be 1 for each voice and the check above
        // would still pass, so at least one voice has to be clearly off centre.
        offCentre += std::fabs(pan) > 0.05f ? 1 : 0;
    }
    EXPECT_GT(offCentre, 0) << "the voices' random values spread them";
}

TEST_F(SampleVoiceModulationTest, TheUnisonStacksStereoSpreadPansItsVoicesApart)
{
    VoiceAssignmentSettings& assign = patch->getProgram()->getVoiceAssignSettings();
    set(assign.getNumUnisonVoices(), 2);
    set(assign.getUnisonStereoSpread(), 100);
    run(2);
    ASSERT_TRUE(noteOn(69, 100));
    run(1);
    ASSERT_EQ(2, voiceCount()) << "two voices stack the note";
    int left = 0;
    int right = 0;
    // Both voices play the same key, so a lookup by key cannot tell them apart; the active list is
    // walked instead.
    LinkedList<Voice>& voices = pool().getVoices(VoicePool::Active);
    for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
    {
        const PanOutput::VoiceGains& gains = processorOf(*voice).output;
        const size_t lane = laneOf(*voice);
        // A silent voice would have both gains near 0 and count as left and right at once, so it
        // is ruled out first.
        ASSERT_GT(gains.gains[0][lane] + gains.gains[1][lane], 0.0f);
        // Gain 0 is left and gain 1 is right: a voice counts as hard left when its right gain is
        // practically 0, and the other way round.
        left += gains.gains[1][lane] < 1e-3f ? 1 : 0;
        right += gains.gains[0][lane] < 1e-3f ? 1 : 0;
    }
    EXPECT_EQ(1, left) << "one voice hard left";
    EXPECT_EQ(1, right) << "the other hard right";
}

/** A program of two simulator patches: each note sounds a voice of each. */
class SampleSoloTest : public SampleVoiceModulationTest
{
protected:
    void SetUp() override
    {
        // The hook captures the fixture so that it can keep a pointer to the patch it adds.
        preparePatch = [this](ProgramPatchBase& first)
        {
            Program& program = *first.getProgram();
            VoiceModelBase& model =
                VoiceModelManager::getInstance()->findVoiceModelByUuid(SimulatorVoiceModel::typeUuid());
            // The program takes ownership of the new patch through the unique_ptr; second only
            // refers to it and must not be deleted here.
            second =
                &program.addPatch(std::unique_ptr<ProgramPatchBase>(ProgramVoiceModel::createPatchOf(model, &program)));
        };
        SampleVoiceModulationTest::SetUp();
    }

    /** The output level of the voice of patch on key (left plus right gain); -1 without one. */
    float levelOf(const ProgramPatchBase& owner, int key)
    {
        LinkedList<Voice>& voices = pool().getVoices(VoicePool::Active);
        // Both patches sound the same key, so the voice is matched by its patch as well as by its
        // note.
        for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
            if (voice->getPatch() == &owner && voice->getNote() == key)
                return processorOf(*voice).output.gains[0][laneOf(*voice)]
                       + processorOf(*voice).output.gains[1][laneOf(*voice)];
        return -1.0f;
    }

    // Null until the hook has run during the start; the program owns the patch.
    ProgramPatchBase* second = nullptr;
};

TEST_F(SampleSoloTest, ASoloedPatchSilencesTheVoicesOfTheOthers)
{
    ASSERT_NE(nullptr, second);
    ASSERT_TRUE(noteOn(69, 100));
    run(1);
    // Both levels are checked before the solo, so the silence afterwards can be put down to the
    // solo and not to a patch that never sounded.
    ASSERT_GT(levelOf(*patch, 69), 0.0f);
    ASSERT_GT(levelOf(*second, 69), 0.0f);
    set(part<PanOutput>("Output").getSolo(), 1);
    run(2);
    EXPECT_GT(levelOf(*patch, 69), 0.0f) << "the soloed patch sounds";
    // The comparison with exactly 0 also shows that the voice still exists, since levelOf returns
    // -1 when there is none.
    EXPECT_EQ(0.0f, levelOf(*second, 69)) << "the other is silent";
    set(part<PanOutput>("Output").getSolo(), 0);
    run(2);
    EXPECT_GT(levelOf(*second, 69), 0.0f) << "without the solo both sound";
}

TEST_F(SampleVectorEnvelopeTest, TheJoystickOffsetsTheVectorEnvelopeOfEachVoice)
{
    constexpr int32_t bendCentre = 8192;
    constexpr int32_t bendTop = 16383;
    // Positions run to 127 and outputs to 1, so this turns a step position into its output value:
    // 30 becomes about 0.236.
    constexpr float unit = 1.0f / 127.0f;
    struct Case
    {
        const char* what;
        int32_t stepX, stepY;
        int32_t bend, up, down;
        std::array<float, 4> outputs;
    };
    // Step position and joystick offset add up and are limited to 127 either way: 10 - 127 gives
    // -117, while 100 + 127 = 227 is held at 127, an output of 1. The minus outputs mirror the
    // plus ones. The case with X at 0 has to come first, as it supplies the gain the others are
    // compared with.
    const Case cases[] = {
        {"steps and joystick at the centre", 0, 0, bendCentre, 0, 0, {0.0f, 0.0f, 0.0f, 0.0f}},
        {"the steps' position alone", -50, 30, bendCentre, 0, 0, {-50 * unit, 50 * unit, 30 * unit, -30 * unit}},
        {"X control at 127", 0, 0, bendTop, 0, 0, {1.0f, -1.0f, 0.0f, 0.0f}},
        {"X control at 0: the offset stops at -127", 10, 0, 0, 0, 0, {-117 * unit, 117 * unit, 0.0f, 0.0f}},
        {"step X 100 with the X control at 127 is limited", 100, 0, bendTop, 0, 0, {1.0f, -1.0f, 0.0f, 0.0f}},
        {"Y control at 127 (+Y)", 0, 0, bendCentre, 127, 0, {0.0f, 0.0f, 1.0f, -1.0f}},
        {"Y control at 0 (-Y)", 0, 20, bendCentre, 0, 127, {0.0f, 0.0f, -107 * unit, 107 * unit}},
    };
    float restingGain = 0.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        placeSteps(c.stepX, c.stepY);
        ASSERT_TRUE(moveJoystick(c.bend, c.up, c.down));
        ASSERT_TRUE(noteOn(69, 100));
        Voice* voice = voiceOf(69);
        ASSERT_NE(nullptr, voice);
        EXPECT_TRUE(reaches(*voice, c.outputs));
        // The amplifier's "Level" follows X+ in the same blocks.
        const float gain = processorOf(*voice).ampGain[laneOf(*voice)];
        // The outputs in the table are literals, so comparing with exactly 0 is sound. Each case
        // with X at 0 takes the resting gain anew.
        if (c.outputs[0] == 0.0f)
            restingGain = gain;
        else
        {
            ASSERT_GT(restingGain, 0.0f);
            // Only the direction is checked: the routed intensity is positive, so a positive X+
            // must raise the gain above the resting one and a negative X+ must lower it.
            EXPECT_EQ(c.outputs[0] > 0.0f, gain > restingGain) << gain << " against " << restingGain;
        }
        ASSERT_TRUE(noteOff(69));
        ASSERT_TRUE(runUntil([&] { return voiceCount() == 0; }));
    }
}

TEST_F(SampleVectorEnvelopeTest, AReleaseGlidesFromWhereThePositionIsToTheLastStep)
{
    // Short steps without crossfades: the release step ends well before the released voice.
    constexpr int32_t stepDuration = 5;
    changeWhile(
        [&]
        {
            for (int i = 0; i < lane().getNumSteps(); ++i)
            {
                // Step i of the timing lane gives the duration and step i of the vector lane the
                // position, so one index sets both. The release step gets X -100 and the others
                // 100, which makes the release a long move across 0.
                TimingStep& step = *envelope().getTimingLane().getStep(i);
                step.getDurationTime().setValue(ParameterValue(stepDuration), Object::ChangedInternallyDirect);
                step.getCrossfadeTime().setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
                lane().getStep(i)->getXPosition().setValue(
                    ParameterValue(int32_t(i == ClassicVectorEG::releaseStep ? -100 : 100)),
                    Object::ChangedInternallyDirect);
            }
        });
    ASSERT_TRUE(moveJoystick(8192, 127, 0)); // held up all along
    ASSERT_TRUE(noteOn(69, 100));
    Voice* voice = voiceOf(69);
    ASSERT_NE(nullptr, voice);
    const float held = 100.0f / 127.0f;
    // The glide may begin only after the held position, about 0.787 on X, has been reached;
    // otherwise its starting point would be unknown.
    ASSERT_TRUE(reaches(*voice, {held, -held, 1.0f, -1.0f}));

    // The engine takes the note-off in a block of its MIDI budget's choosing;
    // from that block on each block is one tick of the glide.
    const uint8_t off[3] = {0x80, 69, 0};
    ASSERT_TRUE(context().get<Calypter::EngineResources>().engine->getSubrateEventProcessor()->queueMidiMessage(
        nullptr, MidiMessage(off, 3)));
    // Blocks run one condition check at a time until the voice leaves the sounding state, so the
    // first reading below is close to the start of the release.
    ASSERT_TRUE(runUntil([&] { return voice->getState() != Voice::stateSounding; }));
    std::vector<float> path;
    for (int block = 0; block < 40 && voice->getState() == Voice::stateReleasing; ++block)
    {
        // The outputs are read before the next block runs, so the first entry belongs to the block
        // in which the release was noticed. The loop ends with the release or after 40 blocks.
        const std::array<float, 4> now = outputsOf(*voice);
        EXPECT_NEAR(1.0f, now[2], 1e-4f) << "the joystick stays on Y";
        path.push_back(now[0]);
        run(1);
    }
    // With fewer points the checks below would say little; a single one would be both front and
    // back, and the comparison of neighbours would not run at all.
    ASSERT_GE(path.size(), 4u);
    EXPECT_GT(path.front(), 0.5f) << "the glide starts where the position was, not at the last step";
    // X goes from about 0.787 towards -0.787 and must not turn back on the way; 1e-6 allows for
    // rounding where it stands still.
    for (size_t i = 1; i < path.size(); ++i)
        EXPECT_LE(path[i], path[i - 1] + 1e-6f) << "block " << i;
    // A direct jump between the two ends would also fall steadily, so at least one reading has to
    // lie near the middle.
    EXPECT_TRUE(std::any_of(path.begin(), path.end(), [](float x) { return std::fabs(x) < 0.2f; }))
        << "it passes between the two positions";
    EXPECT_LT(path.back(), -0.5f) << "and ends near the last step";
}
