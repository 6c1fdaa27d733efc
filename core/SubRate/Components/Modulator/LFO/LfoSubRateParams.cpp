/*
 * Runs a low-frequency oscillator for four voices at once, one lane each, with a cycle held as
 * 2^31 phase steps. processTick starts lanes, counts down delays and raises fades; advancePhase
 * then moves the phases by frequency or tempo clock and flags the wraps; computeOutputs calls a
 * waveform function from a table and applies shape, offset and fade. The random waveforms keep
 * levels, speeds and seeds in the lanes and act on the wrap flags, so the phase must advance
 * first. setVariationFactors must come before startLane, which scales delay and fade by its
 * factors.
 */
#include "SubRate/Components/Modulator/LFO/LfoSubRateParams.h"

#include "SubRate/Components/Modulator/LFO/LfoParameterDescriptors.h"
#include "Thread/CycleCounter.h"
#include "Utility/FastExp2.h"
#include "Utility/PearsonHash.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{
namespace
{

constexpr float twoPow31 = 2147483648.0f;
// Turns a phase into 0..1 of a cycle, and a random word read as signed into -1..1.
constexpr float phaseScale = 1.0f / twoPow31;
constexpr float tableScale = 1.0f / 16777216.0f; // 2^-24: 128 points per cycle
constexpr double clockScale = 1.0 / 4294967296.0; // 32.32 clocks

/** Cycle lengths in MIDI clocks of the note length indexes 0..24. */
constexpr float noteLengths[25] = {0,  2,  2.25f, 3,  4,  4.5f, 6,   8,   9,   12,  16,  18, 24,
                                   32, 36, 48,    64, 72, 96,   128, 144, 192, 256, 288, 384};

struct TimeFactorTable
{
    TimeFactorTable()
    {
        // Speeds from 2048 to 32065, which is 0.25 to about 3.91 in 1/8192, with 32 entries to the
        // octave; entry 64 is 8192, the plain speed.
        for (int i = 0; i < 128; ++i)
            entries[static_cast<size_t>(i)] =
                static_cast<uint16_t>(std::floor(2048.0 * std::exp2(static_cast<double>(i) / 32.0)));
    }
    std::array<uint16_t, 128> entries{};
};

const TimeFactorTable& timeFactors()
{
    static const TimeFactorTable table;
    return table;
}

/** 256 factors spread evenly over -0.978..0.979 in the order of a fixed permutation. */
struct VariationTable
{
    VariationTable()
    {
        const std::array<uint8_t, 256>& order = PearsonHash::table();
        for (size_t i = 0; i < 256; ++i)
            entries[i] = -0.978f + 1.957f * static_cast<float>(order[i]) / 255.0f;
    }
    std::array<float, 256> entries{};
};

const VariationTable& variationTable()
{
    static const VariationTable table;
    return table;
}

/** The truncated float as an int, saturated at both ends. */
int32_t truncSaturated(float x)
{
    // NaN fails the comparison with itself; casting it, or a value outside int32_t, would be
    // undefined behaviour.
    if (!(x == x))
        return 0;
    // 2147483520 is the largest float below 2^31, so whatever gets past this test fits the cast.
    if (x >= 2147483520.0f)
        return INT32_MAX;
    if (x <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(x);
}

// Steps the seed in place and returns the new word, so the order of draws on a seed decides who
// gets which value.
inline uint32_t draw(uint32_t& seed)
{
    seed = nextRandomSeed(seed);
    return seed;
}

inline float bipolarOf(uint32_t s)
{
    return static_cast<float>(static_cast<int32_t>(s)) * phaseScale;
}

inline float halfOf(uint32_t s)
{
    return static_cast<float>(static_cast<int32_t>(s)) * (phaseScale * 0.5f);
}

inline float tableValue(const float* table, uint32_t phase)
{
    // The top phase 2^31 - 1 rounds up to 2^31 as a float, giving x = 128 and a read of points 128
    // and 129; this is why the tables need both guard points.
    const float x = static_cast<float>(phase) * tableScale;
    const int i = static_cast<int>(x);
    return table[i] + (x - static_cast<float>(i)) * (table[i + 1] - table[i]);
}

inline float clip(float x, float low, float high)
{
    return std::min(std::max(x, low), high);
}

// --- Waveforms: y (value) and c (delta) for the lanes of m ----------------------------

using Lanes = LfoSubRateParams;
using WaveFunction = void (*)(Lanes&, const FourInts&, FourFloats&, FourFloats&);

// Works out all four lanes whatever the mask: these shapes write no lane state, and computeOutputs
// zeroes the lanes outside it.
template <typename Shape>
void forLanes(Lanes& lanes, FourFloats& y, FourFloats& c, Shape shape)
{
    for (size_t i = 0; i < 4; ++i)
        shape(i, lanes.phase[i], lanes.previousPhase[i], y[i], c[i]);
}

void triangle(Lanes& lanes, const FourInts&, FourFloats& y, FourFloats& c)
{
    forLanes(lanes, y, c, [](size_t, uint32_t p, uint32_t, float& v, float& d) {
        // Three quarters of a cycle are added so that the wave begins at 0 and rises: phase 0
        // gives u = 0.75 and v = 0, a quarter cycle gives u = 0 and v = 1.
        const float u = static_cast<float>((p + 0x60000000u) & 0x7FFFFFFFu) * phaseScale;
        v = 2.0f * (std::fabs(2.0f * u - 1.0f) - 0.5f);
        d = 0.0f;
    });
}

void sawDown(Lanes& lanes, const FourInts&, FourFloats& y, FourFloats& c)
{
    forLanes(lanes, y, c, [](size_t, uint32_t p, uint32_t q, float& v, float& d) {
        const float now = 2.0f * static_cast<float>(p) * phaseScale - 1.0f;
        const float before = 2.0f * static_cast<float>(q) * phaseScale - 1.0f;
        v = -now;
        // The steady fall counts as 0 and the jump at the wrap is kept, limited to 1: from phase
        // 0.9 to 0.1 now - before is -1.6, so d is 1.
        d = -std::min(std::max(now - before, -1.0f), 0.0f);
    });
}

void sawUp(Lanes& lanes, const FourInts&, FourFloats& y, FourFloats& c)
{
    forLanes(lanes, y, c, [](size_t, uint32_t p, uint32_t q, float& v, float& d) {
        const float now = 2.0f * static_cast<float>(p) * phaseScale - 1.0f;
        const float before = 2.0f * static_cast<float>(q) * phaseScale - 1.0f;
        v = now;
        d = std::min(std::max(now - before, -1.0f), 0.0f);
    });
}

/** A waveform of levels held over parts of the cycle. */
template <float (*Level)(uint32_t)>
void stepped(Lanes& lanes, const FourInts&, FourFloats& y, FourFloats& c)
{
    forLanes(lanes, y, c, [](size_t, uint32_t p, uint32_t q, float& v, float& d) {
        v = Level(p);
        // A jump of 2, as when squareLevel flips, is reported as 1 at most; within a step the
        // delta is 0.
        d = clip(v - Level(q), -1.0f, 1.0f);
    });
}

float squareLevel(uint32_t p)
{
    return p < 0x40000000u ? 1.0f : -1.0f;
}

/** The part (0..5) of a cycle in sixths. */
int sixthOf(uint32_t p)
{
    return p < 0x15555555u ? 0 : p < 0x2AAAAAAAu ? 1 : p < 0x40000000u ? 2 : p < 0x55555555u ? 3 : p < 0x6AAAAAAAu ? 4 : 5;
}

float stepTriangle4Level(uint32_t p)
{
    static constexpr float levels[4] = {-1.0f, 0.0f, 1.0f, 0.0f};
    // Bits 29 and 30 number the quarter of the cycle.
    return levels[(p >> 29) & 3u];
}

float stepTriangle6Level(uint32_t p)
{
    static constexpr float levels[6] = {-1.0f, -1.0f / 3.0f, 1.0f / 3.0f, 1.0f, 1.0f / 3.0f, -1.0f / 3.0f};
    return levels[sixthOf(p)];
}

float stepSawDown4Level(uint32_t p)
{
    static constexpr float levels[4] = {1.0f, 1.0f / 3.0f, -1.0f / 3.0f, -1.0f};
    return levels[(p >> 29) & 3u];
}

float stepSawDown6Level(uint32_t p)
{
    static constexpr float levels[6] = {1.0f, 0.6f, 0.2f, -0.2f, -0.6f, -1.0f};
    return levels[sixthOf(p)];
}

/** A wave table; the delta is the change since the previous phase limited
    to low..high (none for 0, 0). */
template <const float* (*Table)(), int Low, int High>
void tabled(Lanes& lanes, const FourInts&, FourFloats& y, FourFloats& c)
{
    const float* table = Table();
    forLanes(lanes, y, c, [table](size_t, uint32_t p, uint32_t q, float& v, float& d) {
        v = tableValue(table, p);
        // The limits pass the wrap's jump and drop the curve's own movement: the falling table
        // jumps up (0..1), the rising one down (-1..0).
        d = (Low == 0 && High == 0) ? 0.0f
                                    : clip(v - tableValue(table, q), static_cast<float>(Low), static_cast<float>(High));
    });
}

/** Random1..3: a level held between wraps. Kind 1 plain, 2 also new speeds,
    3 signs with new speeds. */
template <int Kind>
void sampleAndHold(Lanes& lanes, const FourInts& m, FourFloats& y, FourFloats& c)
{
    for (size_t i = 0; i < 4; ++i)
    {
        const float old = lanes.level[i];
        // startLane calls with a mask of one lane while others may still carry a wrap flag;
        // testing the mask keeps their levels.
        const bool wrap = m[i] != 0 && lanes.wrapped[i] != 0;
        if (m[i] != 0)
        {
            // Drawn in each tick the lane runs but kept only at a wrap, so the seed's progress
            // does not depend on the phase.
            const uint32_t s = draw(lanes.laneSeeds[i]);
            if (wrap)
                lanes.level[i] = Kind == 3 ? (static_cast<int32_t>(s) < 0 ? -1.0f : 1.0f) : bipolarOf(s);
            if (Kind != 1)
            {
                const uint32_t t = draw(lanes.laneSeeds[i]);
                // The top seven bits pick one of 128 speeds, which advancePhase applies from the
                // next tick.
                if (wrap)
                    lanes.timeFactor[i] = LfoSubRateParams::timeFactorOf(t >> 25);
            }
        }
        y[i] = lanes.level[i];
        c[i] = clip(y[i] - old, -1.0f, 1.0f);
    }
}

/** Random4..6: ramps from level to level. Kind 4 plain, 5 with new speeds,
    6 alternating -1 and +1 with new speeds. */
template <int Kind>
void continuous(Lanes& lanes, const FourInts& m, FourFloats& y, FourFloats& c)
{
    for (size_t i = 0; i < 4; ++i)
    {
        // Lanes outside the mask have not moved: only lanes of the mask wrap.
        const bool wrap = m[i] != 0 && lanes.wrapped[i] != 0;
        // The target just reached becomes the new start, so the ramp goes on without a jump. This
        // must happen before level gets its new target.
        if (wrap)
            lanes.startLevel[i] = lanes.level[i];
        if (Kind == 6)
        {
            // Follows from startLevel alone, so repeating it gives the same target until a wrap
            // changes the start.
            lanes.level[i] = lanes.startLevel[i] > 0.0f ? -1.0f : 1.0f;
            if (m[i] != 0)
            {
                const uint32_t s = draw(lanes.laneSeeds[i]);
                if (wrap)
                    lanes.timeFactor[i] = LfoSubRateParams::timeFactorOf(s >> 25);
            }
        }
        else if (m[i] != 0)
        {
            const uint32_t s = draw(lanes.laneSeeds[i]);
            if (wrap)
                lanes.level[i] = bipolarOf(s);
            if (Kind == 5)
            {
                const uint32_t t = draw(lanes.laneSeeds[i]);
                if (wrap)
                    lanes.timeFactor[i] = LfoSubRateParams::timeFactorOf(t >> 25);
            }
        }
        const float p = static_cast<float>(lanes.phase[i]) * phaseScale;
        y[i] = lanes.startLevel[i] + (lanes.level[i] - lanes.startLevel[i]) * p;
        c[i] = 0.0f;
    }
}

// Indexed by the Waveform number, so the order must match that enum; the last six entries are
// random1 to random6.
constexpr WaveFunction waveFunctions[LfoSubRateParams::numWaveforms] = {
    triangle,
    sawDown,
    sawUp,
    stepped<squareLevel>,
    tabled<LfoWaveformTables::sine, 0, 0>,
    tabled<LfoWaveformTables::hump, 0, 0>,
    tabled<LfoWaveformTables::exponentialTriangle, 0, 0>,
    tabled<LfoWaveformTables::exponentialFall, 0, 1>,
    tabled<LfoWaveformTables::exponentialRise, -1, 0>,
    stepped<stepTriangle4Level>,
    stepped<stepTriangle6Level>,
    stepped<stepSawDown4Level>,
    stepped<stepSawDown6Level>,
    sampleAndHold<1>,
    sampleAndHold<2>,
    sampleAndHold<3>,
    continuous<4>,
    continuous<5>,
    continuous<6>,
};

// An unknown number plays as the triangle, which keeps the table lookup within bounds.
int32_t waveformIndex(int32_t waveform)
{
    return waveform >= 0 && waveform < LfoSubRateParams::numWaveforms ? waveform : 0;
}

// Must name the waveforms whose functions draw a timeFactor (kinds 2, 3, 5 and 6); random1 and
// random4 run at the plain rate.
bool isRandomTime(int32_t waveform)
{
    return waveform == LfoSubRateParams::random2 || waveform == LfoSubRateParams::random3 ||
           waveform == LfoSubRateParams::random5 || waveform == LfoSubRateParams::random6;
}

} // namespace

// --- Tables ---------------------------------------------------------------------------

int32_t LfoSubRateParams::timeFactorOf(uint32_t index)
{
    return timeFactors().entries[index & 127u];
}

float LfoSubRateParams::variationFactorOf(uint8_t hash)
{
    return variationTable().entries[hash];
}

float LfoSubRateParams::noteLengthClocks(int32_t index)
{
    // Index 0 has length 0, which advancePhase could not divide by; it takes its index from
    // bentNoteLength, which gives at least 1.
    return noteLengths[std::min(std::max(index, 0), 24)];
}

// A positive bend shortens the note and so speeds the lane up, as it does for the free frequency.
// Index 24 with 0.5 gives 24 - 12 = 12; index 12 with -0.5 gives 12 + 6 = 18. A bend of 1 comes to
// 0 and is limited to 1.
int32_t LfoSubRateParams::bentNoteLength(int32_t index, float bend)
{
    int64_t a = index;
    if (bend > 0.0f)
        a -= std::llround(static_cast<double>(static_cast<float>(a) * bend));
    else if (bend < 0.0f)
        a += std::llround(static_cast<double>(static_cast<float>(24 - a) * -bend));
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(a, 1), 24));
}

