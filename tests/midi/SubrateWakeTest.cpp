// The wake of the "Edit Transaction" thread: the semaphore posted without a
// lock, and a queued edit that runs only because its post woke the thread
// (the thread's pause is made far longer than the test). Also built with
// ThreadSanitizer.
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Thread/WakeSemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Calypter;

namespace
{

/** Engine waits with the edit thread's pause of ten minutes, while it lives. */
struct LongEditPause
{
    LongEditPause() : saved(Engine::getDefaultWaits())
    {
        Engine::Waits waits = saved;
        waits.editPeriodMs = 600000;
        Engine::setDefaultWaits(waits);
    }
    ~LongEditPause() { Engine::setDefaultWaits(saved); }
    const Engine::Waits saved;
};

} // namespace

TEST(SubrateWake, APostWakesTheWaiterAndOneWakeTakesEveryEarlierPost)
{
    WakeSemaphore wake;
    EXPECT_FALSE(wake.waitFor(1)) << "no post: the limit passes";

    std::atomic<bool> woken{false};
    std::thread waiter([&] { woken.store(wake.waitFor(600000)); });
    wake.post();
    waiter.join();
    EXPECT_TRUE(woken.load());

    wake.post();
    wake.post();
    wake.post();
    EXPECT_TRUE(wake.waitFor(0));
    EXPECT_FALSE(wake.waitFor(1)) << "the three posts woke one wait";
}

TEST(SubrateWake, APostWakesTheEditTransactionThread)
{
    LongEditPause longPause;
    EngineContext context;
    ASSERT_TRUE(context.hasEditTransactionThread());
    EditTransactionFifoSet& edits = *context.get<EditResources>().editTransactionFifoSet;

    // Twice: the first drain makes the next post wake the thread again.
    for (int round = 0; round < 2; ++round)
    {
        std::atomic<bool> ran{false};
        std::atomic<bool> onEditThread{false};
        edits.post(nullptr,
                   [&]
                   {
                       onEditThread.store(context.isEditTransactionThread());
                       ran.store(true);
                   });
        // Fails after a minute instead of ten when the post does not wake the thread.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!ran.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(ran.load()) << "round " << round;
        EXPECT_TRUE(onEditThread.load()) << "round " << round;
    }
}
