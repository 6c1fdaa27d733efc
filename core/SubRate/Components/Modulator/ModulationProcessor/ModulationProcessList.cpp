/*
 * Keeps a group of steps and mirrors it in a fixed table that another thread can read without
 * locks. Each change to the group first lowers the published count where existing entries are
 * affected, then refills the table and raises the count again.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessList.h"

#include <algorithm>

namespace Calypter
{

ModulationProcessList::ModulationProcessList(const std::string& name, int32_t divider)
    : DynamicSizeObjectGroup(name), rateDivider(divider)
{
}

ModulationProcessList::~ModulationProcessList()
{
    // The base destructor no longer reaches this class's overrides, so the count has to drop here,
    // before the steps go.
    numPublished.store(0, std::memory_order_release);
}

ServerObject* ModulationProcessList::createChild(int index)
{
    return new DynamicModulationProcess(rateDivider, getIndexName(index));
}

DynamicModulationProcess* ModulationProcessList::getStep(int index) const
{
    return dynamic_cast<DynamicModulationProcess*>(getChild(index));
}

void ModulationProcessList::publish()
{
    const int count = std::min(getNumChildren(), maxSteps);
    for (int i = 0; i < count; ++i)
        table[static_cast<size_t>(i)].store(getStep(i), std::memory_order_relaxed);
    // Stored last with release order: a reader that loads this count with acquire also sees the
    // table entries written before it.
    numPublished.store(count, std::memory_order_release);
}

void ModulationProcessList::onChildrenInserted(int index, int count)
{
    DynamicSizeObjectGroup::onChildrenInserted(index, count);
    // The entries from index on move: the sub-rate side lets go of them first.
    numPublished.store(std::min(index, numPublished.load(std::memory_order_relaxed)), std::memory_order_release);
    publish();
}

void ModulationProcessList::onChildrenAboutToBeRemoved(int index, int count)
{
    DynamicSizeObjectGroup::onChildrenAboutToBeRemoved(index, count);
    // Entries below index stay valid. Removing step 1 of 4 drops the count to 1 now, and publish
    // sets it to 3 afterwards.
    numPublished.store(std::min(index, numPublished.load(std::memory_order_relaxed)), std::memory_order_release);
}

void ModulationProcessList::onChildrenRemoved(int index, int count)
{
    DynamicSizeObjectGroup::onChildrenRemoved(index, count);
    publish();
}

void ModulationProcessList::onChildrenRearranged(const std::vector<int>& newOrder)
{
    DynamicSizeObjectGroup::onChildrenRearranged(newOrder);
    // A new order can change any entry, so the whole table is withdrawn first.
    numPublished.store(0, std::memory_order_release);
    publish();
}

} // namespace Calypter
