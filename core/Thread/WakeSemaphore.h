#pragma once

#include <semaphore.h>

namespace Calypter
{

/** Wakes one waiting thread from any thread, the audio threads included:
    post takes no lock and allocates nothing. The waiter sleeps until a post
    or a limit in milliseconds; posts made while nobody waits wake the next
    wait at once, and one wake takes every post made before it. */
class WakeSemaphore
{
public:
    WakeSemaphore();
    ~WakeSemaphore();

    WakeSemaphore(const WakeSemaphore&) = delete;
    WakeSemaphore& operator=(const WakeSemaphore&) = delete;

    /** Any thread. */
    void post();
    /** The one waiting thread: true when woken by a post, false when
        limitMs passed without one. */
    bool waitFor(int limitMs);

private:
    sem_t semaphore;
};

} // namespace Calypter
