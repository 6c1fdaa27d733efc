#pragma once

#include "SubRate/Components/Arpeggiator/ArpParameters.h"

#include <cstdint>

/** One time-stamped action of an arpeggiator, made and owned by the event pool. */
struct ArpEvent
{
    enum Kind : uint8_t
    {
        note = 0,
        stepMarker = 1,
        releaseAll = 2,
        timeShift = 3,
        unfilled = 4
    };

    uint8_t kind = unfilled;
    /** Ticks; the shift amount of a time shift. */
    uint32_t time = 0xFFFFFFFFu;
    /** Note: a note already sounding on the key only takes the new off time. */
    uint16_t searchFlag = 1;
    /** Note without search: the sounding-note entry it replaces. */
    uint16_t slot = 0;
    /** 0: nothing is played or released. */
    uint8_t active = 0;
    uint8_t velocity = 0;
    /** A note whose start time lies after its time waits until then. */
    uint32_t startTime = 0;
    ArpNoteRecord noteRecord;

    /** Back to unfilled; the note record keeps its contents. */
    void clearHeader()
    {
        kind = unfilled;
        time = 0xFFFFFFFFu;
        searchFlag = 1;
        slot = 0;
        active = 0;
        velocity = 0;
        startTime = 0;
    }
};
