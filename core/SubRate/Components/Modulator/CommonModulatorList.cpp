#include "SubRate/Components/Modulator/CommonModulatorList.h"

#include <algorithm>

namespace Calypter
{

CommonModulatorList::CommonModulatorList(int32_t firstSourceId, int32_t reservedIds, const std::string& namePrefix)
    : DynamicModulatorList(firstSourceId, reservedIds, namePrefix)
{
}

CommonModulatorList::~CommonModulatorList()
{
    listData.store(nullptr, std::memory_order_release);
}

void CommonModulatorList::publishSlots(int count)
{
    const int limit = std::min(count, maxSlots);
    numPublished.store(std::min(limit, numPublished.load(std::memory_order_relaxed)), std::memory_order_release);
    for (int i = 0; i < limit; ++i)
        slotTable[static_cast<size_t>(i)].store(getSlot(i), std::memory_order_relaxed);
    numPublished.store(limit, std::memory_order_release);
}

void CommonModulatorList::onChildrenAboutToBeRemoved(int start, int count)
{
    DynamicModulatorList::onChildrenAboutToBeRemoved(start, count);
    // The sub-rate side lets go of the slots that go (and those behind them).
    numPublished.store(std::min(start, numPublished.load(std::memory_order_relaxed)), std::memory_order_release);
}

void CommonModulatorList::onChildrenInserted(int start, int count)
{
    DynamicModulatorList::onChildrenInserted(start, count);
    publishSlots(getNumChildren());
}

void CommonModulatorList::onChildrenRemoved(int start, int count)
{
    DynamicModulatorList::onChildrenRemoved(start, count);
    publishSlots(getNumChildren());
}

void CommonModulatorList::onChildrenRearranged(const std::vector<int>& newOrder)
{
    DynamicModulatorList::onChildrenRearranged(newOrder);
    numPublished.store(0, std::memory_order_release);
    publishSlots(getNumChildren());
}

bool CommonModulatorList::activateAll(const ModulationSourceData* data)
{
    listData.store(data, std::memory_order_release);
    const int count = numPublished.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (!slotTable[static_cast<size_t>(i)].load(std::memory_order_relaxed)->requestActivation())
            return false;
    return true;
}

void CommonModulatorList::deactivateAll()
{
    if (!isActive())
        return;
    const int count = numPublished.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        slotTable[static_cast<size_t>(i)].load(std::memory_order_relaxed)->deactivate();
    listData.store(nullptr, std::memory_order_release);
}

void CommonModulatorList::updateAll()
{
    const ModulationSourceData* data = getListData();
    if (data == nullptr)
        return;
    const int count = numPublished.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        slotTable[static_cast<size_t>(i)].load(std::memory_order_relaxed)->updateSubRate(data);
}

void CommonModulatorList::deactivateRange(int start, int count)
{
    if (!isActive())
        return;
    auto job = [this, start, count] {
        if (!isActive())
            return;
        for (int i = start; i < start + count; ++i)
            if (DynamicCommonModulator* slot = getSlot(i))
                slot->deactivate();
    };
    Context* context = getContext();
    if (EditTransactionFifoSet* queues = context != nullptr ? context->getEditTransactionFifoSet() : nullptr)
        queues->callAndWait(job);
    else
        job();
}

} // namespace Calypter
