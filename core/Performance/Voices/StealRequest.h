#pragma once

#include "MIDI/MidiMessage.h"

#include <cstdint>

namespace Calypter
{

class TimbreVoiceAllocator;
struct NotePlan;

/** What a steal must free: the note that asks (allocator, plan, message)
    and what is still missing. Deficits never go below 0. Lives on the stack
    of the engine's block thread; allocates nothing. */
struct StealRequest
{
    TimbreVoiceAllocator* allocator = nullptr;
    NotePlan* plan = nullptr;
    MidiMessage message;
    /** 0: no limit; else the steal stops after this many voices. */
    int32_t maxVoices = 0;
    /** A cluster of the same allocator may be retriggered to the new note instead. */
    bool retriggerAllowed = false;
    int32_t costDeficit = 0;
    int32_t vectorDeficit = 0;
    int32_t streamDeficit = 0;
    int32_t stolenVoices = 0;
    /** The note was absorbed by a retrigger. */
    bool takenOver = false;

    /** Taken over, the voice limit reached, or every deficit covered (with a
        plan, partly filled vectors of its patches that come free count). */
    bool isSatisfied() const;
};

} // namespace Calypter
