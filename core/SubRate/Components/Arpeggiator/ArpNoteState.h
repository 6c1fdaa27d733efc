#pragma once

#include "SubRate/Components/Arpeggiator/ArpKeyList.h"
#include "SubRate/Components/Arpeggiator/ArpParameters.h"

#include <cstdint>

/** v moved toward maximum (amount > 0) or minimum (amount < 0) by amount
    64ths; amount 0 leaves it. */
int32_t arpApplyModulation(int32_t value, int32_t amount, int32_t maximum, int32_t minimum);
/** A division index shortened by a positive step-length amount, keeping
    straight values straight and triplets triplets; 0..7. */
int32_t arpModulateDivision(int32_t index, int32_t amount);

/** The key and octave state of one arpeggio: the key list, each key's
    velocity (-1 never pressed; 1..127 held; bit 7 set released, with the
    velocity in the low bits), the octave index and direction, and the
    linked settings. */
class ArpNoteState
{
public:
    void init();
    /** Empties keys and velocities; octave 0, direction up; the links stay. */
    void reset();
    /** Links the records; false (and everything cleared) without parameters.
        outDivision: the effective division index. */
    bool attach(const ArpParameters* parameters, const ArpPatternRecord* pattern, const ArpModifiers* modifiers,
                int32_t& outDivision);
    void setSources(const ArpParameters* parameters, const ArpPatternRecord* pattern, const ArpModifiers* modifiers);

    int32_t octaveRange() const { return parameters != nullptr ? parameters->octaveRange : 0; }
    int32_t swing() const { return parameters != nullptr ? parameters->swing : 0; }
    int32_t patternLength() const;
    int32_t modulateGate(int32_t percent) const;
    int32_t modulateVelocity(int32_t velocity) const;
    int32_t modulateDivision(int32_t index) const;
    uint32_t noteOffTime(uint32_t start, uint32_t end, int32_t gate) const;
    uint32_t legatoOffTime(uint32_t start, uint32_t end) const;
    /** The note of list index position in the current octave (key -1 when
        there is none), with the parameter gate and velocity. */
    void fillNote(int32_t position, ArpNoteRecord& record) const;
    /** Octave index and direction reached after step s (position operations). */
    void locateOctave(int32_t s);

    bool isFixedNote() const
    {
        return parameters != nullptr && parameters->mode > 4 && pattern != nullptr && pattern->fixedNoteA != 0
               && pattern->fixedNoteB != 0;
    }
    int32_t modeValue() const { return parameters != nullptr ? parameters->mode : 0; }

    int32_t octaveIndex = 0;
    int32_t direction = 0;
    ArpKeyList keyList;
    /** Each key's velocity in its low 7 bits (0: never pressed); a released
        key keeps it with releasedFlag set, which makes the entry negative. */
    static constexpr uint8_t velocityBits = 0x7F;
    static constexpr uint8_t releasedFlag = 0x80;
    int8_t keyVelocities[128];
    /** Each held key's presses beyond the first: one key-up ends one press,
        the key is held until the last. */
    uint8_t extraPresses[128];
    int32_t heldCount = 0;
    const ArpParameters* parameters = nullptr;
    const ArpPatternRecord* pattern = nullptr;
    const ArpModifiers* modifiers = nullptr;
    uint8_t active = 0;
    int32_t restartState = 0;
    uint8_t lastVelocity = 64;
    int8_t firstKey = -1;
};
