/*
 * Checks how modulation sources and a scaling factor change a time counted in ticks, and how those
 * shifts appear as control positions. The fixture puts one step-time parameter into a scope whose
 * source 458 has four different lanes, so a single call covers a full rise, a full fall, no change
 * and a half rise. The time tests add a modulation in hundredths of an octave and compare vector
 * calls with per-voice calls. The last two tests look elsewhere: one at which sources a parameter
 * inside a voice scope can reach, the other at the LFO delay and fade descriptors alone.
 */
#include "ParameterTestSupport.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Parameter/Descriptors/MultiplicativelyModulatedTimeParameterDescriptor.h"
#include "Parameter/IntParameterExcludingVoiceModulation.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/NamedDescriptors.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"
#include "SubRate/Components/Modulator/LFO/LfoParameterDescriptors.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Calypter;
using namespace ParameterTest;

namespace
{

using Times = MultiplicativelyModulatedTimeParameterDescriptor;

/** A step time ("RSG Step Time", 0..7500 ticks, modulation -997..333
    hundredths of an octave) in a scope whose source 458 gives the lanes
    +1, -1, 0 and +0.5. */
struct ModulatedTimeFixture : ::testing::Test
{
    ModulatedTimeFixture()
    {
        // The scope is handed the address of lanes, so lanes has to stay alive as long as source
        // 458 is evaluated.
        scope.sources[458] = &lanes;
        parameter.initialise("Step Time", &NamedDescriptors::rsgStepTime(), ParameterValue(int32_t(0)), 1);
        scope.appendChild(&parameter);
    }
    // The parameter is a member of the fixture, so it is detached without being deleted.
    ~ModulatedTimeFixture() override { scope.removeChildren(0, scope.getNumChildren(), false); }

    void setBase(int32_t ticks) { parameter.setValue(ParameterValue(ticks), Object::ChangedInternallyDirect); }

    ScopeNode scope;
    FixedSource lanes{{1.0f, -1.0f, 0.0f, 0.5f}};
    IntParameter parameter;
    EngineContext context;
    // Built from context, so context has to be declared above it; members are initialised in
    // declaration order.
    SoundingVoiceVector voices{context, 0};
};

} // namespace

TEST_F(ModulatedTimeFixture, ZeroTimeRisesOnlyWithAPositiveModulation)
{
    addModulation(parameter, 458, 200); // two octaves at full source
    // The lanes now ask for +2, -2, 0 and +1 octaves. Multiplying 0 would stay 0, so a rising lane
    // starts from a small substitute time, while falling and unchanged lanes keep exactly 0.
    setBase(0);
    const FourFloats times = Times::timesForVector(parameter, &voices);
    // 0.75 ticks (1 ms) raised by 2^2 and 2^1.
    EXPECT_NEAR(times[0], 0.75f * 4.0f, 1e-4f);
    EXPECT_GE(times[0], 0.75f * 4.0f - 1e-4f);
    EXPECT_EQ(times[1], 0.0f);
    EXPECT_EQ(times[2], 0.0f);
    EXPECT_NEAR(times[3], 0.75f * 2.0f, 1e-4f);
    // The integer form rounds to the nearest tick: the 1.5 ticks of lane 3 become 2.
    EXPECT_EQ(Times::roundedTimesForVector(parameter, &voices), (FourInts{3, 0, 0, 2}));
    EXPECT_EQ(Times::timeForVoice(parameter, &voices, 3), 2);
}

TEST_F(ModulatedTimeFixture, ModulatedTimesStayInTheRange)
{
    const struct Case
    {
        int32_t base;
        int32_t intensity;
        // Each lane multiplies the base by 2^(lane x intensity / 100) and stops at 7500. With base
        // 1000, intensity 100 and lane 0.5 that is 1000 x 2^0.5 = 1414; with base 3 and intensity
        // 1330 it is 3 x 2^6.65 = 301.
        FourInts expected;
    } cases[] = {
        {1000, 100, {2000, 500, 1000, 1414}},
        {7000, 1330, {7500, 0, 7000, 7500}},  // full intensity: up to the maximum, down to 0.7 ticks
        {7500, -1330, {0, 7500, 7500, 75}}, // half the source: 2^-6.65
        {3, 1330, {7500, 0, 3, 301}},
    };
    // One modulation is added here with intensity 0 and each case rewrites that intensity; adding
    // one per case would sum them.
    addModulation(parameter, 458, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.base);
        SCOPED_TRACE(c.intensity);
        dynamic_cast<Modulation&>(*parameter.getChild(0))
            .getIntensityParameter()
            .setValue(ParameterValue(c.intensity), Object::ChangedInternallyDirect);
        setBase(c.base);
        const FourFloats times = Times::timesForVector(parameter, &voices);
        for (size_t lane = 0; lane < 4; ++lane)
        {
            EXPECT_GE(times[lane], 0.0f) << lane;
            EXPECT_LE(times[lane], 7500.0f) << lane;
            // A tolerance of one tick lets the table hold whole numbers: 7500 x 2^-13.3 is about
            // 0.74 ticks and is listed as 0.
            EXPECT_NEAR(times[lane], static_cast<float>(c.expected[lane]), 1.0f) << lane;
            EXPECT_FLOAT_EQ(Times::timeForVoiceFloat(parameter, &voices, static_cast<int>(lane)), times[lane]);
        }
    }
}

