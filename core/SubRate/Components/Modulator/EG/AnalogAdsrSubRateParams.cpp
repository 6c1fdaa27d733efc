/*
 * Computes an attack, hold, decay and release envelope for four lanes at once, one step per call
 * of processBlock. Each call turns the trigger masks, the gate and the remembered settings into
 * restarts and releases, takes a one-pole step toward the target of each lane's stage, writes the
 * outputs, and then moves the timers and stages on. A stage chosen at the end of one call
 * therefore shapes the level from the next call. The curve table supplies the one-pole
 * coefficients, the hash table the variation values of a lane.
 */
#include "SubRate/Components/Modulator/EG/AnalogAdsrSubRateParams.h"

#include "Utility/FastExp2.h"
#include "Utility/FastLog.h"
#include "Utility/PearsonHash.h"
#include "Utility/SaturatingConversion.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{
namespace
{

// Curve values 0.0..10.0 map to entries 0..100 in steps of 0.1. The table is one entry longer
// because the interpolation at curve 10.0 also reads entry 101.
constexpr int numCoefficients = 101;

using CoefficientTable = std::array<float, numCoefficients + 1>;

const CoefficientTable& coefficients()
{
    static const CoefficientTable table = [] {
        CoefficientTable result{};
        result[0] = 40.0f;
        // Index 0 would divide by zero, as 2^0 - 1 is 0, so it has a fixed value and the loop
        // starts at 1. Entry 10 (curve 1.0) is 1 / (2 - 1) = 1, entry 20 is 1 / (4 - 1) = 0.333.
        for (int i = 1; i < 100; ++i)
            result[static_cast<size_t>(i)] = static_cast<float>(1.0 / (std::exp2(i / 10.0) - 1.0));
        return result; // entries 100 and 101 stay 0
    }();
    return table;
}

/** 256 values evenly spread over -0.95..0.92, in an order fixed by a
    multiplicative step (97 is odd, so every value comes once). */
const std::array<float, 256>& variationTable()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> result{};
        for (int i = 0; i < 256; ++i)
            result[static_cast<size_t>(i)] = -0.95f + 1.87f * static_cast<float>((i * 97 + 13) & 255) / 255.0f;
        return result;
    }();
    return table;
}

// Runs both builders during static initialisation, so the first envelope step does not have to
// fill the tables.
[[maybe_unused]] const bool builtAtStartUp = (coefficients(), variationTable(), true);

} // namespace

const float* AnalogAdsrSubRateParams::coefficientTable()
{
    return coefficients().data();
}

float AnalogAdsrSubRateParams::coefficientOf(float curve)
{
    const float x = std::min(std::max(curve * 10.0f, 0.0f), 100.0f); // NaN gives 0
    const int32_t i = saturatingInt32(x);
    const CoefficientTable& c = coefficients();
    // Curve 0.05 gives x = 0.5 and i = 0, so the result lies halfway between 40 and 13.93, at
    // about 26.97.
    return c[static_cast<size_t>(i)] + (c[static_cast<size_t>(i) + 1] - c[static_cast<size_t>(i)]) *
                                           (x - static_cast<float>(i));
}

float AnalogAdsrSubRateParams::variationOf(uint8_t hash)
{
    return variationTable()[hash];
}

// The countdown is kept as a fraction, so a duration changed midway rescales what is left instead
// of restarting it. With 0.01 s a step takes 0.133: the restart step sets 1.0, seven steps leave
// 0.067 and the eighth ends at 0 and returns true. A timer already at 0 returns false.
bool AnalogAdsrSubRateParams::stepTimer(float& remaining, bool restart, float duration)
{
    const bool wasRunning = remaining > 0.0f;
    if (restart)
        remaining = duration < tickPeriod * 0.5f ? 0.0f : 1.0f;
    else if (wasRunning)
        remaining = duration > 0.0f ? std::max(remaining - tickPeriod / duration, 0.0f) : 0.0f;
    return remaining == 0.0f && (wasRunning || restart);
}

