/*
 * Runs real system threads through their life: start, stop, restart, priority, sleep, and a body
 * that deletes or restarts its own thread. Most tests pass a lambda to a small subclass whose body
 * runs it, let the body write into locals of the test, and read those locals after the stop has
 * waited for the body. Where test and body run at the same time they talk through atomics instead.
 * The self-deleting case puts its object on separate memory pages, so that a late access crashes
 * rather than passing unnoticed.
 */
#include "Thread/Thread.h"

#include "../support/WaitFor.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <string>

using Calypter::Thread;

namespace
{

/** Runs a function as its body; stops itself before its members go. */
class FunctionThread : public Thread
{
public:
    FunctionThread(const std::string& name, std::function<void(FunctionThread&)> body)
        : Thread(name), body(std::move(body)) {}
    // The base destructor would be too late for this: by then the function that the body is
    // executing is already destroyed.
    ~FunctionThread() override { stop(-1); }

    using Thread::shouldStop;

protected:
    void run() override { body(*this); }

private:
    std::function<void(FunctionThread&)> body;
};

void loopUntilStopped(FunctionThread& self)
{
    while (!self.shouldStop())
        Thread::sleep(1);
}

} // namespace

TEST(ThreadTest, NameIsCutTo15CharactersAndSetOnTheSystemThread)
{
    std::string seenName;
    // The body writes the plain string from its own thread. Reading it below is sound because
    // stop(-1) returns after the body has ended.
    FunctionThread thread("ABCDEFGHIJKLMNOPQRST", [&](FunctionThread&) {
        seenName = Thread::getThreadName();
    });
    // Linux allows 16 bytes for a thread name, terminator included, which leaves 15 of the 20
    // characters given here.
    EXPECT_EQ(thread.getName(), "ABCDEFGHIJKLMNO");
    ASSERT_TRUE(thread.start(5, 2, -1));
    thread.stop(-1);
    EXPECT_EQ(seenName, "ABCDEFGHIJKLMNO");
    EXPECT_FALSE(thread.isThreadRunning());
}

TEST(ThreadTest, StartGateHoldsTheBodyUntilIdAndPriorityAreInPlace)
{
    uint32_t idSeenByBody = 0;
    uint32_t ownId = 0;
    int niceSeenByBody = 0;
    FunctionThread thread("Gate", [&](FunctionThread& self) {
        idSeenByBody = self.getThreadId();
        ownId = Thread::getCurrentThreadId();
        // On Linux a nice value belongs to a single thread, so asking with the thread's own id
        // gives its value and not that of the whole process.
        niceSeenByBody = getpriority(PRIO_PROCESS, static_cast<id_t>(ownId));
    });
    ASSERT_TRUE(thread.start(2, 3, -1));
    thread.stop(-1);
    EXPECT_NE(ownId, 0u);
    EXPECT_EQ(idSeenByBody, ownId);
    // Lowering a thread's priority needs no privilege.
    EXPECT_EQ(niceSeenByBody, Thread::niceValueForPriority(2));
    // The id goes back to 0 once the run is over, so it can't be taken for that of a live thread.
    EXPECT_EQ(thread.getThreadId(), 0u);
}

TEST(ThreadTest, StopWaitsForACooperativeBody)
{
    FunctionThread thread("Loop", loopUntilStopped);
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.isThreadRunning());
    Thread::sleep(20);
    EXPECT_TRUE(thread.isThreadRunning());
    thread.stop(5000);
    EXPECT_FALSE(thread.isThreadRunning());
    // The stop request stays set after the thread has ended; the next start clears it.
    EXPECT_TRUE(thread.shouldStop());
}

