// The common modulator list's per-block update of 32 active slots must cost
// at most 1.5 times a plain loop over 32 blocks that reads "Enable", runs the
// same modulator's block and makes the same output copies, measured side by
// side; 1000 updates allocate nothing.
#include "../../tests/modulators/ModulatorTestSupport.h"
#include "../../tests/support/AllocationCounter.h"
#include "../../tests/support/EngineOptions.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Parameter/Modulation/ModulatorBlockMemory.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

using namespace Calypter;
using namespace ModulatorTest;

namespace
{

// Measures how much the modulator list adds to the work of its 32 modulators. Setup fills and
// activates the list, and also keeps a separate block and direct pointers for each slot. The
// baseline runs the same modulators through those pointers and never calls the list's update. Only
// the list benchmark counts allocations, after its timing loop.
constexpr int numSlots = 32;

class ChannelRecord : public ModulationSourceData
{
};

struct Setup
{
    Setup()
    {
        list.createChildren(-1, numSlots, Object::ChangedInternallyDirect);
        for (int i = 0; i < numSlots; ++i)
        {
            setType(*list.getSlot(i), 1);
            // The selected ids lie four apart, from 458 for the first slot to 582 for the last.
            owner.select(458 + 4 * i);
            blocks[static_cast<size_t>(i)] = memories[static_cast<size_t>(i)].construct<ModulatorBaseSubRateParams>();
            enables[static_cast<size_t>(i)] = &list.getSlot(i)->getEnableParameter();
            modulators[static_cast<size_t>(i)] = list.getSlot(i)->getModulator();
        }
        // Activation comes before the first update, and one update runs here so that timing
        // doesn't begin with it.
        list.activateAll(&channel);
        list.updateAll();
    }
    // The list was activated with a pointer to channel, which is destroyed before owner, so it is
    // deactivated while channel still exists.
    ~Setup() { list.deactivateAll(); }

    EngineContext context{TestSupport::clockedOptions(2)};
    Owner<PhaseList> owner{&context, 458, "Program"};
    CommonModulatorList& list = owner.getModulatorList();
    ChannelRecord channel;
    std::array<ModulatorBlockMemory, numSlots> memories;
    std::array<ModulatorBaseSubRateParams*, numSlots> blocks{};
    std::array<const BoolParameter*, numSlots> enables{};
    std::array<ModulatorBase*, numSlots> modulators{};
    std::array<std::array<float, 4>, numSlots> held{};
};

/** The baseline: what the update does for an active slot, without the list. */
void plainLoop(Setup& setup)
{
    // Only lane 0 is switched on: the slot has one common value and not one per voice.
    static const FourInts laneZero{-1, 0, 0, 0};
    for (int i = 0; i < numSlots; ++i)
    {
        if (!setup.enables[static_cast<size_t>(i)]->isOn())
            continue;
        ModulatorBaseSubRateParams& block = *setup.blocks[static_cast<size_t>(i)];
        auto& held = setup.held[static_cast<size_t>(i)];
        // Copied before the block runs, so held has the previous block's outputs. Swapping the two
        // steps would make it hold the new ones.
        for (size_t output = 0; output < held.size(); ++output)
            held[output] = block.outputs[output].value[0];
        setup.modulators[static_cast<size_t>(i)]->processSubRateBlock(&setup.channel, block, laneZero);
        // Has to follow the processing, which was asked for lane 0 only.
        block.spreadLaneZero();
    }
}

} // namespace

static void BM_CommonModulatorListUpdate(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state)
    {
        setup.list.updateAll();
        benchmark::ClobberMemory();
    }
    size_t allocations = 0;
    {
        TestSupport::AllocationCounter counter;
        for (int block = 0; block < 1000; ++block)
            setup.list.updateAll();
        allocations = counter.getCount();
    }
    state.counters["allocations"] = static_cast<double>(allocations);
    // Reads a result of the last slot, so the updates have a visible use.
    benchmark::DoNotOptimize(setup.list.getSlot(numSlots - 1)->getHeldOutput(0));
    if (allocations != 0)
        state.SkipWithError("the update allocated");
}
BENCHMARK(BM_CommonModulatorListUpdate);

// Baseline: the same blocks run by a plain loop.
static void BM_PlainModulatorBlockLoop(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state)
    {
        plainLoop(setup);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(setup.held.data());
}
BENCHMARK(BM_PlainModulatorBlockLoop);

BENCHMARK_MAIN();