void AnalogAdsrSubRateParams::onePoleStep(std::array<double, 4>& y, const FourFloats& target, const FourFloats& m,
                                          const FourFloats& s)
{
    float ratio[4];
    // Approaching a point m beyond the target, a move of length 1 shrinks its distance from 1 + m
    // to m, hence this ratio, spread over 750 * s steps. With m = 1 and s = 0.004 there are 3
    // steps, k is 0.794, and y goes 0, 0.41, 0.74, 1. The floor of 0.01 keeps the logarithm finite
    // for m = 0.
    for (size_t i = 0; i < 4; ++i)
        ratio[i] = std::max(m[i], 0.01f) / (1.0f + m[i]);
    float logs[4];
    fastLog2(ratio, logs);
    float exponent[4];
    for (size_t i = 0; i < 4; ++i)
        exponent[i] = s[i] > 0.0f ? logs[i] / (750.0f * s[i]) : -1000.0f; // a time of 0 gives k = 0
    float k[4];
    fastExp2x4(exponent, k);
    for (size_t i = 0; i < 4; ++i)
    {
        const double t = target[i];
        const double lo = std::min(y[i], t);
        const double hi = std::max(y[i], t);
        const bool rising = static_cast<float>(y[i]) < target[i];
        const double a = rising ? t + m[i] : t - m[i];
        // The clamp cuts an overshoot to exactly the target, which processBlock relies on when it
        // compares state and target with ==.
        y[i] = std::min(std::max(a + static_cast<double>(k[i]) * (y[i] - a), lo), hi);
    }
}

// The variation values are not touched, so seedVariation may run before or after this.
void AnalogAdsrSubRateParams::clearLane(int lane)
{
    // The mask wraps the index into 0..3, so lane 5 would address lane 1.
    const auto i = static_cast<size_t>(lane & 3);
    clearLaneOutputs(lane);
    clearTriggerLane(lane);
    releasedAtStart[i] = 0;
    noteTriggered[i] = 0;
    loopFlag[i] = 0;
    gate[i] = 0;
    gateRestart[i] = 0;
    stage[i] = idle;
    gateTimer[i] = 0.0f;
    delayTimer[i] = 0.0f;
    holdTimer[i] = 0.0f;
    state[i] = 0.0;
}

// The five values depend on the key and the seed alone: the same pair gives the same variation
// again.
void AnalogAdsrSubRateParams::seedVariation(int lane, uint8_t voiceKey, uint8_t seed)
{
    const uint8_t b = PearsonHash::hash(voiceKey, seed);
    for (uint8_t k = 0; k < 5; ++k)
        variation[k][static_cast<size_t>(lane & 3)] = variationOf(PearsonHash::hash(b, k));
}

// The state is not reset, so a restart goes on from the present level without a jump. During a
// delay the old stage stays in force, and processBlock changes it to attack when the timer runs
// out.
void AnalogAdsrSubRateParams::startLane(int lane, float delaySeconds)
{
    const auto i = static_cast<size_t>(lane & 3);
    running()[i] = -1;
    if (delaySeconds >= tickPeriod * 0.5f)
        delayTimer[i] = 1.0f;
    else
    {
        delayTimer[i] = 0.0f;
        stage[i] = attack;
    }
    outputs[0].value[i] = std::min(static_cast<float>(state[i]), 1.0f);
    outputs[0].delta[i] = 0.0f;
}

void AnalogAdsrSubRateParams::openGate(int lane)
{
    const auto i = static_cast<size_t>(lane & 3);
    gate[i] = -1;
    gateTimer[i] = 1.0f;
    gateRestart[i] = -1;
}

float AnalogAdsrSubRateParams::targetOf(int lane, int32_t laneStage, const AnalogAdsrSettings& settings) const
{
    const auto i = static_cast<size_t>(lane & 3);
    switch (laneStage)
    {
        case attack:
        case hold: return settings.attackTarget[i];
        case decay: return settings.sustainLevel[i];
        case release: return settings.releaseLevel[i];
        default: return 0.0f;
    }
}

float AnalogAdsrSubRateParams::coefficientFor(int lane, int32_t laneStage, bool sustaining,
                                              const AnalogAdsrSettings& settings) const
{
    const auto i = static_cast<size_t>(lane & 3);
    float curve = 0.0f;
    switch (laneStage)
    {
        case attack:
        case hold: curve = settings.attackCurve[i]; break;
        case decay: curve = settings.decayCurve[i]; break;
        case release: curve = settings.releaseCurve[i]; break;
        default: break;
    }
    // The floor of 0.001 puts the approach point beyond the target, so the stage can arrive and
    // end.
    const float m = coefficientOf(curve);
    // A sustaining decay never has to arrive: its coefficient may stay 0.
    return laneStage == decay && sustaining ? m : std::max(m, 0.001f);
}

float AnalogAdsrSubRateParams::secondsOf(int lane, int32_t laneStage, const AnalogAdsrSettings& settings) const
{
    const auto i = static_cast<size_t>(lane & 3);
    switch (laneStage)
    {
        case attack:
        case hold: return settings.seconds[attackTime][i];
        case decay: return settings.seconds[decayTime][i];
        case release: return settings.seconds[releaseTime][i];
        default: return 0.0f;
    }
}

