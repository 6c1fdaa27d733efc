#pragma once

#include "SubRate/Components/Arpeggiator/ArpParameters.h"

#include <cstdint>

class ArpeggiatorOwner;

/** The notes an arpeggiator sounds: 20 entries of off time, key (255 =
    free), velocity and octave double. Note-ons and note-offs (velocity 64)
    go to the owner. A note that finds every entry sounding is dropped. */
class ArpSoundingNotes
{
public:
    static constexpr int32_t numEntries = 20;
    static constexpr uint8_t freeKey = 255;

    struct Entry
    {
        uint32_t offTime = 0;
        uint8_t key = freeKey;
        uint8_t velocity = 0;
        int8_t octaveDouble = 0;
        uint8_t spare = 0;
    };

    ArpSoundingNotes() { clear(); }

    void setOwner(ArpeggiatorOwner* newOwner) { owner = newOwner; }
    /** Forgets every entry without sending note-offs. */
    void clear();
    void play(const ArpNoteRecord& record, uint16_t searchFlag, uint16_t slot, uint8_t active, uint8_t velocity);
    /** Every entry whose off time is not after time ends (nothing when active is 0). */
    void releaseDue(uint32_t time, uint8_t active);
    void shiftTimes(uint32_t shift);
    /** The smallest of bound and the off times still ahead of now (unsigned). */
    uint32_t nextWait(uint32_t now, uint32_t bound) const;
    void noteOnEntry(const Entry& entry);
    void noteOff(uint8_t key, int8_t octaveDouble);
    void noteOffEntry(const Entry& entry) { noteOff(entry.key, entry.octaveDouble); }

    int32_t getCount() const { return count; }
    const Entry& getEntry(int32_t index) const { return entries[index]; }

private:
    static bool doubleSounds(uint8_t key, int8_t octaveDouble, uint8_t& doubled);

    int32_t count = 0;
    Entry entries[numEntries];
    ArpeggiatorOwner* owner = nullptr;
};
