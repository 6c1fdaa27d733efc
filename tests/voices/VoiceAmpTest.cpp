/*
 * Checks how VoiceAmp turns level, velocity, modulation, fade and envelope into gains for four
 * voice lanes at once. The amplifier holds the parameters, while note data travels in
 * VoiceAmpInputs and running state in VoiceAmpLanes, so what one call leaves in the lanes is read
 * by the next call or by the test. Further tests cover the level shown for a sounding voice, the
 * storing of an amplifier and memory allocation while blocks run.
 */
#include "VoiceComponentScope.h"

#include "../support/AllocationCounter.h"

#include "Engine/EngineContext.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "SubRate/Components/VoiceAmp/VoiceAmp.h"
#include "SubRate/Modulation/BuiltInModulation.h"

#include <gtest/gtest.h>

#include <string>

using namespace Calypter;

namespace
{

using VoiceTest::CategorySource;

constexpr int ampDirect = Object::ChangedInternallyDirect;


// The scope must stay declared before the amplifier: members are built in this order, and the
// initializer of amp already uses the scope. The scope also owns the amplifier, so amp is only a
// reference and is not deleted here.
struct AmpFixture
{
    explicit AmpFixture(bool withIntensity = true)
        : amp(scope.add(new VoiceAmp(&scope, "Amp", 100.0f, withIntensity)))
    {
    }

    VoiceTest::ComponentScope scope;
    VoiceAmp& amp;
    VoiceAmpInputs inputs;
    VoiceAmpLanes lanes;
};

} // namespace

TEST(VoiceAmp, VelocityCurveFollowsTheIntensity)
{
    for (int32_t velocity : {0, 1, 40, 100, 127})
        EXPECT_FLOAT_EQ(1.0f, VoiceAmp::getVelocityGain(velocity, 0.0f)) << velocity;
    // Full intensity reads the curve directly at the velocity. The expected gains are rounded to
    // six decimals, hence the tolerance of 5e-7 instead of an exact comparison.
    const struct
    {
        int32_t velocity;
        float gain;
    } full[] = {{127, 1.0f}, {0, 0.003662f}, {32, 0.020157f}, {64, 0.132647f}, {96, 0.435630f}, {126, 0.976730f}};
    for (const auto& row : full)
        EXPECT_NEAR(row.gain, VoiceAmp::getVelocityGain(row.velocity, 1.0f), 5e-7f) << row.velocity;
    // Negative intensity turns the velocity round: at -1, velocity 0 gets the gain that 127 has at
    // +1, and 127 gets that of 0.
    EXPECT_FLOAT_EQ(1.0f, VoiceAmp::getVelocityGain(0, -1.0f));
    EXPECT_NEAR(0.003662f, VoiceAmp::getVelocityGain(127, -1.0f), 5e-7f);
    // Half intensity reads the curve half way up: velocity 0 at 63.5.
    const float* curve = VoiceAmp::getVelocityCurve();
    EXPECT_FLOAT_EQ(curve[63] + (curve[64] - curve[63]) * 0.5f, VoiceAmp::getVelocityGain(0, 0.5f));
    // A harder key must not become quieter. The loop stops one entry early because it also reads i
    // + 1.
    for (int i = 0; i < VoiceAmp::velocityCurveSize - 1; ++i)
        EXPECT_LE(curve[i], curve[i + 1]) << i;
    // Velocities end at 127, but the curve has an entry beyond them, which must hold exactly 1
    // too.
    EXPECT_EQ(1.0f, curve[128]);
}