namespace
{
// The length of a tick in seconds, k blocks at 750 blocks a second; times a frequency in Hz it
// gives cycles per tick.
float ticksPerCycleOf(int32_t tickDivider)
{
    return static_cast<float>(std::max(tickDivider, 1)) / 750.0f;
}

// Goes from millihertz to Hz to cycles per tick to phase units: 2000 at k = 1 without variation is
// 2 / 750 x 2^31, about 5726623, or 375 ticks a cycle. A rate of one cycle or more per tick
// saturates just below a cycle.
int32_t freeIncrementWith(float frequency, float variation, float frequencyFactor, float ticksPerCycle)
{
    return truncSaturated(frequency * 0.001f * (1.0f + 0.025f * variation * frequencyFactor) * ticksPerCycle *
                          twoPow31);
}
} // namespace

int32_t LfoSubRateParams::freeIncrement(float frequency, float variation, float frequencyFactor, int32_t tickDivider)
{
    return freeIncrementWith(frequency, variation, frequencyFactor, ticksPerCycleOf(tickDivider));
}

// --- Voice starts ------------------------------------------------------------------------

void LfoSubRateParams::setVariationFactors(int lane, uint8_t variationKey, uint8_t n)
{
    const size_t i = static_cast<size_t>(lane & 3);
    // The factors follow from the key and n alone, so the same pair gives the same deviations on
    // whichever lane it plays; hashing k on top sets frequency, delay and fade apart.
    const uint8_t h0 = PearsonHash::hash(variationKey, n);
    for (uint8_t k = 0; k < 3; ++k)
        variationFactors[k][i] = variationFactorOf(PearsonHash::hash(h0, k));
}

