/*
 * Creates the mixer's buses and hands out their numbers from a bit mask, guarded by a mutex.
 */
#include "Performance/Mixer/BusList.h"

namespace Calypter
{

BusList::BusList(PerformanceServices* owner, const std::string& name) : PerformanceSignalList<Bus>(name, owner) {}

BusList::~BusList()
{
    dropListeners();
    // The buses must go here, while the mutex and mask still exist, because each gives its number
    // back as it is destroyed.
    deleteChildren(0, getNumChildren(), ChangedInternallyDirect);
}

std::string BusList::getChildStorageTypeName() const
{
    return "ZarvProtocolMessage.Performance.Bus";
}

ServerObject* BusList::createChild(int index)
{
    return new Bus(getIndexName(index), this);
}

int32_t BusList::takeBusNumber()
{
    std::lock_guard<std::mutex> lock(slotMutex);
    // The lowest free number wins: with 0 and 2 taken, the next bus gets 1.
    for (int32_t i = 0; i < capacity; ++i)
        if ((inUse & (1u << i)) == 0)
        {
            inUse |= 1u << i;
            ++countInUse;
            return i;
        }
    return -1;
}

void BusList::giveBackBusNumber(int32_t number)
{
    std::lock_guard<std::mutex> lock(slotMutex);
    // Ignoring a number that is not taken keeps the count in step with the mask.
    if (number < 0 || number >= capacity || (inUse & (1u << number)) == 0)
        return;
    inUse &= ~(1u << number);
    --countInUse;
}

int32_t BusList::getNumBusNumbersInUse() const
{
    std::lock_guard<std::mutex> lock(slotMutex);
    return countInUse;
}

} // namespace Calypter
