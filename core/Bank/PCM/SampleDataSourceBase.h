#pragma once

#include "Pool/PoolObject.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

class Context;
class SampleBankBase;
class SampleMemoryPool;
class SampleStartCache;

/** Where the frames of one sample lie in a PCM data file, and the start
    caches that keep the beginnings of its playable ranges in memory.

    Byte position of frame f inside the file: getFileBaseOffset (file index)
    + getFileHeaderSize + getDataOffset + f × getChannels × getBytesPerSample
    (getDataFileOffset gives the first three together). Start caches count
    bytes from the start of the data area (getDataOffset included). Every
    reader of the file holds getFileLock around each seek and read, because
    the readers share one descriptor. Descriptors are opened before the audio
    side asks for them: getFileDescriptor and openFile never open a file on
    the audio threads' behalf of a ready source.

    The start caches are built on the owner's thread (addStartCacheRange);
    lookups take no lock, the caches synchronise their references and loads.
    The destructor unloads and deletes them. */
class SampleDataSourceBase
{
public:
    /** Frames of a start cache unless the range is cached whole. */
    static constexpr int32_t startCacheFrames = 8192;

    explicit SampleDataSourceBase(SampleBankBase* bank = nullptr);
    virtual ~SampleDataSourceBase();

    SampleDataSourceBase(const SampleDataSourceBase&) = delete;
    SampleDataSourceBase& operator=(const SampleDataSourceBase&) = delete;

    /** Where the file's data begins inside a single-file bank; else 0. */
    virtual int32_t getFileBaseOffset(int32_t /*fileIndex*/) const { return 0; }
    /** Bytes before the data area of a PCM data file. */
    virtual int32_t getFileHeaderSize() const = 0;
    virtual int32_t getFileIndex() const { return 0; }
    /** Byte offset of frame 0 in the file's data area. */
    virtual int32_t getDataOffset() const = 0;
    virtual int32_t getDataFrameCount() const = 0;
    /** 1 or 2. */
    virtual uint8_t getChannels() const = 0;
    /** Bytes per sample of one channel. */
    virtual int32_t getBytesPerSample() const = 0;
    /** 16.16 fixed-point semitones of the recording against 48 kHz. */
    virtual int32_t getPitch() const = 0;
    /** Hz. */
    virtual int32_t getSampleRate() const = 0;
    /** Whether the frames are compressed codes with per-channel predictor
        coefficients and gains. */
    virtual bool hasChannelInfo() const = 0;
    /** The channel's two predictor coefficients (units of 2^-14). */
    virtual void getChannelState(int32_t channel, int16_t& first, int16_t& second) const = 0;
    /** The channel's gain. */
    virtual float getChannelGain(int32_t channel) const = 0;

    /** The open descriptor of the data file (the bank's, opened on first
        use); -1 when it cannot be opened. */
    virtual int getFileDescriptor();
    /** The path of the data file (the bank's for the file index), for
        readers with their own handle; "" without a bank. */
    virtual std::string getFilePath() const;
    /** The bank's lock around every seek and read of its files. */
    virtual std::mutex& getFileLock();

    /** The flag value of the source; streaming keeps whether it is 1. */
    virtual int32_t getFlag() const { return 0; }
    /** The kind of the container of the frames; kind 2 is plain PCM. */
    virtual int32_t getContainerKind() const { return 0; }

    /** The context whose background loader, idle list and sample memory the
        pooled start caches of this source use: the bank's; null for none. */
    virtual Context* getPoolContext() const;
    /** The sample memory of the bank: its pool context's; null without one. */
    virtual SampleMemoryPool* getSampleMemoryPool() const;

    /** A descriptor open on the file that holds frames start to end; -1 when
        it cannot be opened. */
    virtual int openFile(int32_t /*startFrame*/, int32_t /*endFrame*/) { return getFileDescriptor(); }

