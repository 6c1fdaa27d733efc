#pragma once

#include "Thread/Thread.h"

#include <Poco/Event.h>

#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

class Context;
class ThreadPoolJob;
struct EditResources;

/** One framework thread that polls its registered jobs, pass after pass: each
    pass calls every job in registration order; when none did any work, the
    thread sleeps the idle time (under 1000 µs it only gives up its time
    slice). The thread runs only while at least one job is registered: the
    first addJob starts it, the removeJob that empties the list stops it.

    addJob and removeJob come from any thread but a job's own; they wait for a
    running pass to end, so no job is withdrawn while it runs. A job that
    throws is withdrawn (as removeJob would, but the thread goes on), with
    one line on the standard error stream naming the thread and the
    exception; the other jobs go on.
*/
class ThreadPool : public Thread
{
public:
    /** The thread is not started here.
        @param priority      0-10, used at every start
        @param startArgument handed to Thread::start as its second number
        @param idleSleepUs   the pause after a pass without work, in microseconds
        @param stopWaitMs    the wait for the thread when it is stopped */
    ThreadPool(Context& context, const std::string& name, int priority, int startArgument, int idleSleepUs,
               int stopWaitMs = defaultStopWaitMs);
    /** Stops the thread; the jobs are not deleted. */
    ~ThreadPool() override;

    /** Appends the job (a job added twice runs twice per pass) and starts the
        thread when it is not running. */
    void addJob(ThreadPoolJob* job);
    /** Removes the job's first entry (nothing for a job not in the list);
        stops the thread when the list is then empty. */
    void removeJob(ThreadPoolJob* job);

    std::size_t getNumJobs() const;

protected:
    void run() override;

private:
    void idle();
    /** Runs the job at index (pool lock held); true when it returned, false
        when it threw and was withdrawn. */
    bool runOrWithdraw(std::size_t index, bool& worked);

    const EditResources& editParts;
    const int priority;
    const int startArgument;
    const int idleSleepUs;
    const int stopWait;
    std::vector<ThreadPoolJob*> jobs;
    mutable std::mutex poolLock;
    /** Serialises the start and stop decisions of addJob and removeJob. */
    std::mutex controlLock;
    Poco::Event wake{Poco::Event::EVENT_AUTORESET};
};

} // namespace Calypter
