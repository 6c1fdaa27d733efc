#pragma once

#include "Utility/DataStreamReadBase.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace Calypter
{

/** Reads a local file as raw bytes through a file descriptor.

    A failed open asks the process-wide ErrorHandler whether to try again; the
    default handler never does. No operation throws. A reader belongs to one
    thread at a time. Offsets and sizes are 64-bit.
*/
class BinaryFileRead : public DataStreamReadBase
{
public:
    /** Decides whether a failed open is tried again. */
    class ErrorHandler
    {
    public:
        virtual ~ErrorHandler() = default;
        /** Called after each failed open of utf8Path; true tries again. */
        virtual bool handleOpenError(BinaryFileRead& reader, const std::string& utf8Path) = 0;
    };

    BinaryFileRead() = default;
    ~BinaryFileRead() override;

    BinaryFileRead(const BinaryFileRead&) = delete;
    BinaryFileRead& operator=(const BinaryFileRead&) = delete;

    /** Closes any open file, then opens utf8Path read-only. On success the
        size is measured and the position is 0. */
    bool open(const std::string& utf8Path);

    void close() override;
    bool isOpen() const { return fd >= 0; }
    /** The open descriptor, -1 when none; it stays owned by the reader. */
    int getDescriptor() const { return fd; }

    std::int64_t getSize() override { return size; }
    bool seek(std::int64_t offset, int origin) override;
    std::int64_t getPosition() override;
    bool read(void* buffer, std::size_t numBytes) override;

    /** Reads the whole file from its start into out (resized to the size). */
    bool readAll(std::string& out);

    /** Bytes per read of readInChunks. */
    static constexpr int32_t chunkBytes = 8192;

    /** Reads numBytes from the current position into destination in reads of
        at most chunkBytes, calling progress with the size of each read. The
        cancel flag (may be null) is looked at before each read; once it is
        set, progress is called once more with the bytes still outstanding.
        A short read stops with false, without that last call; the bytes read
        so far stay in destination. True when every byte came and no cancel.
        An empty progress raises std::bad_function_call at its first call. */
    bool readInChunks(void* destination, int32_t numBytes, std::function<void(int32_t)> progress,
                      const std::atomic<bool>* cancel);

    /** Makes handler the current error handler (not owned); nullptr restores
        the default, which never retries. Meant to be set once at start-up. */
    static void setErrorHandler(ErrorHandler* handler);

private:
    int fd = -1;
    std::int64_t size = 0;
};

} // namespace Calypter
