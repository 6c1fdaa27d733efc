// A note that must steal from a full pool: the pool scores, sorts and steals
// among every sounding cluster. The cost per candidate cluster among 96
// one-voice clusters (BM_Steal/1) should be at most 2 times the cost among 24
// four-voice clusters (BM_Steal/4), read from the per_candidate counters.
#include "../../tests/support/EngineOptions.h"
#include "BenchGoal.h"
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/EngineResources.h"
#include "Engine/SystemCost.h"
#include "Engine/VoicePool.h"
#include "Performance/Programs/Program.h"
#include "Performance/Voices/SoundingInstrumentTrackData.h"
#include "Performance/Voices/StealRequest.h"
#include "Performance/Voices/TimbreVoiceAllocator.h"

#include <benchmark/benchmark.h>

using namespace Calypter;

namespace
{

MidiMessage noteMessage(uint8_t status, int note)
{
    const uint8_t bytes[3] = {status, static_cast<uint8_t>(note), 100};
    return MidiMessage(bytes, 3);
}

void BM_Steal(benchmark::State& state)
{
    const int voicesPerNote = static_cast<int>(state.range(0));
    EngineContext context(TestSupport::clockedOptions(4));
    SystemCost& cost = *context.get<EngineResources>().engine->getSystemCost();
    cost.setReactiveStealingEnabled(false);
    cost.update(0.1f, 4.0f, 0);
    VoicePool& pool = *context.get<EngineResources>().voicePool;
    Program program;
    ProgramPatchBase& patch = program.addPatch(std::make_unique<ProgramPatchBase>());
    patch.getNoteVoices().voices = voicesPerNote;
    patch.getNoteVoices().cost = 1000;
    patch.setSameNoteRule(ProgramPatchBase::dampSameNoteOnSingleTrigger);
    SoundingInstrumentTrackData track(context, program);
    track.getVoiceAllocator().setActive();
    const int notes = 96 / voicesPerNote;
    int next = 0;
    const auto fill = [&] {
        while (!pool.getVoices(VoicePool::Free).empty())
        {
            track.receiveMidiMessage(noteMessage(0x90, 20 + next % 100));
            ++next;
            while (pool.startQueuedVoices() > 0)
            {
            }
        }
    };
    fill();
    const MidiMessage request = noteMessage(0x90, 127);
    for (auto _ : state)
    {
        StealRequest steal;
        steal.allocator = &track.getVoiceAllocator();
        steal.message = request;
        steal.vectorDeficit = 1;
        pool.steal(steal);
        benchmark::DoNotOptimize(steal.stolenVoices);

        state.PauseTiming();
        context.incrementBlockCounter();
        pool.retireStolenClusters();
        fill();
        state.ResumeTiming();
    }
    state.counters["candidates"] = notes;
    state.counters["per_candidate"] =
        benchmark::Counter(static_cast<double>(notes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Its iterations are not all alike: each refills the pool with the next notes.
BENCHMARK(BM_Steal)->Arg(1)->Arg(4)->Apply(ZarvBench::fixedIterationsWhenCounting);

} // namespace

BENCHMARK_MAIN();
