#pragma once

#include "Parameter/Modulation/FourLanes.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBaseSubRateParams.h"

#include <array>
#include <cstdint>

namespace Calypter
{

/** What one tick of an LFO reads of its settings for a group of four voices
    (the LFO object evaluates them; lane 0 serves the whole group where a
    field is a single value). Defaults are those of a new LFO at k = 1. */
struct LfoTickSettings
{
    /** 0..18, the whole group. */
    int32_t waveform = 0;
    /** 0 "Symmetric", 1 "Asymmetric". */
    int32_t shapeMode = 0;
    /** Normalised "Shape" and "Offset" after modulation, -1..1. */
    FourFloats shape{};
    FourFloats offset{};
    /** "Frequency" in millihertz before modulation. */
    int32_t frequency = 2000;
    /** The frequency's modulation sums (normalised); used when modulated. */
    FourFloats frequencyModulation{};
    bool frequencyModulated = false;
    /** The frequency's range and the log of its ends, in millihertz. */
    int32_t minimumFrequency = 1;
    int32_t maximumFrequency = 32000;
    float lnMinimumFrequency = 0.0f;
    float lnMaximumFrequency = 10.373491f;
    /** The scale of the frequency's modulation sums and the limits of its
        intensity, in thousandths of an octave. */
    float frequencyModulationScale = 9966.0f;
    float frequencyIntensityLimit = 14966.0f;
    /** The macro bend d, -1..1. */
    float macroBend = 0.0f;
    /** The voice variation amount V. */
    float variation = 0.0f;
    /** Blocks per tick (k). */
    int32_t tickDivider = 1;
    /** -1 for lanes synchronised to tempo; their note length index (1..24)
        and its multiplier. */
    FourInts tempoSync{};
    FourInts noteLength = {24, 24, 24, 24};
    FourInts noteLengthMultiplier = {1, 1, 1, 1};
    /** Clocks that the followed tempo clock advances per tick, 32.32. */
    int64_t clockAdvance = 0;
};

/** What a lane start reads of the settings, per lane. */
struct LfoStartSettings
{
    /** "Delay" and "Fade" of each voice in ticks, after modulation. */
    FourInts delayTicks{};
    FourInts fadeTicks{};
    /** -1 where "Start Phase Random" is on. */
    FourInts startPhaseRandom{};
    /** Normalised "Start Phase", -1..1. */
    FourFloats startPhase{};
};

/** The run-time block of an LFO for a group of four voices (one lane each;
    a common LFO uses lane 0): phase, random state, delay and fade, and the
    value and delta of its output. Advanced once per modulator tick.

    Written only by the sub-rate thread that processes the group; nothing
    here allocates or locks. */
class LfoSubRateParams : public ModulatorWithTriggerBaseSubRateParams
{
public:
    static constexpr int numWaveforms = 19;
    /** 2^31 is one cycle. */
    static constexpr uint32_t cycle = 0x80000000u;

    enum Waveform : int32_t
    {
        triangle = 0,
        sawDown,
        sawUp,
        square,
        sine,
        guitar,
        exponentialTriangle,
        exponentialSawDown,
        exponentialSawUp,
        stepTriangle4,
        stepTriangle6,
        stepSawDown4,
        stepSawDown6,
        random1,
        random2,
        random3,
        random4,
        random5,
        random6
    };

    // --- Voice starts ---------------------------------------------------------------
    /** The lane's frequency, delay and fade factors for a voice of the given
        variation key, n telling the modulator's place. */
    void setVariationFactors(int lane, uint8_t variationKey, uint8_t n);
    /** Fade and the note-sync flag of the lane cleared (a voice starts on it). */
    void clearLaneForVoiceStart(int lane);
    /** Starts the lane afresh: triggered, delay and fade from the lane's
        times, a start phase or level by waveform, then the lane's outputs. */
    void startLane(int lane, const LfoStartSettings& start, const LfoTickSettings& settings);
    /** Starts the lane from a lane of another block (or this one): triggered,
        the lane's base values (mask, outputs, seed) and its whole LFO state
        copied. */
    void startLaneFrom(int lane, const LfoSubRateParams& source, int sourceLane);

    // --- Ticks ----------------------------------------------------------------------
    /** One tick for the lanes of mask (-1 each): the lanes of restart start
        afresh first and leave the mask; then triggered lanes wait out their
        delay or run: fade, phase and outputs. Lanes outside the running mask
        output 0; with no lane left the outputs keep their values. */
    void processTick(FourInts mask, const FourInts& restart, const LfoStartSettings& start,
                     const LfoTickSettings& settings);

    /** trunc(f x 0.001 x (1 + 0.025 x V x variation factor) x k / 750 x 2^31). */
    static int32_t freeIncrement(float frequency, float variation, float frequencyFactor, int32_t tickDivider);
    /** The note length index bent by the macro d, limited to 1..24. */
    static int32_t bentNoteLength(int32_t index, float bend);
    /** The cycle length in clocks of note length index 0..24. */
    static float noteLengthClocks(int32_t index);
    /** Entry (0..127) of the random speed factors, in 1/8192. */
    static int32_t timeFactorOf(uint32_t index);
    /** The fixed variation factor of a hash value. */
    static float variationFactorOf(uint8_t hash);

    // --- Lane state ------------------------------------------------------------------
    /** Frequency, delay and fade factors, about -0.98..0.98. */
    std::array<FourFloats, 3> variationFactors{};
    /** 0..2^31 - 1 of a cycle. */
    std::array<uint32_t, 4> phase{};
    std::array<uint32_t, 4> previousPhase{};
    /** Clocks not yet turned into phase (tempo sync). */
    std::array<double, 4> syncAccumulator{};
    FourFloats startLevel{};
    FourFloats level{};
    /** Speed of the random-time waveforms, 1/8192. */
    FourInts timeFactor{};
    /** -1 where the last advance passed a cycle's end (or the lane started). */
    FourInts wrapped{};
    FourInts delayTicksLeft{};
    FourFloats fadeLevel{};
    FourFloats fadeIncrement{};
    std::array<uint8_t, 4> syncNotesFlag{};

    /** The tempo clock that the lanes follow, taken when a lane starts
        (kept here, not in the LFO, which every synthesis thread shares). */
    int32_t clockIndex = 0;

    /** Output 0: value and delta (the discontinuous part of the change). */
    FourFloats& outputValue() { return outputs[0].value; }
    FourFloats& outputDelta() { return outputs[0].delta; }
    const FourFloats& outputValue() const { return outputs[0].value; }
    const FourFloats& outputDelta() const { return outputs[0].delta; }

private:
    struct Outputs
    {
        FourFloats value{};
        FourFloats delta{};
    };

    void advancePhase(const FourInts& mask, const LfoTickSettings& settings);
    Outputs computeOutputs(const FourInts& mask, const LfoTickSettings& settings);
};

} // namespace Calypter