// With level and increment both 0 the fade cannot rise, so the lane computes to 0 until startLane
// or startLaneFrom sets them.
void LfoSubRateParams::clearLaneForVoiceStart(int lane)
{
    const size_t i = static_cast<size_t>(lane & 3);
    fadeLevel[i] = 0.0f;
    fadeIncrement[i] = 0.0f;
    syncNotesFlag[i] = 0;
}

void LfoSubRateParams::startLane(int lane, const LfoStartSettings& start, const LfoTickSettings& settings)
{
    const size_t i = static_cast<size_t>(lane & 3);
    triggered[i] = -1;
    syncAccumulator[i] = 0.0;

    const float v = settings.variation;
    // With variation 1 and a factor of 0.5, 750 ticks become 1.1 x 750 = 825.
    delayTicksLeft[i] = static_cast<int32_t>(std::lroundf((0.2f * v * variationFactors[1][i] + 1.0f) *
                                                          static_cast<float>(start.delayTicks[i])));
    const int32_t fade = static_cast<int32_t>(
        std::lroundf((0.2f * v * variationFactors[2][i] + 1.0f) * static_cast<float>(start.fadeTicks[i])));
    // No fade means full level at once, and keeps 0 out of the division below.
    if (fade <= 0)
    {
        fadeLevel[i] = 1.0f;
        fadeIncrement[i] = 0.0f;
    }
    else
    {
        fadeLevel[i] = 0.0f;
        fadeIncrement[i] = 1.0f / static_cast<float>(fade);
    }

    const int32_t waveform = waveformIndex(settings.waveform);
    if (waveform < random1)
    {
        level[i] = 0.0f;
        if (start.startPhaseRandom[i] != 0)
            phase[i] = draw(blockSeed) & 0x7FFFFFFFu;
        else
        {
            // Scaled so that 1 is half a cycle. Negative phases move up by one cycle: -0.25 is
            // -2^28, which becomes 0x70000000, seven eighths of a cycle.
            const int32_t x = truncSaturated(start.startPhase[i] * 1073741824.0f);
            phase[i] = x < 0 ? static_cast<uint32_t>(x) + cycle : static_cast<uint32_t>(x);
        }
    }
    else
    {
        phase[i] = 0;
        // These levels are where the first ramp begins: the wrap flag set below makes continuous
        // move them to startLevel and choose a target. random1 to random3 draw theirs in
        // computeOutputs.
        if (waveform == random4)
            level[i] = bipolarOf(draw(blockSeed));
        else if (waveform == random5)
            level[i] = halfOf(draw(blockSeed));
        else if (waveform == random6)
            level[i] = bipolarOf(draw(blockSeed)) > 0.0f ? -1.0f : 1.0f;
    }
    startLevel[i] = 0.0f;
    // Drawn for all waveforms: should later settings switch to a random-time one, a factor of 0
    // would hold the phase still, and no wrap would come to draw another.
    timeFactor[i] = timeFactorOf(draw(blockSeed) >> 25);
    // Counts the start as a wrap, so that the random waveforms take their first level in the call
    // below.
    wrapped[i] = -1;

    FourInts only{};
    // Limited to this lane because computeOutputs draws from the seeds of the lanes in its mask;
    // the other lanes' outputs stay as they are.
    only[i] = -1;
    const Outputs out = computeOutputs(only, settings);
    outputs[0].value[i] = out.value[i];
    outputs[0].delta[i] = out.delta[i];
}

