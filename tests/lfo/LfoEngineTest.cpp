/*
 * Exercises the four-lane LFO block directly through plain settings structs. A lane is started by
 * startLane() or copied by startLaneFrom(); processTick() then advances its phase, applies delay
 * and fade, and leaves a value and a delta per lane. One cycle is 1 << 31 phase units and a
 * free-running block ticks 750 times per second, which is where the expected integers come from.
 * Lane masks hold -1 for a chosen lane and 0 for the others. Random waveforms are checked by their
 * bounds and patterns, not by exact sequences.
 */
#include "SubRate/Components/Modulator/LFO/LfoParameterDescriptors.h"
#include "SubRate/Components/Modulator/LFO/LfoSubRateParams.h"

#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Calypter;

namespace
{

using Lfo = LfoSubRateParams;

constexpr FourInts allLanes = {-1, -1, -1, -1};
constexpr FourInts noLanes = {0, 0, 0, 0};

/** A block whose lanes start with the given settings; ticks run all lanes. */
struct Engine
{
    explicit Engine(int32_t waveform = Lfo::triangle) { settings.waveform = waveform; }

    // Start phase, delay and fade are taken up here, so tests set them in start before the call.
    // Settings are handed over again on each tick, so tests may still change those afterwards.
    void startAll()
    {
        for (int lane = 0; lane < 4; ++lane)
            block.startLane(lane, start, settings);
    }
    void tick(const FourInts& mask = allLanes) { block.processTick(mask, noLanes, start, settings); }

    Lfo block;
    LfoTickSettings settings;
    LfoStartSettings start;
};

} // namespace

TEST(LfoEngineTest, TriangleAtTwoHertz)
{
    // 2 Hz is 2 / 750 of a cycle per tick: 2147483648 * 2 / 750 = 5726623.06, kept as 5726623.
    EXPECT_EQ(Lfo::freeIncrement(2000.0f, 0.0f, 0.0f, 1), 5726623);

    Engine engine;
    engine.startAll();
    EXPECT_EQ(engine.block.phase[0], 0u);
    EXPECT_EQ(engine.block.outputValue()[0], 0.0f);

    // The triangle rises from 0 at four times the cycle fraction. Tick 1 gives 4 / 375 =
    // 0.0106667; tick 94 is just past the peak with 2 - 4 * 94 / 375 = 0.9973333; ticks 187 and
    // 188 lie on either side of the zero crossing.
    const struct
    {
        int tick;
        float value;
    } rows[] = {{1, 0.0106667f}, {94, 0.9973333f}, {187, 0.0053334f}, {188, -0.0053333f}};
    int row = 0;
    for (int tick = 1; tick <= 376; ++tick)
    {
        engine.tick();
        if (tick < 376)
        {
            // 375 steps reach 2147483625, still 23 short of a cycle, so the wrap falls on tick 376
            // and not on 375.
            ASSERT_EQ(engine.block.phase[0], static_cast<uint32_t>(tick) * 5726623u) << tick;
            ASSERT_EQ(engine.block.wrapped[0], 0) << tick;
        }
        if (row < 4 && rows[row].tick == tick)
        {
            for (int lane = 0; lane < 4; ++lane)
                EXPECT_NEAR(engine.block.outputValue()[static_cast<size_t>(lane)], rows[row].value, 2e-6f) << tick;
            ++row;
        }
        EXPECT_EQ(engine.block.outputDelta()[0], 0.0f);
    }
    // The first wrap keeps the remainder.
    EXPECT_EQ(engine.block.wrapped[0], -1);
    // 376 * 5726623 - 2147483648 = 5726600. Resetting the phase to 0 at the wrap would lose this
    // remainder and make the LFO drift.
    EXPECT_EQ(engine.block.phase[0], 5726600u);
}

