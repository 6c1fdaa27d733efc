/*
 * Keeps the played keys packed at the front of a fixed array, with -1 in the unused entries behind
 * them. Insertion and removal shift or compact the entries in place, and held keys are recognised
 * through the linked note state, so init must come before any other use.
 */
#include "SubRate/Components/Arpeggiator/ArpKeyList.h"

#include "SubRate/Components/Arpeggiator/ArpNoteState.h"

void ArpKeyList::init(ArpNoteState* noteState)
{
    state = noteState;
    clear();
}

void ArpKeyList::clear()
{
    for (int8_t& key : keys)
        key = -1;
    count = 0;
}

bool ArpKeyList::isHeld(int8_t key) const
{
    // Released and never pressed keys both have negative velocities, so one comparison excludes
    // them.
    return key >= 0 && state != nullptr && state->keyVelocities[key] > 0;
}

void ArpKeyList::prune(bool keepReleased)
{
    if (keepReleased)
        return;
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
        if (isHeld(keys[i]))
            keys[kept++] = keys[i];
    for (int32_t i = kept; i < count; ++i)
        keys[i] = -1;
    count = kept;
}

void ArpKeyList::insert(int8_t key, bool keepReleased)
{
    prune(keepReleased);
    if (count >= capacity)
        return;
    int32_t at = count;
    const bool sorted = state != nullptr && state->parameters != nullptr && state->parameters->sort != 0;
    if (sorted)
    {
        at = 0;
        // Searching from the end puts a repeated key after its equals: 52 inserted into 40, 52, 60
        // goes to index 2.
        for (int32_t i = count - 1; i >= 0; --i)
            if (keys[i] <= key)
            {
                at = i + 1;
                break;
            }
    }
    for (int32_t i = count; i > at; --i)
        keys[i] = keys[i - 1];
    keys[at] = key;
    ++count;
}

void ArpKeyList::remove(int8_t key)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
        if (keys[i] != key)
            keys[kept++] = keys[i];
    for (int32_t i = kept; i < count; ++i)
        keys[i] = -1;
    count = kept;
}
