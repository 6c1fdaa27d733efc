#pragma once

#include "Performance/Notes/VoiceNoteRecord.h"

#include <cstdint>

namespace Calypter
{

class ProgramPatchBase;

/** The voices that one patch must start for one note: a list of note
    records, one per voice, linked through their nextInEntry, and the new
    vectors that the note plan reserved for them. Holds no memory of its own. */
struct PatchEntry
{
    ProgramPatchBase* patch = nullptr;
    VoiceNoteRecord* head = nullptr;
    VoiceNoteRecord* tail = nullptr;
    int32_t count = 0;
    /** New vectors reserved for the entry by the plan. */
    int32_t newVectors = 0;
    /** Cycles per block of its voices and new vectors, as reserved. */
    int32_t cost = 0;

    void append(VoiceNoteRecord& record)
    {
        record.nextInEntry = nullptr;
        if (tail != nullptr)
            tail->nextInEntry = &record;
        else
            head = &record;
        tail = &record;
        ++count;
    }

    void clear()
    {
        patch = nullptr;
        head = nullptr;
        tail = nullptr;
        count = 0;
        newVectors = 0;
        cost = 0;
    }
};

} // namespace Calypter
