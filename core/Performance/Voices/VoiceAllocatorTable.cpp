/*
 * Keeps the list of voice allocators that the block thread walks once per block. A change never
 * edits that list in place: add and remove build a complete new list under changeMutex and hand it
 * to swapIn, which exchanges the two vectors. processBlock then runs the control work of each
 * allocator in the list it finds.
 */
#include "Performance/Voices/VoiceAllocatorTable.h"

#include "Context/Context.h"
#include "Context/SynthLimits.h"
#include "Object/EditResources.h"
#include "Object/SynchronousEditQueue.h"
#include "Performance/Voices/TimbreVoiceAllocator.h"

#include <algorithm>

namespace Calypter
{

VoiceAllocatorTable::VoiceAllocatorTable(Context& owner) : edits(owner.get<EditResources>())
{
    allocators.reserve(static_cast<size_t>(2 * SynthLimits::getNominalMaxInstrumentTracks()));
}

VoiceAllocatorTable::~VoiceAllocatorTable() = default;

void VoiceAllocatorTable::swapIn(std::vector<TimbreVoiceAllocator*>& replacement)
{
    SynchronousEditQueue* queue = edits.synchronousEditQueue;
    // The lambda may hold replacement by reference because the call waits for it. It only
    // exchanges the vectors' storage; the old list is freed later, when the caller's local goes
    // out of scope.
    if (queue != nullptr && !queue->isClosed())
        queue->callAndWait([this, &replacement] { allocators.swap(replacement); });
    else
        allocators.swap(replacement);
}

void VoiceAllocatorTable::add(TimbreVoiceAllocator& allocator)
{
    std::lock_guard<std::mutex> guard(changeMutex);
    std::vector<TimbreVoiceAllocator*> replacement;
    replacement.reserve(std::max(allocators.capacity(), allocators.size() + 1));
    replacement = allocators;
    replacement.push_back(&allocator);
    swapIn(replacement);
}

void VoiceAllocatorTable::remove(TimbreVoiceAllocator& allocator)
{
    std::lock_guard<std::mutex> guard(changeMutex);
    std::vector<TimbreVoiceAllocator*> replacement;
    replacement.reserve(allocators.capacity());
    for (TimbreVoiceAllocator* entry : allocators)
        if (entry != &allocator)
            replacement.push_back(entry);
    swapIn(replacement);
}

void VoiceAllocatorTable::processBlock()
{
    // An empty list skips the loop, so the modulo never sees a count of 0.
    const size_t count = allocators.size();
    for (size_t i = 0; i < count; ++i)
    {
        TimbreVoiceAllocator& allocator = *allocators[position % count];
        position = (position + 1) % count;
        allocator.processDelayedEvents();
        allocator.processCountdownVoices();
    }
}

} // namespace Calypter
