/*
 * Implements the scoped holders of the context's reader/writer lock: constructors acquire,
 * destructors release, and a WriteLock's owns flag records whether there is anything to release.
 */
#include "Context/Context.h"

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
    // A null context leaves lock null and owns false, so unlock() and the destructor never
    // dereference it.
    if (lock != nullptr)
    {
        lock->lock();
        owns = true;
    }
}

Context::WriteLock::WriteLock(Context& context, const std::atomic<bool>* cancel) : lock(&context.getLock()), owns(false)
{
    if (cancel == nullptr)
        lock->lock();
    // Without a cancel flag the lock is already held, and the short circuit keeps the null pointer
    // from being dereferenced.
    owns = cancel == nullptr || lock->lockUnless(*cancel);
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
        // Cleared so that the destructor or a second unlock() does not release again.
        owns = false;
        lock->unlock();
    }
}

// --- The context --------------------------------------------------------------

Context::Context(int32_t localMidiArgument, int32_t port, bool multiThreaded)
    : localMidi(localMidiArgument), serverPort(port), multiThreadedAudio(multiThreaded)
{
}

// The engine context's destructor has torn the managers down.
Context::~Context() = default;

} // namespace Calypter
