#pragma once

#include <atomic>
#include <cstdint>

namespace Calypter
{

/** Progress of a long file operation (copy, checksum).

    The worker reads cancelled once per chunk, adds to doneBytes and calls
    setProgress on its own thread; any other thread may set cancelled.
*/
class ProgressUpdater
{
public:
    virtual ~ProgressUpdater() = default;

    /** The fraction done, 0 to 1. Called on the worker's thread. */
    virtual void setProgress(float fractionDone) = 0;

    /** Set by another thread to stop the running work. */
    std::atomic<bool> cancelled{false};
    /** The expected total. */
    std::uint64_t totalBytes = 0;
    /** Bytes done so far. */
    std::uint64_t doneBytes = 0;

    /** Adds n to doneBytes and reports doneBytes / totalBytes (0 when the
        total is 0). */
    void addDone(std::uint64_t n)
    {
        doneBytes += n;
        setProgress(totalBytes == 0 ? 0.0f : static_cast<float>(doneBytes) / static_cast<float>(totalBytes));
    }
};

} // namespace Calypter
