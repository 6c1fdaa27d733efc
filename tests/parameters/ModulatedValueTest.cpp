/*
 * Checks how an integer parameter combines its own value with its modulations. The base is
 * normalised, each modulation adds its source lane times its intensity, the sum may be scaled, and
 * the result is limited to the descriptor's range before it becomes an integer again. The tests
 * follow that path from the raw sum to the four lane values, then cover offsets, the latest-change
 * rule and the questions a parameter answers about its sources. The fixture's sources are fixed
 * numbers, so every expected value can be worked out by hand; tests that need other ids register
 * their own sources.
 */
#include "ParameterTestSupport.h"

#include "Context/Context.h"

#include "Engine/EngineContext.h"
#include "Parameter/BoolParameter.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Calypter;
using namespace ParameterTest;

namespace
{

/** An IntParameter of 0..127 in a scope that provides sources 458 (lanes
    0.7, -0.6, 0, 0.1), 313 and 317. */
struct ModulatedFixture : ::testing::Test
{
    ModulatedFixture()
    {
        scope.sources[458] = &lanes;
        scope.sources[313] = &voiceSource;
        scope.sources[317] = &otherSource;
        // Ids 313 and 714 share one source object; the tests that use them ask about the ids and
        // not about different values.
        scope.sources[714] = &voiceSource;
        parameter.initialise("Level", &modulatable127(), ParameterValue(int32_t(64)), 1);
        scope.appendChild(&parameter);
    }
    // Detaches the member parameter without deleting it.
    ~ModulatedFixture() override { scope.removeChildren(0, scope.getNumChildren(), false); }

    ScopeNode scope;
    FixedSource lanes{{0.7f, -0.6f, 0.0f, 0.1f}};
    FixedSource voiceSource{fourFloats(0.25f)};
    FixedSource otherSource{fourFloats(0.5f)};
    IntParameter parameter;
    EngineContext context;
    // Needs context, which is therefore declared before it.
    SoundingVoiceVector voices{context, 0};
};

} // namespace