void AnalogAdsrSubRateParams::processBlock(const FourInts& mask, FourInts fire, FourInts releaseMask, bool voiceVector,
                                           const AnalogAdsrSettings& settings)
{
    // A lane sustains only with the loop off, a note-on trigger and no release at its start.
    // Otherwise the end of decay leads into release.
    FourInts sustaining{};
    for (size_t i = 0; i < 4; ++i)
        sustaining[i] = settings.loop[i] == 0 && settings.noteTriggered && releasedAtStart[i] == 0 ? -1 : 0;

    // In a voice group the crossings leave the gate alone. Elsewhere the release is applied after
    // the fire, so a lane with both ends up with its gate closed.
    if (voiceVector)
        releaseMask = FourInts{};
    else
        for (size_t i = 0; i < 4; ++i)
        {
            gate[i] |= fire[i];
            gateRestart[i] |= fire[i];
            gate[i] &= ~releaseMask[i];
        }

    FourInts restart{};
    FourInts released{};
    for (size_t i = 0; i < 4; ++i)
    {
        const bool inMask = mask[i] != 0;
        const bool held = gate[i] != 0 || gateTimer[i] > 0.0f;
        const bool loopOn = settings.loop[i] != 0;
        const bool noDelay = delayTimer[i] == 0.0f;
        // The flags of the previous block reveal a change: a held lane also starts when note
        // triggering has just come on, as it seems to after clearLane, or when the loop has just
        // been turned off.
        const bool noteStart = inMask && held && releasedAtStart[i] == 0 && settings.noteTriggered
                               && (noteTriggered[i] == 0 || (loopFlag[i] != 0 && !loopOn));
        // With the loop on, a held lane starts over once its release has landed exactly on the
        // release level.
        const bool loopStart = inMask && held && loopOn && running()[i] != 0 && stage[i] == release && noDelay
                               && state[i] == static_cast<double>(settings.releaseLevel[i]);
        restart[i] = fire[i] != 0 || noteStart || loopStart ? -1 : 0;
        const bool idleNow = stage[i] == idle && noDelay;
        const bool releasingNow = stage[i] == release && noDelay;
        released[i] =
            releaseMask[i] != 0 || (inMask && !held && sustaining[i] != 0 && !idleNow && !releasingNow) ? -1 : 0;
        noteTriggered[i] = settings.noteTriggered ? -1 : 0;
        loopFlag[i] = loopOn ? -1 : 0;
    }
    for (int lane = 0; lane < 4; ++lane)
        if (restart[static_cast<size_t>(lane)] != 0)
            startLane(lane, settings.seconds[delayTime][static_cast<size_t>(lane)]);
    // Runs after the starts, so a lane that is both started and released in one block ends up in
    // release with its delay cancelled.
    for (size_t i = 0; i < 4; ++i)
        if (released[i] != 0)
        {
            delayTimer[i] = 0.0f;
            stage[i] = release;
        }

    FourFloats target{};
    FourFloats m{};
    FourFloats s{};
    for (int lane = 0; lane < 4; ++lane)
    {
        const auto i = static_cast<size_t>(lane);
        // Lanes outside the mask count as idle, with target 0 and 0 seconds, so their state drops
        // to 0 in this one step.
        const int32_t laneStage = mask[i] != 0 ? stage[i] : idle;
        target[i] = targetOf(lane, laneStage, settings);
        m[i] = coefficientFor(lane, laneStage, sustaining[i] != 0, settings);
        s[i] = secondsOf(lane, laneStage, settings);
    }
    onePoleStep(state, target, m, s);
    for (size_t i = 0; i < 4; ++i)
    {
        // The attack target may lie above 1, so the output is capped while the state keeps the
        // true value.
        outputs[0].value[i] = std::min(static_cast<float>(state[i]), 1.0f);
        outputs[0].delta[i] = 0.0f;
    }

    for (size_t i = 0; i < 4; ++i)
    {
        stepTimer(gateTimer[i], gateRestart[i] != 0, gateSeconds);
        gateRestart[i] = 0;
        const bool delayExpired = stepTimer(delayTimer[i], false, settings.seconds[delayTime][i]);
        const bool attackDone = stage[i] == attack && state[i] == static_cast<double>(target[i]);
        // Reaching the attack target restarts the hold timer. A hold below half a tick runs out at
        // once, which takes the lane from attack straight to decay.
        const bool holdExpired = stepTimer(holdTimer[i], attackDone, settings.seconds[holdTime][i]);
        const bool holdDone = (stage[i] == hold || attackDone) && holdExpired;
        const bool decayDone = stage[i] == decay && state[i] == static_cast<double>(target[i]) && sustaining[i] == 0;
        if (decayDone)
            stage[i] = release;
        else if (holdDone)
            stage[i] = decay;
        else if (attackDone)
            stage[i] = hold;
        else if (delayExpired)
            stage[i] = attack;
    }
}

} // namespace Calypter
