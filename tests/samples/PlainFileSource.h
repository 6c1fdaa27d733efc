#pragma once

#include "Bank/PCM/SampleDataSourceBase.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace SampleTest
{

/** Frames of 16-bit mono samples whose values are their frame numbers,
    behind a header of headerBytes, in a file at path. */
inline void writeNumberedFrames(const std::string& path, int32_t frames, int32_t headerBytes = 64)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::vector<char> header(static_cast<size_t>(headerBytes), 'H');
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    for (int32_t f = 0; f < frames; ++f)
    {
        const uint16_t value = static_cast<uint16_t>(f);
        out.write(reinterpret_cast<const char*>(&value), 2);
    }
}

/** A data source over a plain file: 16-bit mono frames after a 64-byte
    header. The file is opened once, at construction; a missing file gives
    descriptor -1. */
class PlainFileSource : public Calypter::SampleDataSourceBase
{
public:
    explicit PlainFileSource(const std::string& filePath, int32_t containerKind = 2, int32_t frames = 0)
        : path(filePath), kind(containerKind), frameCount(frames)
    {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ++opens;
    }
    ~PlainFileSource() override
    {
        if (fd >= 0)
            ::close(fd);
    }

    int32_t getFileHeaderSize() const override { return 64; }
    int32_t getDataOffset() const override { return 0; }
    int32_t getDataFrameCount() const override { return frameCount; }
    uint8_t getChannels() const override { return 1; }
    int32_t getBytesPerSample() const override { return 2; }
    int32_t getPitch() const override { return 0; }
    int32_t getSampleRate() const override { return 48000; }
    bool hasChannelInfo() const override { return false; }
    void getChannelState(int32_t, int16_t& first, int16_t& second) const override { first = second = 0; }
    float getChannelGain(int32_t) const override { return 1.0f; }
    int getFileDescriptor() override { return fd; }
    std::string getFilePath() const override { return path; }
    std::mutex& getFileLock() override { return lock; }
    int32_t getFlag() const override { return 1; }
    int32_t getContainerKind() const override { return kind; }
    Calypter::SampleMemoryPool* getSampleMemoryPool() const override
    {
        return memory != nullptr ? memory : SampleDataSourceBase::getSampleMemoryPool();
    }
    Calypter::Context* getPoolContext() const override { return context; }

    /** The sample memory that pooled start caches of this source use; null:
        the pool context's. */
    Calypter::SampleMemoryPool* memory = nullptr;
    /** The context whose loader and idle list the caches use; null for none. */
    Calypter::Context* context = nullptr;

    /** Files opened by this source. */
    std::atomic<int> opens{0};

private:
    const std::string path;
    const int32_t kind;
    const int32_t frameCount;
    int fd = -1;
    std::mutex lock;
};

} // namespace SampleTest
