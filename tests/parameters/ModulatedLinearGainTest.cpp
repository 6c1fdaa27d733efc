/*
 * Checks the conversion of a decibel parameter, held in tenths of a dB, to linear gain, with and
 * without modulation. The fixture places one gain parameter in a scope with a source of fixed
 * values; a test sets the parameter and the source's four lanes, then compares both the four-lane
 * and the single form with reference formulas. Values of -850 and below count as silence, which
 * gives a gain of exactly 0.
 */
#include "../support/AllocationCounter.h"
#include "Context/Context.h"
#include "ParameterTestSupport.h"

#include "Engine/EngineContext.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/Descriptors/ModulatedLinearGain.h"

#include <gtest/gtest.h>

#include <cmath>

using TestSupport::AllocationCounter;
using namespace Calypter;
using namespace ParameterTest;

namespace
{

/** 10^(tenths / 200), the gain a value in tenths of a dB stands for. */
float exactGain(float tenths)
{
    // Computed in double precision so that the reference adds almost no rounding error of its own
    // to the comparison.
    return static_cast<float>(std::pow(10.0, static_cast<double>(tenths) / 200.0));
}

/** The unmodulated form: e^(tenths x ln 10 / 200) in single precision, 0 at minus infinity. */
float unmodulatedGain(int32_t tenths)
{
    // The cut-off has to be explicit: the exponential at -850 would give about 0.000056, not 0.
    return tenths <= -850 ? 0.0f : std::exp(static_cast<float>(tenths) * 0.0115129268f);
}

MinusInfinityGainDecibelParameterDescriptor& gainDescriptor()
{
    // Static, so it outlives the parameters of the fixtures that point to it, and the tests share
    // it.
    static MinusInfinityGainDecibelParameterDescriptor descriptor("Test Gain", 6.0f, true);
    return descriptor;
}

/** A +6 dB gain parameter (intensity span 1000) in a scope with source 458. */
struct GainFixture : ::testing::Test
{
    GainFixture()
    {
        // The scope gets the address of a member, so a test can change source.values later and the
        // modulation sees the new lanes.
        scope.sources[458] = &source;
        parameter.initialise("Volume", &gainDescriptor(), ParameterValue(int32_t(0)), 1);
        scope.appendChild(&parameter);
    }
    // Takes the parameter out of the scope before the members are destroyed. It is a member too,
    // so the scope must not delete it.
    ~GainFixture() override { scope.removeChildren(0, scope.getNumChildren(), false); }

    void setGain(int32_t tenths) { parameter.setValue(ParameterValue(tenths), Object::ChangedInternallyDirect); }

    ScopeNode scope;
    FixedSource source{fourFloats(1.0f)};
    IntParameter parameter;
    // Must stay declared before voices, which is constructed from it.
    EngineContext context;
    SoundingVoiceVector voices{context, 0};
};

} // namespace

TEST_F(GainFixture, UnmodulatedGainsAreTenToTheTenthsOverTwoHundred)
{
    for (int32_t tenths : {-850, -849, -60, 0, 60})
    {
        setGain(tenths);
        const float gain = unmodulatedGain(tenths);
        // At -850 the power formula is still above 0 while the gain is cut to 0, so that value is
        // compared only with the expected zero below.
        if (tenths > -850)
        {
            EXPECT_NEAR(gain, exactGain(static_cast<float>(tenths)), exactGain(static_cast<float>(tenths)) * 1e-5f);
        }
        // Compared for exact equality, so the code under test has to round just as unmodulatedGain
        // does; a formula that is merely close would fail.
        EXPECT_EQ(getModulatedLinearGainSingle(parameter, &voices), gain) << tenths;
        EXPECT_EQ(getModulatedLinearGain(parameter, &voices), fourFloats(gain)) << tenths;
        EXPECT_EQ(getModulatedLinearGain(parameter, nullptr), fourFloats(gain)) << tenths;
    }
    EXPECT_EQ(unmodulatedGain(-850), 0.0f);
    EXPECT_EQ(unmodulatedGain(0), 1.0f);
    setGain(60);
    // 60 tenths are +6 dB: 10^(60 / 200) = 1.9953.
    EXPECT_NEAR(getModulatedLinearGainSingle(parameter, &voices), 1.9953f, 1e-4f);
}

