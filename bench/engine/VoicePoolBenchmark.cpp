// One note through the voice pool: a cluster, four voices of one patch
// allocated, queued, started and freed again. With 92 voices of another
// patch already sounding (BM_Note/92) it should cost at most 1.25 times as
// much as with 4 sounding (BM_Note/4): no operation walks the sounding voices.
#include "../../tests/support/EngineOptions.h"
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/EngineResources.h"
#include "Engine/SystemCost.h"
#include "Engine/VoicePool.h"
#include "Performance/Notes/NoteRecordPool.h"
#include "Performance/Notes/PatchEntry.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/ProgramResources.h"

#include <benchmark/benchmark.h>

#include <array>

using namespace Calypter;

namespace
{

PatchEntry entryOf(Context& context, ProgramPatchBase& patch, int n)
{
    PatchEntry entry;
    entry.patch = &patch;
    for (int i = 0; i < n; ++i)
    {
        VoiceNoteRecord* record = context.get<ProgramResources>().noteRecordPool->take();
        record->patch = &patch;
        record->cost = 1000;
        record->soundingCost = 1000;
        entry.append(*record);
    }
    return entry;
}

/** Allocates n voices of patch into one cluster and starts them. */
void sound(Context& context, ProgramPatchBase& patch, int n, std::array<Voice*, 96>& voices)
{
    VoicePool& pool = *context.get<EngineResources>().voicePool;
    VoiceCluster* cluster = pool.takeCluster();
    PatchEntry entry = entryOf(context, patch, n);
    const int32_t count = pool.allocateVoices(entry, voices.data());
    for (int32_t i = 0; i < count; ++i)
    {
        Voice& voice = *voices[static_cast<size_t>(i)];
        cluster->addVoice(voice);
        voice.start(voice.getNoteRecord(), false);
        voice.beginSounding();
    }
}

void BM_Note(benchmark::State& state)
{
    EngineContext context(TestSupport::clockedOptions(4));
    SystemCost& cost = *context.get<EngineResources>().engine->getSystemCost();
    cost.setReactiveStealingEnabled(false);
    cost.update(0.1f, 4.0f, 0);
    VoicePool& pool = *context.get<EngineResources>().voicePool;
    ProgramPatchBase background;
    ProgramPatchBase played;
    background.setPerVectorBaseCost(5000);
    played.setPerVectorBaseCost(5000);
    std::array<Voice*, 96> voices{};
    const int sounding = static_cast<int>(state.range(0));
    for (int i = 0; i < sounding; i += 4)
        sound(context, background, 4, voices);

    for (auto _ : state)
    {
        VoiceCluster* cluster = pool.takeCluster();
        PatchEntry entry = entryOf(context, played, 4);
        const int32_t count = pool.allocateVoices(entry, voices.data());
        for (int32_t i = 0; i < count; ++i)
        {
            Voice& voice = *voices[static_cast<size_t>(i)];
            cluster->addVoice(voice);
            voice.start(voice.getNoteRecord(), false);
            pool.queueVoiceStart(voice);
        }
        while (pool.startQueuedVoices() > 0)
        {
        }
        pool.releaseCluster(*cluster);
        benchmark::DoNotOptimize(cluster);
    }
}
BENCHMARK(BM_Note)->Arg(4)->Arg(92);

} // namespace

BENCHMARK_MAIN();
