#pragma once

#include <cstdint>

class ArpNoteState;

/** The keys an arpeggio plays, in play order: at most 128 entries (a key
    may appear twice when pressed again while latched). Whether an entry is
    held is read from its note state's key velocities. */
class ArpKeyList
{
public:
    static constexpr int32_t capacity = 128;

    void init(ArpNoteState* noteState);
    void clear();
    /** Drops the entries not held unless keepReleased, then inserts key:
        after the last entry not greater than it with sort on, else at the
        end. A key that finds the list full is dropped. */
    void insert(int8_t key, bool keepReleased);
    /** Removes every entry equal to key. */
    void remove(int8_t key);
    /** Removes every entry not held, unless keepReleased. */
    void prune(bool keepReleased);

    int32_t getCount() const { return count; }
    int8_t getKey(int32_t index) const { return keys[index]; }

private:
    bool isHeld(int8_t key) const;

    int8_t keys[capacity];
    int32_t count = 0;
    ArpNoteState* state = nullptr;
};
