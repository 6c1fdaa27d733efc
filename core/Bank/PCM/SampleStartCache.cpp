#include "Bank/PCM/SampleStartCache.h"

#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleMemoryPool.h"
#include "Context/Context.h"
#include "Pool/BackgroundLoader.h"
#include "Pool/DynamicObjectPoolManager.h"
#include "Pool/PoolResources.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "Utility/BinaryFileRead.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Calypter
{

SampleStartCache::SampleStartCache(SampleDataSourceBase& dataSource, uint8_t* bytes, int32_t firstByte,
                                   int32_t lastByte, bool isReversed)
    : source(dataSource), first(firstByte), last(lastByte), reversed(isReversed), context(nullptr),
      pools(Context::emptyRole<PoolResources>()), productParts(ProductResources::installed()), memory(nullptr),
      pooled(false), data(bytes)
{
    addUse();
    setLoadState(Loaded);
}

SampleStartCache::SampleStartCache(SampleDataSourceBase& dataSource, int32_t firstByte, int32_t lastByte,
                                   bool isReversed)
    : source(dataSource), first(firstByte), last(lastByte), reversed(isReversed),
      context(dataSource.getPoolContext()),
      pools(context != nullptr ? context->get<PoolResources>() : Context::emptyRole<PoolResources>()),
      productParts(ProductResources::of(context)), memory(dataSource.getSampleMemoryPool()), pooled(true)
{
}

SampleStartCache::~SampleStartCache()
{
    if (DynamicObjectPoolManager* idle = pools.dynamicObjectPoolManager)
        idle->removeIdleObject(this);
    if (BackgroundLoader* loader = pools.backgroundLoader)
        loader->cancelAndWait(this);
    if (pooled)
        freeData();
}

bool SampleStartCache::overlaps(int32_t a, int32_t b) const
{
    return first >= a ? b >= first : last >= a;
}

void SampleStartCache::extendRange(int32_t a, int32_t b)
{
    first = std::min(first, a);
    last = std::max(last, b);
    if (getLoadState() == Loaded)
        reload();
}

const uint8_t* SampleStartCache::getFrames(int32_t position, int32_t& bytesLeft) const
{
    const int32_t index = reversed ? last - position : position - first;
    bytesLeft = last - first - index + 1;
    return data + index;
}

void SampleStartCache::acquire(int32_t mode, LoadStatusListener* listener)
{
    // Counted first: an eviction checks the count under the idle list's
    // lock. Every user, not only the first, then passes through that lock, so
    // an eviction that began before the count rose has ended and its state
    // shows below (a later user could otherwise read data being given back).
    addUse();
    // Taken again after a retire: its running load must not dispose of it.
    setRemovedFromPool(false);
    if (DynamicObjectPoolManager* idle = pools.dynamicObjectPoolManager)
        idle->removeIdleObject(this);
    // The same for an unload (a retire's disposal on the loader's thread
    // among them), which checks the count under the drop lock.
    {
        std::lock_guard<std::mutex> passThrough(dropLock);
    }
    if (getLoadState() == Loaded)
        return;
    if (listener != nullptr)
        listener->onLoadStatus(*this);
    requestLoad(mode);
}

int32_t SampleStartCache::releaseReference(bool force)
{
    const int32_t left = dropUse();
    if (left > 0)
        return left;
    const ProductSoundData* product = productParts.soundData;
    const bool keep = product == nullptr || product->keepsSampleStartData(*this, force);
    if (force || !keep)
        retire();
    else
        prefetch();
    return 0;
}

int32_t SampleStartCache::applyDeferredReleases()
{
    const int32_t count = deferredReleases.exchange(0, std::memory_order_acq_rel);
    for (int32_t i = 0; i < count; ++i)
        releaseReference(false);
    return count;
}

void SampleStartCache::prefetch()
{
    if (getUseCount() != 0)
        return;
    const LoadState state = getLoadState();
    if (state != Loading && state != Loaded)
        requestLoad(BackgroundLoader::Queued);
    if (DynamicObjectPoolManager* idle = pools.dynamicObjectPoolManager)
        idle->addIdleObject(this);
}

void SampleStartCache::requestLoad(int32_t mode)
{
    if (BackgroundLoader* loader = pools.backgroundLoader)
        loader->enqueue(this, mode);
}

void SampleStartCache::retire()
{
    if (DynamicObjectPoolManager* idle = pools.dynamicObjectPoolManager)
        idle->removeIdleObject(this);
    BackgroundLoader* loader = pools.backgroundLoader;
    if (loader == nullptr)
    {
        unload();
        return;
    }
    // Marked, the loader disposes of the data (unload) now, or when the
    // running load of it ended. Marked also without data: a running load may
    // be about to allocate it.
    if (pooled)
        setRemovedFromPool(true);
    loader->cancel(this, true);
}

void SampleStartCache::freeData()
{
    if (data != nullptr && memory != nullptr)
        memory->release(data);
    data = nullptr;
}

bool SampleStartCache::readSampleStarts(BinaryFileRead& file, uint8_t* destination, int32_t numBytes,
                                        const std::atomic<bool>& cancel)
{
    for (int32_t done = 0; done < numBytes && !cancel.load();)
    {
        const int32_t chunk = std::min(readChunkBytes, numBytes - done);
        if (!file.read(destination + done, static_cast<size_t>(chunk)))
            return false;
        done += chunk;
    }
    return true;
}

PoolObject::LoadState SampleStartCache::load(const std::atomic<bool>* cancel)
{
    static const std::atomic<bool> notCancelled{false};
    const std::atomic<bool>& cancelled = cancel != nullptr ? *cancel : notCancelled;
    if (!pooled)
        return Loaded;
    freeData();
    const int32_t size = getSize();
    if (size <= 0 || first < 0)
        return LoadFailed;
    if (memory == nullptr)
        return OutOfMemory;
    try
    {
        data = static_cast<uint8_t*>(memory->allocate(static_cast<size_t>(size) + readPastBytes, 1));
    }
    catch (const std::bad_alloc&)
    {
        data = nullptr;
    }
    if (data == nullptr)
        return OutOfMemory;

    const int64_t offset =
        static_cast<int64_t>(source.getFileBaseOffset(source.getFileIndex())) + source.getFileHeaderSize() + first;
    BinaryFileRead file;
    bool ok = file.open(source.getFilePath()) && file.seek(offset, 0)
              && readSampleStarts(file, data, size, cancelled);
    if (ok && !cancelled.load())
    {
        // The bytes after the range as far as the file has them; zeros past its end.
        const int64_t available = std::max<int64_t>(0, file.getSize() - (offset + size));
        const int32_t extra = static_cast<int32_t>(std::min<int64_t>(readPastBytes, available));
        std::memset(data + size, 0, readPastBytes);
        ok = extra == 0 || file.read(data + size, static_cast<size_t>(extra));
    }
    if (!ok || cancelled.load())
    {
        freeData();
        return cancelled.load() ? LoadCancelled : LoadFailed;
    }
    return Loaded;
}

void SampleStartCache::unload()
{
    if (!pooled)
        return;
    // A queued or running load would write into the data that goes.
    if (getUseCount() == 0)
        if (BackgroundLoader* loader = pools.backgroundLoader)
            loader->cancelAndWait(this);
    if (!dropData())
        keepForUsers();
}

void SampleStartCache::keepForUsers()
{
    const LoadState state = getLoadState();
    if (state == Loaded)
        return;
    BackgroundLoader* loader = pools.backgroundLoader;
    if (state == Loading)
    {
        // A load runs elsewhere, unless this is the loader's job disposing of
        // a retired cache at the end of its cancelled load, taken again
        // meanwhile: that load left no data, and the new user's request found
        // it still loading.
        if (loader == nullptr || !loader->isLoaderThread())
            return;
        setLoadState(NotLoaded);
    }
    // The new user's request may have been withdrawn with the unload's: it
    // loads again for its users.
    requestLoad(BackgroundLoader::Queued);
}

void SampleStartCache::removeFromPool()
{
    // Only loaded caches are evicted: no load runs.
    dropData();
}

bool SampleStartCache::dropData()
{
    if (!pooled)
        return false;
    // A user that comes meanwhile waits for the lock, then finds the cache not loaded.
    std::lock_guard<std::mutex> guard(dropLock);
    if (getUseCount() != 0)
        return false;
    freeData();
    setLoadState(NotLoaded);
    return true;
}

void SampleStartCache::reload()
{
    freeData();
    setLoadState(load(nullptr));
}

} // namespace Calypter
