#include "Engine/SubrateEventProcessor.h"

#include "Engine/Context.h"
#include "Engine/Engine.h"

namespace Calypter
{
namespace
{

/** Every slot starts as an empty system-exclusive message. */
const uint8_t emptySysEx[] = {0xF0, 0xF7};

} // namespace

SubrateEventProcessor::SubrateEventProcessor(Context& owner) : context(owner)
{
    for (Slot& slot : ring)
        slot.message = MidiMessage(emptySysEx, sizeof(emptySysEx));
}

SubrateEventProcessor::~SubrateEventProcessor() = default;

bool SubrateEventProcessor::queueMidiMessage(MidiInputDevice* source, const MidiMessage& message, uint64_t timeStamp)
{
    std::lock_guard<std::mutex> guard(mutex);
    const uint32_t w = written.load(std::memory_order_relaxed);
    if (w - read.load(std::memory_order_acquire) >= static_cast<uint32_t>(numSlots))
    {
        dropped.fetch_add(1);
        return false;
    }
    Slot& slot = ring[w % numSlots];
    slot.source = source;
    slot.timeStamp = timeStamp;
    slot.message = message;
    written.store(w + 1, std::memory_order_release);
    return true;
}

int SubrateEventProcessor::processMidiMessages(bool /*overloaded*/)
{
    Engine* engine = context.getEngine();
    const uint32_t end = written.load(std::memory_order_acquire);
    uint32_t r = read.load(std::memory_order_relaxed);
    int handed = 0;
    for (; r != end; ++r)
    {
        const Slot& slot = ring[r % numSlots];
        if (engine != nullptr)
            engine->processMidiMessage(slot.source, slot.message);
        ++handed;
        // Frees the slot for the producers only once it has been handed on.
        read.store(r + 1, std::memory_order_release);
    }
    return handed;
}

void SubrateEventProcessor::setCycleBudgets(const CycleBudgets& budgets)
{
    normalBudget.store(budgets.normal);
    reducedBudget.store(budgets.reduced);
    fullBudget.store(budgets.full);
}

SubrateEventProcessor::CycleBudgets SubrateEventProcessor::getCycleBudgets() const
{
    return CycleBudgets{normalBudget.load(), reducedBudget.load(), fullBudget.load()};
}

} // namespace Calypter