TEST_F(ModulatedFixture, IntValuesOfTheFourLanes)
{
    const struct Case
    {
        const char* what;
        int32_t value;
        bool modulated;
        bool withVoices;
        // For base 64 the lanes are 64/127 + 0.7, limited to 1 and so 127; 64/127 - 0.6, limited
        // to 0; 64 unchanged; and 64/127 + 0.1 = 0.604, which times 127 rounds to 77. Without
        // voices there are no lanes to read and the base stands alone.
        FourInts expected;
    } cases[] = {
        {"no modulation", 64, false, true, {64, 64, 64, 64}},
        {"no modulation, no voices", 9, false, false, {9, 9, 9, 9}},
        // base 64/127, sums 0.7 / -0.6 / 0 / 0.1, limited to 0..1, times 127
        {"modulated", 64, true, true, {127, 0, 64, 77}},
        {"modulated, no voices", 64, true, false, {64, 64, 64, 64}},
        {"modulated from 0", 0, true, true, {89, 0, 0, 13}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Drops the modulation of the previous case, which would otherwise add to this one.
        parameter.resize(0);
        if (c.modulated)
            addModulation(parameter, 458, 127);
        parameter.setValue(ParameterValue(c.value), Object::ChangedInternallyDirect);
        EXPECT_EQ(parameter.getModulatedIntValues(c.withVoices ? &voices : nullptr), c.expected);

        // The same answer reaches the descriptors through the value-source interface.
        int32_t lanesOut[4] = {-1, -1, -1, -1};
        // Read through the base class on purpose: the overload that fills an array has to give the
        // same lanes as the one that returns them. The -1 entries above would reveal a lane that
        // was not written.
        const ModulatedIntValueSource& source = parameter;
        source.getModulatedIntValues(lanesOut, c.withVoices ? &voices : nullptr);
        EXPECT_EQ((FourInts{lanesOut[0], lanesOut[1], lanesOut[2], lanesOut[3]}), c.expected);
    }
}

// The step lanes read a step's value per voice lane with a fast path for
// parameters without modulations: adding and removing one must show at once.
TEST_F(ModulatedFixture, StepValueForVoiceFollowsItsModulations)
{
    // Takes the voices as an argument so that the same four-lane read can be repeated after each
    // change, with and without voices.
    const auto read = [&](const SoundingVoiceVector* v) {
        FourInts out{};
        for (int lane = 0; lane < 4; ++lane)
            out[static_cast<size_t>(lane)] = RhythmicStepGeneratorStepBase::valueForVoice(parameter, v, lane);
        return out;
    };
    EXPECT_EQ(read(&voices), (FourInts{64, 64, 64, 64})) << "unmodulated";
    addModulation(parameter, 458, 127);
    EXPECT_EQ(read(&voices), (FourInts{127, 0, 64, 77})) << "modulated";
    EXPECT_EQ(read(nullptr), (FourInts{64, 64, 64, 64})) << "no voices";
    // The order of the reads matters: this one follows a modulated read, so an answer kept from
    // before the removal would show as 127, 0, 64, 77.
    parameter.resize(0);
    EXPECT_EQ(read(&voices), (FourInts{64, 64, 64, 64})) << "modulation removed";
}

TEST_F(ModulatedFixture, ModulatedValueIsLimitedAndScaled)
{
    addModulation(parameter, 458, 127);
    const float base = 64.0f / 127.0f;
    EXPECT_FLOAT_EQ(parameter.getNormalisedBase(), base);

    // The sum is neither limited nor added to the base, which is why lane 1 may be negative here.
    const FourFloats sum = parameter.getModulationSum(&voices);
    EXPECT_NEAR(sum[0], 0.7f, 1e-6f);
    EXPECT_NEAR(sum[1], -0.6f, 1e-6f);

    // The second argument scales the sum per lane and leaves the base alone: 0.5 x 0.7 = 0.35 and
    // 0.5 x -0.6 = -0.3.
    const FourFloats half = parameter.getModulatedValue(&voices, fourFloats(0.5f));
    EXPECT_NEAR(half[0], base + 0.35f, 1e-6f);
    EXPECT_NEAR(half[1], base - 0.3f, 1e-6f);
    EXPECT_NEAR(half[2], base, 1e-6f);

    // At full scale lane 0 would be 1.204 and lane 1 -0.096, so both stop at the limits of 0 and
    // 1.
    const FourFloats full = parameter.getModulatedValue(&voices, fourFloats(1.0f));
    EXPECT_FLOAT_EQ(full[0], 1.0f);
    EXPECT_FLOAT_EQ(full[1], 0.0f);
    EXPECT_EQ(parameter.getModulatedValue(nullptr, fourFloats(1.0f)), fourFloats(base));

    // Half the intensity halves the contribution.
    dynamic_cast<Modulation&>(*parameter.getChild(0)).getIntensityParameter().setValue(ParameterValue(int32_t(-64)), 2);
    // Intensity is normalised by 127, so -64 gives -64/127 and also turns the sign of the
    // contribution: 0.7 becomes about -0.353.
    EXPECT_NEAR(parameter.getModulationSum(&voices)[0], -0.7f * 64.0f / 127.0f, 1e-6f);
}

TEST_F(ModulatedFixture, OffsetsMoveTheBaseTowardTheLimits)
{
    const struct Case
    {
        BasicParameterDescriptor* descriptor;
        float offset;
        // 0.984375 is 63/64: the bipolar descriptor reaches -1 at the bottom but ends just below 1
        // at the top. No modulation is present, so all four lanes agree.
        float expected;
    } cases[] = {
        {&modulatable127(), 1.0f, 1.0f},
        {&modulatable127(), -1.0f, 0.0f},
        {&modulatableBipolar(), 1.0f, 0.984375f},
        {&modulatableBipolar(), -1.0f, -1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.descriptor->getName() + std::string(" ") + std::to_string(c.offset));
        // The descriptor is exchanged before the value is set, so that 30 is set under the range
        // this case tests.
        parameter.notifyValueDescriptorReassigned(c.descriptor);
        parameter.setValue(ParameterValue(int32_t(30)), 2);
        EXPECT_EQ(parameter.getModulatedValueWithOffset(&voices, c.offset), fourFloats(c.expected));
    }

    // Back to 0..127 first, because the limits an offset moves toward come from the descriptor.
    parameter.notifyValueDescriptorReassigned(&modulatable127());
    // An offset covers that fraction of the way to a limit: 0.5 + 0.5 x (1 - 0.5) = 0.75 upward,
    // and 0.5 - 0.5 x 0.5 = 0.25 downward.
    EXPECT_FLOAT_EQ(parameter.applyOffset(0.5f, 0.5f), 0.75f);
    EXPECT_FLOAT_EQ(parameter.applyOffset(0.5f, -0.5f), 0.25f);
    EXPECT_FLOAT_EQ(parameter.applyOffset(0.5f, 0.0f), 0.5f);
    // The move itself does not limit its input: 2 + 0.5 x (1 - 2) = 1.5.
    EXPECT_FLOAT_EQ(parameter.applyOffset(2.0f, 0.5f), 1.5f);

    // With modulation the moved base gets the sum, then the limits.
    parameter.setValue(ParameterValue(int32_t(0)), 2);
    addModulation(parameter, 458, 127);
    // Base 0 moved by 0.5 becomes 0.5. Lane 0 adds 0.7 and stops at 1, lane 1 subtracts 0.6 and
    // stops at 0, and lane 3 adds 0.1.
    const FourFloats moved = parameter.getModulatedValueWithOffset(&voices, 0.5f);
    EXPECT_FLOAT_EQ(moved[0], 1.0f);
    EXPECT_NEAR(moved[1], 0.0f, 1e-6f);
    EXPECT_NEAR(moved[3], 0.6f, 1e-6f);
}

TEST_F(ModulatedFixture, LatestValueFollowsWhicheverChangedLast)
{
    FixedSource moving;
    scope.sources[462] = &moving;
    addModulation(parameter, 462, 127);
    // Carries what was seen in the previous call, so one state has to serve all steps; a fresh one
    // per step could not tell which side had moved.
    ModulatableIntParameterBase::LatestValueState state;
    const float base64 = 64.0f / 127.0f;
    const float base100 = 100.0f / 127.0f;

    struct Step
    {
        float source;
        bool active;
        int32_t value;
        // The answer is either the modulation alone or the base alone, never their sum: 0.2 in the
        // first step, not 64/127 + 0.2.
        float expected;
    };
    // The steps depend on each other and have to run in this order.
    const Step steps[] = {
        {0.2f, true, 64, 0.2f},      // modulation appears
        {0.3f, true, 64, 0.3f},      // modulation moves
        {0.3f, true, 100, base100},  // the base moves while the modulation stays
        {0.3f, true, 100, base100},  // nothing moves: the last answer stays
        {0.4f, true, 100, 0.4f},     // modulation moves again
        {0.4f, false, 64, base64},   // the source goes quiet
        {0.4f, true, 64, 0.4f},
    };
    for (const Step& step : steps)
    {
        moving.values = fourFloats(step.source);
        moving.active = step.active;
        parameter.setValue(ParameterValue(step.value), 2);
        EXPECT_FLOAT_EQ(parameter.getLatestValue(&voices, state), step.expected)
            << step.source << " " << step.value;
    }
}

TEST_F(ModulatedFixture, VoiceSourcesActivityAndEffectiveModulation)
{
    const struct Case
    {
        int32_t source, intensity, intensityModSource;
        // The first flag depends on the ids of the source and the intensity source, even at
        // intensity 0. The second needs a source other than 0 and an intensity other than 0. The
        // fixture registers nothing for 316, 312 or 969, so these answers do not need a source
        // that resolves.
        bool voiceSources, effective;
    } cases[] = {
        {313, 10, 0, true, true},    {317, 10, 0, false, true},   {316, 10, 0, true, true},
        {312, 0, 0, true, false},    {311, 10, 0, false, true},   {20, 10, 714, true, true},
        {20, 10, 970 - 1, true, true}, {0, 10, 0, false, false},  {20, 0, 313, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.source) + "/" + std::to_string(c.intensityModSource));
        parameter.resize(0);
        EXPECT_FALSE(parameter.usesVoiceModulationSources());
        EXPECT_FALSE(parameter.isModulationActive(&voices));
        addModulation(parameter, c.source, c.intensity, c.intensityModSource);
        EXPECT_EQ(parameter.usesVoiceModulationSources(), c.voiceSources);
        EXPECT_EQ(parameter.hasEffectiveModulation(), c.effective);
    }

    parameter.resize(0);
    addModulation(parameter, 317, 10);
    EXPECT_TRUE(parameter.isModulationActive(&voices));
    // Activity follows the source's own state, unlike the two flags above, which follow the
    // modulation's settings.
    otherSource.active = false;
    EXPECT_FALSE(parameter.isModulationActive(&voices));
    addModulation(parameter, 999 - 100, 10); // 899 resolves to nothing
    // An unresolved source counts as inactive, so adding it beside a quiet one changes nothing.
    EXPECT_FALSE(parameter.isModulationActive(&voices));
}

