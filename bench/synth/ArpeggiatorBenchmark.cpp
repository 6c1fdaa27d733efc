// Sixteen arpeggiators ticking at 120 BPM in "1/32" for 750 sub-rate ticks
// (one second), against a loop that does per arpeggiator and tick what any
// arpeggiator must: update the same channel values, read the same eleven
// slot values, accumulate the clock alike and send the same notes (taken
// from a list recorded beforehand) to the same owner. Goal: at most 3x the
// loop, and no allocation after the first tick.
#include "../../tests/support/AllocationCounter.h"
#include "Engine/EngineResources.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Engine/MidiSyncManager.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Arpeggiator/ArpeggiatorSlot.h"
#include "Performance/Arpeggiator/ArpeggiatorTarget.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Arpeggiator/DynamicArpeggiator.h"

#include "BenchGoal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

using namespace Calypter;

namespace
{

// baselineTick uses the tick as an index into Setup::perTick, which has numTicks entries, so a
// loop over ticks has to stay within 0 to 749.
constexpr int numArpeggiators = 16;
constexpr int numTicks = 750;

// The owner that both sides send to. Adding up the message bytes gives each send the same small
// amount of work, whether the message comes from an engine or from the recorded list.
struct CountingTarget : ArpeggiatorTarget
{
    explicit CountingTarget(Context& context) : values(context, 0) {}
    void receiveArpeggiatorMessage(const MidiMessage& message, uint32_t) override
    {
        // Reads bytes 0 to 2, so a message has to carry three bytes. Status 0x90, key 60 and
        // velocity 100 add 144 + 60 + 100 = 304.
        sum += message.getData()[0] + message.getData()[1] + message.getData()[2];
        // Null except for target 0 during the recording pass in Setup, so the timed loops pay for
        // the test but do not grow the vector.
        if (recording != nullptr)
            recording->push_back({tick, message.getData()[0], message.getData()[1], message.getData()[2]});
    }
    const ChannelValues* getArpeggiatorChannelValues() const override { return &values; }
    uint16_t getArpeggiatorReceiveFlags() const override { return 0x0101; }

    struct Sent
    {
        int tick;
        uint8_t status, key, velocity;
    };
    ChannelValues values;
    uint64_t sum = 0;
    // Stamped by tickArpeggiators before the slot runs, so a message sent from processBlock is
    // recorded under the current tick.
    int tick = 0;
    std::vector<Sent>* recording = nullptr;
};

struct Setup
{
    Setup()
    {
        context.get<EngineResources>().midiSyncManager->setPerformanceTempo(0, 120.0f);
        // tickArpeggiators does not run the sync manager, so this one call after setting the tempo
        // has to serve all the ticks and the delta read at the end.
        context.get<EngineResources>().midiSyncManager->processBlock();
        ZarvProtocolMessage::DynamicArpeggiator stored;
        ZarvProtocolMessage::Arpeggiator& standard = *stored.mutable_arpeggiator_standard();
        standard.mutable_on_off()->set_value(1);
        standard.mutable_sort()->set_value(1);
        standard.mutable_sync_notes()->set_value(0);
        standard.mutable_gate_percent()->set_value(80.0f);
        standard.mutable_velocity_use_key()->set_value(1);
        standard.mutable_octave()->set_value(1);
        standard.mutable_tempo_resolution()->set_value(5); // "1/32"
        standard.mutable_scan_zone_params()->mutable_scan_zone_key_top()->set_value(127);
        standard.mutable_scan_zone_params()->mutable_scan_zone_velocity_top()->set_value(127.0f);
        // Serialised once and read by all sixteen arpeggiators, so their settings are identical
        // and a recording of one can stand for the others.
        const std::string bytes = stored.SerializeAsString();
        for (int i = 0; i < numArpeggiators; ++i)
        {
            // The arpeggiator is built on a reference to its target. Holding the target by
            // unique_ptr keeps its address fixed while the vector grows.
            targets.push_back(std::make_unique<CountingTarget>(context));
            slots.push_back(std::make_unique<DynamicArpeggiator>("Arpeggiator", *targets.back(), true));
            slots.back()->initialiseType();
            slots.back()->readFromBuffer(bytes);
            baselineValues.push_back(std::make_unique<ChannelValues>(context, 0));
        }
        // The first tick starts the engines; then every arpeggiator holds a chord.
        tickArpeggiators(0);
        for (auto& slot : slots)
            for (int key : {60, 64, 67})
                slot->handleMidiEvent(MidiMessage::noteOn(0, key, 100));
        // One target is enough to record, since all sixteen have the same settings and are given
        // the same chord.
        targets[0]->recording = &recorded;
        for (int tick = 0; tick < numTicks; ++tick)
            tickArpeggiators(tick);
        // Has to be cleared before any measurement: otherwise target 0 would go on appending,
        // which costs time and would show up in the allocation count.
        targets[0]->recording = nullptr;
        // Sorts the recording by tick, so that the baseline finds its messages by index. A message
        // stamped 12 lands in perTick[12], and a tick without messages keeps an empty list.
        perTick.resize(numTicks);
        for (const CountingTarget::Sent& sent : recorded)
            perTick[static_cast<size_t>(sent.tick)].push_back(sent);
        delta = context.getTempoClockDelta(0);
    }

