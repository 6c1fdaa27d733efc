#include "Utility/Md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Calypter::Md5;

namespace
{

struct Vector
{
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
        for (std::size_t chunk : {1u, 63u, 64u, 65u, 131072u})
            EXPECT_EQ(digestInChunks(v.input, chunk), v.digest) << "chunk " << chunk;
    }
}

TEST(Md5, UnalignedInputAndReuseAfterInit)
{
    // Whole blocks are read straight from the caller's memory, also when it is
    // not aligned.
    std::string storage(1 + 1000, 'x');
    const std::string input(storage.data() + 1, 1000);
    const std::string expected = Md5::hexDigestOf(input.data(), input.size());

    Md5 md5;
    md5.update(storage.data() + 1, 1000);
    std::uint8_t digest[Md5::digestSize];
    md5.finish(digest);
    EXPECT_EQ(Md5::toHexString(digest), expected);

    md5.init();
    md5.update("abc", 3);
    md5.finish(digest);
    EXPECT_EQ(Md5::toHexString(digest), "900150983cd24fb0d6963f7d28e17f72");
}
