/*
 * Turns the held keys and the linked settings into the pitch, velocity, length and octave of
 * arpeggio notes. The sources are linked first; the calculations then read them afresh on each
 * call and fall back to fixed defaults where a record is absent. Octave index and direction are
 * the running state: locateOctave derives them from a step number, and fillNote uses the octave to
 * transpose the key it finds in the list.
 */
#include "SubRate/Components/Arpeggiator/ArpNoteState.h"

#include "SubRate/Midi/MidiNotes.h"

#include <algorithm>

int32_t arpApplyModulation(int32_t v, int32_t m, int32_t maximum, int32_t minimum)
{
    if (m == 0)
        return v;
    // An amount of -64 reaches the minimum exactly; with minimum 0, value 100 and amount -32 give
    // 100 - 50 = 50.
    if (m < 0)
        return v - (((minimum - v) * m) >> 6);
    // The added 1 lets amount 63 reach the maximum; with maximum 100, value 80 and amount 31 give
    // 80 + 10 = 90.
    return v + (((m + 1) * (maximum - v)) >> 6);
}

int32_t arpModulateDivision(int32_t index, int32_t m)
{
    int32_t x = m > 0 ? index - ((m * index) >> 6) : index;
    // The lowest bit is restored from the original index, because it tells the two kinds of
    // division apart. With amount 32, index 6 becomes 3 and then 2, while index 7 becomes 4 and
    // then 5.
    x = (index & 1) != 0 ? (x | 1) : (x & ~1);
    return std::clamp(x, 0, 7);
}

void ArpNoteState::init()
{
    keyList.init(this);
    for (int8_t& velocity : keyVelocities)
        velocity = -1;
    for (uint8_t& presses : extraPresses)
        presses = 0;
    heldCount = 0;
    octaveIndex = 0;
    direction = 0;
    parameters = nullptr;
    pattern = nullptr;
    modifiers = nullptr;
    active = 0;
    restartState = 0;
    lastVelocity = 64;
    firstKey = -1;
}

void ArpNoteState::reset()
{
    keyList.clear();
    for (int8_t& velocity : keyVelocities)
        velocity = -1;
    for (uint8_t& presses : extraPresses)
        presses = 0;
    heldCount = 0;
    octaveIndex = 0;
    // Unlike init, which leaves the direction at 0, a reset starts upward and keeps lastVelocity,
    // active and the linked records.
    direction = 1;
    restartState = 0;
    firstKey = -1;
}

bool ArpNoteState::attach(const ArpParameters* params, const ArpPatternRecord* patternRecord,
                          const ArpModifiers* modifierRecord, int32_t& outDivision)
{
    setSources(params, patternRecord, modifierRecord);
    // outDivision is left unwritten here, so the caller must check the result before using it.
    if (params == nullptr)
        return false;
    outDivision = modulateDivision(params->divisionIndex);
    return true;
}

void ArpNoteState::setSources(const ArpParameters* params, const ArpPatternRecord* patternRecord,
                              const ArpModifiers* modifierRecord)
{
    if (params == nullptr)
    {
        parameters = nullptr;
        pattern = nullptr;
        modifiers = nullptr;
        active = 0;
        return;
    }
    parameters = params;
    pattern = patternRecord;
    modifiers = modifierRecord;
}

int32_t ArpNoteState::patternLength() const
{
    if (pattern == nullptr)
        return 1;
    int32_t length = pattern->length;
    const int32_t m = modifiers != nullptr ? modifiers->stepLengthAmount : 0;
    // Only a negative amount shortens the pattern. Length 16 has four halvings; amount -32 applies
    // half of them, giving length 4, and -64 applies all four, giving 1.
    if (m < 0)
    {
        int32_t halvings = 0;
        for (int32_t rest = length; rest > 1; rest >>= 1)
            ++halvings;
        if (length >= 1)
            halvings = std::max(halvings, 1);
        const int32_t h = (halvings * -m) / 64;
        for (int32_t i = 0; i < h && length > 1; ++i)
            length >>= 1;
    }
    return std::clamp(length, 1, 64);
}

int32_t ArpNoteState::modulateGate(int32_t percent) const
{
    return arpApplyModulation(percent, modifiers != nullptr ? modifiers->gateAmount : 0, 100, 0);
}

int32_t ArpNoteState::modulateVelocity(int32_t velocity) const
{
    return arpApplyModulation(velocity, modifiers != nullptr ? modifiers->velocityAmount : 0, 127, 1);
}

int32_t ArpNoteState::modulateDivision(int32_t index) const
{
    return arpModulateDivision(index, modifiers != nullptr ? modifiers->stepLengthAmount : 0);
}

