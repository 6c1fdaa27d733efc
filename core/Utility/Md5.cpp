#include "Utility/Md5.h"

#include <cstring>

namespace Calypter
{

namespace
{

inline std::uint32_t rotl(std::uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}

inline std::uint32_t loadLe32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

inline void storeLe32(std::uint8_t* p, std::uint32_t v)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    std::memcpy(p, &v, 4);
}

// Keeps a value in a register as it is: the compiler cannot see through it,
// so it cannot move a round's off-path sums (message word, constant, the old
// value) behind the round function onto the critical path, as clang's
// reassociation does without it.
#define MD5_SETTLE(v) __asm__("" : "+r"(v))

// Round steps. The message word, constant and old value are summed first, off
// the critical path, which then holds only the round function, one add, the
// rotation and the add of b. G is written as a sum of disjoint masks so its
// two halves can be computed in parallel.
#define MD5_F(a, b, c, d, x, t, s)                                                                                     \
    a += (x) + (t);                                                                                                    \
    MD5_SETTLE(a);                                                                                                     \
    a += (d) ^ ((b) & ((c) ^ (d)));                                                                                    \
    a = rotl(a, s) + (b)
#define MD5_G(a, b, c, d, x, t, s)                                                                                     \
    a += (x) + (t);                                                                                                    \
    a += (c) & ~(d);                                                                                                   \
    MD5_SETTLE(a);                                                                                                     \
    a += (b) & (d);                                                                                                    \
    a = rotl(a, s) + (b)
#define MD5_H(a, b, c, d, x, t, s)                                                                                     \
    a += (x) + (t);                                                                                                    \
    MD5_SETTLE(a);                                                                                                     \
    a += (b) ^ (c) ^ (d);                                                                                              \
    a = rotl(a, s) + (b)
#define MD5_I(a, b, c, d, x, t, s)                                                                                     \
    a += (x) + (t);                                                                                                    \
    MD5_SETTLE(a);                                                                                                     \
    a += (c) ^ ((b) | ~(d));                                                                                           \
    a = rotl(a, s) + (b)

} // namespace

void Md5::init()
{
    byteCount = 0;
    state[0] = 0x67452301u;
    state[1] = 0xefcdab89u;
    state[2] = 0x98badcfeu;
    state[3] = 0x10325476u;
}

