// Readers, writers, edit-queue posters, the edit-transaction thread and an
// engine thread that reads child arrays without a lock, all at once. Built
// with ThreadSanitizer by tests/context/tsan (scripts/test.sh runs it).
#include "../support/WaitFor.h"
#include "ContextTestSupport.h"
#include "Object/EditResources.h"

#include "Engine/EngineContext.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/SynchronousEditQueue.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Thread/Thread.h"
#include "Undo/UndoManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace Calypter;
using namespace ContextTest;

namespace
{

class ParamGroup : public DynamicSizeObjectGroupBase
{
public:
    explicit ParamGroup(RangeDescriptor& valueRange) : DynamicSizeObjectGroupBase("Params"), range(valueRange) {}
    ServerObject* createChild(int index) override
    {
        auto* param = new IntParam(getIndexName(index));
        param->initialise(getIndexName(index), &range, ParameterValue(int32_t(0)), 1);
        return param;
    }

private:
    RangeDescriptor& range;
};

/** Lets the threads run for the duration and then on until what the test
    checks afterwards has happened: a busy machine may not have run every
    thread yet. */
void runFor(std::chrono::milliseconds duration, const std::function<bool()>& happened = [] { return true; })
{
    std::this_thread::sleep_for(duration);
    TestSupport::waitFor(happened, 30000);
}

} // namespace

TEST(ContextConcurrency, ReadersWritersPostersAndTheEngineTogether)
{
    RangeDescriptor range(0, 1000);
    EngineContext context;
    auto root = std::make_unique<TestNode>("", &context);
    auto group = std::make_unique<ParamGroup>(range);
    root->appendChild(group.get());
    {
        Context::WriteLock lock(context);
        group->createChildren(-1, 10, 2);
    }
    // From here on as a running performance seen from a service thread:
    // child arrays and engine values change through the synchronous queue,
    // which the "engine" below takes as a driver's blocks would.
    root->modifyDirectly = false;
    context.get<EditResources>().synchronousEditQueue->setBlocksRunning(true);

    std::atomic<bool> stop{false};
    std::atomic<bool> engineDrains{true};
    std::atomic<long> engineReads{0};
    std::atomic<long> reads{0};
    std::atomic<long> writes{0};
    std::atomic<long> posts{0};
    std::vector<std::thread> threads;

    // The engine: takes synchronous jobs between "blocks" and reads the
    // parameter group's child array without any lock.
    threads.emplace_back(
        [&]
        {
            SynchronousEditQueue& queue = *context.get<EditResources>().synchronousEditQueue;
            uintptr_t checksum = 0;
            while (!stop)
            {
                if (engineDrains)
                    queue.runPending();
                ServerObject::ChildArrayPtr array = group->getChildArray();
                if (array)
                    for (ServerObject* child : *array)
                        checksum += reinterpret_cast<uintptr_t>(child);
                ++engineReads;
                std::this_thread::yield();
            }
            EXPECT_NE(checksum, 1u);
        });

    // The "Edit Transaction" thread.
    threads.emplace_back(
        [&]
        {
            EditTransactionFifoSet& set = *context.get<EditResources>().editTransactionFifoSet;
            while (!stop)
            {
                set.drainAll();
                Thread::sleep(1);
            }
            set.drainAll();
        });

    // Readers, as service calls under the shared side.
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            while (!stop)
            {
                Context::ReadLock lock(context);
                long sum = 0;
                for (int i = 0; i < group->getNumChildren(); ++i)
                {
                    Object* child = group->getChild(i);
                    sum += child->getValue().toInt() + static_cast<long>(child->getName().size());
                }
                EXPECT_GE(sum, 0);
                ++reads;
            }
        });

    // Writers under the exclusive side: values and the child list.
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            std::mt19937 random(static_cast<unsigned>(w + 1));
            while (!stop)
            {
                Context::WriteLock lock(context);
                const int count = group->getNumChildren();
                if (random() % 4 == 0)
                {
                    if (count < 20)
                        group->createChildren(static_cast<int>(random() % (count + 1)), 1, 2);
                    else
                        group->deleteChildren(static_cast<int>(random() % count), 1, 2);
                }
                else if (count > 0)
                {
                    group->getChild(static_cast<int>(random() % count))
                        ->setValue(ParameterValue(static_cast<int32_t>(random() % 1000)), 2);
                }
                ++writes;
            }
        });

    // Posters: two with a FIFO of their own, one through the fallback FIFO.
    for (int p = 0; p < 3; ++p)
        threads.emplace_back([&, p] {
            if (p < 2)
                context.get<EditResources>().editTransactionFifoSet->registerThreadFifo();
            std::mt19937 random(static_cast<unsigned>(p + 10));
            while (!stop)
            {
                {
                    Context::ReadLock lock(context);
                    const int count = group->getNumChildren();
                    if (count > 0)
                        static_cast<ServerObject*>(group->getChild(static_cast<int>(random() % count)))
                            ->setValueLater(ParameterValue(static_cast<int32_t>(random() % 1000)), 2);
                }
                ++posts;
                Thread::sleep(0);
            }
        });

    // First with the engine taking the synchronous jobs, then with an engine
    // that stops taking them: runExclusive switches the queue to direct mode
    // while the engine still reads the child arrays.
    runFor(std::chrono::milliseconds(400));
    engineDrains = false;
    std::thread exclusive(
        [&]
        {
            SynchronousEditQueue& queue = *context.get<EditResources>().synchronousEditQueue;
            while (!stop)
            {
                queue.runExclusive([] {});
                Thread::sleep(2);
            }
        });
    runFor(std::chrono::milliseconds(400),
           [&]
           {
               return context.get<EditResources>().synchronousEditQueue->isDirect() && engineReads.load() > 0
                      && reads.load() > 0 && writes.load() > 0 && posts.load() > 0;
           });
    stop = true;
    exclusive.join();
    for (auto& thread : threads)
        thread.join();

    EXPECT_TRUE(context.get<EditResources>().synchronousEditQueue->isDirect());
    EXPECT_GT(engineReads.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(writes.load(), 0);
    EXPECT_GT(posts.load(), 0);

    // The engine's own "Edit Transaction" thread may still apply posted
    // edits; it does so under the write lock.
    Context::WriteLock lock(context);
    root->modifyDirectly = true;
    group.reset();
    root.reset();
}

