#pragma once

#include "../support/WaitFor.h"
#include "Context/Context.h"
#include "Context/SoundTransitionLock.h"
#include "Engine/QftManager.h"
#include "Pool/BackgroundLoader.h"
#include "Pool/DynamicObjectPool.h"
#include "Pool/PoolObject.h"
#include "Pool/PoolResources.h"
#include "Thread/Thread.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace PoolTest
{

using Calypter::PoolObject;

/** A pooled object whose load can be held at a gate, answer chosen states or
    throw; counts its loads and its deaths. */
class TestObject : public PoolObject
{
public:
    static inline std::atomic<int> deaths{0};

    explicit TestObject(const std::string& objectName = "") : objectName(objectName) {}
    /** An object outside a pool names the loader that may hold its jobs. */
    explicit TestObject(Calypter::BackgroundLoader& loader) : ownLoader(&loader) {}
    ~TestObject() override
    {
        Calypter::BackgroundLoader* loader = ownLoader;
        if (loader == nullptr && getContext() != nullptr)
            loader = getContext()->get<Calypter::PoolResources>().backgroundLoader;
        if (loader != nullptr)
            loader->cancelAndWait(this);
        ++deaths;
    }

    LoadState load(const std::atomic<bool>* cancel) override
    {
        ++loads;
        entered.store(true);
        while (gated.load() && !cancel->load())
            Calypter::Thread::sleep(1);
        if (cancel->load())
            return LoadCancelled;
        if (throwing.load())
            throw std::runtime_error("load broke");
        std::lock_guard<std::mutex> guard(lock);
        if (results.empty())
            return Loaded;
        const LoadState next = results.front();
        results.pop_front();
        return next;
    }
    int32_t getLoadWeight() const override { return weight; }

    void answer(std::vector<LoadState> states)
    {
        std::lock_guard<std::mutex> guard(lock);
        results.assign(states.begin(), states.end());
    }
    /** Waits (bounded) until a load has begun. */
    bool waitUntilEntered() const
    {
        return TestSupport::waitFor([this] { return entered.load(); });
    }

    const std::string objectName;
    Calypter::BackgroundLoader* const ownLoader = nullptr;
    std::atomic<int> loads{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> gated{false};
    std::atomic<bool> throwing{false};
    int32_t weight = 0;

private:
    std::mutex lock;
    std::deque<LoadState> results;
};

/** A pool of TestObjects that counts the hand-backs of last uses. */
class TestPool : public Calypter::DynamicObjectPool<TestObject>
{
public:
    using DynamicObjectPool::DynamicObjectPool;

    bool objectReleased(PoolObject* object, bool remove) override
    {
        ++handBacks;
        return DynamicObjectPool::objectReleased(object, remove);
    }

    std::atomic<int> handBacks{0};
};

/** Waits (bounded) until the loader runs a job of the object. */
inline bool waitUntilCurrent(Calypter::BackgroundLoader& loader, PoolObject* object)
{
    return TestSupport::waitFor([&] { return loader.getCurrentObject() == object; });
}

/** Waits (bounded) until the object's state is reached. */
inline bool waitForState(const PoolObject& object, PoolObject::LoadState state)
{
    return TestSupport::waitFor([&] { return object.getLoadState() == state; });
}

} // namespace PoolTest
