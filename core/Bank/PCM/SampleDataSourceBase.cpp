/*
 * Translates frames of a sample into byte ranges of its data file and manages the memory caches
 * over its start positions. buildStartCaches turns the nine starts into ranges, and
 * addStartCacheRange widens an overlapping cache or appends a new one. Acquiring, releasing,
 * deferring, prefetching and reading by position all find their cache through findStartCache, so a
 * reference must be given back with a position inside the same cache. File, lock and context come
 * from the bank, with fallbacks when there is none.
 */
#include "Bank/PCM/SampleDataSourceBase.h"

#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleResources.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Context/Context.h"

#include <algorithm>
#include <limits>

namespace Calypter
{

SampleDataSourceBase::SampleDataSourceBase(SampleBankBase* owner) : bank(owner)
{
}

SampleDataSourceBase::~SampleDataSourceBase()
{
    // Does nothing if a derived destructor has already emptied the list.
    removeStartCaches();
}

void SampleDataSourceBase::removeStartCaches()
{
    for (auto& cache : startCaches)
        cache->unload();
    startCaches.clear();
}

int SampleDataSourceBase::getFileDescriptor()
{
    return bank != nullptr ? bank->getFileDescriptor(getFileIndex()) : -1;
}

std::string SampleDataSourceBase::getFilePath() const
{
    return bank != nullptr ? bank->dataFilePath(static_cast<uint32_t>(getFileIndex())) : std::string();
}

std::mutex& SampleDataSourceBase::getFileLock()
{
    // The fallback lets callers lock unconditionally; it guards this source alone, whereas sources
    // of one bank share the bank's lock.
    return bank != nullptr ? bank->getFileLock() : ownFileLock;
}

Context* SampleDataSourceBase::getPoolContext() const
{
    return bank != nullptr ? bank->getContext() : nullptr;
}

SampleMemoryPool* SampleDataSourceBase::getSampleMemoryPool() const
{
    Context* context = getPoolContext();
    return context != nullptr ? context->get<SampleResources>().sampleMemoryPool : nullptr;
}

SampleStartCache* SampleDataSourceBase::findStartCache(int32_t position, bool reverse) const
{
    if (reverse || getFrameSize() <= 0)
        return nullptr;
    // Cache ranges include the data offset, and so does this value: with offset 1000 and 4-byte
    // frames, frame 10 is byte 1040. Both ends of a range are inclusive.
    const int64_t offset = getFrameByteOffset(position);
    for (const auto& cache : startCaches)
        if (offset >= cache->getFirst() && offset <= cache->getLast())
            return cache.get();
    return nullptr;
}

void SampleDataSourceBase::addStartCacheRange(int32_t firstFrame, int32_t lastFrame, bool reverse, bool unlimited)
{
    // No frame size: no byte ranges (and no division by zero later).
    if (reverse || getFrameSize() <= 0 || firstFrame < 0 || lastFrame < firstFrame)
        return;
    // The length is computed in 64 bits so it cannot overflow. A limited range from frame 100 ends
    // at 100 + 8191 = 8291.
    if (!unlimited && static_cast<int64_t>(lastFrame) - firstFrame + 1 > startCacheFrames)
        lastFrame = firstFrame + (startCacheFrames - 1);
    const int64_t first = getFrameByteOffset(firstFrame);
    // The last byte is the one before the next frame: frames 0 to 8191 of 4 bytes at offset 0 give
    // bytes 0 to 32767.
    const int64_t last = getFrameByteOffset(static_cast<int64_t>(lastFrame) + 1) - 1;
    // Cache ranges and their 32 bytes of look-ahead are 32-bit.
    if (first < 0 || last + 33 > std::numeric_limits<int32_t>::max())
        return;
    const int32_t a = static_cast<int32_t>(first);
    const int32_t b = static_cast<int32_t>(last);
    for (auto& cache : startCaches)
        if (cache->overlaps(a, b))
        {
            cache->extendRange(a, b);
            return;
        }
    startCaches.push_back(std::make_unique<SampleStartCache>(*this, a, b, false));
}

// Does not look for overlaps, so ranges may cover the same bytes; findStartCache then returns the
// cache added first.
void SampleDataSourceBase::addStartCache(int32_t firstByte, int32_t lastByte, uint8_t* precached)
{
    if (firstByte < 0 || lastByte < firstByte)
        return;
    if (precached != nullptr)
        startCaches.push_back(std::make_unique<SampleStartCache>(*this, precached, firstByte, lastByte, false));
    else
        startCaches.push_back(std::make_unique<SampleStartCache>(*this, firstByte, lastByte, false));
}

void SampleDataSourceBase::buildStartCaches(const std::array<int32_t, 9>& starts, int32_t frameCount, bool cacheWhole,
                                            bool reverse)
{
    // Only the distance from starts[0] decides, and the answer applies to all nine positions. With
    // 10000 frames, a start at 1807 leaves exactly 8192 and is cached whole; a start at 1806
    // leaves 8193 and is limited unless cacheWhole is set.
    const bool unlimited = static_cast<int64_t>(frameCount) - starts[0] - 1 <= startCacheFrames || cacheWhole;
    if (reverse)
        return;
    // A start at or beyond frameCount makes an empty range, which addStartCacheRange ignores.
    for (const int32_t position : starts)
        addStartCacheRange(position, frameCount - 1, false, unlimited);
}

void SampleDataSourceBase::prefetch(int32_t position, bool reverse)
{
    if (SampleStartCache* cache = findStartCache(position, reverse))
        cache->prefetch();
}

bool SampleDataSourceBase::acquireStartCache(int32_t position, bool reverse, int32_t loadMode,
                                             PoolObject::LoadStatusListener* listener)
{
    SampleStartCache* cache = findStartCache(position, reverse);
    if (cache == nullptr)
        return false;
    // The give-back looks the cache up again by position, so the cache list must not be rebuilt
    // while the reference is held.
    cache->acquire(loadMode, listener);
    return true;
}

void SampleDataSourceBase::releaseStartCache(int32_t position, bool reverse, bool force)
{
    if (SampleStartCache* cache = findStartCache(position, reverse))
        cache->releaseReference(force);
}

bool SampleDataSourceBase::deferStartCacheRelease(int32_t position, bool reverse)
{
    SampleStartCache* cache = findStartCache(position, reverse);
    if (cache == nullptr)
        return false;
    cache->deferRelease();
    return true;
}

int32_t SampleDataSourceBase::applyDeferredStartCacheReleases()
{
    int32_t count = 0;
    for (const auto& cache : startCaches)
        if (cache->getNumDeferredReleases() > 0)
            count += cache->applyDeferredReleases();
    return count;
}

bool SampleDataSourceBase::isCacheLoadedAt(int32_t position, bool reverse) const
{
    const SampleStartCache* cache = findStartCache(position, reverse);
    // Stricter than getCachedFrames, which checks the data pointer but not the load state.
    return cache != nullptr && cache->getLoadState() == PoolObject::Loaded && cache->getData() != nullptr;
}

const uint8_t* SampleDataSourceBase::getCachedFrames(int32_t position, int32_t& frameCount, bool reverse) const
{
    // Set first, so that every null return also reports zero frames.
    frameCount = 0;
    const SampleStartCache* cache = findStartCache(position, reverse);
    if (cache == nullptr || cache->getData() == nullptr)
        return nullptr;
    return getCachedFramesIn(*cache, position, frameCount);
}

const uint8_t* SampleDataSourceBase::getCachedFramesIn(const SampleStartCache& cache, int32_t position,
                                                       int32_t& frameCount) const
{
    frameCount = 0;
    const int32_t frameSize = getFrameSize();
    if (frameSize <= 0 || cache.getData() == nullptr)
        return nullptr;
    int32_t bytesLeft = 0;
    // The narrowing loses nothing for a position inside the cache, since cache ranges are 32-bit.
    const uint8_t* frames = cache.getFrames(static_cast<int32_t>(getFrameByteOffset(position)), bytesLeft);
    // Integer division drops a partial frame at the end: 4098 bytes of 4-byte frames count as
    // 1024.
    frameCount = bytesLeft / frameSize;
    return frames;
}

} // namespace Calypter
