// The engine block's wake of the "Edit Transaction" thread: the semaphore it
// posts without a lock, and a queued edit that runs only because a block
// woke the thread (its pause is made far longer than the test). Also built
// with ThreadSanitizer.
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/SystemCost.h"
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

TEST(SubrateWake, AnEngineBlockWakesTheEditTransactionThread)
{
    LongEditPause longPause;
    EngineContext context;
    Engine& engine = *context.getEngine();
    ASSERT_TRUE(context.hasEditTransactionThread());
    engine.getSystemCost()->update(0.0f, 4.0f, 0);

    std::atomic<bool> ran{false};
    std::atomic<bool> onEditThread{false};
    context.getEditTransactionFifoSet()->post(nullptr, [&] {
        onEditThread.store(context.isEditTransactionThread());
        ran.store(true);
    });
    std::thread blocks([&] {
        // Fails after a minute instead of ten when no block wakes the thread.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!ran.load() && std::chrono::steady_clock::now() < limit)
            engine.processBlock();
    });
    blocks.join();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(onEditThread.load());
}
