#pragma once

namespace Calypter
{

/** A job polled by a ThreadPool pass after pass; owned by whoever registers
    it, never by the pool. */
class ThreadPoolJob
{
public:
    virtual ~ThreadPoolJob() = default;

    /** Does one short slice of work on the pool's thread, with the pool's
        lock held (so it must not add or remove jobs of its pool). True when
        it did any work, false when it had nothing to do. */
    virtual bool runJob() = 0;
};

} // namespace Calypter
