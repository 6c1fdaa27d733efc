#pragma once

#include <atomic>
#include <cstdint>

namespace Calypter
{

/** A counting barrier for threads that meet once or more per audio block:
    every party waits until all have arrived, then all go on, and the barrier
    is ready for the next round.

    Waiters sleep on a futex (spinning costs more than it saves when the
    parties' wake-ups are spread out, as they are on a busy or virtual
    machine). The last party to arrive makes a system call only when some
    waiter sleeps. Waiting allocates nothing and takes no lock. */
class BlockBarrier
{
public:
    /** @throws std::invalid_argument for 0 parties ("barrier constructor:
                count cannot be zero."). */
    explicit BlockBarrier(unsigned parties);

    BlockBarrier(const BlockBarrier&) = delete;
    BlockBarrier& operator=(const BlockBarrier&) = delete;

    /** Returns once all parties have arrived in this round; true for the
        party that arrived last. */
    bool wait();

private:
    const unsigned parties;
    std::atomic<unsigned> arrived{0};
    /** The round; the futex word the sleepers wait on. */
    std::atomic<uint32_t> round{0};
    std::atomic<unsigned> sleepers{0};
};

} // namespace Calypter
