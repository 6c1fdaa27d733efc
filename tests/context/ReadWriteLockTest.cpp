/*
 * Tests the reader/writer lock that guards a context, first alone and then through the scoped
 * holders of Context. The exclusive side nests for the thread that owns it, and a waiting writer
 * already keeps later readers out. Helper threads compete for the lock while the test's own thread
 * holds it. Short sleeps give a wrong entry time to show, and the joins come before the final
 * results are read.
 */
#include "Context/Context.h"
#include "Context/ReadWriteLock.h"
#include "Engine/EngineContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

// Has no time limit: a condition that never comes true hangs the test instead of failing it.
void waitUntil(const std::function<bool()>& condition)
{
    while (!condition())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TEST(ReadWriteLock, ExclusiveSideNestsForItsOwner)
{
    ReadWriteLock lock;
    lock.lock();
    lock.lock();
    EXPECT_EQ(lock.getDepth(), 2);
    lock.unlock();
    EXPECT_TRUE(lock.isLockedByCurrentThread());
    EXPECT_TRUE(lock.isWriterPresent());

    std::atomic<bool> readerIn{false};
    std::thread reader([&] {
        lock.lockShared();
        readerIn = true;
        lock.unlockShared();
    });
    // One of the two levels is still held, so the reader must stay out. A reader thread that
    // starts late can hide a wrong entry but cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(readerIn);

    lock.unlock();
    reader.join();
    EXPECT_TRUE(readerIn);
    EXPECT_FALSE(lock.isWriterPresent());
    EXPECT_FALSE(lock.isLockedByCurrentThread());
}

TEST(ReadWriteLock, LaterReaderWaitsForAWaitingWriter)
{
    ReadWriteLock lock;
    std::mutex logLock;
    std::vector<std::string> log;
    auto note = [&](const std::string& text) {
        std::lock_guard<std::mutex> guard(logLock);
        log.push_back(text);
    };

    lock.lockShared(); // reader 1
    // Has to come before the writer starts: a waiting writer blocks new readers, so this thread
    // would wait for a writer that waits for it.
    lock.lockShared(); // reader 2 (same thread, no writer yet)
    EXPECT_EQ(lock.getReaderCount(), 2u);

    std::thread writer([&] {
        lock.lock();
        note("writer in");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        note("writer out");
        lock.unlock();
    });
    // A writer counts as present while it still waits. A late reader started before that point
    // could get in ahead of the writer.
    waitUntil([&] { return lock.isWriterPresent(); });

    std::atomic<bool> lateReaderIn{false};
    std::thread lateReader([&] {
        lock.lockShared();
        lateReaderIn = true;
        note("late reader in");
        lock.unlockShared();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(lateReaderIn) << "a reader passed a waiting writer";

    lock.unlockShared(); // reader 1 leaves: the writer still waits for reader 2
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard<std::mutex> guard(logLock);
        EXPECT_TRUE(log.empty());
    }
    lock.unlockShared(); // reader 2 leaves: the writer enters

    writer.join();
    lateReader.join();
    EXPECT_EQ(log, (std::vector<std::string>{"writer in", "writer out", "late reader in"}));
}

TEST(ReadWriteLock, WritersExcludeEachOther)
{
    ReadWriteLock lock;
    int counter = 0;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
            {
                // counter is a plain int, so the total of 4 times 1000 depends on the lock alone,
                // and on the first unlock not yet letting another writer in.
                lock.lock();
                lock.lock();
                ++counter;
                lock.unlock();
                lock.unlock();
            }
        });
    for (auto& thread : writers)
        thread.join();
    EXPECT_EQ(counter, 4000);
}

TEST(ContextLocks, ScopedHolders)
{
    EngineContext context;
    {
        Context::ReadLock read(context);
        EXPECT_EQ(context.getLock().getReaderCount(), 1u);
    }
    EXPECT_EQ(context.getLock().getReaderCount(), 0u);

    {
        Context::WriteLock outer(context);
        Context::WriteLock inner(&context);
        EXPECT_EQ(context.getLock().getDepth(), 2);
        // Gives up one of two levels and leaves inner owning nothing, so its destructor must not
        // release the level that outer still holds.
        inner.unlock();
        EXPECT_FALSE(inner.ownsLock());
        EXPECT_EQ(context.getLock().getDepth(), 1);
    }
    EXPECT_FALSE(context.getLock().isWriterPresent());

    // A holder that owns nothing releases nothing.
    context.getLock().lock();
    {
        Context::WriteLock none(nullptr);
        EXPECT_FALSE(none.ownsLock());
    }
    EXPECT_EQ(context.getLock().getDepth(), 1);
    context.getLock().unlock();
}

TEST(ReadWriteLock, ACancelledWaitForTheExclusiveSideGivesUpHoldingNothing)
{
    // The side the lock is held by while the other thread waits for the exclusive one.
    for (const bool shared : {false, true})
    {
        SCOPED_TRACE(shared ? "held shared" : "held exclusively");
        ReadWriteLock lock;
        if (shared)
            lock.lockShared();
        else
            lock.lock();
        std::atomic<bool> cancel{false};
        std::atomic<int> outcome{-1};
        std::thread waiter([&] { outcome = lock.lockUnless(cancel) ? 1 : 0; });
        // In the shared round this waits until the waiter has announced itself. In the exclusive
        // round this thread is itself the writer, so the call returns at once and only the sleep
        // gives the waiter time.
        waitUntil([&] { return lock.isWriterPresent(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * ReadWriteLock::cancelPollMs));
        EXPECT_EQ(-1, outcome.load()) << "it waits while not cancelled";
        cancel = true;
        waiter.join();
        EXPECT_EQ(0, outcome.load());
        if (shared)
        {
            // A cancelled waiter has to withdraw its announcement; otherwise the reader below
            // would be kept out and its join would hang.
            EXPECT_FALSE(lock.isWriterPresent()) << "the gate is open again";
            std::thread reader(
                [&]
                {
                    lock.lockShared();
                    lock.unlockShared();
                });
            reader.join();
            lock.unlockShared();
        }
        else
            lock.unlock();
        EXPECT_TRUE(lock.lockUnless(cancel)) << "a free lock is taken even when cancelled";
        lock.unlock();
    }
}