TEST(LfoEngineTest, StartPhases)
{
    // A start phase of 1 is half a cycle, and a negative one counts back from the cycle's end:
    // -0.5 gives -(1 << 29) + (1 << 31) = 3 << 29. Both 1 and -1 therefore land on 1 << 30.
    const struct
    {
        float startPhase;
        uint32_t phase;
    } cases[] = {{0.5f, 1u << 29}, {-0.5f, 3u << 29}, {1.0f, 1u << 30}, {-1.0f, 1u << 30}, {0.0f, 0u}};
    for (const auto& c : cases)
    {
        Engine engine(Lfo::sine);
        engine.start.startPhase = fourFloats(c.startPhase);
        engine.startAll();
        EXPECT_EQ(engine.block.phase[2], c.phase) << c.startPhase;
    }

    // A random start phase comes from the block's generator and stays below a cycle.
    Engine random(Lfo::sawUp);
    random.start.startPhaseRandom = allLanes;
    random.block.blockSeed = 12345;
    random.startAll();
    EXPECT_LT(random.block.phase[0], Lfo::cycle);
    EXPECT_NE(random.block.phase[0], random.block.phase[1]);
}

TEST(LfoEngineTest, Random3HoldsOnlySigns)
{
    Engine engine(Lfo::random3);
    // Frequencies are in thousandths of a hertz. At 32 Hz a nominal period is about 23 ticks, so
    // 5000 ticks hold enough draws for the count of sign changes below.
    engine.settings.frequency = 32000;
    engine.block.laneSeeds = {1, 2, 3, 4};
    engine.startAll();
    int changes = 0;
    float last = engine.block.outputValue()[0];
    for (int tick = 0; tick < 5000; ++tick)
    {
        engine.tick();
        for (float value : engine.block.outputValue())
            ASSERT_TRUE(value == 1.0f || value == -1.0f) << value;
        // Two draws in a row may give the same sign, so this counts visible changes and not
        // periods.
        changes += engine.block.outputValue()[0] != last ? 1 : 0;
        last = engine.block.outputValue()[0];
    }
    EXPECT_GT(changes, 50);
    // Random speeds: a quarter to about four times the nominal period.
    for (int32_t factor : engine.block.timeFactor)
    {
        EXPECT_GE(factor, 2048);
        EXPECT_LE(factor, 32065);
    }
    // The factor doubles every 32 steps from 2048, and 8192 stands for the nominal speed. Step 127
    // gives 2048 * 2^(127 / 32) = 32065, just under four times nominal.
    EXPECT_EQ(Lfo::timeFactorOf(0), 2048);
    EXPECT_EQ(Lfo::timeFactorOf(32), 4096);
    EXPECT_EQ(Lfo::timeFactorOf(64), 8192);
    EXPECT_EQ(Lfo::timeFactorOf(96), 16384);
    EXPECT_EQ(Lfo::timeFactorOf(127), 32065);
}

TEST(LfoEngineTest, Random6AlternatesRamps)
{
    Engine engine(Lfo::random6);
    engine.settings.frequency = 32000;
    engine.startAll();
    float previousEnd = 0.0f;
    int segments = 0;
    for (int tick = 0; tick < 3000; ++tick)
    {
        engine.tick();
        if (engine.block.wrapped[0] != 0)
        {
            // At a wrap, level holds the end point of a ramp. Each one must be the opposite
            // extreme of the one before, so the first has nothing to be compared with.
            const float end = engine.block.level[0];
            EXPECT_TRUE(end == 1.0f || end == -1.0f);
            if (segments > 0)
            {
                EXPECT_EQ(end, -previousEnd);
            }
            previousEnd = end;
            ++segments;
        }
        EXPECT_LE(std::fabs(engine.block.outputValue()[0]), 1.0f);
    }
    EXPECT_GT(segments, 10);
}

