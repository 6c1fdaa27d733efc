// A parameter sums its modulations for every voice vector each block: the
// sum through the modulations (cached sources, per-modulation intensity)
// must cost at most twice a plain loop over the same sources' getValue times
// precomputed intensities, measured side by side, and allocate nothing.
#include "../../tests/support/AllocationCounter.h"

#include "Object/ServerObject.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/Modulation.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/ModulationSourceData.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

using namespace Calypter;

namespace
{

// Compares two ways to add up eight modulations for 24 voice vectors. Setup builds a target
// parameter with eight modulations in its own scope, then copies their sources and intensities
// into plain lists. One pass asks each modulation for its part, the other multiplies the copied
// intensities with the sources' values. Both passes have the same signature, so one helper can
// count the allocations of either after its timing loop.
constexpr int numVectors = 24;
constexpr int numModulations = 8;
/** Velocity, note number, exp. velocity, release velocity, random 1 to 3, CC 1. */
constexpr int32_t sourceIds[numModulations] = {256, 255, 257, 258, 313, 314, 315, 6};

/** Four voices' note values, as a voice vector gives them. */
class VoiceData : public ModulationSourceData
{
public:
    // Gives neighbouring lanes and vectors different numbers: in vector 2, lane 3 has note 45,
    // velocity 65 and random values of 0.05. The largest note is 40 + 23 + 3 = 66 and the largest
    // velocity 86, so both stay within 0 to 127.
    explicit VoiceData(int index)
    {
        for (size_t lane = 0; lane < 4; ++lane)
        {
            block.noteNumbers[lane] = 40 + index + static_cast<int32_t>(lane);
            block.velocities[lane] = 60 + index + static_cast<int32_t>(lane);
            block.releaseVelocities[lane] = 64;
            for (auto& random : block.random)
                random[lane] = 0.01f * static_cast<float>(index + static_cast<int>(lane));
        }
    }
    // The pointer refers to this object's own block and stays valid only as long as the object
    // does.
    const VoiceModulationBlock* getVoiceState() const override { return &block; }
    void getNoteNumber(FourInts& out) const override { out = block.noteNumbers; }
    void getVelocity(FourInts& out) const override { out = block.velocities; }
    void getReleaseVelocity(FourInts& out) const override { out = block.releaseVelocities; }

private:
    VoiceModulationBlock block;
};

// Object tree and modulation context in one: it returns itself as owner and as scope, so no engine
// or program around the target is needed.
class Scope : public ServerObject, public ModulationContext
{
public:
    Scope() : ServerObject("Scope"), ModulationContext(nullptr, nullptr, "Bench Sources", "Bench Targets") {}
    // Removes the children while this object is still whole. Left to the base destructor, the
    // removal would run after the Scope part and the ModulationContext base are gone.
    ~Scope() override { removeChildren(0, getNumChildren(), true); }
    ServerObject* getOwnerObject() const override { return const_cast<Scope*>(this); }
    ModulationContext* getModulationScope() override { return this; }
};

BasicParameterDescriptor& targetDescriptor()
{
    // Static, so it is built once, is shared by the setups of both benchmarks and outlives the
    // parameters that point to it.
    static BasicParameterDescriptor descriptor("Bench Modulatable 0..127", 0, 127, nullptr,
                                               ParameterDescriptor::TypeNumericInt, nullptr, true);
    return descriptor;
}

struct Setup
{
    Setup()
    {
        target = new IntParameter("Target");
        scope.addParameter(target, "Target", &targetDescriptor(), ParameterValue(int32_t(64)), 1);
        for (int i = 0; i < numModulations; ++i)
        {
            // Adds one modulation per round, so that index i is the one just made.
            target->createChildren(-1, 1, Object::ChangedInternallyDirect);
            auto& modulation = dynamic_cast<Modulation&>(*target->getChild(i));
            modulation.getSourceSelector().setValue(ParameterValue(sourceIds[i]), Object::ChangedInternallyDirect);
            // The intensities run from 10 to 80, so each modulation adds a different share to the
            // sum.
            modulation.getIntensityParameter().setValue(ParameterValue(int32_t(10 + 10 * i)),
                                                        Object::ChangedInternallyDirect);
            modulations.push_back(&modulation);
            // Taken only after the source and the intensity are set. The lists are snapshots:
            // changing a modulation afterwards would alter the first pass but not the plain loop,
            // and the two would no longer do the same sum.
            sources.push_back(modulation.getSourceSelector().getCachedSource());
            intensities.push_back(modulation.getScaledIntensity());
        }
        for (int v = 0; v < numVectors; ++v)
            data.push_back(std::make_unique<VoiceData>(v));
    }

