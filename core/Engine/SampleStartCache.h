#pragma once

#include <atomic>
#include <cstdint>

namespace Calypter
{

class SampleDataSourceBase;
class SampleMemoryPool;

/** The first bytes of a streamed sample region, kept in sample memory so that
    a voice sounds before the streaming thread has read anything.

    A cache covers the byte range first to last (inclusive) of its source's
    data area; reversed caches count positions back from last. Its data holds
    the range and 32 bytes more, for readers that read past the last
    position. A pooled cache takes its bytes from the source's sample memory
    and is loaded on demand (load); a cache over bytes in memory is loaded
    from the start and holds a reference.

    The use count changes atomically on any thread. load, unload, reload and
    extendRange run on one thread at a time (the loader's or the owner's).
*/
class SampleStartCache
{
public:
    enum LoadState
    {
        notLoaded = 0,
        loading = 1,
        loaded = 2,
        outOfMemory = 3,
        loadFailed = 4,
        loadCancelled = 5
    };

    /** Bytes readable past the last position. */
    static constexpr int32_t readPastBytes = 32;

    /** Over bytes already in memory (not owned): loaded, one reference. */
    SampleStartCache(SampleDataSourceBase& source, uint8_t* data, int32_t first, int32_t last, bool reversed);
    /** A pooled cache: no data, not loaded, no reference. */
    SampleStartCache(SampleDataSourceBase& source, int32_t first, int32_t last, bool reversed);
    /** Gives pooled data back. */
    ~SampleStartCache();

    SampleStartCache(const SampleStartCache&) = delete;
    SampleStartCache& operator=(const SampleStartCache&) = delete;

    static const char* getTypeName() { return "SampleStartCache"; }

    /** Whether [a, b] (a ≤ b) overlaps the cached range. */
    bool overlaps(int32_t a, int32_t b) const;
    /** Widens the range to cover [a, b]; a loaded cache gives its data back
        and loads again at once on the calling thread. */
    void extendRange(int32_t a, int32_t b);
    /** The data at a byte position of the range and the bytes left from it. */
    const uint8_t* getFrames(int32_t position, int32_t& bytesLeft) const;

    /** Takes a reference for a voice. */
    void acquire();
    /** Gives a reference back, never below 0; returns the references left.
        An unreferenced cache is retired when forced. */
    int32_t releaseReference(bool force);
    int32_t getUseCount() const { return useCount.load(); }
    bool isRetired() const { return retired.load(); }

    /** Reads the range from the source's file into new sample memory;
        returns the state it ends in (loaded, out of memory, failed or
        cancelled; in every state but loaded the cache holds no data). The
        caller stores it with setLoadState. */
    int32_t load(const std::atomic<bool>& cancel);
    /** An unreferenced cache gives its data back and is not loaded. */
    void unload();
    /** Gives the data back and loads again on the calling thread. */
    void reload();

    int32_t getLoadState() const { return loadState.load(); }
    void setLoadState(int32_t state) { loadState.store(state); }
    /** last − first + 1. */
    int32_t getSize() const { return last - first + 1; }
    int32_t getFirst() const { return first; }
    int32_t getLast() const { return last; }
    bool isReversed() const { return reversed; }
    bool isPooled() const { return pooled; }
    const uint8_t* getData() const { return data; }

private:
    void freeData();

    SampleDataSourceBase& source;
    int32_t first;
    int32_t last;
    const bool reversed;
    SampleMemoryPool* const memory;
    const bool pooled;
    uint8_t* data = nullptr;
    std::atomic<int32_t> useCount{0};
    std::atomic<int32_t> loadState{notLoaded};
    std::atomic<bool> retired{false};
};

} // namespace Calypter
