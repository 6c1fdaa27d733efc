#pragma once

#include "Parameter/Modulation/FourLanes.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBaseSubRateParams.h"

#include <array>
#include <cstdint>

namespace Calypter
{

/** What one block of an analog ADSR reads of its settings, per lane. */
struct AnalogAdsrSettings
{
    /** "Loop" on. */
    FourInts loop{};
    /** The trigger has no "Trigger At Note-On" or it is on (all lanes alike). */
    bool noteTriggered = true;
    /** Attack, decay and release curve values, 0.0..10.0. */
    FourFloats attackCurve{};
    FourFloats decayCurve{};
    FourFloats releaseCurve{};
    /** Targets: 1 + overshoot, the sustain and the release level. */
    FourFloats attackTarget = fourFloats(1.0f);
    FourFloats sustainLevel = fourFloats(1.0f);
    FourFloats releaseLevel{};
    /** Delay, attack, hold, decay and release in seconds, variation applied. */
    std::array<FourFloats, 5> seconds{};
};

/** The run-time block of an analog ADSR for a group of four voices: every
    segment a one-pole approach (state in double) toward a point beyond its
    target; delay, hold and gate timers; gate, loop and variation per lane.
    The trigger block's triggered vector is the running flag.

    Written only by the sub-rate thread that processes the group; nothing
    here allocates or locks. */
class AnalogAdsrSubRateParams : public ModulatorWithTriggerBaseSubRateParams
{
public:
    enum Stage : int32_t
    {
        idle = 0,
        attack = 2,
        hold = 3,
        decay = 4,
        release = 5
    };
    enum Time : int
    {
        delayTime = 0,
        attackTime,
        holdTime,
        decayTime,
        releaseTime
    };

    static constexpr double tickRate = 750.0;
    static constexpr float tickPeriod = 1.0f / 750.0f;
    /** The gate stays open this long after a start. */
    static constexpr float gateSeconds = 0.001f;

    /** The 101 curve coefficients and a 0 after them: C[0] = 40, C[i] =
        1 / (2^(i/10) - 1), C[100] = 0. */
    static const float* coefficientTable();
    /** The coefficient of a curve value (0.0..10.0), interpolated. */
    static float coefficientOf(float curve);
    /** The variation value of a hash, about -0.95..0.92. */
    static float variationOf(uint8_t hash);

    /** A countdown of duration seconds: remaining 1.0 (0 for less than half
        a tick) on restart, else down by a tick's share; true where it ran
        out in this step. */
    static bool stepTimer(float& remaining, bool restart, float duration);
    /** One one-pole step of y toward target with coefficient m over seconds
        s, for four lanes; y never passes the target. */
    static void onePoleStep(std::array<double, 4>& y, const FourFloats& target, const FourFloats& m,
                            const FourFloats& s);

    /** The lane from scratch: outputs, trigger block, flags, stage 0, timers 0, state 0. */
    void clearLane(int lane);
    /** The lane's five variation values from the voice's key and the seed byte. */
    void seedVariation(int lane, uint8_t voiceKey, uint8_t seed);
    /** Running from the present state: the delay, or straight to Attack. */
    void startLane(int lane, float delaySeconds);
    /** Opens the gate and restarts its timer. */
    void openGate(int lane);
    void closeGate(int lane) { gate[static_cast<size_t>(lane & 3)] = 0; }

    /** One block for the lanes of mask: fire and release are the trigger's
        crossings; voiceVector: the data is a voice group (whose releases
        come from note-off). */
    void processBlock(const FourInts& mask, FourInts fire, FourInts releaseMask, bool voiceVector,
                      const AnalogAdsrSettings& settings);

    /** The stage's target, curve coefficient and seconds for the lane. */
    float targetOf(int lane, int32_t laneStage, const AnalogAdsrSettings& settings) const;
    float coefficientFor(int lane, int32_t laneStage, bool sustaining, const AnalogAdsrSettings& settings) const;
    float secondsOf(int lane, int32_t laneStage, const AnalogAdsrSettings& settings) const;

    FourInts& running() { return triggered; }
    const FourInts& running() const { return triggered; }
    FourFloats& outputValue() { return outputs[0].value; }
    const FourFloats& outputValue() const { return outputs[0].value; }

    FourInts releasedAtStart{};
    /** r1..r5: delay, attack, hold, decay, release. */
    std::array<FourFloats, 5> variation{};
    FourInts noteTriggered{};
    FourInts loopFlag{};
    FourInts gate{};
    /** The gate timer restarts at the next step. */
    FourInts gateRestart{};
    FourInts stage{};
    FourFloats gateTimer{};
    FourFloats delayTimer{};
    FourFloats holdTimer{};
    alignas(16) std::array<double, 4> state{};
};

} // namespace Calypter