void LfoSubRateParams::startLaneFrom(int lane, const LfoSubRateParams& source, int sourceLane)
{
    const size_t i = static_cast<size_t>(lane & 3);
    const size_t s = static_cast<size_t>(sourceLane & 3);
    copyLane(lane, sourceLane, source);
    // Set after copyLane, so the lane runs whatever the source lane's flag held.
    triggered[i] = -1;
    for (size_t k = 0; k < 3; ++k)
        variationFactors[k][i] = source.variationFactors[k][s];
    // Phase, levels and speed are taken together, so the lane goes on mid-cycle where the source
    // stands.
    phase[i] = source.phase[s];
    previousPhase[i] = source.previousPhase[s];
    syncAccumulator[i] = source.syncAccumulator[s];
    startLevel[i] = source.startLevel[s];
    level[i] = source.level[s];
    timeFactor[i] = source.timeFactor[s];
    wrapped[i] = source.wrapped[s] != 0 ? -1 : 0;
    delayTicksLeft[i] = source.delayTicksLeft[s];
    fadeLevel[i] = source.fadeLevel[s];
    fadeIncrement[i] = source.fadeIncrement[s];
    syncNotesFlag[i] = source.syncNotesFlag[s];
}

// --- Ticks -----------------------------------------------------------------------------------

