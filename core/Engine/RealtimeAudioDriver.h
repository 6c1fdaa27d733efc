#pragma once

#include "Engine/AudioDriverThread.h"

#include <atomic>
#include <cstdint>

namespace Calypter
{

class Context;

/** The audio driver of an instrument without a sound card: its thread
    ("Audio") runs one block per block period (64 frames at 48 kHz), each
    started on an absolute deadline of its clock (CLOCK_MONOTONIC unless a
    test gives it another), so the block rate does not drift with the time
    the blocks take.

    The thread asks for real-time scheduling (SCHED_FIFO) and runs on
    without it when the process may not take it.

    It stands in for a sound card that plays queuedBlocks blocks behind
    the engine, and that asks for blocksPerWake blocks at a time: the
    thread wakes on the deadline of the first and runs them back to back,
    the others ahead of their deadlines. More blocks per wake-up cost fewer
    wake-ups, and each block after the first finds the caches as the one
    before left them; MIDI reaches those blocks later, by up to as many
    block periods. While no voice sounds (the voice pool holds no active or
    retiring voice and no queued start) the card may ask for up to
    idleBlocksPerWake blocks at a time instead, as a sound server lengthens
    its period while nothing plays: half the wake-ups again, at the cost of
    the first event after silence reaching its block up to that many periods
    later. A wake-up ends after blocksPerWake blocks once a voice sounds, and
    the next one is normal again. A block is late when it ends after the deadline of the next
    one; its headroom is the queue left at its end, in blocks (queuedBlocks
    when on time, less the lateness, never below 0); the next block then
    starts at once. A block that ends past the whole queue is an underrun:
    the blocks that were due are skipped and the driver goes on at the next
    period, so it never renders more than the queue back to back.

    After its first block the driver's thread allocates nothing and takes no
    lock. */
class RealtimeAudioDriver : public AudioDriverThread
{
public:
    static constexpr float queuedBlocks = 4.0f;
    /** The SCHED_FIFO priority asked for (1-99). */
    static constexpr int realtimePriority = 70;

    /** The most blocks per wake-up accepted: the queue. */
    static constexpr int maxBlocksPerWake = static_cast<int>(queuedBlocks);
    /** The most blocks per wake-up accepted while no voice sounds. */
    static constexpr int maxIdleBlocksPerWake = 2 * maxBlocksPerWake;

    /** Attaches itself to the context. The clock (a test's, or the
        monotonic clock) must outlive the driver. blocksPerWake is held to
        1 ... maxBlocksPerWake, idleBlocksPerWake to blocksPerWake ...
        maxIdleBlocksPerWake (0: as blocksPerWake). */
    explicit RealtimeAudioDriver(Context& context, Clock& clock = monotonicClock(), int blocksPerWake = 1,
                                 int idleBlocksPerWake = 0);
    /** Stops and detaches (from a context that still exists). */
    ~RealtimeAudioDriver() override;

    /** Blocks that ended after the next block's deadline. */
    uint64_t getLateBlocks() const { return lateBlocks.load(); }
    /** Blocks skipped after underruns. */
    uint64_t getSkippedBlocks() const { return skippedBlocks.load(); }
    /** The headroom the last block reported, in blocks. */
    float getLastHeadroom() const { return lastHeadroom.load(); }

protected:
    void blockLoop() override;

private:
    /** Audio thread: no voice sounds or waits to start. */
    bool voicesIdle() const;

    const uint64_t blocksPerWake;
    const uint64_t idleBlocksPerWake;
    std::atomic<uint64_t> lateBlocks{0};
    std::atomic<uint64_t> skippedBlocks{0};
    std::atomic<float> lastHeadroom{queuedBlocks};
};

} // namespace Calypter
