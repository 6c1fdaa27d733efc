/*
 * Maps a playback choice to one or two start-cache positions and takes, gives back or retires the
 * data source's caches there. The public methods each recompute the positions through one helper,
 * so a release matches an earlier acquire only when given the same choice. Without a data source
 * they do nothing.
 */
#include "Bank/PCM/SampleBase.h"

#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Pool/BackgroundLoader.h"

namespace Calypter
{

// A reverse request wins over the sample's own direction. Forward start frames 0 and 4800 give two
// positions; equal frames give one, so the same cache is not referenced twice.
int32_t SampleBase::getStartCachePositions(int32_t startType, int32_t alternateStartType, bool reverse,
                                           int32_t (&positions)[2], bool& reversed) const
{
    reversed = reverse || isReverse();
    if (reverse)
    {
        positions[0] = getReverseEnd();
        return 1;
    }
    if (isReverse())
    {
        positions[0] = getLastFrame();
        return 1;
    }
    positions[0] = static_cast<int32_t>(getStart(startType));
    positions[1] = static_cast<int32_t>(getStart(alternateStartType));
    return positions[1] != positions[0] ? 2 : 1;
}

bool SampleBase::acquireStartCaches(int32_t startType, int32_t alternateStartType, bool reverse,
                                    PoolObject::LoadStatusListener* listener) const
{
    SampleDataSourceBase* source = getDataSource();
    if (source == nullptr)
        return false;
    int32_t positions[2] = {0, 0};
    bool reversed = false;
    const int32_t count = getStartCachePositions(startType, alternateStartType, reverse, positions, reversed);
    bool ready = true;
    for (int32_t i = 0; i < count; ++i)
    {
        // Called for each position even after an earlier one failed, so that a later release of
        // the same choice stays balanced. The result is also false when a cache is found but not
        // loaded yet.
        const bool found = source->acquireStartCache(positions[i], reversed, BackgroundLoader::Priority, listener);
        ready = ready && found && source->isCacheLoadedAt(positions[i], reversed);
    }
    return ready;
}

void SampleBase::releaseStartCaches(int32_t startType, int32_t alternateStartType, bool reverse, bool force) const
{
    SampleDataSourceBase* source = getDataSource();
    if (source == nullptr)
        return;
    int32_t positions[2] = {0, 0};
    bool reversed = false;
    const int32_t count = getStartCachePositions(startType, alternateStartType, reverse, positions, reversed);
    for (int32_t i = 0; i < count; ++i)
        source->releaseStartCache(positions[i], reversed, force);
}

void SampleBase::releaseUnusedStartCaches(int32_t startType, int32_t alternateStartType, bool reverse) const
{
    SampleDataSourceBase* source = getDataSource();
    if (source == nullptr)
        return;
    int32_t positions[2] = {0, 0};
    bool reversed = false;
    const int32_t count = getStartCachePositions(startType, alternateStartType, reverse, positions, reversed);
    // No reference is given back here; a cache still in use is left alone.
    for (int32_t i = 0; i < count; ++i)
        if (SampleStartCache* cache = source->findStartCache(positions[i], reversed))
            if (cache->getUseCount() == 0)
                cache->retire();
}

} // namespace Calypter