TEST_F(ModulatedTimeFixture, ScalingMovesTheTimeInTheLogDomain)
{
    // The arguments are the base in ticks, the normalised modulation, the scaling, and a flag that
    // lets positive scaling weaken the modulation.
    const Times& step = NamedDescriptors::rsgStepTime();
    // Without modulation: full positive scaling reaches the upper bound, full
    // negative scaling 0.001 ticks; half-way is the geometric middle.
    EXPECT_NEAR(step.scaledModulatedTime(100.0f, 0.0f, 1.0f, false), 7500.0f, 0.01f);
    EXPECT_NEAR(step.scaledModulatedTime(100.0f, 0.0f, -1.0f, false), 0.001f, 1e-6f);
    EXPECT_NEAR(step.scaledModulatedTime(100.0f, 0.0f, 0.5f, false), std::sqrt(100.0f * 7500.0f), 0.05f);
    // A base of 0 has no logarithm, so scaling upward starts from 0.75 ticks: sqrt(0.75 x 7500) =
    // 75.
    EXPECT_NEAR(step.scaledModulatedTime(0.0f, 0.0f, 0.5f, false), std::sqrt(0.75f * 7500.0f), 0.05f);

    // One octave up: shortened by 4 x scaling; from a scaling of 0.25 on dropped.
    const float octave = 100.0f / 997.0f;
    EXPECT_NEAR(step.scaledModulatedTime(100.0f, octave, 0.0f, true), 200.0f, 0.01f);
    const float scaled = step.scaledModulatedTime(100.0f, 0.0f, 0.125f, false);
    // With the flag set, 1 - 4 x 0.125 leaves half of the octave, a factor of 2^0.5. Without it
    // the whole octave stays, a factor of 2.
    EXPECT_NEAR(step.scaledModulatedTime(100.0f, octave, 0.125f, true), scaled * std::sqrt(2.0f), 0.01f);
    EXPECT_NEAR(step.scaledModulatedTime(100.0f, octave, 0.125f, false), scaled * 2.0f, 0.01f);
    EXPECT_FLOAT_EQ(step.scaledModulatedTime(100.0f, octave, 0.25f, true),
                    step.scaledModulatedTime(100.0f, 0.0f, 0.25f, false));

    addModulation(parameter, 458, 100);
    setBase(100);
    EXPECT_EQ(Times::timeForVoiceWithScaling(parameter, &voices, 0, 0.0f, true), 200);
    EXPECT_EQ(Times::timeForVoiceWithScaling(parameter, &voices, 1, 0.0f, true), 50);
    // Full scaling already reaches the upper bound, so the octave that lane 0 adds is cut off by
    // the limit.
    EXPECT_EQ(Times::timeForVoiceWithScaling(parameter, &voices, 0, 1.0f, false), 7500);
    const FourInts rounded =
        Times::roundedTimesForVectorWithScaling(parameter, &voices, {0.0f, 0.0f, 1.0f, 0.25f}, true);
    // Lane 3 carries half an octave of modulation, but its scaling of 0.25 cancels it, leaving
    // about 294 ticks, the same as without modulation.
    EXPECT_EQ(rounded, (FourInts{200, 50, 7500, static_cast<int32_t>(std::lroundf(step.scaledModulatedTime(100.0f, 0.0f, 0.25f, false)))}));
}

TEST_F(ModulatedTimeFixture, ControlPositionsFollowTheVoicesModulatedTimes)
{
    // Rounded to whole ticks for a sub-rate time; truncated for the plain family.
    const Times& step = NamedDescriptors::rsgStepTime();
    Times plain("Test Time", 0.0f, 10.0f, 0.0f, 10.0f, 0.001f, 750.0f, true);
    IntParameter truncated;
    truncated.initialise("Plain Time", &plain, ParameterValue(int32_t(3)), 1);
    scope.appendChild(&truncated);
    addModulation(parameter, 458, 100); // one octave at full source
    addModulation(truncated, 458, 100);
    setBase(3); // lanes 6, 1.5, 3 and 4.24 ticks
    const int32_t rounded[4] = {6, 2, 3, 4};
    // Only lane 1 tells the two families apart: 3 x 2^-1 = 1.5 ticks rounds to 2 but is cut to 1,
    // while 4.24 gives 4 either way.
    const int32_t cut[4] = {6, 1, 3, 4};
    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_FLOAT_EQ(step.getModulatedControlPosition(&parameter, &voices, lane),
                        step.convertValueToControlPosition(ParameterValue(rounded[lane])))
            << lane;
        EXPECT_FLOAT_EQ(plain.getModulatedControlPosition(&truncated, &voices, lane),
                        plain.convertValueToControlPosition(ParameterValue(cut[lane])))
            << lane;
    }

    // The LFO's frequency: the position of the frequency times 2^(octaves).
    FrequencyParamDescriptor& frequencyRange = NamedDescriptors::lfoFrequency();
    IntParameter frequency;
    frequency.initialise("Frequency", &frequencyRange, ParameterValue(int32_t(2000)), 1);
    scope.appendChild(&frequency);
    addModulation(frequency, 458, 1000); // one octave at full source
    // 2000 x 2^0.5 is 2828.4 and the table holds the whole number, hence the tolerance in the
    // comparison below.
    const int32_t hertz[4] = {4000, 1000, 2000, 2828};
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_NEAR(frequencyRange.getModulatedControlPosition(&frequency, &voices, lane),
                    frequencyRange.convertValueToControlPosition(ParameterValue(hertz[lane])), 1e-4f)
            << lane;
}