void LfoSubRateParams::processTick(FourInts mask, const FourInts& restart, const LfoStartSettings& start,
                                   const LfoTickSettings& settings)
{
    // Taken before a start or an advance moves the phases, because the waveforms measure their
    // deltas from here.
    previousPhase = phase;
    bool any = false;
    for (size_t i = 0; i < 4; ++i)
    {
        if (restart[i] != 0)
        {
            startLane(static_cast<int>(i), start, settings);
            // startLane has already worked out an output for the start position, so the lane does
            // not advance in this tick.
            mask[i] = 0;
        }
        mask[i] &= triggered[i];
        any = any || mask[i] != 0;
    }
    if (!any)
        return;

    for (size_t i = 0; i < 4; ++i)
    {
        // A delay of 3 holds the lane back for two ticks; in the third the count reaches 0 and the
        // lane runs. Fade and phase stand still meanwhile.
        if (mask[i] != 0 && delayTicksLeft[i] > 0)
            --delayTicksLeft[i];
        if (delayTicksLeft[i] != 0)
            mask[i] = 0;
        fadeLevel[i] = std::min(fadeLevel[i] + (mask[i] != 0 ? fadeIncrement[i] : 0.0f), 1.0f);
    }
    advancePhase(mask, settings);
    const Outputs out = computeOutputs(mask, settings);
    outputs[0].value = out.value;
    outputs[0].delta = out.delta;
}

