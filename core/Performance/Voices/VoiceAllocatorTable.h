#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Calypter
{

class Context;
struct EditResources;
class TimbreVoiceAllocator;

/** The context's voice allocators, one per sounding instrument track, and
    the count of note-ons that wait in any of them. The list is swapped in
    through the context's synchronous change channel, so it changes between
    blocks; the block thread reads it without a lock. */
class VoiceAllocatorTable
{
public:
    explicit VoiceAllocatorTable(Context& context);
    ~VoiceAllocatorTable();
    VoiceAllocatorTable(const VoiceAllocatorTable&) = delete;
    VoiceAllocatorTable& operator=(const VoiceAllocatorTable&) = delete;

    /** Adds or removes an allocator (not owned); not on the block thread. Any
        other thread; changes of two threads follow one another. */
    void add(TimbreVoiceAllocator& allocator);
    void remove(TimbreVoiceAllocator& allocator);
    const std::vector<TimbreVoiceAllocator*>& getAllocators() const { return allocators; }

    /** The block's control work of the allocators: each one's delayed events,
        then its countdown voices, one allocator after another (block thread). */
    void processBlock();

    /** Note-ons waiting in any allocator's delayed events (block thread). */
    int32_t pendingPlannedNotes = 0;

private:
    void swapIn(std::vector<TimbreVoiceAllocator*>& replacement);

    /** The context's edit queues, taken at construction. */
    const EditResources& edits;
    /** Held by add and remove from reading the list to its swap. */
    std::mutex changeMutex;
    std::vector<TimbreVoiceAllocator*> allocators;
    size_t position = 0;
};

} // namespace Calypter
