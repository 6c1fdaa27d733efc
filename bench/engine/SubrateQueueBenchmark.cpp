// One sub-rate block's hand-over of 128 queued three-byte messages to the
// engine (BM_Queue), against the same engine calls made from a plain array
// with the cycle counter read around each call (BM_PlainArray), in the same
// run. The queue should cost at most 2 times the plain loop: compare the
// per_message counters.
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/EngineResources.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/SystemCost.h"
#include "MIDI/MidiMessage.h"
#include "Thread/CycleCounter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>

using namespace Calypter;

namespace
{

constexpr int numMessages = 128;

MidiMessage controller(int i)
{
    const uint8_t bytes[3] = {0xB0, 1, static_cast<uint8_t>(i % 128)};
    return MidiMessage(bytes, 3);
}

/** A context whose engine has the budgets to take every queued message in one block. */
struct Engine128
{
    Engine128()
    {
        engine = context.get<EngineResources>().engine;
        processor = engine->getSubrateEventProcessor();
        processor->setCycleBudgets({2000000000u, 1000000000u, 2000000000u});
        engine->getSystemCost()->update(0.0f, 4.0f, 0);
    }
    EngineContext context;
    Engine* engine = nullptr;
    SubrateEventProcessor* processor = nullptr;
};

void perMessage(benchmark::State& state)
{
    state.counters["per_message"] = benchmark::Counter(
        numMessages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Queue(benchmark::State& state)
{
    Engine128 e;
    for (auto _ : state)
    {
        for (int i = 0; i < numMessages; ++i)
            e.processor->queueMidiMessage(nullptr, controller(i));
        const auto start = std::chrono::steady_clock::now();
        const int handled = e.processor->process(false);
        const auto end = std::chrono::steady_clock::now();
        if (handled != numMessages)
        {
            state.SkipWithError("not every message was handled in one block");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    perMessage(state);
}
BENCHMARK(BM_Queue)->UseManualTime();

void BM_PlainArray(benchmark::State& state)
{
    Engine128 e;
    std::array<MidiMessage, numMessages> messages;
    for (int i = 0; i < numMessages; ++i)
        messages[static_cast<size_t>(i)] = controller(i);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        uint64_t spent = 0;
        for (const MidiMessage& message : messages)
        {
            const uint64_t before = readCycleCounter();
            e.engine->processMidiMessage(nullptr, message);
            spent += readCycleCounter() - before;
        }
        benchmark::DoNotOptimize(spent);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    perMessage(state);
}
BENCHMARK(BM_PlainArray)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
