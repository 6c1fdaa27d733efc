#pragma once

#include <cstddef>
#include <cstdint>

namespace Calypter
{

/** A destination of bytes that can be positioned. */
class DataStreamWriteBase
{
public:
    virtual ~DataStreamWriteBase() = default;

    /** Ends the stream; false when what was written could not be committed. */
    virtual bool close() { return true; }

    /** Moves the position. origin: 0 from the start, 1 from the current
        position, anything else from the end. False when the seek fails. */
    virtual bool seek(std::int64_t offset, int origin) = 0;

    /** Writes exactly numBytes from buffer; false when fewer could be written. */
    virtual bool write(const void* buffer, std::size_t numBytes) = 0;
};

} // namespace Calypter
