// The per-voice settings of the simulator's sample player on the engine's
// block path: the voice modulators reaching the pitch, and the key pitch's
// scale and random pitch.
#include "SamplePlayerRig.h"

#include "Performance/Scales/Scale.h"
#include "Performance/Scales/ScaleAndKey.h"
#include "SubRate/Components/PanOutput/PanOutput.h"
#include "SubRate/Components/PitchMod/VoicePitchMod.h"
#include "SubRate/Modulation/BuiltInTuneLfoModulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

using namespace SamplePlayer;

namespace
{

class SampleVoiceModulationTest : public ::testing::Test, public SamplePlayer::SamplePlayerRig
{
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(start(why)) << why;
    }

    /** Sets a parameter on the edit side while blocks run. */
    void set(ParameterBase& parameter, int32_t value)
    {
        changeWhile([&] { parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect); });
    }

    /** The pitch the oscillator plays for the voice of key, in semitones. */
    float pitchOf(const Voice& voice) { return processorOf(voice).pitch.pitch[laneOf(voice)]; }
};

} // namespace

TEST_F(SampleVoiceModulationTest, AVoiceLfoOnTuneMovesTheIncrementOverTime)
{
    auto& pitch = part<VoicePitchMod>("Pitch");
    set(pitch.getTuneLfoModulation()->getIntensityParameter(), 1200);
    ASSERT_TRUE(noteOn(69, 100)); // the looped noise
    Voice* voice = voiceOf(69);
    ASSERT_NE(nullptr, voice);
    const SimulatorVectorProcessor& processor = processorOf(*voice);
    const size_t lane = laneOf(*voice);
    int32_t lowest = processor.render.increment[lane];
    int32_t highest = lowest;
    for (int block = 0; block < 2000; ++block)
    {
        run(1);
        lowest = std::min(lowest, processor.render.increment[lane]);
        highest = std::max(highest, processor.render.increment[lane]);
    }
    ASSERT_EQ(voice, voiceOf(69));
    const int32_t plain = static_cast<int32_t>(std::ldexp(1.0, 26));
    EXPECT_LT(lowest, plain * 15 / 16) << "the LFO takes the pitch down";
    EXPECT_GT(highest, plain * 17 / 16) << "and up";
}

TEST_F(SampleVoiceModulationTest, TheScaleAndTheRandomPitchReachTheKeyPitch)
{
    Program& program = *patch->getProgram();
    // A scale that tunes each note of the octave up by a tenth of a semitone per step from C.
    Scale scale(context());
    Scale::Message octave;
    for (int i = 0; i < 12; ++i)
        octave.mutable_octave()->add_pitch_offset(0.1f * static_cast<float>(i));
    scale.readFromMessage(octave);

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
        const float random = voice->getVector().getModulationBlock().random[2][laneOf(*voice)];
        const float expected = static_cast<float>(c.key) + (c.withScale ? 0.1f * static_cast<float>(c.key % 12) : 0.0f)
                               + static_cast<float>(c.randomRange) * 0.001f * random;
        EXPECT_NEAR(expected, pitchOf(*voice), 1e-4f);
        if (c.randomRange != 0)
            EXPECT_GT(std::fabs(pitchOf(*voice) - std::round(pitchOf(*voice) * 10.0f) / 10.0f), 1e-5f)
                << "the random part moves the pitch off the grid";
        ASSERT_TRUE(noteOff(c.key));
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
        const float pan = voice->getVector().getModulationBlock().random[3][lane];
        const float level = processor.output.gains[0][lane] + processor.output.gains[1][lane];
        ASSERT_GT(level, 0.0f);
        // Mono law: left = L cos(u pi/2), right = L sin(u pi/2), u = (pan + 1) / 2.
        const double u = (pan + 1.0) / 2.0;
        EXPECT_NEAR(std::tan(u * M_PI / 2.0), processor.output.gains[1][lane] / processor.output.gains[0][lane],
                    1e-2 * (1.0 + std::tan(u * M_PI / 2.0)));
        offCentre += std::fabs(pan) > 0.05f ? 1 : 0;
    }
    EXPECT_GT(offCentre, 0) << "the voices' random values spread them";
}