TEST_F(ModulatedFixture, IntensityModulationScalesAndUnresolvedSourcesGiveNothing)
{
    FixedSource depth{{1.0f, 0.5f, 0.0f, -1.0f}};
    scope.sources[466] = &depth;
    addModulation(parameter, 317, 127, 466);
    // Each lane is 0.5 x depth: a depth of 0 mutes the lane and a depth of -1 inverts it.
    const FourFloats sum = parameter.getModulationSum(&voices);
    EXPECT_FLOAT_EQ(sum[0], 0.5f);
    EXPECT_FLOAT_EQ(sum[1], 0.25f);
    EXPECT_FLOAT_EQ(sum[2], 0.0f);
    EXPECT_FLOAT_EQ(sum[3], -0.5f);

    // An intensity source that resolves to nothing silences the modulation,
    // and so does a source that resolves to nothing.
    parameter.resize(0);
    addModulation(parameter, 317, 127, 470);
    EXPECT_EQ(parameter.getModulationSum(&voices), fourFloats(0.0f));
    parameter.resize(0);
    addModulation(parameter, 318, 127);
    EXPECT_EQ(parameter.getModulationSum(&voices), fourFloats(0.0f));

    // Output indexes reach the source.
    scope.sources[446] = &otherSource;
    parameter.resize(0);
    addModulation(parameter, 446, 127);
    // Called for its side effect: evaluating the sum makes the source record which output was
    // asked for.
    parameter.getModulationSum(&voices);
    EXPECT_EQ(otherSource.lastOutputIndex, 0);
    // Ids 446 and 447 lead to the same object and differ in the output index passed to it, 0 and
    // 1. The id is registered before the selector is switched to it.
    scope.sources[447] = &otherSource;
    dynamic_cast<Modulation&>(*parameter.getChild(0)).getSourceSelector().setValue(ParameterValue(int32_t(447)), 2);
    parameter.getModulationSum(&voices);
    EXPECT_EQ(otherSource.lastOutputIndex, 1);
}

TEST(ModulatedValues, ParentScopesProvideTheirSourcesAndBoolParametersReadTheSame)
{
    ScopeNode outer;
    ScopeNode inner(nullptr, &outer);
    FixedSource performanceSource{fourFloats(1.0f)};
    outer.sources[320] = &performanceSource;
    BoolParameter toggle;
    toggle.initialise("Toggle", &modulatable127(), ParameterValue(int32_t(1)), 1);
    inner.appendChild(&toggle);
    addModulation(toggle, 320, 127);
    EngineContext context;
    SoundingVoiceVector voices(context, 0);
    // The source is registered in outer alone, so the search has to climb from inner. 1/127 + 1 is
    // limited to 1, and the lanes come back as 127 on the descriptor's scale, not as true or
    // false.
    EXPECT_EQ(toggle.getModulatedIntValues(&voices), (FourInts{127, 127, 127, 127}));
    EXPECT_TRUE(toggle.isModulationActive(&voices));
    // toggle is declared after inner and destroyed before it, so it is detached first.
    inner.removeChildren(0, 1, false);
}
