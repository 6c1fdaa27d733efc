#pragma once

#include "Utility/DataStreamWriteBase.h"

#include <cstdint>
#include <string>

namespace Calypter
{

/** Writes raw bytes to a local file through one file descriptor (-1 while
    closed). No operation throws. A writer belongs to one thread at a time. */
class BinaryFileWrite : public DataStreamWriteBase
{
public:
    BinaryFileWrite() = default;
    /** Closes the file when one is open. */
    ~BinaryFileWrite() override;

    BinaryFileWrite(const BinaryFileWrite&) = delete;
    BinaryFileWrite& operator=(const BinaryFileWrite&) = delete;

    /** Closes a file held before (in every case), then opens utf8Path for
        writing (openFileForWriting: created when missing, emptied when
        truncate). True when a file is open afterwards. */
    bool open(const std::string& utf8Path, bool truncate);
    /** Closes the file when one is open; false when closing reported an error. */
    bool close() override;
    bool isOpen() const { return fd >= 0; }
    /** The open descriptor, -1 when none; it stays owned by the writer. */
    int getDescriptor() const { return fd; }

    bool seek(std::int64_t offset, int origin) override;
    bool write(const void* buffer, std::size_t numBytes) override;

private:
    int fd = -1;
};

} // namespace Calypter