void Md5::processBlocks(const std::uint8_t* data, std::size_t numBlocks)
{
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; numBlocks > 0; --numBlocks, data += 64)
    {
        const std::uint32_t x0 = loadLe32(data + 0), x1 = loadLe32(data + 4),
                            x2 = loadLe32(data + 8), x3 = loadLe32(data + 12),
                            x4 = loadLe32(data + 16), x5 = loadLe32(data + 20),
                            x6 = loadLe32(data + 24), x7 = loadLe32(data + 28),
                            x8 = loadLe32(data + 32), x9 = loadLe32(data + 36),
                            x10 = loadLe32(data + 40), x11 = loadLe32(data + 44),
                            x12 = loadLe32(data + 48), x13 = loadLe32(data + 52),
                            x14 = loadLe32(data + 56), x15 = loadLe32(data + 60);
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        MD5_F(a, b, c, d, x0, 0xd76aa478u, 7);
        MD5_F(d, a, b, c, x1, 0xe8c7b756u, 12);
        MD5_F(c, d, a, b, x2, 0x242070dbu, 17);
        MD5_F(b, c, d, a, x3, 0xc1bdceeeu, 22);
        MD5_F(a, b, c, d, x4, 0xf57c0fafu, 7);
        MD5_F(d, a, b, c, x5, 0x4787c62au, 12);
        MD5_F(c, d, a, b, x6, 0xa8304613u, 17);
        MD5_F(b, c, d, a, x7, 0xfd469501u, 22);
        MD5_F(a, b, c, d, x8, 0x698098d8u, 7);
        MD5_F(d, a, b, c, x9, 0x8b44f7afu, 12);
        MD5_F(c, d, a, b, x10, 0xffff5bb1u, 17);
        MD5_F(b, c, d, a, x11, 0x895cd7beu, 22);
        MD5_F(a, b, c, d, x12, 0x6b901122u, 7);
        MD5_F(d, a, b, c, x13, 0xfd987193u, 12);
        MD5_F(c, d, a, b, x14, 0xa679438eu, 17);
        MD5_F(b, c, d, a, x15, 0x49b40821u, 22);

        MD5_G(a, b, c, d, x1, 0xf61e2562u, 5);
        MD5_G(d, a, b, c, x6, 0xc040b340u, 9);
        MD5_G(c, d, a, b, x11, 0x265e5a51u, 14);
        MD5_G(b, c, d, a, x0, 0xe9b6c7aau, 20);
        MD5_G(a, b, c, d, x5, 0xd62f105du, 5);
        MD5_G(d, a, b, c, x10, 0x02441453u, 9);
        MD5_G(c, d, a, b, x15, 0xd8a1e681u, 14);
        MD5_G(b, c, d, a, x4, 0xe7d3fbc8u, 20);
        MD5_G(a, b, c, d, x9, 0x21e1cde6u, 5);
        MD5_G(d, a, b, c, x14, 0xc33707d6u, 9);
        MD5_G(c, d, a, b, x3, 0xf4d50d87u, 14);
        MD5_G(b, c, d, a, x8, 0x455a14edu, 20);
        MD5_G(a, b, c, d, x13, 0xa9e3e905u, 5);
        MD5_G(d, a, b, c, x2, 0xfcefa3f8u, 9);
        MD5_G(c, d, a, b, x7, 0x676f02d9u, 14);
        MD5_G(b, c, d, a, x12, 0x8d2a4c8au, 20);

        MD5_H(a, b, c, d, x5, 0xfffa3942u, 4);
        MD5_H(d, a, b, c, x8, 0x8771f681u, 11);
        MD5_H(c, d, a, b, x11, 0x6d9d6122u, 16);
        MD5_H(b, c, d, a, x14, 0xfde5380cu, 23);
        MD5_H(a, b, c, d, x1, 0xa4beea44u, 4);
        MD5_H(d, a, b, c, x4, 0x4bdecfa9u, 11);
        MD5_H(c, d, a, b, x7, 0xf6bb4b60u, 16);
        MD5_H(b, c, d, a, x10, 0xbebfbc70u, 23);
        MD5_H(a, b, c, d, x13, 0x289b7ec6u, 4);
        MD5_H(d, a, b, c, x0, 0xeaa127fau, 11);
        MD5_H(c, d, a, b, x3, 0xd4ef3085u, 16);
        MD5_H(b, c, d, a, x6, 0x04881d05u, 23);
        MD5_H(a, b, c, d, x9, 0xd9d4d039u, 4);
        MD5_H(d, a, b, c, x12, 0xe6db99e5u, 11);
        MD5_H(c, d, a, b, x15, 0x1fa27cf8u, 16);
        MD5_H(b, c, d, a, x2, 0xc4ac5665u, 23);

        MD5_I(a, b, c, d, x0, 0xf4292244u, 6);
        MD5_I(d, a, b, c, x7, 0x432aff97u, 10);
        MD5_I(c, d, a, b, x14, 0xab9423a7u, 15);
        MD5_I(b, c, d, a, x5, 0xfc93a039u, 21);
        MD5_I(a, b, c, d, x12, 0x655b59c3u, 6);
        MD5_I(d, a, b, c, x3, 0x8f0ccc92u, 10);
        MD5_I(c, d, a, b, x10, 0xffeff47du, 15);
        MD5_I(b, c, d, a, x1, 0x85845dd1u, 21);
        MD5_I(a, b, c, d, x8, 0x6fa87e4fu, 6);
        MD5_I(d, a, b, c, x15, 0xfe2ce6e0u, 10);
        MD5_I(c, d, a, b, x6, 0xa3014314u, 15);
        MD5_I(b, c, d, a, x13, 0x4e0811a1u, 21);
        MD5_I(a, b, c, d, x4, 0xf7537e82u, 6);
        MD5_I(d, a, b, c, x11, 0xbd3af235u, 10);
        MD5_I(c, d, a, b, x2, 0x2ad7d2bbu, 15);
        MD5_I(b, c, d, a, x9, 0xeb86d391u, 21);

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_SETTLE

void Md5::update(const void* data, std::size_t numBytes)
{
    auto* in = static_cast<const std::uint8_t*>(data);
    std::size_t used = static_cast<std::size_t>(byteCount & 63);
    byteCount += numBytes;

    if (used != 0)
    {
        const std::size_t take = numBytes < 64 - used ? numBytes : 64 - used;
        std::memcpy(block + used, in, take);
        in += take;
        numBytes -= take;
        used += take;
        if (used < 64)
            return;
        processBlocks(block, 1);
    }
    if (numBytes >= 64)
    {
        processBlocks(in, numBytes / 64);
        in += numBytes & ~std::size_t(63);
        numBytes &= 63;
    }
    if (numBytes != 0)
        std::memcpy(block, in, numBytes);
}

void Md5::finish(std::uint8_t digest[digestSize])
{
    const std::uint64_t bitCount = byteCount << 3;
    std::size_t used = static_cast<std::size_t>(byteCount & 63);
    block[used++] = 0x80;
    if (used > 56)
    {
        std::memset(block + used, 0, 64 - used);
        processBlocks(block, 1);
        used = 0;
    }
    std::memset(block + used, 0, 56 - used);
    storeLe32(block + 56, static_cast<std::uint32_t>(bitCount));
    storeLe32(block + 60, static_cast<std::uint32_t>(bitCount >> 32));
    processBlocks(block, 1);

    for (int i = 0; i < 4; ++i)
        storeLe32(digest + 4 * i, state[i]);

    byteCount = 0;
    std::memset(state, 0, sizeof state);
    std::memset(block, 0, sizeof block);
}

std::string Md5::toHexString(const std::uint8_t digest[digestSize])
{
    static const char hex[] = "0123456789abcdef";
    std::string text(2 * digestSize, '0');
    for (std::size_t i = 0; i < digestSize; ++i)
    {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    return text;
}

std::string Md5::hexDigestOf(const void* data, std::size_t numBytes)
{
    Md5 md5;
    md5.update(data, numBytes);
    std::uint8_t digest[digestSize];
    md5.finish(digest);
    return toHexString(digest);
}

} // namespace Calypter
