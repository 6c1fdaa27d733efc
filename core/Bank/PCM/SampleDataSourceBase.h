#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace Calypter
{

class Context;
class SampleMemoryPool;

/** Where the frames of one sample lie in a PCM data file.

    Byte position of frame f inside the file: getFileBaseOffset (file index)
    + getFileHeaderSize + getDataOffset + f × getChannels × getBytesPerSample
    (getDataFileOffset gives the first three together). Every reader of the
    file holds getFileLock around each seek and read, because the readers
    share one descriptor. Implementations open their descriptors before the
    audio side asks for them: getFileDescriptor and openFile never open a
    file on the audio threads' behalf of a ready source.
*/
class SampleDataSourceBase
{
public:
    virtual ~SampleDataSourceBase() = default;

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

    /** The open descriptor of the data file; -1 when it cannot be opened. */
    virtual int getFileDescriptor() = 0;
    /** The path of the data file, for readers with their own handle. */
    virtual std::string getDataFilePath() const = 0;
    /** The bank's lock around every seek and read of its files. */
    virtual std::mutex& getFileLock() = 0;

    /** The flag value of the source; streaming keeps whether it is 1. */
    virtual int32_t getFlag() const { return 0; }
    /** The kind of the container of the frames; kind 2 is plain PCM. */
    virtual int32_t getContainerKind() const { return 0; }

    /** The context whose background loader, idle list and sample memory the
        pooled start caches of this source use; null for none. */
    virtual Context* getPoolContext() const { return nullptr; }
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
};

} // namespace Calypter