TEST(LfoEngineTest, LanesOutsideTheMaskOrInTheirDelayGiveZero)
{
    Engine engine(Lfo::sawUp);
    engine.start.delayTicks = {0, 0, 5, 0};
    // The offset must not show through on a silent lane. With 0.5 added to a running lane, a zero
    // output proves that the whole lane is suppressed and not merely its waveform.
    engine.settings.offset = fourFloats(0.5f);
    engine.startAll();
    for (int tick = 1; tick <= 5; ++tick)
    {
        engine.tick({-1, 0, -1, -1});
        const FourFloats& value = engine.block.outputValue();
        const FourFloats& delta = engine.block.outputDelta();
        EXPECT_NE(value[0], 0.0f);
        EXPECT_EQ(value[1], 0.0f) << "outside the mask";
        EXPECT_EQ(delta[1], 0.0f);
        if (tick < 5)
        {
            EXPECT_EQ(value[2], 0.0f) << "in its delay, tick " << tick;
            EXPECT_EQ(delta[2], 0.0f);
            EXPECT_EQ(engine.block.phase[2], 0u) << "the phase stands still";
        }
        else
            EXPECT_NE(value[2], 0.0f) << "running from the delay's last tick";
    }
    // A lane never started gives nothing either.
    Engine idle;
    // Only lane 0 is started, while the tick below runs all four, so lane 3 is selected by the
    // mask and still has to stay silent.
    idle.block.startLane(0, idle.start, idle.settings);
    idle.tick();
    EXPECT_EQ(idle.block.outputValue()[3], 0.0f);
    EXPECT_EQ(idle.block.outputDelta()[3], 0.0f);
}

TEST(LfoEngineTest, FadeRisesToOneAndStays)
{
    Engine engine(Lfo::square);
    // 100 fade ticks raise the level by 0.01 per tick. The steps add up in floating point, so
    // ticks up to 100 are compared with a tolerance; from tick 101 on the level must be exactly 1,
    // never above.
    engine.start.fadeTicks = {100, 100, 100, 0};
    engine.startAll();
    EXPECT_EQ(engine.block.fadeLevel[0], 0.0f);
    EXPECT_EQ(engine.block.fadeLevel[3], 1.0f) << "no fade: full level at once";
    for (int tick = 1; tick <= 300; ++tick)
    {
        engine.tick();
        const float fade = engine.block.fadeLevel[0];
        ASSERT_LE(fade, 1.0f) << tick;
        if (tick < 100)
            EXPECT_NEAR(fade, tick * 0.01f, 1e-5f) << tick;
        else if (tick == 100)
            EXPECT_NEAR(fade, 1.0f, 1e-6f);
        else
            EXPECT_EQ(fade, 1.0f) << tick;
    }
}

TEST(LfoEngineTest, TempoSyncCarriesTheRemainder)
{
    Engine engine(Lfo::sawUp);
    engine.settings.tempoSync = allLanes;
    engine.settings.noteLength = {24, 24, 24, 24}; // "2x Breve": 384 clocks
    engine.settings.noteLengthMultiplier = {1, 1, 1, 1};
    // The clock advance is a fixed-point number with 32 fractional bits.
    engine.settings.clockAdvance = int64_t(1) << 32; // one clock per tick
    engine.startAll();
    uint64_t total = 0;
    int wraps = 0;
    for (int tick = 1; tick <= 384 * 20; ++tick)
    {
        const uint32_t before = engine.block.phase[0];
        engine.tick();
        // Adding a cycle back on a wrap turns the phase difference into the true advance, so total
        // grows without folding over.
        total += (engine.block.phase[0] + (engine.block.wrapped[0] != 0 ? Lfo::cycle : 0u)) - before;
        if (engine.block.wrapped[0] != 0)
        {
            ++wraps;
            // The exact step is 2147483648 / 384 = 5592405.33. Without the carried third, 384
            // steps would end 128 units short and the first wrap would slip to tick 385.
            EXPECT_EQ(tick % 384, 0) << "wrap " << wraps << " at tick " << tick;
        }
    }
    EXPECT_EQ(wraps, 20);
    // No phase lost: 20 cycles within one increment's rounding.
    EXPECT_NEAR(static_cast<double>(total), 20.0 * 2147483648.0, 2.0);
    EXPECT_LT(std::fabs(engine.block.syncAccumulator[0]), 1e-3);
}