uint32_t ArpNoteState::noteOffTime(uint32_t a, uint32_t b, int32_t g) const
{
    if (b < a)
        return a;
    const int32_t m = modifiers != nullptr ? modifiers->gateAmount : 0;
    if (m < 0)
        g = g - ((-m * g) >> 6);
    else if (m > 0)
        g = g + (((m + 1) * (100 - g)) >> 6);
    if (g == 100)
        return b;
    if (g == 0)
        return a;
    // The gate is a percentage of the span: start 96, end 192 and gate 50 give 96 + 48 = 144.
    return a + ((b - a) * static_cast<uint32_t>(g)) / 100u;
}

uint32_t ArpNoteState::legatoOffTime(uint32_t a, uint32_t b) const
{
    if (b < a)
        return a;
    const int32_t m = modifiers != nullptr ? modifiers->gateAmount : 0;
    if (m >= 0)
        return b;
    // Legato fills the whole span unless the amount is negative: -32 gives 50 percent, and -64
    // gives 0, which ends the note at its start.
    const int32_t g = static_cast<uint8_t>(((m * 100) >> 6) + 100);
    if (g == 100)
        return b;
    if (g == 0)
        return a;
    return a + ((b - a) * static_cast<uint32_t>(g)) / 100u;
}

void ArpNoteState::fillNote(int32_t position, ArpNoteRecord& record) const
{
    record = ArpNoteRecord();
    if (position < 0 || position >= keyList.getCount())
        return;
    const int8_t key = keyList.getKey(position);
    if (key < 0)
        return;
    int32_t n = key + Calypter::MidiNote::perOctave * octaveIndex;
    if (n > Calypter::MidiNote::highest)
        n = Calypter::MidiNote::foldNote(n);
    const int32_t gate = std::min<int32_t>(parameters != nullptr ? parameters->gate : 80, 100);
    int32_t velocity = parameters != nullptr ? parameters->velocity : 128;
    // A setting of 128 or more selects the velocity the key was played with. Masking off the
    // released flag keeps that velocity usable for a key still in the list after its release.
    if (velocity >= 128)
        velocity = static_cast<uint8_t>(keyVelocities[key]) & velocityBits;
    record.gatePercent = static_cast<uint16_t>(gate);
    record.key = static_cast<int8_t>(n);
    record.velocity = static_cast<uint8_t>(velocity);
}

void ArpNoteState::locateOctave(int32_t s)
{
    const int32_t n = keyList.getCount();
    const int32_t o = octaveRange();
    const int32_t mode = modeValue();
    switch (mode)
    {
    case 0:
        // One octave lasts n steps: with 3 keys and range 1, step 4 is in octave 1 and step 6 is
        // back in octave 0.
        octaveIndex = n <= 0 ? 0 : (s / n) % (o + 1);
        return;
    case 1:
        octaveIndex = n <= 0 ? 0 : o - (s / n) % (o + 1);
        return;
    case 2:
    case 3:
    {
        if (n <= 0)
        {
            octaveIndex = 0;
            direction = 0;
            return;
        }
        // One pass up or down takes c steps. Mode 2 shortens it by one so that the turning note is
        // not repeated: 3 keys and range 1 give c = 5, so step 5 starts downward in octave 1 and
        // step 8 reaches octave 0. A single key with range 0 would give 0, hence the guard before
        // the division.
        int32_t c = (o + 1) * n - (mode == 2 ? 1 : 0);
        if (c == 0)
            c = 1;
        const int32_t k = s / c;
        const int32_t r = s % c;
        if (k % 2 == 0)
        {
            direction = 1;
            octaveIndex = r / n;
        }
        else
        {
            direction = -1;
            octaveIndex = o - r / n;
        }
        return;
    }
    case 4:
        octaveIndex = 0;
        direction = 0;
        return;
    default:
        break;
    }
    if (mode > 1032)
        return;
    // From here the octave changes once per pattern pass, not per key count. The length is at
    // least 1, so it can be a divisor.
    const int32_t l = patternLength();
    const int32_t motion = pattern != nullptr ? pattern->octaveMotion : 3;
    switch (motion)
    {
    case 0:
        direction = 1;
        octaveIndex = (s / l) % (o + 1);
        return;
    case 1:
        direction = -1;
        octaveIndex = o - (s / l) % (o + 1);
        return;
    case 2:
        // Without octaves to cross, o * l would be a zero divisor below.
        if (o == 0)
        {
            direction = 1;
            octaveIndex = 0;
            return;
        }
        // Each direction spans o * l steps, so the outer octaves are not doubled at the turns:
        // range 2 and length 8 play octaves 0, 1, 2, 1 and then 0 again at step 32.
        if ((s / (o * l)) % 2 == 0)
        {
            direction = 1;
            octaveIndex = (s % (o * l)) / l;
        }
        else
        {
            direction = -1;
            octaveIndex = o - (s % (o * l)) / l;
        }
        return;
    case 3:
        octaveIndex = 0;
        direction = 0;
        return;
    default:
        return;
    }
}
