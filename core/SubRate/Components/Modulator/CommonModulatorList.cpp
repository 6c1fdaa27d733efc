#include "SubRate/Components/Modulator/CommonModulatorList.h"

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
    listData.store(data, std::memory_order_release);
    const ChildArrayPtr slots = getChildArray();
    if (!slots)
        return true;
    for (ServerObject* child : *slots)
        if (auto* slot = static_cast<DynamicCommonModulator*>(child); !slot->requestActivation())
            return false;
    return true;
}

void CommonModulatorList::deactivateAll()
{
    if (!isActive())
        return;
    if (const ChildArrayPtr slots = getChildArray())
        for (ServerObject* child : *slots)
            static_cast<DynamicCommonModulator*>(child)->deactivate();
    listData.store(nullptr, std::memory_order_release);
}

void CommonModulatorList::updateAll()
{
    const ModulationSourceData* data = getListData();
    if (data == nullptr)
        return;
    const ChildArrayPtr slots = getChildArray();
    if (!slots)
        return;
    for (ServerObject* child : *slots)
        static_cast<DynamicCommonModulator*>(child)->updateSubRate(data);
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