TEST(LfoEngineTest, MacroBend)
{
    // A positive bend moves the note index towards 1, a negative one towards 24. From 12, half a
    // bend up lies at 6.5 and gives 6; half a bend down gives 18.
    EXPECT_EQ(Lfo::bentNoteLength(12, 1.0f), 1);
    EXPECT_EQ(Lfo::bentNoteLength(12, -1.0f), 24);
    EXPECT_EQ(Lfo::bentNoteLength(12, 0.5f), 6);
    EXPECT_EQ(Lfo::bentNoteLength(12, -0.5f), 18);

    const struct
    {
        float bend;
        float hertz;
    } cases[] = {{1.0f, 32.0f}, {-1.0f, 0.001f}};
    for (const auto& c : cases)
    {
        Engine engine(Lfo::sawUp);
        // The limit is the natural logarithm of the frequency in thousandths of a hertz, here 32
        // Hz. A full bend down ends at 1, which is 0.001 Hz and has the logarithm 0.
        engine.settings.lnMaximumFrequency = std::log(32000.0f);
        engine.settings.macroBend = c.bend;
        engine.startAll();
        engine.tick();
        EXPECT_NEAR(static_cast<double>(engine.block.phase[0]),
                    static_cast<double>(Lfo::freeIncrement(c.hertz * 1000.0f, 0.0f, 0.0f, 1)), 2.0)
            << c.bend;
    }
}

TEST(LfoEngineTest, TableGuardsAndSawUpEnd)
{
    // A phase just below a cycle reads the guard points: 1 for the saw up.
    Engine engine(Lfo::exponentialSawUp);
    engine.settings.frequency = 0; // the phase stands still
    engine.startAll();
    // Written after startAll(), which would overwrite it. With zero frequency the tick evaluates
    // exactly this phase, the last one before the wrap.
    engine.block.phase = {Lfo::cycle - 1, Lfo::cycle - 1, Lfo::cycle - 1, Lfo::cycle - 1};
    engine.tick();
    EXPECT_EQ(engine.block.outputValue()[0], 1.0f);

    Engine guitar(Lfo::guitar);
    guitar.settings.frequency = 0;
    guitar.startAll();
    // n << 24 is n / 128 of a cycle, so the lanes read the end of the waveform and the points 40,
    // 84 and 100 of 128.
    guitar.block.phase = {Lfo::cycle - 1, 40u << 24, 84u << 24, 100u << 24};
    guitar.tick();
    EXPECT_EQ(guitar.block.outputValue()[0], 0.0f);
    EXPECT_NEAR(guitar.block.outputValue()[1], 0.3111f, 5e-5f);
    EXPECT_NEAR(guitar.block.outputValue()[2], 0.9884f, 5e-5f);
    EXPECT_NEAR(guitar.block.outputValue()[3], 0.5426f, 5e-5f);
}

TEST(LfoEngineTest, ShapeModesAndOffset)
{
    Engine engine(Lfo::square);
    engine.settings.frequency = 0;
    // The square gives 1 in lanes 0 and 1 and -1 in lanes 2 and 3, which start three quarters into
    // the cycle. That covers both extremes in a single tick.
    engine.start.startPhase = {0.0f, 0.0f, -0.5f, -0.5f};
    engine.settings.shape = {0.5f, 0.5f, 0.5f, 0.5f};
    engine.settings.offset = {0.0f, 0.25f, 0.0f, 0.0f};
    engine.settings.shapeMode = 0;
    engine.startAll();
    engine.tick();
    // Symmetric: y + s y (1 - |y|) leaves +-1 alone.
    EXPECT_FLOAT_EQ(engine.block.outputValue()[0], 1.0f);
    EXPECT_FLOAT_EQ(engine.block.outputValue()[1], 1.25f) << "the value is not clipped";
    EXPECT_FLOAT_EQ(engine.block.outputValue()[2], -1.0f);

    Engine sine(Lfo::sine);
    sine.settings.frequency = 0; // the phase stands at 30 degrees
    // One sixth of a half cycle is 30 degrees, where the sine is 0.5.
    sine.start.startPhase = fourFloats(1.0f / 6.0f);
    sine.startAll();
    sine.tick();
    const float y = sine.block.outputValue()[0];
    EXPECT_NEAR(y, 0.5f, 1e-3f);
    sine.settings.shape = fourFloats(0.5f);
    sine.tick();
    // Shape 0.5 lifts 0.5 to 0.5 + 0.5 * 0.5 * 0.5 = 0.625.
    EXPECT_FLOAT_EQ(sine.block.outputValue()[0], y + 0.5f * y * (1.0f - y));
    sine.settings.shapeMode = 1;
    sine.tick();
    // The other mode adds half the shape times 1 - y * y, so 0.5 becomes 0.1875 + 0.5 = 0.6875.
    // This term is positive for either sign of y, unlike the one above.
    EXPECT_FLOAT_EQ(sine.block.outputValue()[0], (1.0f - y * y) * 0.25f + y);
}

