#include "Engine/RealtimeAudioDriver.h"

#include "Context/Context.h"
#include "Engine/EngineResources.h"
#include "Engine/VoicePool.h"

#include <algorithm>
#include <cmath>

#include <pthread.h>
#include <sched.h>

namespace Calypter
{
namespace
{

bool takeRealtimeScheduling(int priority)
{
    sched_param parameters{};
    parameters.sched_priority =
        std::clamp(priority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
}

} // namespace

RealtimeAudioDriver::RealtimeAudioDriver(Context& owner, Clock& clock, int blocks, int idleBlocks)
    : AudioDriverThread(owner, "Audio", 10, clock),
      blocksPerWake(static_cast<uint64_t>(std::clamp(blocks, 1, maxBlocksPerWake))),
      idleBlocksPerWake(
          static_cast<uint64_t>(std::clamp(idleBlocks, static_cast<int>(blocksPerWake), maxIdleBlocksPerWake)))
{
}

RealtimeAudioDriver::~RealtimeAudioDriver()
{
    stop();
}

bool RealtimeAudioDriver::voicesIdle() const
{
    VoicePool* pool = engineParts.voicePool;
    return pool != nullptr && pool->getVoices(VoicePool::Active).empty() && pool->getVoices(VoicePool::Retiring).empty()
           && pool->getNumQueuedStarts() == 0;
}

void RealtimeAudioDriver::blockLoop()
{
    // Without the right to it the thread runs on at its normal priority.
    takeRealtimeScheduling(realtimePriority);
    lastHeadroom.store(queuedBlocks);

    // Deadlines count whole periods from the start, so rounding never adds up.
    const int64_t startNs = blockClock.nowNanoseconds();
    uint64_t period = 0;
    uint64_t sinceWake = 0; // blocks run since the last sleep
    auto deadlineOf = [startNs](uint64_t n)
    { return startNs + static_cast<int64_t>(std::llround(static_cast<double>(n) * blockNanoseconds)); };
    while (!shouldStop())
    {
        renderBlock(lastHeadroom.load());
        ++period;
        ++sinceWake;
        const int64_t next = deadlineOf(period);
        const int64_t ended = blockClock.nowNanoseconds();
        if (ended <= next)
        {
            lastHeadroom.store(queuedBlocks);
            // The other blocks of this wake-up follow at once; past
            // blocksPerWake only while no voice sounds.
            if (sinceWake >= blocksPerWake
                && (sinceWake >= idleBlocksPerWake || idleBlocksPerWake == blocksPerWake || !voicesIdle()))
            {
                sinceWake = 0;
                blockClock.sleepUntil(next);
            }
            continue;
        }
        lateBlocks.fetch_add(1);
        const double behind = static_cast<double>(ended - next) / blockNanoseconds;
        lastHeadroom.store(std::max(0.0f, queuedBlocks - static_cast<float>(behind)));
        if (behind < queuedBlocks)
            continue;
        // Underrun: the blocks that were due are lost; go on at the next period.
        const uint64_t missed = static_cast<uint64_t>(behind) + 1;
        skippedBlocks.fetch_add(missed);
        period += missed;
        sinceWake = 0;
        blockClock.sleepUntil(deadlineOf(period));
    }
}

} // namespace Calypter