void LfoSubRateParams::advancePhase(const FourInts& mask, const LfoTickSettings& settings)
{
    const float bend = settings.macroBend;

    // Free-running increments.
    FourFloats frequency = fourFloats(static_cast<float>(settings.frequency));
    if (bend != 0.0f)
    {
        // Bends along the logarithm, so equal bends are equal ratios: 2000 with bend 0.5 and a
        // maximum of 32000 gives 8000, and a bend of -1 reaches the minimum. Raising 0 to 1 keeps
        // the logarithm finite.
        const float c = std::log(static_cast<float>(std::max(settings.frequency, 1)));
        const float bent = bend > 0.0f ? c + (settings.lnMaximumFrequency - c) * bend
                                       : c - (settings.lnMinimumFrequency - c) * bend;
        frequency = fourFloats(clip(std::exp(bent), static_cast<float>(settings.minimumFrequency),
                                    static_cast<float>(settings.maximumFrequency)));
    }
    if (settings.frequencyModulated)
    {
        float octaves[4];
        float factors[4];
        // A sum of 0.1 at scale 9966 is 996.6 thousandths of an octave, a factor of about 2. The
        // intensity is limited here, the resulting frequency after the power.
        for (size_t i = 0; i < 4; ++i)
            octaves[i] = clip(settings.frequencyModulation[i] * settings.frequencyModulationScale,
                              -settings.frequencyIntensityLimit, settings.frequencyIntensityLimit) *
                         0.001f;
        fastExp2x4(octaves, factors);
        for (size_t i = 0; i < 4; ++i)
            frequency[i] = clip(frequency[i] * factors[i], static_cast<float>(settings.minimumFrequency),
                                static_cast<float>(settings.maximumFrequency));
    }

    // Each lane's increment goes into its phase at once: no lane array is
    // written one lane at a time and read back as a whole.
    const bool randomTime = isRandomTime(waveformIndex(settings.waveform));
    const float ticksPerCycle = ticksPerCycleOf(settings.tickDivider);
    for (size_t i = 0; i < 4; ++i)
    {
        uint32_t increment = 0;
        if (mask[i] != 0 && settings.tempoSync[i] != 0)
        {
            const int32_t index = bentNoteLength(settings.noteLength[i], bend);
            const double length = static_cast<double>(noteLengthClocks(index)) *
                                  static_cast<double>(std::max(settings.noteLengthMultiplier[i], 1));
            const double a = syncAccumulator[i] + static_cast<double>(settings.clockAdvance) * clockScale;
            // 0.064 clocks in a cycle of 384 give about 357913.9 phase units, of which 357913 are
            // taken. A cycle or more in one tick saturates, and the rest waits in the accumulator.
            const int32_t step = truncSaturated(static_cast<float>(a / length) * twoPow31);
            increment = static_cast<uint32_t>(std::max(step, 0));
            // Takes off just the clocks that became phase, so truncation does not build up into
            // drift against the tempo. If the clock steps back, the increment is 0 and the
            // negative sum must be made up before the phase moves again.
            syncAccumulator[i] = a - (static_cast<double>(increment) * (1.0 / 2147483648.0)) * length;
        }
        else if (mask[i] != 0)
            increment = static_cast<uint32_t>(std::max(
                freeIncrementWith(frequency[i], settings.variation, variationFactors[0][i], ticksPerCycle), 0));

        if (randomTime)
        {
            // A timeFactor of 2048 gives a quarter of the increment, 8192 all of it.
            const float scaled = static_cast<float>(timeFactor[i]) * (1.0f / 8192.0f) * static_cast<float>(increment);
            phase[i] += static_cast<uint32_t>(std::max(truncSaturated(scaled), 0));
            wrapped[i] = phase[i] >= cycle ? -1 : 0;
            // A random cycle begins at exactly 0; the overshoot, made at the old speed, is
            // dropped.
            if (wrapped[i] != 0)
                phase[i] = 0;
        }
        else
        {
            phase[i] += increment;
            // Phase and increment are both below 2^31, so their sum fits 32 bits and bit 31 marks
            // the wrap, which the shift spreads to -1. The masking below keeps the overshoot, and
            // with it the long-run rate.
            wrapped[i] = static_cast<int32_t>(phase[i]) >> 31;
            phase[i] &= 0x7FFFFFFFu;
        }
    }
}

