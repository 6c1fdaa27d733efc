/*
 * Runs a set of modulator slots for one owner, with the pointer listData serving both as the
 * record they compute from and as the list's active flag. activateAll sets it, updateAll hands it
 * to the published slots once per block, and deactivateAll clears it. deactivateRange serves
 * edits: it stops slots of an active list in a job.
 */
#include "SubRate/Components/Modulator/CommonModulatorList.h"

#include "Object/EditResources.h"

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

bool CommonModulatorList::activateAll(const ModulationSourceData* data)
{
    // Stored before the slots are asked, because a slot reads it through its list while it
    // activates. It stays set when a slot refuses.
    listData.store(data, std::memory_order_release);
    const int count = getNumPublishedSlots();
    for (int i = 0; i < count; ++i)
        if (!getPublishedSlot(i)->requestActivation())
            return false;
    return true;
}

void CommonModulatorList::deactivateAll()
{
    if (!isActive())
        return;
    const int count = getNumPublishedSlots();
    for (int i = 0; i < count; ++i)
        getPublishedSlot(i)->deactivate();
    listData.store(nullptr, std::memory_order_release);
}

void CommonModulatorList::updateAll()
{
    const ModulationSourceData* data = getListData();
    if (data == nullptr)
        return;
    const int count = getNumPublishedSlots();
    for (int i = 0; i < count; ++i)
        getPublishedSlot(i)->updateSubRate(data);
}

int32_t CommonModulatorList::getHeldFixedCost() const
{
    int32_t sum = 0;
    for (int i = 0; i < getNumSlots(); ++i)
        if (const DynamicCommonModulator* slot = getSlot(i))
            sum += slot->getCostTracker().getHeldCost();
    return sum;
}

void CommonModulatorList::deactivateRange(int start, int count)
{
    if (!isActive())
        return;
    auto job = [this, start, count] {
        // Asked again inside the job, since the owner may have stopped between the first test and
        // the job's run.
        if (!isActive())
            return;
        for (int i = start; i < start + count; ++i)
            if (DynamicCommonModulator* slot = getSlot(i))
                slot->deactivate();
    };
    if (EditTransactionFifoSet* queues = getEditResources().editTransactionFifoSet)
        queues->callAndWait(job);
    else
        job();
}

} // namespace Calypter
