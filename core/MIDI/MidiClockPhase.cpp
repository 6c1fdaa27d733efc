#include "MIDI/MidiClockPhase.h"

#include "MIDI/MidiClockBroadcaster.h"
#include "Thread/Clock.h"

namespace Calypter
{

void MidiClockPhase::advance(MidiClockAccumulator& accumulator, bool send)
{
    const uint64_t step = getIncrement();
    const uint64_t before = phase;
    phase += step;
    if ((phase >> 32) != (before >> 32))
    {
        ++accumulator.count;
        ++counter;
        MidiClockBroadcaster* broadcaster = owner != nullptr ? owner->getClockBroadcaster() : nullptr;
        if (send && broadcaster != nullptr && step != 0)
        {
            // The phase passed the tick (phase mod 1) clocks ago, that part of
            // the block's increment: the part before it comes first.
            const double after = static_cast<double>(phase & 0xFFFFFFFFu) / static_cast<double>(step);
            broadcaster->queueTick(getMicrosecondTime()
                                   + static_cast<uint64_t>(MidiClockSync::blockMicroseconds * (1.0 - after)));
        }
    }
    accumulator.fraction = static_cast<double>(phase & 0xFFFFFFFFu) * (1.0 / 4294967296.0);
}

} // namespace Calypter
