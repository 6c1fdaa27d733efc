/*
 * Moves MIDI from receiving threads to the engine and shares out each block's spare processor
 * cycles. Producers copy a message and place it in the ring under a mutex, while the audio thread
 * reads the ring without it. In each block process comes first: it sets the budgets, runs the
 * sub-rate processors and spends what they leave on messages. armDeadline follows and uses the
 * deadline budget and any positive carry that process left. The carry links the steps and the
 * blocks, so their order matters.
 */
#include "Engine/SubrateEventProcessor.h"

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineResources.h"
#include "Engine/SystemCost.h"
#include "Engine/VoicePool.h"
#include "Thread/CycleCounter.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Calypter
{
namespace
{

/** A plain counter: no allocation, also on the audio thread. */
thread_local uint32_t droppedOnThisThread = 0;

// Limits instead of wrapping: 3000000000 becomes 2147483647, not a negative number.
int32_t toInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

int32_t shareOf(int32_t cycles, float share)
{
    return static_cast<int32_t>(static_cast<float>(cycles) * share);
}

} // namespace

SubrateEventProcessor::SubrateEventProcessor(Context& owner)
    : context(owner), engineParts(owner.get<EngineResources>()), cycleCounter(&readCycleCounter)
{
}

SubrateEventProcessor::~SubrateEventProcessor() = default;

bool SubrateEventProcessor::queueMidiMessage(MidiInputDevice* source, const MidiMessage& message, uint64_t timeStamp)
{
    const bool queued = tryQueue(source, message, timeStamp);
    if (!queued)
    {
        dropped.fetch_add(1);
        ++droppedOnThisThread;
    }
    return queued;
}

bool SubrateEventProcessor::queueMidiMessageWaiting(MidiInputDevice* source, const MidiMessage& message, int32_t waitMs)
{
    // The first try comes before any look at the clock, so a wait of 0 still tries once. The mutex
    // is free during the sleep, so other producers may queue in between.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!tryQueue(source, message, 0))
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            dropped.fetch_add(1);
            ++droppedOnThisThread;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

uint32_t SubrateEventProcessor::getNumDroppedOnThisThread()
{
    return droppedOnThisThread;
}

bool SubrateEventProcessor::tryQueue(MidiInputDevice* source, const MidiMessage& message, uint64_t timeStamp)
{
    // Copied outside the lock; the slot takes over a heap block, and the
    // message it held before is freed here, never on the audio thread.
    MidiMessage copy(message);
    std::lock_guard<std::mutex> guard(mutex);
    return ring.emplaceWith(
        [&](Slot& slot)
        {
            slot.source = source;
            slot.timeStamp = timeStamp;
            slot.message = std::move(copy);
        });
}

uint32_t SubrateEventProcessor::cyclesSince(uint64_t start) const
{
    const uint64_t now = cycleCounter();
    // A counter that reads lower than the start gives 0 instead of a huge unsigned difference.
    const uint64_t elapsed = now > start ? now - start : 0;
    return elapsed > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(elapsed);
}

bool SubrateEventProcessor::costBooksHold() const
{
    Engine* engine = engineParts.engine;
    const SystemCost* cost = engine != nullptr ? engine->getSystemCost() : nullptr;
    return cost == nullptr || cost->isHoldingOff() || cost->getLastHeadroom() < minimumHeadroom;
}

bool SubrateEventProcessor::computeBudgets(bool behind)
{
    Engine* engine = engineParts.engine;
    if (engine == nullptr || costBooksHold())
    {
        processorBudget = midiBudget = deadlineBudget = 0;
        return false;
    }

    if (behind)
    {
        ++behindCount;
        carry = 0;
        processorBudget = midiBudget = deadlineBudget = 0;
        // The first late block returns false and process stops there. From the second on it
        // returns true with zero budgets, so the sub-rate processors still get their turn but no
        // message is handed on.
        return behindCount != 1;
    }

    behindCount = 0;
    const SystemCost* cost = engine->getSystemCost();
    // A normal budget of 1000000 and a mean load of 600000 leave 400000: 120000 for processors,
    // 160000 for the deadline, 80000 for MIDI and 40000 unassigned.
    headroom = toInt32(static_cast<int64_t>(normalBudget.load()) - cost->getMeanLoadCycles());
    if (headroom < 0)
    {
        processorBudget = midiBudget = deadlineBudget = minimumBudget;
    }
    else
    {
        processorBudget = shareOf(headroom, 0.3f);
        deadlineBudget = shareOf(headroom, 0.4f);
        midiBudget = shareOf(headroom, 0.2f);
    }
    return true;
}

int SubrateEventProcessor::process(bool behind)
{
    if (!computeBudgets(behind))
        return 0;
    Engine* engine = engineParts.engine;

    // The sub-rate processors' turn within their budget.
    int64_t budget = processorBudget;
    // Only a positive carry is moved into the budget. A debt stays in carry and is taken off once,
    // when left is computed below.
    if (carry > 0)
    {
        budget += carry;
        carry = 0;
    }
    const uint64_t start = cycleCounter();
    processorDeadline = start + static_cast<uint64_t>(budget);
    SubrateProcessorList& processors = context.getSubrateProcessors();
    const int numProcessors = processors.size();
    for (int step = 0; step < numProcessors; ++step)
    {
        processorIndex = processorIndex + 1 >= numProcessors ? 0 : processorIndex + 1;
        SubrateProcessor& processor = processors.get(processorIndex);
        processor.startSubrateBlock();
        // The loop does not watch the time: every processor is called, even past the deadline, and
        // is given the deadline to keep to.
        processor.processSubrateBlock(processorDeadline);
    }
    // With a budget of 300, a carry of -50 and 100 cycles used, 150 are left and go to MIDI. A
    // result of 0 or less becomes the new carry.
    const int64_t left = budget + carry - cyclesSince(start);
    if (left > 0)
    {
        midiBudget = toInt32(static_cast<int64_t>(midiBudget) + left);
        carry = 0;
    }
    else
    {
        carry = toInt32(left);
    }

    int handed = 0;
    int64_t spent = 0;
    if (midiBudget != 0)
    {
        // Spending is checked before each message, so the last one may overrun. With a budget of
        // 80000 and messages of 50000 each, two are handed on and the carry ends at -20000.
        for (const Slot* slot = ring.front(); slot != nullptr && spent < midiBudget; slot = ring.front())
        {
            const uint64_t messageStart = cycleCounter();
            engine->processMidiMessage(slot->source, slot->message);
            ++handed;
            // Frees the slot for the producers only once it has been handed on.
            ring.pop();
            spent += cyclesSince(messageStart);
        }
    }
    carry = toInt32(static_cast<int64_t>(carry) + midiBudget - spent);
    return handed;
}

void SubrateEventProcessor::armDeadline()
{
    // The deadline budget is 0 in late blocks, so they arm nothing and the previous deadline value
    // stays.
    if (costBooksHold() || deadlineBudget == 0)
        return;
    int64_t cycles = deadlineBudget;
    if (carry > 0)
    {
        cycles += carry;
        carry = 0;
    }
    armedDeadline = cycleCounter() + static_cast<uint64_t>(cycles);
    // The pool gets the same counter the deadline was computed from, so that both are on one time
    // scale.
    if (VoicePool* pool = engineParts.voicePool)
        pool->armDeferredDeadline(armedDeadline, cycleCounter);
}

void SubrateEventProcessor::setCycleBudgets(const CycleBudgets& budgets)
{
    // Each store is atomic, but the three together are not: a reader running meanwhile could see a
    // mix of old and new budgets.
    normalBudget.store(budgets.normal);
    reducedBudget.store(budgets.reduced);
    fullBudget.store(budgets.full);
}

SubrateEventProcessor::CycleBudgets SubrateEventProcessor::getCycleBudgets() const
{
    return CycleBudgets{normalBudget.load(), reducedBudget.load(), fullBudget.load()};
}

} // namespace Calypter
