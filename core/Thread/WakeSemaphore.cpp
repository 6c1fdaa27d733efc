/*
 * Wraps a process-private semaphore whose count remembers posts until a wait takes them.
 */
#include "Thread/WakeSemaphore.h"

#include <cerrno>
#include <ctime>
#include <stdexcept>

namespace Calypter
{

WakeSemaphore::WakeSemaphore()
{
    if (sem_init(&semaphore, 0, 0) != 0)
        throw std::runtime_error("WakeSemaphore: sem_init failed");
}

WakeSemaphore::~WakeSemaphore()
{
    sem_destroy(&semaphore);
}

void WakeSemaphore::post()
{
    sem_post(&semaphore);
}

bool WakeSemaphore::waitFor(int limitMs)
{
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const long limit = limitMs > 0 ? limitMs : 0;
    until.tv_sec += limit / 1000;
    // The nanoseconds must stay below one second: a 1500 ms limit at 0.7 s past a second adds 1 s
    // and 0.5 s, and the carry leaves 0.2 s.
    until.tv_nsec += (limit % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L)
    {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so retrying after a signal does not lengthen the wait.
    int result;
    do
        result = sem_clockwait(&semaphore, CLOCK_MONOTONIC, &until);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return false;
    // The posts made meanwhile belong to this wake.
    while (sem_trywait(&semaphore) == 0)
    {
    }
    return true;
}

} // namespace Calypter
