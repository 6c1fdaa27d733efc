#include "Engine/OfflineAudioDriver.h"

#include "Context/Context.h"
#include "Engine/AudioThreadManager.h"
#include "Object/SynchronousEditQueue.h"

#include <cerrno>
#include <time.h>

namespace Calypter
{
namespace
{

int64_t monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleepUntil(int64_t deadlineNs)
{
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
    deadline.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
    {
    }
}

} // namespace

OfflineAudioDriver::OfflineAudioDriver(Context& owner, Mode driverMode, double driverSpeed)
    : Thread("Offline Audio"), context(owner), mode(driverMode), speed(driverSpeed > 0.0 ? driverSpeed : 1.0)
{
    context.attachAudioDriver(this);
}

OfflineAudioDriver::~OfflineAudioDriver()
{
    stop();
    if (contextAlive.load())
        context.detachAudioDriver(this);
}

bool OfflineAudioDriver::start()
{
    if (running.load() || !contextAlive.load() || context.getAudioThreadManager() == nullptr)
        return false;
    {
        std::lock_guard<std::mutex> guard(stepLock);
        stopping = false;
        stepsRequested = 0;
    }
    running.store(true);
    // Jobs pushed to the synchronous edit queue wait for the blocks from now on.
    if (SynchronousEditQueue* queue = context.getSynchronousEditQueue())
        queue->setBlocksRunning(true);
    if (!Thread::start(9))
    {
        running.store(false);
        if (SynchronousEditQueue* queue = context.getSynchronousEditQueue())
            queue->setBlocksRunning(false);
        return false;
    }
    return true;
}

void OfflineAudioDriver::stop()
{
    {
        std::lock_guard<std::mutex> guard(stepLock);
        stopping = true;
    }
    stepChanged.notify_all();
    requestStop();
    Thread::stop(defaultStopWaitMs);
    running.store(false);
}

void OfflineAudioDriver::runBlocks(int n)
{
    if (n <= 0 || !running.load())
        return;
    std::unique_lock<std::mutex> lock(stepLock);
    stepsRequested += n;
    stepChanged.notify_all();
    stepChanged.wait(lock, [this] { return stepsRequested == 0 || stopping; });
}

bool OfflineAudioDriver::waitForStep()
{
    std::unique_lock<std::mutex> lock(stepLock);
    stepChanged.wait(lock, [this] { return stepsRequested > 0 || stopping; });
    return !stopping;
}

void OfflineAudioDriver::stepDone()
{
    bool last;
    {
        std::lock_guard<std::mutex> guard(stepLock);
        last = --stepsRequested == 0;
    }
    if (last)
        stepChanged.notify_all();
}

void OfflineAudioDriver::renderOneBlock()
{
    AudioThreadManager& manager = *context.getAudioThreadManager();
    const int64_t began = monotonicNanoseconds();
    manager.processBlock(outputs[0].data(), outputs[1].data(), lastLoad.load(), headroom.load());
    const int64_t took = monotonicNanoseconds() - began;
    lastLoad.store(static_cast<float>(static_cast<double>(took) / blockNanoseconds));
    blocksRun.fetch_add(1);
}

void OfflineAudioDriver::run()
{
    AudioThreadManager& manager = *context.getAudioThreadManager();
    manager.registerAudioCallbackThread();
    manager.startThreads();

    const double periodNs = blockNanoseconds / speed;
    const int64_t startNs = monotonicNanoseconds();
    uint64_t paced = 0;
    while (!shouldStop())
    {
        if (mode == Mode::stepped)
        {
            if (!waitForStep())
                break;
            renderOneBlock();
            stepDone();
            continue;
        }
        if (mode == Mode::paced)
        {
            ++paced;
            sleepUntil(startNs + static_cast<int64_t>(static_cast<double>(paced) * periodNs));
            if (shouldStop())
                break;
        }
        renderOneBlock();
    }

    manager.stopThreads();
    // Jobs still waiting for a block run now, on this thread.
    if (SynchronousEditQueue* queue = context.getSynchronousEditQueue())
        queue->setBlocksRunning(false);
    {
        std::lock_guard<std::mutex> guard(stepLock);
        stepsRequested = 0;
    }
    stepChanged.notify_all();
}

} // namespace Calypter
