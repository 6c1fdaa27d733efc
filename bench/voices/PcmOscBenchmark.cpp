// One sub-rate block of the PCM oscillator's voice service on four playing
// lanes whose pitch moves every block (the increment from the shared table
// with the lane's offsets, the start-block, stream and end checks), against
// a plain loop over plain arrays computing the same increments and checks in
// the same run. The play positions stay inside the cached start, so no
// stream is fed in either. Goal: at most 1.5x the baseline.
#include "../../tests/performance/Oscillators/PcmOscHarness.h"

#include "Utility/SharedFunctions.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

using namespace Calypter;

namespace
{

/** The pitch of lane l in block b: a slow vibrato around a different key per lane. */
float pitchOf(int lane, uint32_t block)
{
    return 48.0f + 7.0f * static_cast<float>(lane) + 0.001f * static_cast<float>(block & 1023);
}

/** The subject's run: one serviceVoices block of the four lanes, the next
    block's pitch and play positions first. */
class ServiceVoicesRun
{
public:
    ServiceVoicesRun()
    {
        h.useMultiSample(VoiceTest::looped);
        for (int lane = 0; lane < 4; ++lane)
            if (!h.start(lane, 48 + 7 * lane))
                throw std::runtime_error("a lane did not start");
        h.context.incrementBlockCounter();
    }

    [[gnu::always_inline]] void operator()()
    {
        ++block;
        for (int lane = 0; lane < 4; ++lane)
        {
            h.pitch[static_cast<size_t>(lane)] = pitchOf(lane, block);
            // Inside the cached start: no stream bookkeeping is due.
            positions[static_cast<size_t>(lane)] = 32 + (block & 31);
        }
        benchmark::DoNotOptimize(h.osc->serviceVoices(*h.vector, h.state, h.render, positions, 0xF));
        benchmark::ClobberMemory();
    }

private:
    VoiceTest::PcmOscHarness h;
    PcmOsc::PlayPositions positions{};
    uint32_t block = 0;
};

/** The baseline's run: the same increments and checks over plain arrays. */
class PlainIncrementRun
{
public:
    PlainIncrementRun()
    {
        for (int l = 0; l < 4; ++l)
        {
            lanes.note[static_cast<size_t>(l)] = 48 + 7 * l;
            lanes.end[static_cast<size_t>(l)] = 3999;
        }
    }

    [[gnu::always_inline]] void operator()()
    {
        ++block;
        std::array<float, 8> pitch{};
        std::array<int64_t, 4> positions{};
        for (int l = 0; l < 4; ++l)
        {
            pitch[static_cast<size_t>(l)] = pitchOf(l, block);
            positions[static_cast<size_t>(l)] = 32 + (block & 31);
        }
        uint32_t alive = 0;
        for (size_t l = 0; l < 4; ++l)
        {
            const float notePitch = pitch[l];
            if (notePitch != lanes.pitchSeen[l])
            {
                const int64_t keyOffset =
                    lanes.fixedPitch[l] != 0 ? static_cast<int64_t>(lanes.rootKey[l] - lanes.note[l]) * 65536 : 0;
                const int64_t x = static_cast<int64_t>(lanes.pitchOffset[l]) + lanes.detune[l] + lanes.samplePitch[l]
                                  + static_cast<int32_t>(std::clamp(notePitch - 69.0f, -32767.0f, 32767.0f) * 65536.0f)
                                  + keyOffset;
                const int32_t clamped = static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
                lanes.increment[l] =
                    static_cast<int32_t>(std::min<uint32_t>(semitonesToRatioFixed(clamped), 268435455u) * 4u);
                lanes.pitchSeen[l] = notePitch;
                lanes.moving[l] = pitch[4 + l] != 0.0f ? -1 : 0;
            }
            else
                lanes.moving[l] = 0;
            lanes.renderIncrement[l] = frequencyOffset != 0.0f ? lanes.increment[l] + 1 : lanes.increment[l];
            if (static_cast<int32_t>(block - lanes.startTime[l]) <= 0)
                alive |= 1u << l;
            else if (!(lanes.oneShot[l] != 0 && positions[l] >= lanes.end[l]))
                alive |= 1u << l;
        }
        benchmark::DoNotOptimize(alive);
        benchmark::DoNotOptimize(&lanes);
        benchmark::ClobberMemory();
    }

private:
    // The lane values the oscillator keeps, in plain arrays.
    struct Lanes
    {
        std::array<float, 4> pitchSeen{};
        std::array<int32_t, 4> pitchOffset{};
        std::array<int32_t, 4> detune{};
        std::array<int32_t, 4> samplePitch{};
        std::array<uint8_t, 4> fixedPitch{};
        std::array<int32_t, 4> rootKey{};
        std::array<int32_t, 4> note{};
        std::array<int32_t, 4> increment{};
        std::array<int32_t, 4> renderIncrement{};
        std::array<int32_t, 4> moving{};
        std::array<uint32_t, 4> startTime{};
        std::array<int32_t, 4> end{};
        std::array<uint8_t, 4> oneShot{};
    } lanes;
    static constexpr float frequencyOffset = 0.0f;
    uint32_t block = 1;
};

} // namespace

static void BM_ServiceVoices(benchmark::State& state)
{
    ServiceVoicesRun run;
    for (auto _ : state)
        run();
}
BENCHMARK(BM_ServiceVoices);

static void BM_PlainIncrementLoop(benchmark::State& state)
{
    PlainIncrementRun run;
    for (auto _ : state)
        run();
}
BENCHMARK(BM_PlainIncrementLoop);

// Both in turn in one benchmark: the ratio of their medians.
static void BM_ServiceVoicesOverPlainIncrementLoop(benchmark::State& state)
{
    ServiceVoicesRun subject;
    PlainIncrementRun baseline;
    ZarvBench::measureRatio(state, subject, baseline);
}
BENCHMARK(BM_ServiceVoicesOverPlainIncrementLoop);

int main(int argc, char** argv)
{
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"pcm_oscillator", "BM_ServiceVoicesOverPlainIncrementLoop", "", "<=", 1.5},
                                   });
}
