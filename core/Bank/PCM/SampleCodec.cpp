/*
 * Expands 8-bit codes into residuals and works out the decoder state at each start position of a
 * sample, so that playback can begin there without decoding everything before it. The predictor
 * depends on the two previous outputs, so a state can only be reached by decoding from frame 0.
 * One pass per channel through the file therefore serves all nine positions, and the caller's
 * table is written only once that pass has succeeded.
 */
#include "Bank/PCM/SampleCodec.h"

#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace Calypter
{
namespace SampleCodec
{
namespace
{

/** The expansion of codes 0 .. 127 (mu-law, mu = 255, over 128 steps). */
constexpr int16_t positiveTable[128] = {
    0,     6,     12,    18,    25,    32,    39,    46,    54,    62,    70,    79,    88,    98,    108,   118,
    129,   140,   152,   165,   178,   191,   205,   220,   235,   252,   268,   286,   304,   323,   343,   364,
    386,   409,   433,   457,   483,   510,   539,   568,   599,   631,   665,   700,   736,   775,   815,   856,
    900,   946,   993,   1043,  1095,  1149,  1205,  1264,  1326,  1390,  1457,  1528,  1601,  1678,  1757,  1841,
    1928,  2019,  2114,  2214,  2317,  2425,  2539,  2657,  2780,  2909,  3043,  3183,  3330,  3483,  3643,  3810,
    3984,  4166,  4357,  4555,  4762,  4979,  5205,  5441,  5688,  5945,  6214,  6495,  6788,  7094,  7414,  7748,
    8097,  8461,  8841,  9238,  9653,  10086, 10538, 11011, 11504, 12019, 12557, 13118, 13705, 14317, 14957, 15625,
    16322, 17051, 17811, 18605, 19435, 20301, 21205, 22150, 23136, 24166, 25242, 26365, 27538, 28763, 30042, 31378};

/** Codes decoded per read of computeStartStates. */
constexpr int64_t chunkFrames = 16384;

// The index is the code byte taken as unsigned, so negative codes fill the upper half mirrored:
// code -1 is index 255 and gets -positiveTable[1] = -6.
constexpr std::array<int16_t, 256> makeExpansionTable()
{
    std::array<int16_t, 256> entries{};
    for (size_t code = 0; code < 128; ++code)
        entries[code] = positiveTable[code];
    // Code -128 has no positive counterpart in the 128-entry table, so the loop below cannot
    // supply it.
    entries[128] = -32763;
    for (size_t k = 1; k < 128; ++k)
        entries[256 - k] = static_cast<int16_t>(-positiveTable[k]);
    return entries;
}

} // namespace

const std::array<int16_t, 256> expansionTable = makeExpansionTable();

int32_t shiftToInt32(int64_t x, int n)
{
    if (n <= 32)
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x)));
    const int64_t limit = n >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (n - 1)) - 1;
    // |x| without overflow for the most negative value.
    if (x > limit || x < -limit)
        return x < 0 ? -std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::max();
    // For n = 47 the shift is 15, which brings the limit 2^46 - 1 down to 2^31 - 1.
    const int shift = n - 32;
    int64_t result = x >> shift;
    // An arithmetic right shift rounds down, so a negative value that lost set bits moves up by
    // one. With n = 47, x = -32769 shifts to -2 and becomes -1, while -32768 is exact and stays
    // -1.
    if (result < 0 && (x & ((int64_t{1} << (n % 32)) - 1)) != 0)
        ++result;
    return static_cast<int32_t>(result);
}

