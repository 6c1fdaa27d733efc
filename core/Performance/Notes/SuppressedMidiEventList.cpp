/*
 * Fills a fixed array from the front and lets count alone mark the valid part, so clearing resets
 * the count and leaves old events to be overwritten.
 */
#include "Performance/Notes/SuppressedMidiEventList.h"

namespace Calypter
{

bool SuppressedMidiEventList::add(const Event& event)
{
    if (count == capacity)
        return false;
    events[static_cast<std::size_t>(count++)] = event;
    return true;
}

void SuppressedMidiEventList::clear()
{
    count = 0;
    clearPendingSustainRelease();
}

void SuppressedMidiEventList::setPendingSustainRelease(int64_t source, int32_t kind, bool releaseOnly)
{
    sustainRelease = SustainRelease{source, kind, releaseOnly, true};
}

} // namespace Calypter