    // Declared first, so the scope outlasts the raw pointers below, none of which own what they
    // point to.
    Scope scope;
    IntParameter* target = nullptr;
    std::vector<Modulation*> modulations;
    std::vector<const ModulationSource*> sources;
    std::vector<float> intensities;
    std::vector<std::unique_ptr<VoiceData>> data;
};

/** Sums through the modulations, as a parameter does for every vector. */
void sumThroughModulations(const Setup& setup, std::array<FourFloats, numVectors>& sums)
{
    const FourFloats one = fourFloats(1.0f);
    for (int v = 0; v < numVectors; ++v)
    {
        // Adds up in a local value and stores it once per vector, as the plain loop does, so the
        // two passes differ only in how a part is obtained.
        FourFloats sum{};
        for (const Modulation* modulation : setup.modulations)
        {
            const FourFloats part = modulation->computeModulation(setup.data[static_cast<size_t>(v)].get(), one);
            for (size_t lane = 0; lane < 4; ++lane)
                sum[lane] += part[lane];
        }
        sums[static_cast<size_t>(v)] = sum;
    }
}

/** The same sources' getValue times precomputed intensities. */
void sumPlainLoop(const Setup& setup, std::array<FourFloats, numVectors>& sums)
{
    for (int v = 0; v < numVectors; ++v)
    {
        FourFloats sum{};
        for (size_t m = 0; m < setup.sources.size(); ++m)
        {
            // The source pointer is used without a null check, so each selected id has to have
            // given a source during setup.
            const FourFloats value = setup.sources[m]->getValue(setup.data[static_cast<size_t>(v)].get(), 0);
            for (size_t lane = 0; lane < 4; ++lane)
                sum[lane] += value[lane] * setup.intensities[m];
        }
        sums[static_cast<size_t>(v)] = sum;
    }
}

/** One more pass outside the timing loop, counting this thread's allocations. */
template <class Pass>
void reportAllocations(benchmark::State& state, const Setup& setup, Pass pass)
{
    std::array<FourFloats, numVectors> sums{};
    size_t allocations = 0;
    {
        TestSupport::AllocationCounter counter;
        pass(setup, sums);
        // Read inside the counter's scope and copied out, so that the reporting below isn't
        // counted.
        allocations = counter.getCount();
    }
    // Marks the sums as used, so the compiler can't remove the counted pass.
    benchmark::DoNotOptimize(sums.data());
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0)
        state.SkipWithError("the evaluation allocated");
}

} // namespace

static void BM_ModulationSumsThroughModulations(benchmark::State& state)
{
    Setup setup;
    std::array<FourFloats, numVectors> sums{};
    for (auto _ : state)
    {
        sumThroughModulations(setup, sums);
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
    // Runs after the timing loop, so what a first pass might set up has already happened by now.
    reportAllocations(state, setup, sumThroughModulations);
}
BENCHMARK(BM_ModulationSumsThroughModulations);

// Baseline: the same sources' getValue times precomputed intensities.
static void BM_PlainSourceLoop(benchmark::State& state)
{
    Setup setup;
    std::array<FourFloats, numVectors> sums{};
    for (auto _ : state)
    {
        sumPlainLoop(setup, sums);
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
    reportAllocations(state, setup, sumPlainLoop);
}
BENCHMARK(BM_PlainSourceLoop);

// This main only prints the results. The limit of two has to be checked by comparing the two
// times, while an allocation marks a benchmark as failed.
BENCHMARK_MAIN();
