/*
 * Runs audio blocks on a thread of its own and measures their load. start announces the blocks to
 * the synchronous edit queue and launches the thread; run brings up the synthesis threads, stays
 * in blockLoop, and then takes both down again. renderBlock stores the load of each block for the
 * next one.
 */
#include "Engine/AudioDriverThread.h"

#include "Context/Context.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "Object/SynchronousEditQueue.h"

#include <cerrno>
#include <time.h>

namespace Calypter
{

AudioDriverThread::AudioDriverThread(Context& owner, const std::string& threadName, int priority, Clock& clock)
    : Thread(threadName), context(owner), engineParts(owner.get<EngineResources>()),
      editParts(owner.get<EditResources>()), blockClock(clock), threadPriority(priority)
{
    context.attachAudioDriver(this);
}

AudioDriverThread::~AudioDriverThread()
{
    // A context that has been torn down must not be touched, so detaching depends on this flag.
    if (contextAlive.load())
        context.detachAudioDriver(this);
}

int64_t AudioDriverThread::monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast comes before the multiplication to make the product 64 bits wide: 3 seconds already
    // exceed a signed 32-bit value.
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void AudioDriverThread::sleepUntil(int64_t deadlineNs)
{
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
    deadline.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
    // The deadline is absolute, so an interrupted sleep resumes with the same argument and does
    // not grow longer.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
    {
    }
}

AudioDriverThread::Clock& AudioDriverThread::monotonicClock()
{
    struct Monotonic final : Clock
    {
        int64_t nowNanoseconds() override { return monotonicNanoseconds(); }
        // The qualifier is needed: a plain sleepUntil would name this member and call itself.
        void sleepUntil(int64_t deadlineNs) override { AudioDriverThread::sleepUntil(deadlineNs); }
    };
    static Monotonic clock;
    return clock;
}

void AudioDriverThread::setBlocksRunning(bool value)
{
    if (SynchronousEditQueue* queue = editParts.synchronousEditQueue)
        queue->setBlocksRunning(value);
}

bool AudioDriverThread::start()
{
    // run and renderBlock use the manager without a test, so it has to exist before the thread
    // starts.
    if (running.load() || !contextAlive.load() || engineParts.audioThreadManager == nullptr)
        return false;
    prepareStart();
    running.store(true);
    // Jobs pushed to the synchronous edit queue wait for the blocks from now on.
    setBlocksRunning(true);
    if (!Thread::start(threadPriority))
    {
        running.store(false);
        // run, which otherwise clears this at its end, never started, and waiting jobs would have
        // no block to run them.
        setBlocksRunning(false);
        return false;
    }
    return true;
}

void AudioDriverThread::stop()
{
    // The request precedes the wake-up, so that the woken thread finds it.
    requestStop();
    wakeForStop();
    Thread::stop(defaultStopWaitMs);
    running.store(false);
}

int64_t AudioDriverThread::renderBlock(float headroom)
{
    AudioThreadManager& manager = *engineParts.audioThreadManager;
    const int64_t began = blockClock.nowNanoseconds();
    // Passes the load of the previous block, as this one's is known only afterwards.
    manager.processBlock(outputs[0].data(), outputs[1].data(), lastLoad.load(), headroom);
    const int64_t took = blockClock.nowNanoseconds() - began;
    // Half of blockNanoseconds gives 0.5; above 1 the block took longer than its time.
    lastLoad.store(static_cast<float>(static_cast<double>(took) / blockNanoseconds));
    blocksRun.fetch_add(1);
    return took;
}

void AudioDriverThread::run()
{
    AudioThreadManager& manager = *engineParts.audioThreadManager;
    manager.registerAudioCallbackThread();
    manager.startThreads();
    blockLoop();
    manager.stopThreads();
    // Jobs still waiting for a block run now, on this thread; later ones on their callers.
    setBlocksRunning(false);
    loopEnded();
}

} // namespace Calypter
