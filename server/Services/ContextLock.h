#pragma once

#include "Context/Context.h"

#include <memory>

namespace Calypter
{

/** One side of an engine context's lock for a scope, as the service handlers
    take it: the shared side for queries, the exclusive side for changes.
    Holds nothing for a null context. */
class ContextLock
{
public:
    enum Side
    {
        shared,
        exclusive
    };

    ContextLock(Context* context, Side side)
    {
        if (context == nullptr)
            return;
        if (side == shared)
            readLock = std::make_unique<Context::ReadLock>(*context);
        else
            writeLock = std::make_unique<Context::WriteLock>(*context);
    }

    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;

private:
    std::unique_ptr<Context::ReadLock> readLock;
    std::unique_ptr<Context::WriteLock> writeLock;
};

} // namespace Calypter
