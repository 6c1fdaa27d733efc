// Per-block costs of the effect slots, the three-band EQ and a mixer bus,
// each against the same work in plain loops in the same run. Goal: each at
// most 1.5x its baseline.
//   BM_BypassSlotOn     vs BM_CopyAndPeaks:          a bypass slot in "On"
//   BM_EqBlock          vs BM_EqArithmeticOnArrays:   an enabled EQ's block
//   BM_Bus              vs BM_BusPlainLoops:          input, EQ, three bypass
//                                                     slots, main route, four sends
#include "../../tests/support/EngineOptions.h"
#include "../../tests/support/TestProductBase.h"
#include "SubRate/Mixer/MixerResources.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "SubRate/Components/EQ/EQFilterDesign.h"
#include "SubRate/Components/EQ/ThreeBandEQDsp.h"
#include "SubRate/Fx/EffectSlotDsp.h"
#include "SubRate/Fx/EffectSlotManager.h"
#include "SubRate/Mixer/MixerDsp.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

using namespace Calypter;

namespace
{

// Counts floats, not frames: the loops step by two for interleaved left and right, so a block has
// 64 frames. peaksOf steps by four, so the number has to stay a multiple of four.
constexpr int samples = 128;
using Block = std::array<float, samples>;

// A repeatable test signal between -1.0 and 0.99. Sample 0 gives 0.01 * (0 - 100) = -1.0, and
// sample 6 gives 222 % 200 = 22, so 0.01 * (22 - 100) = -0.78.
Block signal()
{
    Block block{};
    for (int i = 0; i < samples; ++i)
        block[static_cast<size_t>(i)] = 0.01f * static_cast<float>((i * 37) % 200 - 100);
    return block;
}

// Finds the largest magnitude per channel and writes two floats to peaks. Four running maxima suit
// vector instructions; lanes 0 and 2 hold left samples, 1 and 3 right ones, and they are merged at
// the end.
void peaksOf(const float* block, float* peaks)
{
    float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < samples; i += 4)
        for (int k = 0; k < 4; ++k)
            lanes[k] = std::max(lanes[k], std::fabs(block[i + k]));
    peaks[0] = std::max(lanes[0], lanes[2]);
    peaks[1] = std::max(lanes[1], lanes[3]);
}

// One record for the engine's EQ, the plain EQ and the bus, so all of them compute with the same
// coefficients. All three bands have a gain other than 1, so none is neutral.
ThreeBandEQSubRateParams eqRecord()
{
    ThreeBandEQSubRateParams r;
    r.enabled = 1;
    r.trimGain = 0.9f;
    r.low = lowShelfCoefficients(lowShelfWarp(80.0f), 2.0f);
    r.high = highShelfCoefficients(highShelfWarp(10000.0f), 0.5f);
    r.mid = peakingCoefficients(peakingDesignParameters(3200.0f, 1.0f), 1.5f);
    return r;
}

/** Brings a slot with the bypass to "On". */
void turnOn(EffectSlotDsp& dsp, EffectSlotParams& params, Context* context)
{
    // The parameters are filled in before activate receives them.
    params.setAlgorithm(0);
    params.rackByte = 0;
    params.on = true;
    params.changeCounter = 1;
    dsp.activate(params);
    Block input = signal();
    Block output{};
    // Activation need not be complete after one block, so blocks are processed until the slot
    // reports "On". That is the only exit, and it keeps the start-up out of the timed loops.
    while (std::string(dsp.getStateName()) != "On")
        dsp.process(context, params, input.data(), output.data());
}

/** The plain EQ filter arithmetic over arrays. */
struct PlainEq
{
    // Runs each channel through low shelf, high shelf and mid band in series. The filter history
    // is kept in the members, so consecutive blocks join without a break.
    void process(const ThreeBandEQSubRateParams& r, const float* in, float* out)
    {
        double t = trim;
        for (int i = 0; i < samples; i += 2)
        {
            // Moves the trim by 1/256 of the remaining distance in each frame. From 0 towards 1
            // the first step gives 0.0039; here the trim starts at 0.9, the record's own value, so
            // it practically rests.
            t = t + (static_cast<double>(r.trimGain) - t) * (1.0 / 256.0);
            const float g = static_cast<float>(t);
            for (int c = 0; c < 2; ++c)
            {
                const float x = g * in[i + c];
                // The feedback terms are added, so the a coefficients are expected to carry their
                // sign already.
                const float l = r.low.b0 * x + r.low.b1 * xp[c] + r.low.a1 * lp[c];
                // The high shelf takes the low shelf's output as input, so lp is both the low
                // shelf's last output and the high shelf's last input. It may therefore be
                // overwritten only after this line.
                const float h = r.high.b0 * l + r.high.b1 * lp[c] + r.high.a1 * hp[c];
                const float y = r.mid.b0 * h + r.mid.b1 * m1[c] + r.mid.b2 * m2[c] + r.mid.a1 * o1[c] + r.mid.a2 * o2[c];
                xp[c] = x;
                lp[c] = l;
                hp[c] = h;
                // The older sample has to be moved before m1 and o1 are replaced below; in the
                // other order both history places would hold the newest value.
                m2[c] = m1[c];
                o2[c] = o1[c];
                m1[c] = h;
                o1[c] = y;
                out[i + c] = y;
            }
        }
        trim = t;
    }
    double trim = 0.9;
    // Indexed by channel and zero at the start, as after silence.
    float xp[2] = {}, lp[2] = {}, hp[2] = {}, m1[2] = {}, m2[2] = {}, o1[2] = {}, o2[2] = {};
};

