#pragma once

#include "Pool/PoolObject.h"

#include <cstdint>

namespace Calypter
{

class SampleDataSourceBase;

/** A sample of a bank: the frames of a data source (its own, or another
    sample's when sharesData), with nine start frames, a loop and a
    backwards range. Frame numbers are of the data source. Read-only. */
class SampleBase
{
public:
    /** Start types 0 (normal), 1-6 (additional), 7 and 8. */
    static constexpr int32_t numStartTypes = 9;

    SampleBase() = default;
    virtual ~SampleBase() = default;

    SampleBase(const SampleBase&) = delete;
    SampleBase& operator=(const SampleBase&) = delete;

    virtual bool sharesData() const = 0;
    /** The shared sample's data source when sharesData, else its own. */
    virtual SampleDataSourceBase* getDataSource() const = 0;
    virtual bool isAvailable() const = 0;
    virtual int32_t getLoopTune() const = 0;
    virtual bool isOneShot() const = 0;
    virtual bool isReverse() const = 0;
    virtual bool hasLevelBoost() const = 0;
    virtual bool isCachedWhole() const = 0;
    /** First frame of a start type (0-8); 0 for any other type. */
    virtual uint32_t getStart(int32_t startType) const = 0;
    /** Frame count - 1; -1 when empty. */
    virtual int32_t getLastFrame() const = 0;
    virtual uint32_t getLoopStart() const = 0;
    virtual int32_t getReverseEnd() const = 0;
    virtual uint32_t getReverseStart() const = 0;
    /** The decoder state of a channel at a start type's frame; 0, 0 when not stored. */
    virtual void getStartState(int32_t startType, int32_t channel, int16_t& first, int16_t& second) const = 0;

    // --- Start caches of a playback choice ------------------------------------------
    // A choice is a start type a, an alternate start type b and a reverse
    // request r. With r the one cache is the reverse one at the reverse end
    // point; a reverse sample's one cache is the reverse one at its last
    // frame; otherwise the caches at the start points of a and of b (b only
    // when it differs from a). Edit side; the caches synchronise themselves.
    /** Takes one reference of each cache of the choice (load mode 2, the
        listener told about loads); true when every one exists and is loaded. */
    bool acquireStartCaches(int32_t startType, int32_t alternateStartType, bool reverse,
                            PoolObject::LoadStatusListener* listener) const;
    /** Gives one reference of each cache of the choice back (force: retire at once). */
    void releaseStartCaches(int32_t startType, int32_t alternateStartType, bool reverse, bool force) const;
    /** Lets go of the data of each cache of the choice that holds no reference. */
    void releaseUnusedStartCaches(int32_t startType, int32_t alternateStartType, bool reverse) const;

private:
    /** The cache positions of a choice: count (1 or 2), positions and whether reversed. */
    int32_t getStartCachePositions(int32_t startType, int32_t alternateStartType, bool reverse,
                                   int32_t (&positions)[2], bool& reversed) const;
};

} // namespace Calypter