    /** Byte offset of frame 0 inside the file. */
    int64_t getDataFileOffset() const
    {
        return static_cast<int64_t>(getFileBaseOffset(getFileIndex())) + getFileHeaderSize() + getDataOffset();
    }
    /** Bytes of one frame: channels × bytes per sample. */
    int32_t getFrameSize() const { return static_cast<int32_t>(getChannels()) * getBytesPerSample(); }
    /** Byte offset of a frame in the data area (64-bit): frame size × frame + getDataOffset. */
    int64_t getFrameByteOffset(int64_t frame) const { return getFrameSize() * frame + getDataOffset(); }

    SampleBankBase* getBank() const { return bank; }

    // --- Start caches ------------------------------------------------------------
    /** Null for reverse; otherwise the first cache whose byte range holds
        the frame's byte offset. */
    SampleStartCache* findStartCache(int32_t position, bool reverse) const;
    /** Adds the frames firstFrame .. lastFrame (at most startCacheFrames of
        them unless unlimited) as a byte range: an overlapping cache widens
        to the union (and reloads when loaded), else a new cache is added.
        Nothing for reverse, an empty range, a source with no frame size, or
        bytes beyond the 32-bit range. */
    void addStartCacheRange(int32_t firstFrame, int32_t lastFrame, bool reverse, bool unlimited);
    /** Appends a cache of the byte range as it stands: over bytes of a
        precache block (not owned, first .. last + 32) when given, loaded and
        referenced once; otherwise empty, loading from the file when used.
        Nothing for a range that is empty or negative. */
    void addStartCache(int32_t firstByte, int32_t lastByte, uint8_t* precached);
    /** The start caches of a sample's nine start positions: whole when
        frameCount - starts[0] - 1 ≤ 8192 or cacheWhole; none when reverse.
        Positions that are 0 share the cache of frame 0. */
    void buildStartCaches(const std::array<int32_t, 9>& starts, int32_t frameCount, bool cacheWhole, bool reverse);
    /** Loads ahead of use the cache of the position, if any (unreferenced). */
    void prefetch(int32_t position, bool reverse);
    /** False when no cache holds the position; otherwise takes a reference
        (SampleStartCache::acquire with mode and listener). */
    bool acquireStartCache(int32_t position, bool reverse, int32_t loadMode,
                           PoolObject::LoadStatusListener* listener);
    /** Gives back a reference of the position's cache, if any. */
    void releaseStartCache(int32_t position, bool reverse, bool force);
    /** Defers the give-back of the start cache at position to the edit side
        (SampleStartCache::deferRelease); false when none covers it.
        Lock-free; the audio side too. */
    bool deferStartCacheRelease(int32_t position, bool reverse);
    /** Gives back the deferred references of every start cache; the number. */
    int32_t applyDeferredStartCacheReleases();
    /** Whether a cache holds the position and its data is loaded. */
    bool isCacheLoadedAt(int32_t position, bool reverse) const;
    /** The cached data at the frame and the frames from there to the end of
        the cache; null when no loaded cache holds it. */
    const uint8_t* getCachedFrames(int32_t position, int32_t& frameCount, bool reverse) const;
    /** The same on a given cache (loaded, holding the position). */
    const uint8_t* getCachedFramesIn(const SampleStartCache& cache, int32_t position, int32_t& frameCount) const;

    int32_t getNumStartCaches() const { return static_cast<int32_t>(startCaches.size()); }
    SampleStartCache& getStartCache(int32_t index) const { return *startCaches[static_cast<size_t>(index)]; }

protected:
    /** Binds a source made before its bank knew it. */
    void setBank(SampleBankBase* owner) { bank = owner; }
    /** Unloads and deletes every start cache; no reader may hold one. */
    void removeStartCaches();

    SampleBankBase* bank;

private:
    std::vector<std::unique_ptr<SampleStartCache>> startCaches;
    /** The file lock of a source without a bank. */
    std::mutex ownFileLock;
};

} // namespace Calypter
