// One sub-rate block of a four-voice vector's pitch, amplifier gain and pan
// gains without modulations (pitch with bend, velocity intensity, mono pan),
// against the same formulas on plain floats in the same run. Goal: at most
// 1.5x the baseline; the component loop also checks that 10,000 blocks
// allocate nothing.
#include "../../tests/support/AllocationCounter.h"

#include "SubRate/Components/PanOutput/PanOutput.h"
#include "SubRate/Components/PitchMod/VoicePitchMod.h"
#include "SubRate/Components/VoiceAmp/VoiceAmp.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

using namespace Calypter;

namespace
{

// Runs pitch, amplifier and pan components for four voices, block by block, and times them against
// the same formulas written out on floats. Components sets the parameters and starts four lanes
// once, then each block call changes the bend and one envelope lane and recomputes all three
// results. The plain version repeats the settings as literals and takes its bend from the same
// function, so a change to a setting has to be made in both places. The block number drives all
// changing input, which keeps the sweep the same on both sides.
constexpr int direct = Object::ChangedInternallyDirect;

/** The bend of block b: a slow sweep. */
float bendOf(uint32_t block)
{
    // Block 0 gives -1, block 500 gives 0 and block 1023 gives 1.046; block 1024 starts again at
    // -1.
    return -1.0f + 0.002f * static_cast<float>(block & 1023);
}

struct Components
{
    Components()
    {
        pitch.getTranspose().setValue(ParameterValue(int32_t(3)), direct);
        pitch.getTune().setValue(ParameterValue(int32_t(25)), direct);
        amp.getLevel().setValue(ParameterValue(int32_t(80)), direct);
        amp.getVelocityIntensity().setValue(ParameterValue(int32_t(70)), direct);
        pan.getLevel().setValue(ParameterValue(int32_t(-30)), direct);
        pan.getPan().setValue(ParameterValue(int32_t(20)), direct);
        // The keys, master tune and velocities are set before the lanes start, because startNote
        // and startLane receive these inputs.
        pitchInputs.keys = {48, 55, 60, 67};
        pitchInputs.masterTuneCents = 10.0f;
        ampInputs.velocity = {30, 70, 100, 127};
        for (int lane = 0; lane < 4; ++lane)
        {
            pitch.startNote(nullptr, pitchInputs, pitchLanes, lane);
            amp.startLane(nullptr, ampInputs, ampLanes, lane);
        }
        // Points into this same object, so a copied or moved Components would still refer to the
        // envelope of the old one.
        ampLanes.envelope = &envelope;
    }

    /** One block: pitch, gain and pan gains of the four lanes. */
    void block(uint32_t n)
    {
        pitchInputs.bend = fourFloats(bendOf(n));
        // One lane changes per block while the other three keep their last value: block 5 sets
        // lane 1 to 0.5005. The values stay between 0.5 and 0.5255.
        envelope[n & 3] = 0.5f + 0.0001f * static_cast<float>(n & 255);
        pitch.updatePitch(nullptr, pitchInputs, pitchLanes, 0xF);
        gain = amp.computeGain(nullptr, ampInputs, ampLanes, true, fourFloats(0.0f));
        pan.computeVoiceGains(nullptr, panInputs, gains, 0, 0xF, false, 0xF);
    }

    VoicePitchMod pitch{nullptr, PitchModBase::defaultMaximumPitch, true};
    VoiceAmp amp{nullptr, "Amp", 100.0f, true};
    PanOutput pan{"Output", false};
    VoicePitchInputs pitchInputs;
    VoicePitchLanes pitchLanes;
    VoiceAmpInputs ampInputs;
    VoiceAmpLanes ampLanes;
    FourFloats envelope = fourFloats(1.0f);
    FourFloats gain{};
    PanOutput::VoiceInputs panInputs;
    PanOutput::VoiceGains gains;
};

} // namespace

