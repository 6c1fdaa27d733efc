#pragma once

#include "Performance/Mixer/Bus.h"
#include "Performance/Mixer/PerformanceSignalList.h"

#include <cstdint>
#include <mutex>

namespace Calypter
{

/** "Buses": a performance's buses, at most four, and the allocator of their
    bus numbers (0 to 3): a new bus takes the lowest free number, a deleted
    one gives it back; a bus created with every number taken gets -1. */
class BusList : public PerformanceSignalList<Bus>
{
public:
    static constexpr int32_t capacity = 4;

    explicit BusList(PerformanceServices* performance, const std::string& name = "Buses");
    /** Deletes the buses (without telling the listeners) while the allocator lives. */
    ~BusList() override;

    std::string getChildStorageTypeName() const override;
    int getMaxNumChildren() const override { return capacity; }
    ServerObject* createChild(int index) override;

    /** The lowest free bus number, now taken; -1 when none is free. */
    int32_t takeBusNumber();
    /** Gives a taken number back; nothing for any other. */
    void giveBackBusNumber(int32_t number);
    int32_t getNumBusNumbersInUse() const;

private:
    mutable std::mutex slotMutex;
    uint32_t inUse = 0;
    int32_t countInUse = 0;
};

} // namespace Calypter