TEST(ThreadTest, StopPastItsBoundReportsAndWaitsForTheBody)
{
    std::atomic<bool> release { false };
    std::atomic<bool> bodyFinished { false };
    FunctionThread thread("Stubborn", [&](FunctionThread&) {
        while (!release.load())
            Thread::sleep(1);
        bodyFinished = true;
    });
    ASSERT_TRUE(thread.start());

    // Released well after the stop began, so the bound has passed by then.
    std::thread releaser([&] {
        // The stop request is the signal that stop(10) has begun. The further 200 ms then outlast
        // its bound of 10 ms by a wide margin.
        while (!thread.shouldStop())
            Thread::sleep(1);
        Thread::sleep(200);
        release = true;
    });
    // The report is written to stderr while stop is still waiting, so the capture has to be in
    // place before the call.
    testing::internal::CaptureStderr();
    thread.stop(10);
    const std::string err = testing::internal::GetCapturedStderr();
    releaser.join();

    // The body was never cut off: it ran to its end.
    EXPECT_TRUE(bodyFinished.load());
    EXPECT_FALSE(thread.isThreadRunning());
    EXPECT_NE(err.find("Thread \"Stubborn\" did not stop within 10 ms"), std::string::npos) << err;
}

TEST(ThreadTest, StartingARunningThreadStopsItAndRunsAgain)
{
    std::atomic<int> runs { 0 };
    FunctionThread thread("Again", [&](FunctionThread& self) {
        ++runs;
        loopUntilStopped(self);
    });
    ASSERT_TRUE(thread.start());
    // The first body loops until asked to stop, so this start has to request that, wait for the
    // end and clear the request again before the second run.
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.isThreadRunning());
    EXPECT_FALSE(thread.shouldStop());
    thread.stop(-1);
    EXPECT_EQ(runs.load(), 2);

    // Restart after the body ended by itself.
    ASSERT_TRUE(thread.start());
    thread.stop(-1);
    // A stop right after the start doesn't skip the body: the third run is counted even though the
    // request may come before its first statement.
    EXPECT_EQ(runs.load(), 3);
}

TEST(ThreadTest, SetPriorityWorksOnlyOnTheThreadItself)
{
    std::atomic<bool> fromInside { false };
    std::atomic<bool> go { false };
    FunctionThread thread("Prio", [&](FunctionThread& self) {
        // Keeps the body alive until the call from outside has been refused, so the refusal is due
        // to the caller and not to an ended thread.
        while (!go.load())
            Thread::sleep(1);
        // Going from priority 5 to 3 moves the nice value from 0 to 10, a lowering that needs no
        // privilege.
        fromInside = static_cast<Thread&>(self).setPriority(3);
    });
    ASSERT_TRUE(thread.start(5));
    EXPECT_FALSE(thread.setPriority(1));
    go = true;
    thread.stop(-1);
    EXPECT_TRUE(fromInside.load());
}

TEST(ThreadTest, PriorityScaleMapsToNiceValues)
{
    // Neighbouring priorities share a nice value, and those off the scale take the value of its
    // nearer end: -3 gives 19 like 0, and 11 gives -20 like 10.
    const std::pair<int, int> table[] = {
        { -3, 19 }, { 0, 19 }, { 1, 19 }, { 2, 10 }, { 3, 10 }, { 4, 10 }, { 5, 0 }, { 6, 0 },
        { 7, -5 }, { 8, -5 }, { 9, -10 }, { 10, -20 }, { 11, -20 },
    };
    for (const auto& [priority, nice] : table)
        EXPECT_EQ(Thread::niceValueForPriority(priority), nice) << "priority " << priority;
}

TEST(ThreadTest, PriorityZeroSelectsTheIdlePolicy)
{
    // Starts as a value that is no policy, so a body that didn't run can't pass for an idle one.
    int policySeen = -1;
    FunctionThread thread("Idle", [&](FunctionThread&) { policySeen = sched_getscheduler(0); });
    ASSERT_TRUE(thread.start(-3));
    thread.stop(-1);
    EXPECT_EQ(policySeen, SCHED_IDLE);
}

