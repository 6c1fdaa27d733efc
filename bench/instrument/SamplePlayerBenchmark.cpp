// One block of the simulator's sample player for 16 and 64 voices on the
// looped sample that streams (pitch, play positions, the oscillator's
// service with its increments and stream consumption, amplifier and output
// gains: the patch's voice pass), against a plain loop that advances as many
// play positions by their increments in the same run. The streaming thread
// keeps the streams filled meanwhile. Goal for 64 voices: at most 600x the
// plain loop (about 13 ns a block), that is under 8 us a block for 64
// voices on two busy cores.
#include "../../tests/instrument/SamplePlayerRig.h"
#include "Engine/EngineResources.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using namespace SamplePlayer;

/** The rig with voices playing the looped sample (the high velocity layer). */
class PlayingVoices
{
public:
    explicit PlayingVoices(int voices)
    {
        std::string why;
        if (!rig.start(why))
            throw std::runtime_error(why);
        rig.context().get<Calypter::EngineResources>().voicePool->setStealingEnabled(false);
        for (int i = 0; i < voices; ++i)
            if (!rig.noteOn(24 + i, 100))
                throw std::runtime_error("a note was not taken");
        if (rig.voiceCount() != voices)
            throw std::runtime_error("not every voice sounds");
    }

    /** The patch's voice pass of one block. */
    void operator()()
    {
        rig.patch->processVoices(0);
        rig.context().incrementBlockCounter();
        benchmark::ClobberMemory();
    }

    SamplePlayerRig rig;
};

/** The plain loop: as many 6.26 positions advanced by their increments. */
class PlainPositions
{
public:
    explicit PlainPositions(int voices)
        : positions(static_cast<size_t>(voices)), increments(static_cast<size_t>(voices))
    {
        for (size_t i = 0; i < increments.size(); ++i)
            increments[i] = (1 << 26) + static_cast<int32_t>(i) * 4096;
    }

    void operator()()
    {
        for (size_t i = 0; i < positions.size(); ++i)
            positions[i] += static_cast<int64_t>(increments[i]) * SimulatorVoiceModel::blockFrames;
        benchmark::DoNotOptimize(positions.data());
        benchmark::ClobberMemory();
    }

private:
    std::vector<int64_t> positions;
    std::vector<int32_t> increments;
};

void measureVoices(benchmark::State& state, int voices)
{
    PlayingVoices subject(voices);
    PlainPositions baseline(voices);
    ZarvBench::measureRatio(state, subject, baseline);
}

void BM_SamplePlayer16VoicesOverPlainPositions(benchmark::State& state)
{
    measureVoices(state, 16);
}
BENCHMARK(BM_SamplePlayer16VoicesOverPlainPositions);

void BM_SamplePlayer64VoicesOverPlainPositions(benchmark::State& state)
{
    measureVoices(state, 64);
}
BENCHMARK(BM_SamplePlayer64VoicesOverPlainPositions);

} // namespace

int main(int argc, char** argv)
{
    return ZarvBench::runWithGoals(
        argc, argv,
        {
            {"sample_player_64_voices", "BM_SamplePlayer64VoicesOverPlainPositions", "", "<=", 600.0},
        });
}
