/*
 * Runs audio blocks on a thread of its own, in step with a caller, against a clock, or back to
 * back. In stepped mode runBlocks adds to a shared count under stepLock, the loop takes one off
 * after each block, and the last one wakes the caller. Stopping uses the same condition variable.
 */
#include "Engine/OfflineAudioDriver.h"

namespace Calypter
{

OfflineAudioDriver::OfflineAudioDriver(Context& owner, Mode driverMode, double driverSpeed, Clock& clock)
    : AudioDriverThread(owner, "Offline Audio", 9, clock), mode(driverMode),
      speed(driverSpeed > 0.0 ? driverSpeed : 1.0)
{
}

OfflineAudioDriver::~OfflineAudioDriver()
{
    // Stops while the members and overrides the loop uses still exist.
    stop();
}

void OfflineAudioDriver::prepareStart()
{
    std::lock_guard<std::mutex> guard(stepLock);
    stopping = false;
    stepsRequested = 0;
}

void OfflineAudioDriver::wakeForStop()
{
    {
        std::lock_guard<std::mutex> guard(stepLock);
        // Set under the lock, so that a waiter cannot miss it between testing its condition and
        // going to sleep.
        stopping = true;
    }
    stepChanged.notify_all();
}

void OfflineAudioDriver::runBlocks(int n)
{
    if (n <= 0 || !isRunning())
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

void OfflineAudioDriver::blockLoop()
{
    const double periodNs = blockNanoseconds / speed;
    const int64_t startNs = blockClock.nowNanoseconds();
    uint64_t paced = 0;
    while (!shouldStop())
    {
        if (mode == Mode::stepped)
        {
            if (!waitForStep())
                break;
            renderBlock(headroom.load());
            stepDone();
            continue;
        }
        if (mode == Mode::paced)
        {
            ++paced;
            // Deadlines count from the start, so a late block does not delay later ones: at speed
            // 2 block n is due after n half block times.
            blockClock.sleepUntil(startNs + static_cast<int64_t>(static_cast<double>(paced) * periodNs));
            if (shouldStop())
                break;
        }
        renderBlock(headroom.load());
    }
}

void OfflineAudioDriver::loopEnded()
{
    {
        std::lock_guard<std::mutex> guard(stepLock);
        // Releases a runBlocks caller whose blocks will not run any more.
        stepsRequested = 0;
    }
    stepChanged.notify_all();
}

} // namespace Calypter
