/*
 * Holds one byte range of a sample file in memory, counts its users and records how far loading
 * got. load fills fresh pool memory from the file and only reports a state, while reload stores
 * that state itself. unload gives the data back only at a use count of 0. Pool memory is released
 * in freeData alone, which clears the pointer so that a second call does nothing.
 */
#include "Engine/SampleStartCache.h"

#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleMemoryPool.h"
#include "Utility/BinaryFileRead.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Calypter
{
namespace
{
/** Bytes read between two looks at the cancel flag. */
constexpr int32_t readChunkBytes = 65536;
} // namespace

SampleStartCache::SampleStartCache(SampleDataSourceBase& dataSource, uint8_t* bytes, int32_t firstByte,
                                   int32_t lastByte, bool isReversed)
    : source(dataSource), first(firstByte), last(lastByte), reversed(isReversed), memory(nullptr), pooled(false),
      data(bytes)
{
    useCount.store(1);
    loadState.store(loaded);
}

SampleStartCache::SampleStartCache(SampleDataSourceBase& dataSource, int32_t firstByte, int32_t lastByte,
                                   bool isReversed)
    : source(dataSource), first(firstByte), last(lastByte), reversed(isReversed),
      memory(dataSource.getSampleMemoryPool()), pooled(true)
{
}

SampleStartCache::~SampleStartCache()
{
    if (pooled)
        freeData();
}

bool SampleStartCache::overlaps(int32_t a, int32_t b) const
{
    // Whichever range starts later must start before the other ends: for a cache of 100 to 199,
    // [150, 300] overlaps because 199 >= 150.
    return first >= a ? b >= first : last >= a;
}

void SampleStartCache::extendRange(int32_t a, int32_t b)
{
    // The range stays one piece, so a gap is covered too: 100 to 199 widened by [300, 399] becomes
    // 100 to 399.
    first = std::min(first, a);
    last = std::max(last, b);
    if (loadState.load() == loaded)
        reload();
}

const uint8_t* SampleStartCache::getFrames(int32_t position, int32_t& bytesLeft) const
{
    // The position is not checked and must lie in the range. With 100 to 199, position 130 gives
    // index 30 and 70 bytes left; reversed, it gives index 69 and 31 left.
    const int32_t index = reversed ? last - position : position - first;
    bytesLeft = last - first - index + 1;
    return data + index;
}

void SampleStartCache::acquire()
{
    useCount.fetch_add(1);
}

int32_t SampleStartCache::releaseReference(bool force)
{
    int32_t count = useCount.load();
    // A failed exchange puts the current value into count, so the loop tries again with it and
    // stops at 0 instead of going negative.
    while (count > 0 && !useCount.compare_exchange_weak(count, count - 1))
    {
    }
    const int32_t left = count > 0 ? count - 1 : 0;
    if (left == 0 && force)
        retired.store(true);
    return left;
}

void SampleStartCache::freeData()
{
    if (data != nullptr && memory != nullptr)
        memory->release(data);
    data = nullptr;
}

int32_t SampleStartCache::load(const std::atomic<bool>& cancel)
{
    if (!pooled)
        return loaded;
    freeData();
    const int32_t size = getSize();
    if (memory == nullptr || size <= 0)
        return size <= 0 ? loadFailed : outOfMemory;
    try
    {
        data = static_cast<uint8_t*>(memory->allocate(static_cast<size_t>(size) + readPastBytes, 1));
    }
    catch (const std::bad_alloc&)
    {
        data = nullptr;
    }
    if (data == nullptr)
        return outOfMemory;
    // The file fills only the range itself, so the extra bytes are zeroed here for readers that
    // run past the end.
    std::memset(data + size, 0, readPastBytes);

    BinaryFileRead file;
    bool ok = file.open(source.getDataFilePath());
    if (ok)
        ok = file.seek(static_cast<int64_t>(source.getFileBaseOffset(source.getFileIndex())) + source.getFileHeaderSize()
                           + first,
                       0);
    // The cancel flag is looked at before each chunk: 150000 bytes are read as 65536, 65536 and
    // 18928.
    for (int32_t done = 0; ok && done < size && !cancel.load();)
    {
        const int32_t chunk = std::min(readChunkBytes, size - done);
        ok = file.read(data + done, static_cast<size_t>(chunk));
        done += chunk;
    }
    // A cancel that comes after the last chunk still discards the data, and it is reported ahead
    // of a read error.
    if (!ok || cancel.load())
    {
        freeData();
        return cancel.load() ? loadCancelled : loadFailed;
    }
    return loaded;
}

void SampleStartCache::unload()
{
    if (useCount.load() != 0 || !pooled)
        return;
    freeData();
    loadState.store(notLoaded);
}

void SampleStartCache::reload()
{
    freeData();
    const std::atomic<bool> notCancelled{false};
    loadState.store(load(notCancelled));
}

} // namespace Calypter
