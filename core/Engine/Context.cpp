#include "Engine/Context.h"

#include "Engine/ContextManager.h"
#include "Engine/Engine.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/ProgressItem.h"
#include "Object/SynchronousEditQueue.h"
#include "Product/ProductBase.h"

namespace Calypter
{

// --- Scoped holders -----------------------------------------------------------

Context::ReadLock::ReadLock(Context& context) : lock(context.getLock())
{
    lock.lockShared();
}

Context::ReadLock::~ReadLock()
{
    lock.unlockShared();
}

Context::WriteLock::WriteLock(Context& context) : lock(&context.getLock()), owns(false)
{
    lock->lock();
    owns = true;
}

Context::WriteLock::WriteLock(Context* context) : lock(context != nullptr ? &context->getLock() : nullptr), owns(false)
{
    if (lock != nullptr)
    {
        lock->lock();
        owns = true;
    }
}

Context::WriteLock::~WriteLock()
{
    if (owns)
        lock->unlock();
}

void Context::WriteLock::unlock()
{
    if (owns)
    {
        owns = false;
        lock->unlock();
    }
}

// --- Construction and teardown ------------------------------------------------

Context::Context(uint32_t sampleMemoryMiB, const std::string& storageRoot, int32_t localMidiArgument,
                 int32_t port, double clockMHz, int32_t numCores, bool createExternal, bool multiThreaded)
    : localMidi(localMidiArgument), serverPort(port), multiThreadedAudio(multiThreaded)
{
    ContextManager::getInstance().addContext(this, sampleMemoryMiB, storageRoot, clockMHz, numCores, createExternal);
    try
    {
        editTransactionQueues = std::make_unique<EditTransactionFifoSet>(*this);
        progressManager = std::make_unique<ProgressManager>(this);
        synchronousEditQueue = std::make_unique<SynchronousEditQueue>(this);
        engine = std::make_unique<Engine>(*this);
        if (ProductBase* product = ProductBase::instance())
            product->contextCreated(*this);
    }
    catch (...)
    {
        // A context that failed to build must not stay in the manager's list,
        // where later walks would find a destroyed object.
        synchronousEditQueue.reset();
        progressManager.reset();
        editTransactionQueues.reset();
        ContextManager::getInstance().removeContext(this);
        throw;
    }
    running.exchange(true);
}

Context::~Context()
{
    tearDown();
}

void Context::tearDown()
{
    running.exchange(false);

    // Jobs still waiting for the engine run now, in their callers' threads.
    if (synchronousEditQueue)
        synchronousEditQueue->close();

    // unique_ptr::reset clears the slot before deleting, so a member that looks
    // at the context during another's destruction finds the slot empty.
    editTransactionQueues.reset();
    progressManager.reset();

    {
        WriteLock exclusive(*this);
        // The server and the pools leave here, under the exclusive lock.
    }

    engine.reset();
    synchronousEditQueue.reset();

    ContextManager::getInstance().removeContext(this);
}

bool Context::isEngineThread() const
{
    // The engine's thread registry lands with the engine's threads.
    return false;
}

} // namespace Calypter
