/*
 * Passes jobs from one producer thread to one consumer thread through a fixed ring, using two
 * atomic indexes in place of a lock.
 */
#include "Object/EditTransactionFifo.h"

#include <utility>

namespace Calypter
{

EditTransactionFifo::EditTransactionFifo(std::string fifoName) : name(std::move(fifoName))
{
}

bool EditTransactionFifo::push(Entry&& entry)
{
    const uint32_t write = writeIndex.load();
    const uint32_t next = following(write);
    // One slot stays free, because equal indexes already mean empty: with read 0 and write 255 the
    // next index is 0, so the ring is full.
    if (next == readIndex.load())
        return false;
    slots[write] = std::move(entry);
    writeIndex.exchange(next);
    return true;
}

void EditTransactionFifo::drain(const std::function<void(Entry&)>& run)
{
    uint32_t read = readIndex.load();
    while (read != writeIndex.load())
    {
        Entry entry = std::move(slots[read]);
        slots[read] = Entry();
        read = following(read);
        readIndex.exchange(read);
        run(entry);
    }
}

uint32_t EditTransactionFifo::getNumEntries() const
{
    const uint32_t read = readIndex.load();
    const uint32_t write = writeIndex.load();
    // After a wrap, write 3 and read 250 give 3 + 256 - 250 = 9 entries.
    return write >= read ? write - read : write + numSlots - read;
}

} // namespace Calypter