TEST(ThreadTest, SleepMicrosecondsSleepsWholeMilliseconds)
{
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    // 20500 microseconds count as 20 whole milliseconds. Only the lower bound is checked, since a
    // loaded system may wake the thread late.
    Thread::sleepMicroseconds(20500);
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(20));
}

namespace
{

/** Deletes itself from its body, then reports through flags it does not own.
    Its storage lies on pages of its own that every access faults once it is
    deleted, so a use of the object after its body let it go ends the test
    program in any build. */
class SelfDeletingThread : public Thread
{
public:
    SelfDeletingThread(std::atomic<bool>& deleted, std::atomic<uint32_t>& systemId)
        : Thread("SelfDelete"), deleted(deleted), systemId(systemId)
    {
    }
    ~SelfDeletingThread() override { stop(-1); }

    static void* operator new(std::size_t size)
    {
        void* pages = mmap(nullptr, pagesFor(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            throw std::bad_alloc();
        return pages;
    }
    // Never unmapped: the address is not handed out again while the test runs.
    static void operator delete(void* pages, std::size_t size) { mprotect(pages, pagesFor(size), PROT_NONE); }

protected:
    void run() override
    {
        // The member reference lies inside the object, so it can't be read after the delete. This
        // local one refers straight to the test's flag, which lives on.
        std::atomic<bool>& flag = deleted;
        systemId.store(getCurrentThreadId());
        // The destructor calls stop(-1) on the very thread it would wait for, so stop must notice
        // this and not wait for itself.
        delete this;
        flag.store(true);
    }

private:
    // Allocation and deletion both round through here, so the protection covers exactly the mapped
    // pages. With pages of 4096 bytes, a size of 4097 gives (4097 + 4095) / 4096 = 2 pages, 8192
    // bytes.
    static std::size_t pagesFor(std::size_t size)
    {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        return (size + page - 1) / page * page;
    }

    std::atomic<bool>& deleted;
    std::atomic<uint32_t>& systemId;
};

bool systemThreadExists(uint32_t systemId)
{
    // Linux lists the threads of a process as directories named by id, and the entry goes away
    // with the thread.
    return access(("/proc/self/task/" + std::to_string(systemId)).c_str(), F_OK) == 0;
}

} // namespace

TEST(ThreadTest, ABodyMayDestroyOrRestartItsOwnThread)
{
    std::atomic<bool> deleted{false};
    std::atomic<uint32_t> systemId{0};
    // The body may delete the object before start returns, so start must not touch the object once
    // it has let the body go.
    ASSERT_TRUE((new SelfDeletingThread(deleted, systemId))->start());
    ASSERT_TRUE(TestSupport::waitFor([&] { return deleted.load(); })) << "the process goes on";
    // Whatever the ended run still did with the object has been done now.
    EXPECT_TRUE(TestSupport::waitFor([&] { return !systemThreadExists(systemId.load()); }));

    // Declared before the thread, so that its destructor, which waits for the body, runs while
    // these still exist.
    std::atomic<int> runs{0};
    std::atomic<bool> restarted{false};
    FunctionThread thread("Restart",
                          [&](FunctionThread& self)
                          {
                              // fetch_add returns the count before the increment: the first run
                              // sees 0 and restarts the thread, the second sees 1 and loops.
                              if (runs.fetch_add(1) == 0)
                              {
                                  restarted.store(self.start());
                                  return;
                              }
                              loopUntilStopped(self);
                          });
    ASSERT_TRUE(thread.start());
    // The second body may count itself before start has returned in the first one, so both
    // conditions are awaited.
    ASSERT_TRUE(TestSupport::waitFor([&] { return runs.load() == 2 && restarted.load(); }));
    EXPECT_TRUE(thread.isThreadRunning()) << "the second run";
    thread.stop(-1);
    EXPECT_FALSE(thread.isThreadRunning());
    EXPECT_EQ(runs.load(), 2);
}
