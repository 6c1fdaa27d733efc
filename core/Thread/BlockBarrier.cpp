/*
 * Parties count themselves in on one atomic; the last to arrive resets the count, advances the
 * round word and wakes the sleepers, while the others wait until that word changes.
 */
#include "Thread/BlockBarrier.h"

#include <climits>
#include <stdexcept>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Calypter
{
namespace
{

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the round is a futex word");

uint32_t* futexWord(std::atomic<uint32_t>& word)
{
    return reinterpret_cast<uint32_t*>(&word);
}

} // namespace

BlockBarrier::BlockBarrier(unsigned partyCount) : parties(partyCount)
{
    if (parties == 0)
        throw std::invalid_argument("barrier constructor: count cannot be zero.");
}

bool BlockBarrier::wait()
{
    // Read before counting in: after the last arrival the round may already have advanced, and
    // this party would then wait for the wrong round.
    const uint32_t current = round.load(std::memory_order_acquire);
    if (arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == parties)
    {
        // Nobody arrives for the next round before it has seen this one end.
        arrived.store(0, std::memory_order_relaxed);
        round.store(current + 1, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) != 0)
            ::syscall(SYS_futex, futexWord(round), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
        return true;
    }
    // Counted before the round is checked again: either the last party sees this sleeper or this
    // thread sees the new round, so no wake is lost.
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (round.load(std::memory_order_seq_cst) == current)
        ::syscall(SYS_futex, futexWord(round), FUTEX_WAIT_PRIVATE, current, nullptr, nullptr, 0);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

} // namespace Calypter
