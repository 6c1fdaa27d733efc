#pragma once

#include "Pool/PoolObject.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Calypter
{

class BinaryFileRead;
class Context;
struct PoolResources;
struct ProductResources;
class SampleDataSourceBase;
class SampleMemoryPool;

/** The first bytes of a streamed sample region, kept in sample memory so that
    a voice sounds before the streaming thread has read anything.

    A cache covers the byte range first to last (inclusive) of its source's
    data area; reversed caches count positions back from last. Its data holds
    the range and 32 bytes more (the bytes that follow in the file, zeros past
    its end), for readers that read past the last position.

    A pooled cache takes its bytes from the sample memory of its source's
    bank context, is loaded by the context's background loader (or on the
    calling thread) and, while no voice references it, waits loaded on the
    context's idle list, from which memory pressure evicts it (its data goes
    back, the cache stays). A cache over bytes in memory (a bank's precache
    block, not owned) is loaded from the start and holds one reference.

    acquire, releaseReference and prefetch: any thread. load runs on the
    loader's thread or on the thread that reloads; extendRange, reload and
    unload run on the owner's thread, one at a time. The owner unloads a
    cache before it destroys it; the destructor withdraws a queued or
    running load first.
*/
class SampleStartCache : public PoolObject
{
public:
    /** Bytes readable past the last position. */
    static constexpr int32_t readPastBytes = 32;
    /** Bytes of one read of a load; the cancel flag is looked at between reads. */
    static constexpr int32_t readChunkBytes = 8192;

    /** Over bytes already in memory (not owned): loaded, one reference. */
    SampleStartCache(SampleDataSourceBase& source, uint8_t* data, int32_t first, int32_t last, bool reversed);
    /** A pooled cache: no data, not loaded, no reference; its context is the
        source's pool context (none: loads happen only on the calling thread). */
    SampleStartCache(SampleDataSourceBase& source, int32_t first, int32_t last, bool reversed);
    /** Leaves the idle list, withdraws its loads (waiting for a running one)
        and gives pooled data back. */
    ~SampleStartCache() override;

    static const char* getTypeName() { return "SampleStartCache"; }
    /** The bank's pool context; null for a cache over bytes in memory. */
    Context* getContext() const override { return context; }

    /** Whether [a, b] (a ≤ b) overlaps the cached range. */
    bool overlaps(int32_t a, int32_t b) const;
    /** Widens the range to cover [a, b]; a loaded cache gives its data back
        and loads again at once on the calling thread. */
    void extendRange(int32_t a, int32_t b);
    /** The data at a byte position of the range and the bytes left from it. */
    const uint8_t* getFrames(int32_t position, int32_t& bytesLeft) const;

    /** Takes a reference for a voice. The first reference takes the cache off
        the idle list; a cache not loaded registers the listener (may be null)
        for the end of its load and asks the loader for a load in mode
        (BackgroundLoader::LoadMode). */
    void acquire(int32_t mode, LoadStatusListener* listener = nullptr);
    /** Gives a reference back, never below 0; returns the references left.
        Unreferenced, the cache retires when forced or when the product does
        not keep sample-start data (ProductSoundData::keepsSampleStartData);
        otherwise it stays (a queued load is asked for unless it is loading
        or loaded) as the newest idle object. */
    int32_t releaseReference(bool force);
    /** A reference whose give-back its voice could not queue (the edit queue
        was full): kept here until applyDeferredReleases. Lock-free and
        allocation-free; any thread, the audio side too. */
    void deferRelease() { deferredReleases.fetch_add(1, std::memory_order_acq_rel); }
    /** Gives every deferred reference back (releaseReference, not forced);
        the number given back. Edit side, once the jobs that took those
        references have run. */
    int32_t applyDeferredReleases();
    int32_t getNumDeferredReleases() const { return deferredReleases.load(); }
    /** Unreferenced: asks for a queued load unless loading or loaded, and
        becomes the newest idle object. */
    void prefetch();
    /** Queues a load job in mode; nothing without a loader. */
    void requestLoad(int32_t mode);
    /** Leaves the idle list and withdraws its load jobs; pooled data goes
        back (through the loader, which disposes of it once a running load
        ended, or at once without a loader). */
    void retire();

    /** Reads the range from the source's file into new sample memory and
        gives the state it ends in: Loaded, OutOfMemory, LoadFailed (missing
        file, failed seek, short read, empty range) or LoadCancelled. In
        every state but Loaded the cache holds no data. The caller stores the
        state (setLoadState). */
    LoadState load(const std::atomic<bool>* cancel) override;
    /** An unreferenced pooled cache withdraws its loads (waiting for a
        running one), gives its data back and is not loaded; the cache itself
        stays. A referenced one (also one taken again while this runs) keeps
        its data and is queued for a load unless loaded or loading. */
    void unload() override;
    /** Memory pressure: the idle list's eviction, as unload. */
    void removeFromPool() override;
    /** Gives the data back and loads again on the calling thread. */
    void reload();

    /** last − first + 1. */
    int32_t getSize() const { return last - first + 1; }
    int32_t getFirst() const { return first; }
    int32_t getLast() const { return last; }
    bool isReversed() const { return reversed; }
    bool isPooled() const { return pooled; }
    const uint8_t* getData() const { return data; }
    SampleDataSourceBase& getSource() const { return source; }

    /** Offset of the cache's copy inside its bank's precache block; -1 when
        it has none. */
    int64_t getPrecacheOffset() const { return precacheOffset; }
    void setPrecacheOffset(int64_t offset) { precacheOffset = offset; }

    /** Reads numBytes at the file's position in reads of readChunkBytes,
        stopping early when cancel is set; false when a read fails. */
    static bool readSampleStarts(BinaryFileRead& file, uint8_t* destination, int32_t numBytes,
                                 const std::atomic<bool>& cancel);

private:
    void freeData();
    /** Unreferenced and pooled: the data goes back, state NotLoaded (under
        the drop lock, which every new user passes through once counted).
        False when it kept them. */
    bool dropData();
    /** An unload found the cache referenced: it keeps its data and, unless
        loaded or loading elsewhere, is queued for a load again (also after
        the loader's disposal of a retired cache taken again while its load
        ran, which leaves it marked Loading). */
    void keepForUsers();

    std::atomic<int32_t> deferredReleases{0};
    SampleDataSourceBase& source;
    int32_t first;
    int32_t last;
    const bool reversed;
    Context* const context;
    /** The pool context's loader and idle list (the empty role without one). */
    const PoolResources& pools;
    /** The product's parts, taken from the context. */
    const ProductResources& productParts;
    SampleMemoryPool* const memory;
    const bool pooled;
    uint8_t* data = nullptr;
    int64_t precacheOffset = -1;
    /** Held while an unload or an eviction checks the count and gives the data back. */
    std::mutex dropLock;
};

} // namespace Calypter
