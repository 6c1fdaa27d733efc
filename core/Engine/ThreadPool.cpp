/*
 * Polls a list of borrowed jobs on one thread and ties that thread's life to the list.
 * controlLock, taken before poolLock, joins a list change and the start or stop it causes into one
 * step; poolLock guards the list itself and is held by run for a whole pass.
 */
#include "Engine/ThreadPool.h"

#include "Context/Context.h"
#include "Engine/ThreadPoolJob.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>

namespace Calypter
{

ThreadPool::ThreadPool(Context& owner, const std::string& name, int threadPriority, int threadStartArgument,
                       int idleSleepMicroseconds, int stopWaitMs)
    : Thread(name), editParts(owner.get<EditResources>()), priority(threadPriority), startArgument(threadStartArgument),
      idleSleepUs(idleSleepMicroseconds), stopWait(stopWaitMs)
{
}

ThreadPool::~ThreadPool()
{
    // The request comes before the wake-up; the other way round, the thread could wake, see no
    // request and sleep again.
    requestStop();
    wake.set();
    stop(stopWait);
}

void ThreadPool::addJob(ThreadPoolJob* job)
{
    std::lock_guard<std::mutex> control(controlLock);
    {
        std::lock_guard<std::mutex> guard(poolLock);
        jobs.push_back(job);
    }
    if (!isThreadRunning())
        start(priority, startArgument);
}

void ThreadPool::removeJob(ThreadPoolJob* job)
{
    std::lock_guard<std::mutex> control(controlLock);
    bool empty;
    {
        std::lock_guard<std::mutex> guard(poolLock);
        auto it = std::find(jobs.begin(), jobs.end(), job);
        if (it != jobs.end())
            jobs.erase(it);
        // Also evaluated when the job was not found, so removing an already withdrawn job can
        // still stop the thread. The stop itself waits until poolLock is released, because the
        // thread may need that lock to finish its pass.
        empty = jobs.empty();
    }
    if (empty)
    {
        requestStop();
        wake.set();
        stop(stopWait);
    }
}

std::size_t ThreadPool::getNumJobs() const
{
    std::lock_guard<std::mutex> guard(poolLock);
    return jobs.size();
}

void ThreadPool::run()
{
    if (EditTransactionFifoSet* queues = editParts.editTransactionFifoSet)
        queues->registerThreadFifo();

    while (!shouldStop())
    {
        bool worked = false;
        {
            std::lock_guard<std::mutex> guard(poolLock);
            for (std::size_t i = 0; i < jobs.size();)
            {
                // After a withdrawal the next job moves into index i, so i stays and that job is
                // not skipped.
                if (runOrWithdraw(i, worked))
                    ++i;
            }
        }
        if (!worked)
            idle();
    }
}

bool ThreadPool::runOrWithdraw(std::size_t index, bool& worked)
{
    const char* failure = nullptr;
    std::string what;
    try
    {
        // runJob stands left of the || so that it runs even when an earlier job has already set
        // worked.
        worked = jobs[index]->runJob() || worked;
        return true;
    }
    catch (const std::exception& error)
    {
        // Copied because the exception's own text may end with this handler.
        what = error.what();
        failure = what.c_str();
    }
    catch (...)
    {
        failure = "an unknown exception";
    }
    // A job that throws would throw again on every pass: it is reported once
    // and withdrawn, and the other jobs go on.
    std::cerr << getName() << ": a job failed (" << failure << ") and was withdrawn" << std::endl;
    jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(index));
    return false;
}

void ThreadPool::idle()
{
    // Below 1000 the division would give a wait of 0 ms; 2500 gives 2 ms.
    if (idleSleepUs < 1000)
        Thread::yield();
    else
        wake.tryWait(idleSleepUs / 1000); // a stop wakes it
}

} // namespace Calypter