TEST(VoiceAmp, EveryModulationStepIsLimitedToTwo)
{
    AmpFixture f;
    CategorySource keys(ModulationSource::CategoryKeyTrack, 1.5f);
    f.scope.sources[458] = &keys;
    BuiltInModulation& keyTrack = f.amp.getKeyTrackModulation();
    keyTrack.getSourceSelector().setValue(ParameterValue(int32_t(458)), ampDirect);
    // Full intensity of a source at 1.5: a key-track value of +1.5.
    keyTrack.getIntensityParameter().setValue(ParameterValue(int32_t(100)), ampDirect);
    // If the selector had not taken the id, the key track would add nothing and the gains below
    // would fail for a misleading reason, so the test stops here.
    ASSERT_EQ(458, keyTrack.getSourceId());
    f.inputs.velocity = {127, 127, 127, 127};
    // The modulation factor is 1 + 1.5 = 2.5, which the limit cuts to 2. Velocity 127 keeps its
    // own factor at 1.
    EXPECT_EQ(fourFloats(2.0f), f.amp.computeGain(nullptr, f.inputs, f.lanes, true, fourFloats(0.0f)));
    // At 40 %: 0.4 x 2.5.
    f.amp.getLevel().setValue(ParameterValue(int32_t(40)), ampDirect);
    // The limit acts on the product and not on the modulation factor alone: cutting 2.5 to 2 first
    // would give 0.8 here instead of 1.0.
    EXPECT_FLOAT_EQ(1.0f, f.amp.computeGain(nullptr, f.inputs, f.lanes, true, fourFloats(0.0f))[0]);
}