TEST(LfoEngineTest, SourceLaneIsCopied)
{
    Engine source(Lfo::sine);
    source.start.fadeTicks = {50, 50, 50, 50};
    source.startAll();
    // Ten of the fifty fade ticks leave the source in mid-fade, so the copy has to take over a
    // partial level as well as the phase.
    for (int tick = 0; tick < 10; ++tick)
        source.tick();
    Engine engine(Lfo::sine);
    engine.block.startLaneFrom(3, source.block, 1);
    EXPECT_EQ(engine.block.triggered[3], -1);
    EXPECT_EQ(engine.block.phase[3], source.block.phase[1]);
    EXPECT_EQ(engine.block.fadeLevel[3], source.block.fadeLevel[1]);
    EXPECT_EQ(engine.block.fadeIncrement[3], source.block.fadeIncrement[1]);
    // Both blocks advance once after the copy. Equal outputs show that the copied lane also
    // continues like its source.
    engine.tick({0, 0, 0, -1});
    source.tick();
    EXPECT_EQ(engine.block.outputValue()[3], source.block.outputValue()[1]);
}

TEST(LfoEngineTest, VariationFactorsAreFixedPerVoice)
{
    Lfo a;
    Lfo b;
    // The same two trailing arguments must give the same factors in whichever lane the voice sits.
    a.setVariationFactors(0, 77, 2);
    b.setVariationFactors(3, 77, 2);
    for (size_t k = 0; k < 3; ++k)
    {
        EXPECT_EQ(a.variationFactors[k][0], b.variationFactors[k][3]);
        EXPECT_GE(a.variationFactors[k][0], -0.98f);
        EXPECT_LE(a.variationFactors[k][0], 0.98f);
    }
    float sum = 0.0f;
    // The sum runs over all 256 possible inputs, so it checks that the factors are balanced around
    // zero and do not shift the average speed.
    for (int h = 0; h < 256; ++h)
        sum += Lfo::variationFactorOf(static_cast<uint8_t>(h));
    EXPECT_NEAR(sum / 256.0f, 0.0f, 0.01f);

    // The variation speeds a lane up or down by at most 2.5 %.
    EXPECT_EQ(Lfo::freeIncrement(2000.0f, 1.0f, 0.0f, 1), 5726623);
    // Amount 1 and factor 0.5 give 1 + 0.025 * 0.5 = 1.0125 times the plain increment.
    EXPECT_NEAR(Lfo::freeIncrement(2000.0f, 1.0f, 0.5f, 1), 5726623 * 1.0125, 2.0);
}

TEST(LfoEngineTest, TicksAllocateNothing)
{
    for (int waveform = 0; waveform < Lfo::numWaveforms; ++waveform)
    {
        Engine engine(waveform);
        engine.settings.frequencyModulated = true;
        engine.settings.frequencyModulation = {0.1f, -0.1f, 0.0f, 0.2f};
        // Lanes 0 and 2 run free with modulation while 1 and 3 follow the clock, so each waveform
        // is ticked through both paths at once.
        engine.settings.tempoSync = {0, -1, 0, -1};
        engine.settings.clockAdvance = int64_t(1) << 30;
        engine.startAll();
        // Created after startAll(), so that only the ticks are counted.
        TestSupport::AllocationCounter counter;
        for (int tick = 0; tick < 1000; ++tick)
            engine.tick();
        EXPECT_EQ(counter.getCount(), 0u) << waveform;
    }
}
