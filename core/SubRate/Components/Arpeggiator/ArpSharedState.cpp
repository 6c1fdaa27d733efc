/*
 * Supplies step lengths in ticks and the numbers of a 16-bit shift register. Both readers of the
 * register first take over a seed waiting in the atomic, so a reseed from another thread takes
 * effect before the next number without a lock.
 */
#include "SubRate/Components/Arpeggiator/ArpSharedState.h"

#include <algorithm>

ArpSharedState::ArpSharedState()
{
    computeDivisionTable(defaultTicksPerQuarter);
}

int16_t ArpSharedState::getDivisionTicks(int32_t index) const
{
    return divisionTicks[static_cast<size_t>(std::clamp(index, 0, numDivisions - 1))];
}

void ArpSharedState::computeDivisionTable(int32_t t)
{
    if (t == tableTicksPerQuarter)
        return;
    // The quarter is divided before the two thirds are taken, all in integers: 480 gives 40, 60,
    // 80, 120, 160, 240, 320 and 480.
    divisionTicks = {static_cast<int16_t>((2 * (t / 8)) / 3), static_cast<int16_t>(t / 8),
                     static_cast<int16_t>((2 * (t / 4)) / 3), static_cast<int16_t>(t / 4),
                     static_cast<int16_t>((2 * (t / 2)) / 3), static_cast<int16_t>(t / 2),
                     static_cast<int16_t>((2 * t) / 3),       static_cast<int16_t>(t)};
    tableTicksPerQuarter = t;
}

uint16_t ArpSharedState::stepRegister(uint16_t r)
{
    const uint16_t bit = static_cast<uint16_t>(((r >> 15) ^ (r >> 11) ^ (r >> 2) ^ r) & 1u);
    return static_cast<uint16_t>((r << 1) | bit);
}

void ArpSharedState::applyPostedSeed()
{
    if (postedSeed.load(std::memory_order_relaxed) == 0)
        return;
    const uint32_t posted = postedSeed.exchange(0, std::memory_order_acquire);
    if (posted != 0)
        randomRegister = static_cast<uint16_t>(posted & 0xFFFFu);
}

uint16_t ArpSharedState::nextRandom()
{
    applyPostedSeed();
    randomRegister = stepRegister(randomRegister);
    return randomRegister;
}

void ArpSharedState::seedRandom(uint16_t seed)
{
    // Dropped, or a seed posted earlier would replace this one at the next read.
    postedSeed.store(0, std::memory_order_relaxed);
    randomRegister = seed;
}

void ArpSharedState::postRandomSeed(uint16_t seed)
{
    // The extra bit keeps a posted seed of 0 apart from nothing posted.
    postedSeed.store(0x10000u | seed, std::memory_order_release);
}

uint16_t ArpSharedState::getRandomRegister()
{
    applyPostedSeed();
    return randomRegister;
}
