#pragma once

#include <cstdint>

// The plain records the arpeggiator's note engine reads and writes.

/** The settings an Arpeggiator plays with; the front keeps a pending and an
    active copy. */
struct ArpParameters
{
    /** 0 "Up", 1 "Down", 2 "Alt1", 3 "Alt2", 4 "Random"; above 4 pattern
        modes, which play nothing here. */
    uint16_t mode = 0;
    /** 0..7 into the division table. */
    int32_t divisionIndex = 3;
    /** 0..3: octaves added above the keys. */
    int32_t octaveRange = 0;
    uint8_t sort = 1;
    uint8_t latch = 0;
    uint8_t restartOnFirstKey = 0;
    uint8_t keyboard = 0;
    /** Percent of the step; above 100 acts as 100. */
    uint8_t gate = 80;
    /** 0..127 fixed; 128 and above: the key's own velocity. */
    uint8_t velocity = 128;
    int8_t swing = 0;
    uint8_t keyTop = 127;
    uint8_t keyBottom = 0;
    uint8_t velocityTop = 127;
    uint8_t velocityBottom = 1;
    /** Set by the writer after a change, cleared when applied. */
    uint8_t dirty = 0;
};

/** Modulation amounts in 64ths (-64..63); none linked means no change. */
struct ArpModifiers
{
    int8_t gateAmount = 0;
    int8_t velocityAmount = 0;
    int8_t unused = 0;
    int8_t stepLengthAmount = 0;
};

/** What the engine reads of a step pattern (none is linked in this system). */
struct ArpPatternRecord
{
    /** 0 "Up", 1 "Down", 2 "Both", 3 "Parallel". */
    int32_t octaveMotion = 0;
    int32_t fixedNoteA = 0;
    int32_t fixedNoteB = 0;
    uint8_t length = 1;
};

/** One arpeggiated note as posted to the event pool. */
struct ArpNoteRecord
{
    uint16_t gatePercent = 0;
    /** Octaves above the key at which a second note sounds. */
    uint8_t octaveDouble = 0;
    uint32_t offTime = 0;
    uint8_t reserved[8] = {};
    /** -1: no note. */
    int8_t key = -1;
    /** Velocity before modulation. */
    uint8_t velocity = 0;
    uint8_t spare = 0;
};