namespace
{
/** A voice scope below the fixture's scope, with a source of its own. */
struct VoiceScope : ScopeNode
{
    explicit VoiceScope(ScopeNode* parentScope) : ScopeNode(nullptr, parentScope) {}
    // Marks this scope as a voice context, which an excluding parameter passes over when it looks
    // for its modulation scope.
    bool isVoiceContext() const override { return true; }
};
} // namespace

TEST_F(ModulatedTimeFixture, VoiceModulatorsCannotModulateAnExcludingParameter)
{
    VoiceScope voice(&scope);
    FixedSource full{fourFloats(1.0f)};
    // Source 714 is registered here and not in the fixture's scope, so a search that starts at the
    // outer scope cannot resolve it.
    voice.sources[714] = &full;
    IntParameterExcludingVoiceModulation excluding;
    excluding.initialise("Waveform", &modulatable127(), ParameterValue(int32_t(10)), 1);
    IntParameter plainParameter;
    plainParameter.initialise("Shape", &modulatable127(), ParameterValue(int32_t(10)), 1);
    voice.appendChild(&excluding);
    voice.appendChild(&plainParameter);
    EXPECT_EQ(excluding.getModulationScope(), static_cast<ModulationContext*>(&scope));
    EXPECT_EQ(plainParameter.getModulationScope(), static_cast<ModulationContext*>(&voice));

    // The cast gives both list elements the same pointer type, without which the range-for could
    // not deduce its list.
    for (IntParameter* target : {static_cast<IntParameter*>(&excluding), &plainParameter})
    {
        addModulation(*target, 714, 100); // a voice modulator
        addModulation(*target, 458, 20);  // the enclosing scope's source
    }
    // Lanes of 458: +1, -1, 0, +0.5.
    EXPECT_EQ(excluding.getModulatedIntValues(&voices), (FourInts{30, 0, 10, 20})) << "only the outer source";
    // The voice source adds 100 to the base of 10 and the outer source adds 20, -20, 0 and 10.
    // Lane 0 would be 130 and stops at 127.
    EXPECT_EQ(plainParameter.getModulatedIntValues(&voices), (FourInts{127, 90, 110, 120}));
    EXPECT_EQ(voice.getModulationMatrix().getNumChildren(), 2) << "the plain parameter's rows";
    // The two parameters are declared after voice and are destroyed before it, so they are
    // detached while they still exist.
    voice.removeChildren(0, voice.getNumChildren(), false);
}

TEST(LfoTimeDescriptorsTest, CountTheLfoTicks)
{
    // The argument divides the tick rate: 1 keeps 750 ticks per second, and the 4 used for the
    // fade time gives 750 / 4 = 187.5.
    const auto delay = LfoTimeParameterDescriptors::makeDelayTime(1);
    EXPECT_STREQ(delay->getName(), "LFO Delay Time");
    EXPECT_EQ(delay->getMaxIntValue(), 16500); // 22 s at 750 ticks per second
    EXPECT_EQ(delay->convertValueToText(ParameterValue(int32_t(750))), "1.0000");
    const auto fade = LfoTimeParameterDescriptors::makeFadeTime(4);
    EXPECT_STREQ(fade->getName(), "LFO Fade Time");
    EXPECT_FLOAT_EQ(fade->getTicksPerSecond(), 187.5f);
    // 9.9 x 187.5 is 1856.25; rounding up keeps the full 9.9 s reachable.
    EXPECT_EQ(fade->getMaxIntValue(), 1857); // ceil(9.9 x 187.5)
    // Storage holds seconds rather than ticks: 375 / 187.5 = 2.
    EXPECT_EQ(fade->convertValueToStorage(ParameterValue(int32_t(375))).toFloat(), 2.0f);
    EXPECT_NE(fade->getModulationIntensityDescriptor(), nullptr);
}
