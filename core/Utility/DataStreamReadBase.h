#pragma once

#include <cstddef>
#include <cstdint>

namespace Calypter
{

/** A source of bytes that can be sized and positioned. */
class DataStreamReadBase
{
public:
    virtual ~DataStreamReadBase() = default;

    virtual void close() {}

    /** Total size in bytes. */
    virtual std::int64_t getSize() = 0;

    /** Moves the position. origin: 0 from the start, 1 from the current
        position, anything else from the end. False when the seek fails. */
    virtual bool seek(std::int64_t offset, int origin) = 0;

    /** The current position, or -1 when it cannot be told. */
    virtual std::int64_t getPosition() = 0;

    /** Reads exactly numBytes into buffer; false when fewer could be read. */
    virtual bool read(void* buffer, std::size_t numBytes) = 0;
};

} // namespace Calypter
