#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace Calypter
{

class Context;

/** A single-producer, single-consumer ring of edit jobs: 256 slots, of which
    at most 255 hold entries at once. A push into a full ring drops the entry.

    Each index is written only by its side, by atomic exchange; the producer
    fills a slot before it publishes the write index and the consumer empties a
    slot before it publishes the read index.
*/
class EditTransactionFifo
{
public:
    using Job = std::function<void()>;

    static constexpr uint32_t numSlots = 256;

    struct Entry
    {
        Context* context = nullptr;
        /** The target object's id; 0 for none. */
        int64_t objectId = 0;
        Job job;
    };

    explicit EditTransactionFifo(std::string name);

    EditTransactionFifo(const EditTransactionFifo&) = delete;
    EditTransactionFifo& operator=(const EditTransactionFifo&) = delete;

    const std::string& getName() const { return name; }

    /** Producer side. False (and the entry dropped) when the ring is full. */
    bool push(Entry&& entry);

    /** Consumer side: takes every entry out, oldest first, and hands each to
        run. An exception from run leaves the ring consistent (the entry is
        already taken) and propagates. */
    void drain(const std::function<void(Entry&)>& run);

    /** Entries waiting; exact only on the consumer's or the producer's thread. */
    uint32_t getNumEntries() const;

private:
    static uint32_t following(uint32_t index) { return index == numSlots - 1 ? 0 : index + 1; }

    const std::string name;
    std::array<Entry, numSlots> slots;
    std::atomic<uint32_t> readIndex{0};
    std::atomic<uint32_t> writeIndex{0};
};

} // namespace Calypter
