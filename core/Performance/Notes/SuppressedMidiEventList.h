#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Calypter
{

/** The note-offs a performance's Hold latch withholds, in arrival order, and
    at most one withheld sustain release. Room for 256 events is fixed, so
    adding never allocates; when it is full an event is refused and stays
    with the caller. Used on the engine's processing thread only. */
class SuppressedMidiEventList
{
public:
    static constexpr int capacity = 256;

    /** One withheld note-off with the context it arrived with. */
    struct Event
    {
        int32_t note = 0;
        /** The note-off's channel (0 to 15), which its note-on came in on. */
        int32_t channel = 0;
        int64_t source = 0;
        int32_t kind = 0;
        bool releaseOnly = false;
    };

    /** A withheld release of the sustain pedal. */
    struct SustainRelease
    {
        int64_t source = 0;
        int32_t kind = 0;
        bool releaseOnly = false;
        bool set = false;
    };

    /** Appends the event; false (nothing kept) when the list is full. */
    bool add(const Event& event);
    int size() const { return count; }
    bool isEmpty() const { return count == 0; }
    /** The index-th event; 0 <= index < size(). */
    const Event& operator[](int index) const { return events[static_cast<std::size_t>(index)]; }
    const Event* begin() const { return events.data(); }
    const Event* end() const { return events.data() + count; }
    /** Empties the events and the pending sustain release. */
    void clear();

    void setPendingSustainRelease(int64_t source, int32_t kind, bool releaseOnly);
    void clearPendingSustainRelease() { sustainRelease = SustainRelease{}; }
    const SustainRelease& getPendingSustainRelease() const { return sustainRelease; }
    bool hasPendingSustainRelease() const { return sustainRelease.set; }

    /** Whether anything is withheld: an event or a sustain release. */
    bool isWithholding() const { return count > 0 || sustainRelease.set; }

private:
    std::array<Event, capacity> events{};
    int count = 0;
    SustainRelease sustainRelease;
};

} // namespace Calypter
