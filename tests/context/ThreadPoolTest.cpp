// The polling thread pool: it runs only while jobs are registered.
#include "EngineTestSupport.h"

#include "Engine/EngineContext.h"
#include "Engine/ThreadPool.h"
#include "Engine/ThreadPoolJob.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace Calypter;
using EngineTest::waitFor;

namespace
{

// Reports work on its first workingCalls runs and none after that. The call count is atomic
// because the pool's thread raises it while the test reads it; workingCalls and throws are plain,
// so they must be set before addJob.
class CountingJob : public ThreadPoolJob
{
public:
    bool runJob() override
    {
        // Counted before the throw, so that a failing run shows in the count too. With
        // workingCalls 5, runs 1 to 5 return true and run 6 returns false.
        const int call = ++calls;
        if (throws)
            throw std::runtime_error("job failed");
        return call <= workingCalls;
    }

    std::atomic<int> calls{0};
    int workingCalls = 0;
    bool throws = false;
};

} // namespace

TEST(ThreadPool, RunsItsThreadOnlyWhileJobsAreRegistered)
{
    EngineContext context;
    ThreadPool pool(context, "Test Pool", 6, 3, 500, 2000);
    EXPECT_FALSE(pool.isThreadRunning()) << "no job, no thread";

    CountingJob first, second, never;
    pool.addJob(&first);
    EXPECT_TRUE(pool.isThreadRunning());
    pool.addJob(&second);
    // With workingCalls 0 no run reports work, so more than ten calls show that the pool polls
    // again after its idle sleep.
    EXPECT_TRUE(waitFor([&] { return first.calls.load() > 10 && second.calls.load() > 10; }));

    pool.removeJob(&never); // not registered: the others stay
    EXPECT_EQ(pool.getNumJobs(), 2u);
    EXPECT_TRUE(pool.isThreadRunning());

    pool.removeJob(&first);
    EXPECT_TRUE(pool.isThreadRunning());
    pool.removeJob(&second);
    EXPECT_FALSE(pool.isThreadRunning()) << "the last job's removal stops the thread";
    // The thread has stopped, so the count can no longer move. The 20 ms below would hold 40 idle
    // sleeps of 500 microseconds.
    const int callsWhenStopped = second.calls.load();
    Thread::sleep(20);
    EXPECT_EQ(second.calls.load(), callsWhenStopped);

    pool.addJob(&second);
    EXPECT_TRUE(pool.isThreadRunning()) << "a new job starts it again";
    EXPECT_TRUE(waitFor([&] { return second.calls.load() > callsWhenStopped; }));
    // The jobs are declared after the pool and so destroyed before it; removing them first keeps
    // the pool from running a destroyed job.
    pool.removeJob(&second);
}

TEST(ThreadPool, APassInWhichAJobWorkedStartsTheNextWithoutSleeping)
{
    EngineContext context;
    // A minute of idle sleep: were the pool to sleep after a working pass,
    // the six passes below would not come within the wait.
    ThreadPool pool(context, "Test Pool", 6, 3, 60000000, 2000);
    CountingJob job;
    job.workingCalls = 5;
    pool.addJob(&job);
    EXPECT_TRUE(waitFor([&] { return job.calls.load() >= 6; }, 20000));
    Thread::sleep(50);
    EXPECT_EQ(job.calls.load(), 6) << "after a pass without work the pool sleeps";
    pool.removeJob(&job); // the stop wakes the sleeping thread
    EXPECT_FALSE(pool.isThreadRunning());
}

TEST(ThreadPool, AFailingJobIsReportedOnceAndWithdrawnWhileTheOthersGoOn)
{
    EngineContext context;
    ThreadPool pool(context, "Test Pool", 6, 3, 500, 2000);
    CountingJob failing, healthy;
    failing.throws = true;
    ::testing::internal::CaptureStderr();
    pool.addJob(&failing);
    pool.addJob(&healthy);
    // More than fifty runs of the healthy job give the failing one ample passes to be run again,
    // were it still registered.
    EXPECT_TRUE(waitFor([&] { return healthy.calls.load() > 50; }));
    EXPECT_TRUE(pool.isThreadRunning());
    EXPECT_EQ(failing.calls.load(), 1) << "not run again after it threw";
    EXPECT_EQ(pool.getNumJobs(), 1u);
    pool.removeJob(&failing); // withdrawn already: nothing changes
    EXPECT_TRUE(pool.isThreadRunning());
    pool.removeJob(&healthy);
    // Read after the last removal has stopped the thread, so the pool is no longer writing to
    // stderr.
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string line = "Test Pool: a job failed (job failed) and was withdrawn\n";
    const std::size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "reported once";
}