LfoSubRateParams::Outputs LfoSubRateParams::computeOutputs(const FourInts& mask, const LfoTickSettings& settings)
{
    FourFloats y{};
    FourFloats c{};
    // This also changes random levels, speeds and seeds, so a second call for the same advance
    // would draw again.
    waveFunctions[waveformIndex(settings.waveform)](*this, mask, y, c);

    // Every lane is worked out and the lanes outside the mask chosen as 0:
    // no branch per lane.
    Outputs out;
    const bool asymmetric = settings.shapeMode == 1;
    for (size_t i = 0; i < 4; ++i)
    {
        const float s = settings.shape[i];
        // Both curves leave y = -1 and y = 1 in place. With s = 1, y = 0.5 becomes 0.875
        // asymmetric and 0.75 symmetric; y = -0.5 becomes -0.125 and -0.75.
        const float z =
            asymmetric ? (1.0f - y[i] * y[i]) * (0.5f * s) + y[i] : (1.0f + s) * y[i] - std::fabs(y[i]) * s * y[i];
        const float g = fadeLevel[i];
        // The offset is added before the fade and so fades in with the wave. The sum is not
        // limited: offset 1 at a peak of 1 gives 2.
        const float value = g * (settings.offset[i] + z);
        // The bracket is the asymmetric curve's change from y - c to y: for s = 1, y = 1 and c = 1
        // it is 0.5, as z goes from 0.5 to 1. The offset has no part in it.
        const float delta = g * (c[i] - 0.5f * s * c[i] * (2.0f * y[i] - c[i]));
        out.value[i] = mask[i] != 0 ? value : 0.0f;
        out.delta[i] = mask[i] != 0 ? delta : 0.0f;
    }
    return out;
}

} // namespace Calypter
