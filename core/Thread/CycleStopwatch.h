#pragma once

#include "Thread/CycleCounter.h"

#include <cstdint>

namespace Calypter
{

/** Counts the processor cycles of some work, with pauses left out (barrier
    waits, for example). Each pause adds the cycles since the last start or
    resume, at most 2^32 - 1 of them; readings are clamped to 32 bits.
    A value type of one thread; allocates nothing. */
class CycleStopwatch
{
public:
    /** A stopwatch that runs from now with no cycles counted. */
    CycleStopwatch() { restart(); }

    /** 0 cycles, running from now. */
    void restart()
    {
        accumulated = 0;
        start = readCycleCounter();
        running = true;
    }

    void pause()
    {
        if (!running)
            return;
        accumulated += cyclesSince(start);
        running = false;
    }

    void resume()
    {
        if (running)
            return;
        start = readCycleCounter();
        running = true;
    }

    bool isRunning() const { return running; }

    /** The cycles counted so far (of the paused intervals; a running
        interval counts once it is paused), clamped to 32 bits. */
    uint32_t getCycles() const { return accumulated > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(accumulated); }

private:
    uint64_t accumulated = 0;
    uint64_t start = 0;
    bool running = false;
};

} // namespace Calypter
