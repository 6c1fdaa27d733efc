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

    /** update on several digests at once: digests[i] takes sizes[i] bytes at
        data[i]. The outcome is that of calling update on each in turn; the
        whole blocks of the digests are computed side by side, in the lanes
        of the processor's vector registers where it has them (up to
        maxLanes at a time), which takes about the time of one digest. The
        digests must be distinct objects. */
    static void updateSideBySide(Md5* const digests[], const void* const data[], const std::size_t sizes[],
                                 std::size_t count);
    /** Most digests computed side by side at a time; more are taken in
        turns. */
    static constexpr std::size_t maxLanes = 8;

    /** The instruction sets that updateSideBySide may use: the best the
        processor has (the default), or no better than the one named. */
    enum class LaneKernels
    {
        best,
        avx2,
        sse2,
        scalar,
    };
    /** For tests: limits updateSideBySide to the kernels named (while no
        digest is computed side by side); false when the processor lacks
        them, and nothing changes. */
    static bool limitLaneKernels(LaneKernels kernels);

private:
    void processBlocks(const std::uint8_t* data, std::size_t numBlocks);
    /** The blocks of numBlocks * 64 bytes at data[i] into states[i], for
        count (2 to maxLanes) lanes side by side. */
    static void processBlocksSideBySide(std::uint32_t* const states[], const std::uint8_t* const data[],
                                        std::size_t count, std::size_t numBlocks);

    std::uint64_t byteCount = 0;
    std::uint32_t state[4] = {};
    std::uint8_t block[64] = {};
};

} // namespace Calypter