TEST_F(GainFixture, ModulationMovesByTheIntensitySpanWithinTheRange)
{
    // Intensity 200 of a span of 1000: an amount of 0.2 per unit of source value.
    addModulation(parameter, 458, 200);
    // The expected numbers in the table assume this span, so the test stops if it differs.
    ASSERT_EQ(parameter.getIntensityDescriptor()->getLargestMagnitude(), 1000);

    const struct Case
    {
        const char* what;
        int32_t tenths;
        FourFloats sourceValues;
        // Start value plus 200 x source value, limited to 60 at the top. In "lanes", 0 + 200
        // becomes 60 and 0 - 200 stays -200. From -850 the start is -1000, so a source of 0.5
        // gives -900, which is still silent; the check therefore treats NAN and anything down from
        // -850 alike.
        FourFloats expectedTenths; // NAN: silent
    } cases[] = {
        // From minus infinity a positive modulation starts at -100.0 dB: -800, not -650.
        {"up from silence", -850, fourFloats(1.0f), fourFloats(-800.0f)},
        {"down from silence", -850, fourFloats(-1.0f), fourFloats(NAN)},
        {"lanes", 0, {1.0f, -1.0f, 0.5f, 0.0f}, {60.0f, -200.0f, 60.0f, 0.0f}},
        {"silence in one lane", -750, {0.0f, -1.0f, 0.25f, 1.0f}, {-750.0f, NAN, -700.0f, -550.0f}},
        {"silent lane, others not", -850, {0.0f, 0.5f, -0.5f, 0.25f}, {NAN, -900.0f, NAN, -950.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        setGain(c.tenths);
        source.values = c.sourceValues;
        const FourFloats gains = getModulatedLinearGain(parameter, &voices);
        for (size_t lane = 0; lane < 4; ++lane)
        {
            const float tenths = c.expectedTenths[lane];
            // NAN is tested by name because its comparison with -850 is false and would send the
            // lane to the wrong branch.
            if (std::isnan(tenths) || tenths <= -850.0f)
                EXPECT_EQ(gains[lane], 0.0f) << lane;
            else
                EXPECT_NEAR(gains[lane], exactGain(tenths), exactGain(tenths) * 1e-5f) << lane;
        }
        // The single form follows the first lane.
        const float single = getModulatedLinearGainSingle(parameter, &voices);
        if (std::isnan(c.expectedTenths[0]) || c.expectedTenths[0] <= -850.0f)
            EXPECT_EQ(single, 0.0f);
        else
            EXPECT_NEAR(single, exactGain(c.expectedTenths[0]), exactGain(c.expectedTenths[0]) * 1e-5f);
        // Without voices there is no modulation.
        EXPECT_EQ(getModulatedLinearGain(parameter, nullptr), fourFloats(unmodulatedGain(c.tenths)));
    }
}

TEST_F(GainFixture, GainsAllocateNothing)
{
    // Modulation and value are set before the counter exists, so their allocations are not
    // counted. The sources then move the lanes differently: 0.1 gives -120 + 20 = -100, and -0.3
    // gives -180.
    addModulation(parameter, 458, 200);
    setGain(-120);
    source.values = {0.1f, -0.3f, 0.0f, 1.0f};
    float sum = 0.0f;
    AllocationCounter allocations;
    for (int i = 0; i < 100; ++i)
    {
        const FourFloats gains = getModulatedLinearGain(parameter, &voices);
        sum += gains[0] + getModulatedLinearGainSingle(parameter, &voices);
    }
    EXPECT_EQ(allocations.getCount(), 0u);
    // Makes use of the results and shows that the loop produced real gains rather than silence.
    EXPECT_GT(sum, 0.0f);
}
