/*
 * Checks how the effects LFO turns its settings into a phase increment per 64-sample block, with 1
 * << 26 standing for one full cycle. The rate tests write stored parameter values and call
 * computeRate(), which leaves the increment and the fractional carry in a CommonFxLfoRateState.
 * The caller owns that state, so one LFO can serve several independent runs. The other tests cover
 * which settings each tempo mode enables and which values a reset restores.
 */
#include "SubRate/Components/CommonFxLfo/CommonFxLfo.h"

#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace Calypter;

namespace
{

struct CommonFxLfoTest : ::testing::Test
{
    CommonFxLfoTest() { lfo.initialise(0, nullptr); }

    static void set(IntParameter& parameter, int32_t value)
    {
        parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
    }

    CommonFxLfo lfo;
    CommonFxLfoRateState state;
};

} // namespace

TEST_F(CommonFxLfoTest, FreeRunningIncrement)
{
    set(lfo.getFrequency(), 1000);
    // A leftover carry must be cleared by a free-running call, or it would leak into a later
    // tempo-synchronised increment.
    state.syncAccumulator = 5.0;
    lfo.computeRate(nullptr, state, 0);
    // At 1 Hz and 750 blocks per second the step is 67108864 / 750 = 89478.49, cut to a whole
    // number.
    EXPECT_EQ(state.phaseIncrement, 89478);
    EXPECT_EQ(state.syncAccumulator, 0.0);
    EXPECT_FALSE(state.reset) << "no reset source";

    set(lfo.getFrequency(), 20000);
    lfo.computeRate(nullptr, state, 0);
    EXPECT_EQ(state.phaseIncrement, 1789569); // 20 Hz
}

TEST_F(CommonFxLfoTest, OwnTempoCompletesOneCyclePerQuarterNote)
{
    set(lfo.getTempoSync(), 2);
    set(lfo.getBpm(), 12000);
    set(lfo.getBaseNote(), 12); // "1/4"
    set(lfo.getTimes(), 1);
    lfo.computeRate(nullptr, state, 0);
    // The exact step is 67108864 / 375 = 178956.97. The first call gives 178956 and keeps 0.97,
    // which lifts the second to 178957.
    EXPECT_EQ(state.phaseIncrement, 178956);
    lfo.computeRate(nullptr, state, 0);
    EXPECT_EQ(state.phaseIncrement, 178957);

    // 375 blocks (24000 samples, one quarter note at 120 BPM): exactly one cycle.
    CommonFxLfoRateState fresh;
    int64_t sum = 0;
    TestSupport::AllocationCounter counter;
    for (int block = 0; block < 375; ++block)
    {
        lfo.computeRate(nullptr, fresh, 0);
        sum += fresh.phaseIncrement;
    }
    EXPECT_EQ(counter.getCount(), 0u);
    EXPECT_EQ(sum, int64_t(1) << 26);

    // The system tempo at the same rate gives the same increments.
    set(lfo.getTempoSync(), 1);
    CommonFxLfoRateState system;
    lfo.computeRate(nullptr, system, CommonFxLfo::clockAdvanceOfBpm(120.0f));
    EXPECT_EQ(system.phaseIncrement, 178956);
    lfo.computeRate(nullptr, system, CommonFxLfo::clockAdvanceOfBpm(240.0f));
    EXPECT_NEAR(system.phaseIncrement, 357913.9, 1.0) << "twice the rate, the remainder carried";
}

TEST_F(CommonFxLfoTest, TempoSyncEnablesTheSettingsItUses)
{
    // Mode 1 follows the system tempo, 2 uses the LFO's own BPM and 0 runs free. Row 0 comes last,
    // so it also shows that the settings switch back.
    const struct
    {
        int32_t sync;
        bool frequency, bpm, note, times;
    } cases[] = {
        {1, false, false, true, true},
        {2, false, true, true, true},
        {0, true, false, false, false},
    };
    EXPECT_TRUE(lfo.getFrequency().isEnabled());
    EXPECT_FALSE(lfo.getBpm().isEnabled()) << "after construction";
    for (const auto& c : cases)
    {
        set(lfo.getTempoSync(), c.sync);
        EXPECT_EQ(lfo.getFrequency().isEnabled(), c.frequency) << c.sync;
        EXPECT_EQ(lfo.getBpm().isEnabled(), c.bpm) << c.sync;
        EXPECT_EQ(lfo.getBaseNote().isEnabled(), c.note) << c.sync;
        EXPECT_EQ(lfo.getTimes().isEnabled(), c.times) << c.sync;
    }
}

TEST_F(CommonFxLfoTest, ResetGivesTheSixteenth)
{
    EXPECT_EQ(lfo.getBaseNote().getStoredValue(), 12) << "a new LFO: 1/4";
    set(lfo.getBaseNote(), 20);
    set(lfo.getFrequency(), 3000);
    lfo.resetToDefaults();
    EXPECT_EQ(lfo.getBaseNote().getStoredValue(), 6);
    EXPECT_EQ(lfo.getFrequency().getStoredValue(), 700);
    EXPECT_EQ(lfo.getBpm().getStoredValue(), 4000);
}