TEST(ContextConcurrency, UndoableEditsStatusQueriesAndManagerLookupsTogether)
{
    RangeDescriptor range(0, 1000);
    EngineContext context;
    auto root = std::make_unique<TestNode>("", &context);
    context.setServer(root.get());
    auto manager = std::make_unique<UndoManager>(200, 0);
    root->undoManager = manager.get();
    root->undoableEdits = true;
    auto group = std::make_unique<ParamGroup>(range);
    root->appendChild(group.get());
    group->createChildren(-1, 10, 2);
    const std::int64_t managerId = manager->getId();

    std::atomic<bool> stop{false};
    std::atomic<long> edits{0};
    std::atomic<long> queries{0};
    std::atomic<long> lookups{0};
    std::vector<std::thread> threads;

    // Service calls that edit, undo and redo under the exclusive side.
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&, w] {
            std::mt19937 random(static_cast<unsigned>(w + 20));
            while (!stop)
            {
                Context::WriteLock lock(context);
                switch (random() % 6)
                {
                case 0: manager->beginNewTransaction("T" + std::to_string(w)); break;
                case 1: manager->undo(); break;
                case 2: manager->redo(); break;
                default:
                    group->getChild(static_cast<int>(random() % 10))
                        ->setValue(ParameterValue(static_cast<int32_t>(random() % 1000)), 0);
                }
                ++edits;
            }
        });

    // Status queries under the shared side, and the lock-free performing flag.
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            while (!stop)
            {
                {
                    Context::ReadLock lock(context);
                    UndoManager* found = UndoManager::findById(managerId);
                    ASSERT_EQ(manager.get(), found);
                    const bool undoable = found->canUndo();
                    EXPECT_TRUE(!undoable || found->isDirty());
                    EXPECT_LE(found->getUndoDescription().size(), 2u);
                    found->canRedo();
                }
                manager->isPerformingAction();
                ++queries;
            }
        });

    // Managers come and go (destroyed under the exclusive side) while ids are looked up.
    threads.emplace_back([&] {
        while (!stop)
        {
            auto temporary = std::make_unique<UndoManager>(10, 0);
            const std::int64_t id = temporary->getId();
            {
                Context::ReadLock lock(context);
                EXPECT_EQ(temporary.get(), UndoManager::findById(id));
            }
            Context::WriteLock lock(context);
            temporary.reset();
            EXPECT_EQ(nullptr, UndoManager::findById(id));
            ++lookups;
        }
    });
    threads.emplace_back([&] {
        while (!stop)
        {
            int registered = 0;
            UndoManager::forEachRegistered([&](UndoManager&) { ++registered; });
            EXPECT_GE(registered, 1);
            Thread::sleep(0);
        }
    });

    runFor(std::chrono::milliseconds(500),
           [&] { return edits.load() > 0 && queries.load() > 0 && lookups.load() > 0; });
    stop = true;
    for (auto& thread : threads)
        thread.join();

    EXPECT_GT(edits.load(), 0);
    EXPECT_GT(queries.load(), 0);
    EXPECT_GT(lookups.load(), 0);
    {
        Context::WriteLock lock(context);
        root->undoManager = nullptr;
        manager.reset();
    }
    context.clearServer(root.get());
    group.reset();
    root.reset();
}
