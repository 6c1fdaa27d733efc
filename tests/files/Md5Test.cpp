/*
 * Checks MD5 digests computed in three ways: in one call, through update() and finish() in pieces,
 * and for several objects at once through updateSideBySide(). A table of known digests feeds the
 * first test and the end of the last one. Pseudo-random inputs are instead compared with the
 * one-call result, so the last test relies on the first to show that this result is right.
 * limitLaneKernels() sets state shared by the whole class, so the last test sets it back to best
 * before it goes on.
 */
#include "Utility/Md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using Calypter::Md5;

namespace
{

struct Vector
{
    // A std::string carries its own length, so the input may contain zero bytes, as the one of
    // 300000 does.
    std::string input;
    const char* digest;
};

std::vector<Vector> standardVectors()
{
    return {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Padding edges: 55 bytes fit one block, 56 and 64 need a second one.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(300000, '\0'), "4a21de7a58fb8ecb9a1b1f08a3068269"},
    };
}

// The chunk must not be 0, or the loop would never advance. The last piece is cut to what remains:
// 80 bytes in chunks of 63 go in as 63 and 17. An empty input makes no update() call at all, so
// finish() then runs on a fresh object.
std::string digestInChunks(const std::string& input, std::size_t chunk)
{
    Md5 md5;
    for (std::size_t pos = 0; pos < input.size(); pos += chunk)
        md5.update(input.data() + pos, std::min(chunk, input.size() - pos));
    std::uint8_t digest[Md5::digestSize];
    md5.finish(digest);
    return Md5::toHexString(digest);
}

} // namespace

TEST(Md5, StandardDigestsWhateverTheChunkSize)
{
    for (const auto& v : standardVectors())
    {
        SCOPED_TRACE("input of " + std::to_string(v.input.size()) + " bytes");
        EXPECT_EQ(Md5::hexDigestOf(v.input.data(), v.input.size()), v.digest);
        // Sizes 63, 64 and 65 fall just below, on and just above the 64-byte MD5 block, so bytes
        // are left over between calls. With 131072, the input of 300000 bytes arrives as 131072,
        // 131072 and 37856.
        for (std::size_t chunk : {1u, 63u, 64u, 65u, 131072u})
            EXPECT_EQ(digestInChunks(v.input, chunk), v.digest) << "chunk " << chunk;
    }
}

TEST(Md5, UnalignedInputAndReuseAfterInit)
{
    // Whole blocks are read straight from the caller's memory, also when it is
    // not aligned.
    std::string storage(1 + 1000, 'x');
    // This copy starts at the beginning of its own buffer, while the update() below reads the same
    // bytes one past the start of storage.
    const std::string input(storage.data() + 1, 1000);
    const std::string expected = Md5::hexDigestOf(input.data(), input.size());

    Md5 md5;
    md5.update(storage.data() + 1, 1000);
    std::uint8_t digest[Md5::digestSize];
    md5.finish(digest);
    EXPECT_EQ(Md5::toHexString(digest), expected);

    // The object has already been finished; init() must clear the old state and length before it
    // takes a new message.
    md5.init();
    md5.update("abc", 3);
    md5.finish(digest);
    EXPECT_EQ(Md5::toHexString(digest), "900150983cd24fb0d6963f7d28e17f72");
}

// Digests computed side by side, in the lanes of vector registers, are those
// computed one at a time: for every kernel the processor has, any number of
// digests (more than the lanes too), pieces of any length, partial blocks
// carried between calls, digests that run out before the others.
TEST(Md5, SideBySideDigestsAreThoseComputedOneAtATime)
{
    // The fixed seed repeats the same sequence on each run with the same kernels, so a reported
    // trial can be reproduced.
    std::uint32_t seed = 12345;
    const auto next = [&seed]
    {
        // Unsigned arithmetic wraps at 2^32. The low bits of such a generator repeat quickly, the
        // lowest simply alternating, so the shift drops eight of them.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const auto kernels :
         {Md5::LaneKernels::scalar, Md5::LaneKernels::sse2, Md5::LaneKernels::avx2, Md5::LaneKernels::best})
    {
        if (!Md5::limitLaneKernels(kernels))
            continue; // not on this processor
        SCOPED_TRACE("kernels " + std::to_string(static_cast<int>(kernels)));
        for (int trial = 0; trial < 200; ++trial)
        {
            // Gives 1 to maxLanes + 3 digests, so some calls have more digests than lanes.
            const std::size_t count = 1 + next() % (Md5::maxLanes + 3);
            std::vector<std::string> inputs(count);
            for (auto& input : inputs)
            {
                input.resize(next() % 3000);
                for (auto& c : input)
                    c = static_cast<char>(next());
            }
            std::vector<Md5> digests(count);
            std::vector<std::size_t> done(count, 0);
            for (;;)
            {
                // The lists are rebuilt in each round without the finished digests, so a digest
                // can change lanes: once digest 0 is done, digest 1 moves to lane 0.
                std::vector<Md5*> lanes;
                std::vector<const void*> data;
                std::vector<std::size_t> sizes;
                for (std::size_t i = 0; i < count; ++i)
                {
                    if (done[i] >= inputs[i].size())
                        continue;
                    // About a quarter of the pieces have 0 to 69 bytes, the others up to 1499. A
                    // piece of length 0 is allowed and leaves its digest for the next round.
                    const std::size_t most = next() % 4 == 0 ? 70 : 1500;
                    const std::size_t take = std::min<std::size_t>(inputs[i].size() - done[i], next() % most);
                    lanes.push_back(&digests[i]);
                    data.push_back(inputs[i].data() + done[i]);
                    sizes.push_back(take);
                    done[i] += take;
                }
                if (lanes.empty())
                    break;
                Md5::updateSideBySide(lanes.data(), data.data(), sizes.data(), lanes.size());
            }
            for (std::size_t i = 0; i < count; ++i)
            {
                std::uint8_t digest[Md5::digestSize];
                digests[i].finish(digest);
                ASSERT_EQ(Md5::toHexString(digest), Md5::hexDigestOf(inputs[i].data(), inputs[i].size()))
                    << "trial " << trial << ", digest " << i << " of " << count;
            }
        }
    }
    EXPECT_TRUE(Md5::limitLaneKernels(Md5::LaneKernels::best));

    // The standard digests, side by side.
    const auto vectors = standardVectors();
    // Sized up front because lanes keeps pointers to the elements, which growth would move.
    std::vector<Md5> digests(vectors.size());
    std::vector<Md5*> lanes;
    std::vector<const void*> data;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < vectors.size(); ++i)
    {
        lanes.push_back(&digests[i]);
        data.push_back(vectors[i].input.data());
        sizes.push_back(vectors[i].input.size());
    }
    Md5::updateSideBySide(lanes.data(), data.data(), sizes.data(), lanes.size());
    for (std::size_t i = 0; i < vectors.size(); ++i)
    {
        std::uint8_t digest[Md5::digestSize];
        digests[i].finish(digest);
        EXPECT_EQ(Md5::toHexString(digest), vectors[i].digest) << "input of " << vectors[i].input.size() << " bytes";
    }
}
