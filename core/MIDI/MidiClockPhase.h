#pragma once

#include "MIDI/MidiClockSync.h"

#include <atomic>
#include <cstdint>

namespace Calypter
{

class MidiClockBroadcaster;

/** The owner of clock phases (the MIDI sync manager): where a phase finds
    the broadcaster it queues its ticks to. */
class MidiClockPhaseOwner
{
public:
    /** The broadcaster, or null while there is none. Audio thread; takes no lock. */
    virtual MidiClockBroadcaster* getClockBroadcaster() const = 0;

protected:
    ~MidiClockPhaseOwner() = default;
};

/** One slot's clock of the MIDI sync manager: a 32.32 phase in MIDI clocks
    that advances by its increment (clocks per audio block, 32.32) once per
    block. The increment is written by the performances' threads and read by
    the audio thread (a 64-bit atomic); everything else is the audio
    thread's. */
class MidiClockPhase
{
public:
    /** 120 BPM: 0.064 clocks per block, 0.064 x 2^32 rounded. */
    static constexpr uint64_t defaultIncrement = 274877907;

    explicit MidiClockPhase(MidiClockPhaseOwner* owner = nullptr) : owner(owner) {}

    /** Adds the increment to the phase. When the integer part steps, counts
        one clock into the accumulator and, with send and a broadcaster on
        the owner, queues the tick's time (now, the block's start, plus
        the part of the block before the tick); then sets the accumulator's fraction to the phase's
        (its low 32 bits over 2^32).
        Audio thread; allocates nothing. */
    void advance(MidiClockAccumulator& accumulator, bool send);

    /** Zeroes the phase and the counter. */
    void reset()
    {
        phase = 0;
        counter = 0;
    }

    uint64_t getIncrement() const { return increment.load(std::memory_order_relaxed); }
    void setIncrement(uint64_t newIncrement) { increment.store(newIncrement, std::memory_order_relaxed); }
    uint64_t getPhase() const { return phase; }
    uint32_t getCounter() const { return counter; }

private:
    MidiClockPhaseOwner* owner;
    std::atomic<uint64_t> increment{defaultIncrement};
    uint64_t phase = 0;
    uint32_t counter = 0;
};

} // namespace Calypter
