/*
 * Keeps the table of notes now sounding and turns its changes into note-ons and note-offs for the
 * owner. play fills an entry, releaseDue empties it once its off time has come, and nextWait tells
 * how long the caller may wait before that. Off times are compared directly with the caller's
 * clock, so shiftTimes has to move them when that clock is set back.
 */
#include "SubRate/Components/Arpeggiator/ArpSoundingNotes.h"

#include "SubRate/Components/Arpeggiator/ArpeggiatorOwner.h"

void ArpSoundingNotes::clear()
{
    count = 0;
    for (Entry& entry : entries)
        entry = Entry();
}

bool ArpSoundingNotes::doubleSounds(uint8_t key, int8_t octaveDouble, uint8_t& doubled)
{
    if (octaveDouble <= 0)
        return false;
    // Key 60 with 2 octaves doubles at 84; key 120 with 1 gives 132, which is negative as int8_t,
    // so no second note sounds.
    doubled = static_cast<uint8_t>(key + 12 * octaveDouble);
    return static_cast<int8_t>(doubled) >= 0;
}

void ArpSoundingNotes::noteOnEntry(const Entry& entry)
{
    if (owner == nullptr)
        return;
    owner->sendNoteOn(entry.key, entry.velocity);
    uint8_t doubled = 0;
    if (doubleSounds(entry.key, entry.octaveDouble, doubled))
        owner->sendNoteOn(doubled, entry.velocity);
}

void ArpSoundingNotes::noteOff(uint8_t key, int8_t octaveDouble)
{
    if (owner == nullptr)
        return;
    owner->sendNoteOff(key, 64);
    uint8_t doubled = 0;
    if (doubleSounds(key, octaveDouble, doubled))
        owner->sendNoteOff(doubled, 64);
}

void ArpSoundingNotes::play(const ArpNoteRecord& record, uint16_t searchFlag, uint16_t slot, uint8_t active,
                            uint8_t velocity)
{
    if (active == 0)
        return;
    int32_t index = -1;
    bool replaced = false;
    Entry old;
    if (searchFlag != 0)
    {
        for (Entry& entry : entries)
            if (entry.key != freeKey && static_cast<int8_t>(entry.key) == record.key)
            {
                // A key that already sounds only gets the new off time, without a second note-on.
                entry.offTime = record.offTime;
                return;
            }
        for (int32_t i = 0; i < numEntries && index < 0; ++i)
            if (entries[i].key == freeKey)
                index = i;
        if (index < 0)
            return; // every entry sounds: the note is dropped
    }
    else
    {
        if (slot >= numEntries)
            return;
        index = slot;
        if (entries[index].key != freeKey)
        {
            old = entries[index];
            replaced = true;
            entries[index] = Entry();
            --count;
        }
    }
    // A record with key -1 starts nothing but still ends the note its slot held.
    if (record.key >= 0)
    {
        Entry& entry = entries[index];
        ++count;
        entry.key = static_cast<uint8_t>(record.key);
        entry.offTime = record.offTime;
        entry.octaveDouble = static_cast<int8_t>(record.octaveDouble);
        entry.spare = record.spare;
        entry.velocity = velocity;
        noteOnEntry(entry);
    }
    // Sent after the new note-on, so the old note overlaps the new one.
    if (replaced)
        noteOffEntry(old);
}

void ArpSoundingNotes::releaseDue(uint32_t time, uint8_t active)
{
    if (active == 0)
        return;
    for (Entry& entry : entries)
    {
        if (entry.key == freeKey || entry.offTime > time)
            continue;
        // The entry is freed before the note-off goes out, so the owner's call finds the table up
        // to date; the copy keeps the key and its double.
        const Entry ended = entry;
        entry = Entry();
        --count;
        noteOffEntry(ended);
    }
}

void ArpSoundingNotes::shiftTimes(uint32_t shift)
{
    for (Entry& entry : entries)
        if (entry.key != freeKey)
            entry.offTime -= shift;
}

uint32_t ArpSoundingNotes::nextWait(uint32_t now, uint32_t bound) const
{
    uint32_t wait = bound;
    for (const Entry& entry : entries)
        if (entry.key != freeKey)
        {
            // An off time behind now wraps to a huge value and cannot shorten the wait: 100 - 110
            // gives 4294967286.
            const uint32_t ahead = entry.offTime - now;
            if (ahead < wait)
                wait = ahead;
        }
    return wait;
}
