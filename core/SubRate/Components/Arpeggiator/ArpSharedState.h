#pragma once

#include <array>
#include <atomic>
#include <cstdint>

/** What the arpeggiators of one engine context share: the division table
    (step lengths in ticks by division index) and the 16-bit random
    register of the "Random" mode. The context owns one; every arpeggiator
    of the context runs on its processing thread, which alone reads the
    register and writes the table. An engine on another thread hands its
    reseed over with postRandomSeed; the processing thread applies it before
    its next random number. */
class ArpSharedState
{
public:
    static constexpr int numDivisions = 8;
    static constexpr int32_t defaultTicksPerQuarter = 480;

    ArpSharedState();

    /** Step length of a division index (clamped to 0..7), in ticks. */
    int16_t getDivisionTicks(int32_t index) const;
    /** Fills the table for ticksPerQuarter; writes nothing when it already
        holds that table. */
    void computeDivisionTable(int32_t ticksPerQuarter);

    /** Advances the register (taps 15, 11, 2, 0) and answers it. Processing thread. */
    uint16_t nextRandom();
    /** Processing thread. */
    void seedRandom(uint16_t seed);
    /** Any thread: the processing thread takes the seed over before its next number. */
    void postRandomSeed(uint16_t seed);
    uint16_t getRandomRegister();

    /** The register step on its own. */
    static uint16_t stepRegister(uint16_t value);

private:
    void applyPostedSeed();

    std::array<int16_t, numDivisions> divisionTicks{};
    int32_t tableTicksPerQuarter = 0;
    uint16_t randomRegister = 1;
    /** Bit 16 set: a posted seed in the low 16 bits. */
    std::atomic<uint32_t> postedSeed{0};
};