    // The tick number serves only as the stamp for recording. Each pass starts it again at 0,
    // while the arpeggiators carry on from the state the last pass left.
    void tickArpeggiators(int tick)
    {
        for (size_t i = 0; i < slots.size(); ++i)
        {
            targets[i]->tick = tick;
            slots[i]->processBlock();
        }
    }

    // Declared first, and so destroyed last: the targets and the baseline values are built on this
    // context, and the arpeggiators on the targets.
    EngineContext context;
    std::vector<std::unique_ptr<CountingTarget>> targets;
    std::vector<std::unique_ptr<DynamicArpeggiator>> slots;
    std::vector<std::unique_ptr<ChannelValues>> baselineValues;
    std::vector<CountingTarget::Sent> recorded;
    std::vector<std::vector<CountingTarget::Sent>> perTick;
    int64_t delta = 0;
};

// Built at the first call, which both benchmarks make ahead of their timed loop, so construction
// and recording are not measured. Both then share the same instance.
Setup& setup()
{
    static Setup instance;
    return instance;
}

/** What any arpeggiator does per tick, without the engine. */
struct BaselineState
{
    double accumulator = 0.0;
    int32_t next = 0;
    int32_t reads = 0;
};

void baselineTick(Setup& s, std::array<BaselineState, numArpeggiators>& states, int tick)
{
    for (size_t i = 0; i < numArpeggiators; ++i)
    {
        s.baselineValues[i]->advanceBlock();
        // The cast is unchecked. It relies on Setup having loaded the arpeggiator_standard
        // settings into every arpeggiator.
        auto* slot = static_cast<ArpeggiatorSlot*>(s.slots[i]->getSlot());
        BaselineState& state = states[i];
        int32_t sum = slot->getSort().getStoredValue() + slot->getLatch().getStoredValue()
                      + slot->getSyncNotes().getStoredValue() + slot->getKeyboard().getStoredValue()
                      + slot->getGate().getStoredValue() + slot->getVelocity().getStoredValue()
                      + slot->getSwing().getStoredValue() + slot->getResolution().getStoredValue()
                      + slot->getStepLengthModulation().getStoredValue()
                      + slot->getScanZone().getKeyBottom().getStoredValue()
                      + slot->getScanZone().getKeyTop().getStoredValue();
        // Keeping the sum in the state, which BM_Baseline hands to DoNotOptimize, stops the
        // compiler from dropping the eleven reads.
        state.reads += sum;
        // 0x1p-30 is 2 to the power of -30, so a delta of 2^30 counts as 1.0 before the factor 5.
        // A delta of 2^28 adds 0.25 * 5 = 1.25.
        state.accumulator += static_cast<double>(s.delta) * 5.0 * 0x1p-30;
        // With next at 0 the first positive value passes, and from then on the limit is 1. An
        // accumulator of 1.25 gives whole = 1 and keeps 0.25, so the fraction is carried over;
        // exactly 1.0 waits for the next tick.
        if (state.accumulator > state.next)
        {
            const double whole = std::floor(state.accumulator);
            state.accumulator -= whole;
            state.next = 1;
        }
        // Each arpeggiator's own target receives the list recorded from target 0, so the baseline
        // sends as many messages per tick as the recorded pass did.
        for (const CountingTarget::Sent& sent : s.perTick[static_cast<size_t>(tick)])
        {
            const uint8_t bytes[3] = {sent.status, sent.key, sent.velocity};
            s.targets[i]->receiveArpeggiatorMessage(MidiMessage(bytes, 3), 0);
        }
    }
}

void BM_Arpeggiators(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state)
        for (int tick = 0; tick < numTicks; ++tick)
            s.tickArpeggiators(tick);
    // Counted in a separate pass after the timed loop, so the counter does not affect the timing.
    // By now Setup has run the engines for 751 ticks, which leaves first-use allocations behind.
    size_t allocations = 0;
    {
        TestSupport::AllocationCounter counter;
        for (int tick = 0; tick < numTicks; ++tick)
            s.tickArpeggiators(tick);
        // Read inside the block, because the counter ends with it.
        allocations = counter.getCount();
    }
    state.counters["allocations"] = static_cast<double>(allocations);
    // Counts every message target 0 received in the recorded pass, whatever its status byte.
    state.counters["notes"] = static_cast<double>(s.recorded.size());
    if (allocations != 0)
        state.SkipWithError("the arpeggiators allocated");
}

void BM_Baseline(benchmark::State& state)
{
    Setup& s = setup();
    // Lives across iterations, so the accumulators run on from pass to pass as the engines' state
    // does.
    std::array<BaselineState, numArpeggiators> states{};
    for (auto _ : state)
        for (int tick = 0; tick < numTicks; ++tick)
            baselineTick(s, states, tick);
    benchmark::DoNotOptimize(states.data());
}

} // namespace

BENCHMARK(BM_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Arpeggiators)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // The row refers to the benchmarks by their registered names, so renaming a function means
    // changing the string too.
    return ZarvBench::runWithGoals(argc, argv,
                                   {
                                       {"arpeggiator", "BM_Arpeggiators", "BM_Baseline", "<=", 3},
                                   });
}