// Fills in the overrides with nothing to do, since the benchmark needs an engine context but no
// settings of a product.
class BenchProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
};

} // namespace

static void BM_BypassSlotOn(benchmark::State& state)
{
    std::unique_ptr<EffectSlotDsp> dsp = std::make_unique<EffectSlotDsp>();
    dsp->initialise(nullptr, 0, 0);
    EffectSlotParams params;
    // Done ahead of the loop, so only blocks in the "On" state are timed.
    turnOn(*dsp, params, nullptr);
    Block input = signal();
    Block output{};
    for (auto _ : state)
    {
        dsp->process(nullptr, params, input.data(), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BypassSlotOn);

static void BM_CopyAndPeaks(benchmark::State& state)
{
    Block input = signal();
    Block output{};
    float inPeaks[2];
    float outPeaks[2];
    for (auto _ : state)
    {
        std::memcpy(output.data(), input.data(), sizeof(input));
        // The peaks are taken of the input and of the output separately, although the copy makes
        // them equal, because that is the work the slot is compared with.
        peaksOf(input.data(), inPeaks);
        peaksOf(output.data(), outPeaks);
        benchmark::DoNotOptimize(output.data());
        benchmark::DoNotOptimize(inPeaks);
        benchmark::DoNotOptimize(outPeaks);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyAndPeaks);

static void BM_EqBlock(benchmark::State& state)
{
    const ThreeBandEQSubRateParams r = eqRecord();
    ThreeBandEQDsp dsp;
    // Started once before the loop with the same record that every block is then given, so no
    // parameter change is part of the measurement.
    dsp.startEnabled(r);
    Block input = signal();
    Block output{};
    for (auto _ : state)
    {
        dsp.process(r, input.data(), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EqBlock);

static void BM_EqArithmeticOnArrays(benchmark::State& state)
{
    const ThreeBandEQSubRateParams r = eqRecord();
    PlainEq eq;
    Block input = signal();
    Block output{};
    float inPeaks[2];
    float outPeaks[2];
    for (auto _ : state)
    {
        eq.process(r, input.data(), output.data());
        // PlainEq computes no peaks itself, so they are added here for input and output.
        peaksOf(input.data(), inPeaks);
        peaksOf(output.data(), outPeaks);
        benchmark::DoNotOptimize(output.data());
        benchmark::DoNotOptimize(inPeaks);
        benchmark::DoNotOptimize(outPeaks);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EqArithmeticOnArrays);

static void BM_Bus(benchmark::State& state)
{
    BenchProduct product;
    EngineContext context{TestSupport::clockedOptions(2)};
    EffectSlotManager& slots = *context.get<MixerResources>().effectSlotManager;
    MixerDsp& mixer = *context.get<MixerResources>().mixerDsp;
    Block input = signal();
    // Input block 0 is filled once before the loop; the source chosen below names input 0.
    std::memcpy(mixer.getInputBlock(0), input.data(), sizeof(input));

    MixerChannelAudioRateParams params;
    params.input.source = MixerSignal{MixerSignal::KindInput, 0, 0};
    params.input.gain = 1.0f;
    // The same order as in BM_BusPlainLoops, which runs its EQ ahead of the three slot copies.
    params.rack.eqPosition = EffectRackParams::eqBeforeChain;
    params.rack.eqParams = eqRecord();
    for (uint8_t s = 0; s < 3; ++s)
    {
        // Rack position s refers to the manager's slot s. That slot is turned on first, and its
        // parameters are published once they are filled in.
        params.rack.slotIndices[s] = s;
        turnOn(*slots.getDsp(s), *slots.getParams(s), &context);
        slots.publishParams(s);
    }
    params.outputDestination = MixerSignal{MixerSignal::KindOutput, 0, 0};
    // Together with the sends below these are the values of the baseline's targets table. Change
    // them in both places, or the two sides no longer do the same work.
    params.outputGains = {1.0f, 0.0f, 0.0f, 1.0f};
    for (int k = 0; k < 4; ++k)
    {
        params.sends[static_cast<size_t>(k)].destination = MixerSignal{MixerSignal::KindTrack, static_cast<uint8_t>(k), 0};
        params.sends[static_cast<size_t>(k)].gains = {0.5f, 0.1f, 0.1f, 0.5f};
    }
    params.level = 0.8f;
    BusDspRecord bus;
    bus.index = 10;
    // Comes after the parameters are complete, since the bus is initialised from them.
    MixerDsp::initBus(bus, params);
    for (auto _ : state)
    {
        // Every iteration is a block of its own, so the mixer is told of the new block before the
        // bus runs.
        mixer.beginBlock();
        mixer.processBus(bus, params, 0);
        benchmark::DoNotOptimize(bus.peaks.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Bus);

static void BM_BusPlainLoops(benchmark::State& state)
{
    const ThreeBandEQSubRateParams r = eqRecord();
    PlainEq eq;
    Block source = signal();
    alignas(64) float in[samples];
    alignas(64) float a[samples];
    alignas(64) float b[samples];
    alignas(64) float temp[samples];
    // Destination 0 is the main route, 1 to 4 are the sends.
    alignas(64) std::array<std::array<float, samples>, 5> destinations{};
    // Starts at zero and approaches targets by 1/256 of the distance per frame. Over a block's 64
    // frames that covers about 22 percent, so the gains settle within the first few dozen blocks.
    std::array<std::array<double, 4>, 5> gains{};
    const std::array<std::array<double, 4>, 5> targets = {{{1.0, 0.0, 0.0, 1.0},
                                                          {0.5, 0.1, 0.1, 0.5},
                                                          {0.5, 0.1, 0.1, 0.5},
                                                          {0.5, 0.1, 0.1, 0.5},
                                                          {0.5, 0.1, 0.1, 0.5}}};
    float peaks[2];
    for (auto _ : state)
    {
        // Input gain ramp, EQ, three slots copying with peaks.
        float gain = 1.0f;
        for (int i = 0; i < samples; i += 2)
        {
            // A ramp with a step of zero: the gain stays at 1.0, and the addition stands for the
            // work of ramping.
            gain += 0.0f;
            in[i] = gain * source[static_cast<size_t>(i)];
            in[i + 1] = gain * source[static_cast<size_t>(i + 1)];
        }
        eq.process(r, in, a);
        peaksOf(in, peaks);
        peaksOf(a, peaks);
        for (int s = 0; s < 3; ++s)
        {
            // Each slot copies from its input to its output buffer; copying back makes the result
            // the input of the next slot.
            std::memcpy(b, a, sizeof(a));
            peaksOf(a, peaks);
            peaksOf(b, peaks);
            std::memcpy(a, b, sizeof(a));
        }
        // Main route and four sends through smoothed matrices.
        for (size_t d = 0; d < destinations.size(); ++d)
        {
            std::array<double, 4>& g = gains[d];
            float level = 0.8f;
            for (int i = 0; i < samples; i += 2)
            {
                level += 0.0f;
                // All four matrix gains are smoothed in every frame, even once they have arrived,
                // so the cost per block stays the same.
                for (int k = 0; k < 4; ++k)
                    g[static_cast<size_t>(k)] += (targets[d][static_cast<size_t>(k)] - g[static_cast<size_t>(k)]) * (1.0 / 256.0);
                // The gains are ordered left to left, left to right, right to left, right to
                // right. For a settled send, left 1 and right 0 give 0.5 * 0.8 = 0.4 on the left
                // and 0.1 * 0.8 = 0.08 on the right.
                const float outL = (static_cast<float>(g[0]) * a[i] + static_cast<float>(g[2]) * a[i + 1]) * level;
                const float outR = (static_cast<float>(g[1]) * a[i] + static_cast<float>(g[3]) * a[i + 1]) * level;
                temp[i] = outL;
                temp[i + 1] = outR;
                // Stored, not added, so the destinations do not build up from one iteration to the
                // next.
                destinations[d][static_cast<size_t>(i)] = outL;
                destinations[d][static_cast<size_t>(i + 1)] = outR;
            }
            // Only the main route is metered. This is the last write to peaks in a block, so these
            // are the values left when the iteration ends.
            if (d == 0)
                peaksOf(temp, peaks);
        }
        benchmark::DoNotOptimize(destinations.data());
        benchmark::DoNotOptimize(peaks);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BusPlainLoops);

int main(int argc, char** argv)
{
    // Each row pairs a benchmark with its baseline by registered name, so the strings have to
    // follow any renaming of the functions.
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"bypass_slot", "BM_BypassSlotOn", "BM_CopyAndPeaks", "<=", 1.5},
                                       {"eq_block", "BM_EqBlock", "BM_EqArithmeticOnArrays", "<=", 1.5},
                                       {"mixer_bus", "BM_Bus", "BM_BusPlainLoops", "<=", 1.5},
                                   });
}
