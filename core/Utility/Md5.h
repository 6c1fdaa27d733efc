#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Calypter
{

/** Incremental MD5 digest (RFC 1321).

    init(), any number of update() calls, then finish(). finish() clears the
    whole state; call init() again before the next digest. A new object is
    already initialised. Not thread-safe: one digest belongs to one thread.
*/
class Md5
{
public:
    static constexpr std::size_t digestSize = 16;

    Md5() { init(); }

    /** Starts a new digest. */
    void init();

    /** Adds bytes. Whole 64-byte blocks are processed straight from data. */
    void update(const void* data, std::size_t numBytes);

    /** Pads, writes the 16-byte digest and clears the state. */
    void finish(std::uint8_t digest[digestSize]);

    /** The digest as 32 lower-case hexadecimal characters. */
    static std::string toHexString(const std::uint8_t digest[digestSize]);

    /** The hexadecimal digest of one buffer. */
    static std::string hexDigestOf(const void* data, std::size_t numBytes);

private:
    void processBlocks(const std::uint8_t* data, std::size_t numBlocks);

    std::uint64_t byteCount = 0;
    std::uint32_t state[4] = {};
    std::uint8_t block[64] = {};
};

} // namespace Calypter