TEST(VoiceAmp, GainMultipliesStartGainLevelFadeVelocityAndEnvelope)
{
    AmpFixture f;
    f.amp.getLevel().setValue(ParameterValue(int32_t(50)), ampDirect);
    f.amp.getVelocityIntensity().setValue(ParameterValue(int32_t(100)), ampDirect);
    f.inputs.velocity = {127, 64, 127, 127};
    f.inputs.voices[2].startGain = 0.5f;
    // startLane leaves the intensity it used in velocityIntensity and the lane's first gain in
    // outputs[0]. Lane 1 gets level 0.5 times the curve at 64, lane 2 gets 0.5 x start gain 0.5 =
    // 0.25.
    for (int lane = 0; lane < 4; ++lane)
        f.amp.startLane(nullptr, f.inputs, f.lanes, lane);
    EXPECT_FLOAT_EQ(1.0f, f.lanes.velocityIntensity[0]);
    EXPECT_FLOAT_EQ(0.5f, f.lanes.outputs[0][0]);
    EXPECT_FLOAT_EQ(0.5f * 0.132647f, f.lanes.outputs[0][1]);
    EXPECT_FLOAT_EQ(0.25f, f.lanes.outputs[0][2]);

    const FourFloats envelope{1.0f, 1.0f, 1.0f, 0.5f};
    f.lanes.envelope = &envelope;
    f.lanes.fadeLevel[0] = 0.5f;
    // The last argument takes a lane out of the envelope's reach. Lane 0 has it at 0 and gives
    // level 0.5 x fade 0.5 = 0.25; lane 3 has it at 1 and stays at 0.5, although its envelope of
    // 0.5 would otherwise halve it.
    const FourFloats gain = f.amp.computeGain(nullptr, f.inputs, f.lanes, true, {0.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_FLOAT_EQ(0.25f, gain[0]);
    EXPECT_FLOAT_EQ(0.5f, gain[3]);
    // With false the fade is left out, so lane 0 returns to the bare level although its fadeLevel
    // is still 0.5.
    EXPECT_FLOAT_EQ(0.5f, f.amp.computeGain(nullptr, f.inputs, f.lanes, false, fourFloats(0.0f))[0]);

    // An extra intensity of +0.5 moves -1 half way to +1.
    f.amp.getVelocityIntensity().setValue(ParameterValue(int32_t(-100)), ampDirect);
    // The intensity becomes -1 + 0.5 x 2 = 0, so velocity 64 no longer lowers the gain. The
    // returned 0.5 is the level, while the lane's output is 1.0: the two must not be taken for the
    // same value.
    const float started = f.amp.startLaneWithIntensityOffset(nullptr, f.inputs, f.lanes, 1, 0.5f, 0.0f);
    EXPECT_FLOAT_EQ(0.0f, f.lanes.velocityIntensity[1]);
    EXPECT_FLOAT_EQ(0.5f, started);
    EXPECT_FLOAT_EQ(1.0f, f.lanes.outputs[0][1]);
}

TEST(VoiceAmp, TheShownLevelOfASoundingVoiceFollowsTheAmplitudeSourceItsPatchNames)
{
    /** A patch whose voices' amplitude is a source at 0.5. */
    class HalfAmplitudePatch : public ProgramPatchBase
    {
    public:
        const ModulationSource& getAmplitudeSource() const override { return half; }
        CategorySource half{ModulationSource::CategoryOff, 0.5f};
    };

    AmpFixture f(false);
    f.amp.getLevel().setValue(ParameterValue(int32_t(50)), ampDirect);
    // Expected positions go through the parameter's own conversion, so the test does not depend on
    // how the level is mapped to a control.
    const ParameterDescriptor& level = *f.amp.getLevel().getParameterDescriptor();
    const auto shown = [&](const ModulationSourceData* voices)
    { return f.amp.getModulatedChildControlPosition(f.amp.getLevel(), voices, 2); };
    EXPECT_FLOAT_EQ(level.convertValueToControlPosition(ParameterValue(int32_t(50))), shown(nullptr))
        << "no sounding voice: the level itself";

    EngineContext context;
    SoundingVoiceVector vector(context, 0);
    // Lane 2 must match the lane that the lambda above asks for.
    vector.setLaneNote(2, 60, 127);
    ProgramPatchBase plain;
    HalfAmplitudePatch halved;
    const struct
    {
        // Without a patch, or with one that keeps the base class's amplitude source, the shown
        // level is 0. The source at 0.5 gives 50 x 0.5 = 25.
        ProgramPatchBase* patch;
        int32_t expected;
    } cases[] = {{nullptr, 0}, {&plain, 0}, {&halved, 25}};
    for (const auto& c : cases)
    {
        vector.setPatch(c.patch);
        EXPECT_FLOAT_EQ(level.convertValueToControlPosition(ParameterValue(c.expected)), shown(&vector)) << c.expected;
    }
    // The patches are declared after the vector and so are destroyed before it; the vector must
    // let go of its pointer first.
    vector.setPatch(nullptr);
}

TEST(VoiceAmp, FadeKeepsOrLowersTheFloorAndFinishesAfterItsEndTime)
{
    AmpFixture f;
    f.lanes.fadeRate = 0.25f;
    // The value 127 keeps the floor at the lane's present level. The step is then a tiny positive
    // number and not 0.
    VoiceAmp::startFade(f.lanes, 127, 0);
    EXPECT_FLOAT_EQ(1.0f, f.lanes.fadeFloor[0]);
    EXPECT_EQ(5.9604645e-8f, f.lanes.fadeStep[0]);
    f.lanes.fadeLevel[1] = 0.5f;
    // The value 0 puts the floor at 0.666 of the present level, 0.333 here. The step is the
    // remaining distance times fadeRate: 0.167 x 0.25 = 0.04175.
    VoiceAmp::startFade(f.lanes, 0, 1);
    EXPECT_FLOAT_EQ(0.666f * 0.5f, f.lanes.fadeFloor[1]);
    EXPECT_FLOAT_EQ((0.5f - 0.333f) * 0.25f, f.lanes.fadeStep[1]);

    // Lane 2 falls to 0 in one step at sample time 1000 (end offset 64).
    f.lanes.fadeFloor[2] = 0.0f;
    // The step is larger than the level, so this also shows that the fade stops at its floor and
    // does not go below 0.
    f.lanes.fadeStep[2] = 2.0f;
    f.lanes.endTimeOffset = 64;
    f.inputs.sampleTime = 1000;
    f.amp.updateFade(nullptr, f.inputs, f.lanes, false);
    EXPECT_EQ(0.0f, f.lanes.fadeLevel[2]);
    EXPECT_EQ(1064u, f.lanes.endTime[2]);
    f.inputs.sampleTime = 1064;
    // The end time itself still belongs to the note; a lane is finished only once the sample time
    // has passed it.
    EXPECT_FALSE(VoiceAmp::isLaneFinished(f.inputs, f.lanes, 2));
    f.inputs.sampleTime = 1065;
    EXPECT_TRUE(VoiceAmp::isLaneFinished(f.inputs, f.lanes, 2));
    // Lane 1 fades towards 0.333 and not to 0, so it goes on sounding.
    EXPECT_FALSE(VoiceAmp::isLaneFinished(f.inputs, f.lanes, 1));
    // Another step leaves the end time where it was.
    f.amp.updateFade(nullptr, f.inputs, f.lanes, false);
    // Setting it again on each update would give 1065 + 64 = 1129 and push the end away for ever.
    EXPECT_EQ(1064u, f.lanes.endTime[2]);
}

TEST(VoiceAmp, StoresVelocityIntensityOnlyWhenBuiltWithIt)
{
    AmpFixture without(false);
    EXPECT_EQ(3, without.amp.getNumChildren());
    ZarvProtocolMessage::VoiceAmp message;
    without.amp.writeToMessage(message);
    EXPECT_FALSE(message.has_velocity_intensity_percent());
    EXPECT_FALSE(message.has_gain_curve());
    EXPECT_FLOAT_EQ(100.0f, message.level_percent().value());
    message.mutable_velocity_intensity_percent()->set_value(-40.0f);
    message.mutable_gain_curve()->set_value(ZarvProtocolMessage::VoiceAmp::GAIN_CURVE_PRO);
    // Without velocity intensity the stored -40 is ignored, so the member keeps 0 and cannot
    // change the sound unseen.
    without.amp.readFromMessage(message);
    EXPECT_EQ(0, without.amp.getVelocityIntensity().getStoredValue());

    AmpFixture with;
    const std::vector<std::string> names{"Level", "Velocity Intensity", "Level Key Track Modulation",
                                         "Level LFO Modulation"};
    ASSERT_EQ(4, with.amp.getNumChildren());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(names[static_cast<size_t>(i)], with.amp.getChild(i)->getName());
    EXPECT_EQ(2, with.scope.getModulationMatrix().getNumChildren());
    with.amp.readFromMessage(message);
    EXPECT_EQ(-40, with.amp.getVelocityIntensity().getStoredValue());
    ZarvProtocolMessage::VoiceAmp written;
    with.amp.writeToMessage(written);
    EXPECT_FLOAT_EQ(-40.0f, written.velocity_intensity_percent().value());
    // The gain curve was in the message just read, but it is not carried over into what the
    // amplifier writes.
    EXPECT_FALSE(written.has_gain_curve());

    // A stored amplifier without level_percent comes back at level 0.
    ASSERT_TRUE(with.amp.readFromBuffer(std::string()));
    EXPECT_EQ(0, with.amp.getLevel().getStoredValue());
}

TEST(VoiceAmp, LaneOperationsAllocateNothingOver10000Blocks)
{
    AmpFixture f;
    f.amp.getVelocityIntensity().setValue(ParameterValue(int32_t(60)), ampDirect);
    f.inputs.velocity = {20, 60, 100, 127};
    for (int lane = 0; lane < 4; ++lane)
        f.amp.startLane(nullptr, f.inputs, f.lanes, lane);
    f.lanes.fadeRate = 0.001f;
    // Counting starts after the lanes have been started, so only the work done per block is
    // measured.
    TestSupport::AllocationCounter counter;
    FourFloats output{};
    for (int block = 0; block < 10000; ++block)
    {
        f.inputs.sampleTime += 64;
        // The fade begins half way, so that blocks with and without a running fade are both
        // counted.
        if (block == 5000)
            VoiceAmp::startFade(f.lanes, 30, 2);
        f.amp.updateFadeAndGain(nullptr, f.inputs, f.lanes, output, true);
    }
    EXPECT_EQ(0u, counter.getCount());
    EXPECT_LT(output[2], output[3]);
}