bool computeStartStates(const SampleBase& sample, int32_t channel, StartStateTable& table)
{
    SampleDataSourceBase* source = sample.getDataSource();
    if (source == nullptr || channel < 0 || channel > 1)
        return false;
    int16_t c0 = 0;
    int16_t c1 = 0;
    // Coefficients belong to the data, so they come from the source, which may be another
    // sample's; the start positions below come from this sample.
    source->getChannelState(channel, c0, c1);
    const int64_t channels = source->getChannels();
    // Rejects channel 1 of a mono source, and a channel count of 0, before anything is read.
    if (channels <= channel)
        return false;

    int32_t starts[SampleBase::numStartTypes];
    int64_t furthest = 0;
    for (int32_t t = 0; t < SampleBase::numStartTypes; ++t)
    {
        starts[t] = static_cast<int32_t>(sample.getStart(t));
        furthest = std::max<int64_t>(furthest, starts[t]);
    }
    const size_t base = static_cast<size_t>(channel) * SampleBase::numStartTypes;
    // With every start at frame 0 no history precedes playback, so the zero states are known
    // without opening the file.
    if (furthest == 0)
    {
        for (int32_t t = 0; t < SampleBase::numStartTypes; ++t)
            table[base + static_cast<size_t>(t)] = {0, 0};
        return true;
    }

    // The span comes from an upload: the file must hold all of it.
    const int fd = ::open(source->getFilePath().c_str(), O_RDONLY | O_CLOEXEC);
    // This descriptor is private to the call, so the reads below need no getFileLock, unlike those
    // on the bank's shared descriptor.
    if (fd < 0)
        return false;
    struct stat status = {};
    const int64_t offset = source->getDataFileOffset();
    // Each code is one byte: a furthest start of 20000 in a stereo source needs 40000 bytes.
    const int64_t needed = furthest * channels;
    if (::fstat(fd, &status) != 0 || offset < 0 || status.st_size - offset < needed)
    {
        ::close(fd);
        return false;
    }

    // The distinct positive start positions, in the order the decoder reaches them.
    std::vector<int64_t> wanted;
    for (const int32_t start : starts)
        if (start > 0)
            wanted.push_back(start);
    std::sort(wanted.begin(), wanted.end());
    // std::unique removes only neighbouring duplicates, hence the sort first. The sorted order
    // also lets a single index, next, follow the decoder.
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    size_t next = 0;

    // Collects results apart from the table, so that a failed read leaves the table untouched.
    // Entries never filled keep (0, 0), as a start at 0 requires.
    std::array<std::array<int32_t, 2>, SampleBase::numStartTypes> pairs{};
    History history;
    int32_t beforeLast = 0;
    std::vector<int8_t> codes(static_cast<size_t>(std::min(furthest, chunkFrames) * channels));
    bool ok = true;
    for (int64_t done = 0; ok && done < furthest;)
    {
        const int64_t frames = std::min(chunkFrames, furthest - done);
        const size_t bytes = static_cast<size_t>(frames * channels);
        size_t got = 0;
        // pread may deliver fewer bytes than asked, so the loop continues from got. End of file or
        // an error ends it, and the short count then fails the whole call.
        while (got < bytes)
        {
            const ssize_t n = ::pread(fd, codes.data() + got, bytes - got,
                                      static_cast<off_t>(offset + done * channels + static_cast<int64_t>(got)));
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got < bytes)
        {
            ok = false;
            break;
        }
        for (int64_t f = 0; f < frames; ++f)
        {
            // Taken before the step: once frame P-1 is decoded, this is y[P-2].
            beforeLast = static_cast<int32_t>(history.previous);
            const int32_t y = decodeStep(codes[static_cast<size_t>(f * channels + channel)], c0, c1, history);
            // Counts the frames decoded so far, because a start at P needs the outputs before it.
            // A start at 1 is met after frame 0 and stores (y[0], 0).
            const int64_t position = done + f + 1;
            if (next < wanted.size() && wanted[next] == position)
            {
                // Several start types may share a position that wanted holds only once, so all
                // nine are compared.
                for (int32_t t = 0; t < SampleBase::numStartTypes; ++t)
                    if (starts[t] == position)
                        pairs[static_cast<size_t>(t)] = {y, beforeLast};
                ++next;
            }
        }
        done += frames;
    }
    ::close(fd);
    if (!ok)
        return false;
    for (int32_t t = 0; t < SampleBase::numStartTypes; ++t)
        table[base + static_cast<size_t>(t)] = pairs[static_cast<size_t>(t)];
    return true;
}

} // namespace SampleCodec
} // namespace Calypter