static void BM_VoiceComponents(benchmark::State& state)
{
    Components c;
    uint32_t n = 0;
    {
        // Counts over 10,000 blocks before timing begins, in a scope of its own so that the
        // counter is gone when the timed loop runs.
        TestSupport::AllocationCounter counter;
        for (int i = 0; i < 10000; ++i)
            c.block(++n);
        // An error set here, ahead of the loop, also keeps the timed loop from running.
        if (counter.getCount() != 0)
            state.SkipWithError("the voice components allocated");
    }
    for (auto _ : state)
    {
        c.block(++n);
        // Passing the addresses lets the results count as visible outside, so ClobberMemory forces
        // the stores of each block to be made.
        benchmark::DoNotOptimize(&c.pitchLanes);
        benchmark::DoNotOptimize(&c.gain);
        benchmark::DoNotOptimize(&c.gains);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_VoiceComponents);

static void BM_PlainVoiceFormulas(benchmark::State& state)
{
    // The settings and lane values the components keep, as plain numbers.
    struct Plain
    {
        std::array<float, 4> keyPitch{48.0f, 55.0f, 60.0f, 67.0f};
        std::array<float, 4> pitch{};
        std::array<float, 4> second{};
        std::array<float, 4> offsetTerm{};
        std::array<int32_t, 4> velocity{30, 70, 100, 127};
        std::array<float, 4> envelope{1.0f, 1.0f, 1.0f, 1.0f};
        std::array<float, 4> fade{1.0f, 1.0f, 1.0f, 1.0f};
        std::array<float, 4> startGain{1.0f, 1.0f, 1.0f, 1.0f};
        std::array<float, 4> gain{};
        std::array<std::array<float, 4>, 4> panGains{};
        std::array<float, 4> level{};
        // Pitch settings are whole semitones except tune, which is in cents. Intensity below is
        // already a fraction, 0.7 for the component's 70.
        int32_t octave = 0, transpose = 3, tune = 25, bendUp = 2, bendDown = -2;
        float masterTune = 10.0f, ampLevel = 80.0f, intensity = 0.7f;
        int32_t panLevel = -30, panPercent = 20;
    } p;
    // Fetched once, so the loop measures only the table reads.
    const float* curve = VoiceAmp::getVelocityCurve();
    uint32_t n = 0;
    for (auto _ : state)
    {
        ++n;
        const float bend = bendOf(n);
        p.envelope[n & 3] = 0.5f + 0.0001f * static_cast<float>(n & 255);
        for (size_t l = 0; l < 4; ++l)
        {
            float x = p.keyPitch[l] + p.masterTune * 0.01f;
            // bendDown is negative, so it is negated to give a positive range: a bend of -1 lowers
            // the pitch by 2 semitones.
            x += (bend >= 0.0f ? static_cast<float>(p.bendUp) : -static_cast<float>(p.bendDown)) * bend;
            x += static_cast<float>(p.octave * 12 + p.transpose) + static_cast<float>(p.tune) * 0.01f;
            // For key 48 in block 1 the sum is 48.1 - 1.996 + 3.25, about 49.35, well inside the
            // limits.
            p.pitch[l] = std::min(std::max(x, -59.0f), 138.0f) + p.offsetTerm[l];

            const float v = static_cast<float>(p.velocity[l]);
            // Lower intensity pulls velocities towards 127: 30 becomes 59.1 at 0.7, while 127
            // stays as it is.
            float vx = std::min(std::max((v - 127.0f) * p.intensity + 127.0f, 0.0f), 127.0f);
            const auto i = static_cast<size_t>(vx);
            // Interpolates between neighbours: 59.1 takes entry 59 plus a tenth of the step to
            // entry 60. At 127 it also reads entry 128 with weight zero, so the table has to reach
            // that far.
            const float velocityGain = curve[i] + (curve[i + 1] - curve[i]) * (vx - static_cast<float>(i));
            float g = p.startGain[l] * p.ampLevel * 0.01f * p.fade[l] * velocityGain;
            g = std::min(std::max(p.envelope[l] * g, 0.0f), 2.0f);
            // The value is already between 0 and 2, so this clamp and the next leave it unchanged.
            g = std::min(std::max(g, 0.0f), 2.0f);
            p.gain[l] = std::min(std::max(g, 0.0f), 2.0f);

            // The factor is ln(10) / 200, which makes the level tenths of a decibel: -30 gives
            // about 0.708. From -850 down the gain is exactly zero.
            const float levelFactor = p.panLevel <= -850 ? 0.0f : std::exp(static_cast<float>(p.panLevel) * 0.011512927f);
            // Maps -100 to 100 percent onto 0 to 1, so 20 becomes 0.6.
            const float u = (std::min(std::max(static_cast<float>(p.panPercent) * 0.01f, -1.0f), 1.0f) + 1.0f) * 0.5f;
            p.level[l] = levelFactor;
            p.panGains[0][l] = levelFactor * panCosine(u);
            p.panGains[1][l] = levelFactor * panSine(u);
            // A mono source fills only the first two gains of the matrix.
            p.panGains[2][l] = 0.0f;
            p.panGains[3][l] = 0.0f;
        }
        benchmark::DoNotOptimize(&p);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainVoiceFormulas);

int main(int argc, char** argv)
{
    // The benchmarks are named by strings, which the compiler doesn't check, so a renamed function
    // needs its entry changed too.
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"voice_components", "BM_VoiceComponents", "BM_PlainVoiceFormulas", "<=", 1.5},
                                   });
}
