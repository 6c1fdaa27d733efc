/*
 * Computes MD5 digests, for one stream at a time or for several side by side in vector lanes. Both
 * update paths count the bytes, complete a partly filled 64-byte block first, compress the whole
 * blocks and keep the rest in the block; finish pads the message, writes the digest and clears the
 * object. Between calls byteCount modulo 64 tells how many bytes wait in the block, and each path
 * depends on that. After finish the state words are zero, so init has to run before the object
 * hashes again. The vector kernels are picked at run time, and without them the scalar loop does
 * the same work.
 */
#include "Utility/Md5.h"

#include <algorithm>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The lane kernels rely on target attributes, inline assembly and the processor checks of GCC and
// Clang. Where this macro is not defined no kernel exists, and processBlocksSideBySide falls back
// to the scalar loop.
#define CALYPTER_MD5_X86_LANES 1
#include <immintrin.h>
#endif

namespace Calypter
{

namespace
{

// s has to lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value; the steps
// below use 4 to 23. For example rotl(0x80000001, 4) joins 0x00000010 and 0x00000008 to
// 0x00000018.
inline std::uint32_t rotl(std::uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}

// Reads through memcpy, so p needs no alignment and may point anywhere into a caller's buffer. The
// bytes 01 02 03 04 give 0x04030201 on either byte order, because a big-endian machine swaps them
// after the copy.
inline std::uint32_t loadLe32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// The inverse of loadLe32, used by finish for the length field and the digest. v is a copy, so the
// swap on a big-endian machine leaves the caller's value alone.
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
// The two masks never share a set bit, so adding them one after the other equals adding (b & d) |
// (c & ~d). In one byte, b = 0xF0, c = 0x0F and d = 0xCC give 0xC0 and 0x03, whose sum and whose
// OR are both 0xC3.
#define MD5_G(a, b, c, d, x, t, s)                                                                                     \
    a += (x) + (t);                                                                                                    \
    a += (c) & ~(d);                                                                                                   \
    MD5_SETTLE(a);                                                                                                     \
    a += (b) & (d);                                                                                                    \
    a = rotl(a, s) + (b)
// Like its siblings this expands to several statements without braces and names a more than once,
// so it has to stand as a statement of its own, with plain variables as arguments, and not as the
// body of an unbraced if or loop.
#define MD5_H(a, b, c, d, x, t, s)                                                                                     \
    a += (x) + (t);                                                                                                    \
    MD5_SETTLE(a);                                                                                                     \
    a += (b) ^ (c) ^ (d);                                                                                              \
    a = rotl(a, s) + (b)
// The complement makes this round function differ from the other three when all inputs are zero: 0
// ^ (0 | ~0) is 0xffffffff, whereas F, G and H give 0.
#define MD5_I(a, b, c, d, x, t, s)                                                                                     \
    a += (x) + (t);                                                                                                    \
    MD5_SETTLE(a);                                                                                                     \
    a += (c) ^ ((b) | ~(d));                                                                                           \
    a = rotl(a, s) + (b)

} // namespace

// Loads the four start values that the MD5 standard prescribes. The block is not cleared: with
// byteCount at 0, update and finish write its bytes from the start before they are compressed.
void Md5::init()
{
    byteCount = 0;
    state[0] = 0x67452301u;
    state[1] = 0xefcdab89u;
    state[2] = 0x98badcfeu;
    state[3] = 0x10325476u;
}

// On a 64-byte boundary: the loop's placement, and with it its speed, does not
// move with the code before it.
__attribute__((aligned(64))) void Md5::processBlocks(const std::uint8_t* data, std::size_t numBlocks)
{
    // The loop works on local copies and stores them back once after the last block, so the
    // members need no access per step. With numBlocks 0 the state is written back unchanged.
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; numBlocks > 0; --numBlocks, data += 64)
    {
        // The sixteen words are read byte-wise through loadLe32, so data may be unaligned; update
        // passes the caller's pointer straight in.
        const std::uint32_t x0 = loadLe32(data + 0), x1 = loadLe32(data + 4),
                            x2 = loadLe32(data + 8), x3 = loadLe32(data + 12),
                            x4 = loadLe32(data + 16), x5 = loadLe32(data + 20),
                            x6 = loadLe32(data + 24), x7 = loadLe32(data + 28),
                            x8 = loadLe32(data + 32), x9 = loadLe32(data + 36),
                            x10 = loadLe32(data + 40), x11 = loadLe32(data + 44),
                            x12 = loadLe32(data + 48), x13 = loadLe32(data + 52),
                            x14 = loadLe32(data + 56), x15 = loadLe32(data + 60);
        // The values before this block are kept because the 64 steps overwrite all four variables,
        // and the sums at the end of the block need the old ones.
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        // First round: the message words in their own order. Each step changes only its first
        // argument, and the next call shifts the argument names by one place instead of moving
        // values, so after four steps a has its turn again. The constants are the integer parts of
        // 2^32 * |sin(i)| for step i counted from 1, in radians; for i = 1 that is 0xd76aa478. The
        // rotations 7, 12, 17, 22 repeat every four steps.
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

        // Second round: step i, counted from 0, takes word (1 + 5 * i) mod 16, hence 1, 6, 11,
        // then 16 mod 16 = 0. Every word is used exactly once per round.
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

        // Third round: step i takes word (5 + 3 * i) mod 16, hence 5, 8, 11, 14, then 17 mod 16 =
        // 1.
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

        // Fourth round: step i takes word 7 * i mod 16, hence 0, 7, 14, then 21 mod 16 = 5.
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

        // Adding the values from before the block is part of MD5's compression function. The sums
        // wrap modulo 2^32 and are the input of the next block.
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

// Compresses whole blocks directly from the caller's memory and copies only the bytes at either
// end. With 10 bytes waiting and 200 new ones, 54 complete the block, 128 are compressed in place
// as two blocks and 18 are kept; byteCount is then 210, and 210 & 63 is again 18. Splitting a
// message over several calls therefore gives the same digest as one call.
void Md5::update(const void* data, std::size_t numBytes)
{
    auto* in = static_cast<const std::uint8_t*>(data);
    // Has to be read before byteCount grows, since it is the fill level left by the previous call.
    std::size_t used = static_cast<std::size_t>(byteCount & 63);
    byteCount += numBytes;

    if (used != 0)
    {
        // The smaller of what the input has and what the block still needs: with 60 bytes waiting,
        // 3 new bytes give 3 and 10 new bytes give 4.
        const std::size_t take = numBytes < 64 - used ? numBytes : 64 - used;
        std::memcpy(block + used, in, take);
        in += take;
        numBytes -= take;
        used += take;
        // The block is still short of 64 bytes. They are already counted in byteCount, so the next
        // call goes on behind them; falling through would do nothing useful, as no input is left.
        if (used < 64)
            return;
        // The block is full and gets compressed before any later input, because the blocks have to
        // be processed in message order.
        processBlocks(block, 1);
    }
    // From here no partial block is pending: either none was waiting or it has just been
    // compressed.
    if (numBytes >= 64)
    {
        // Only complete blocks are handed over. For numBytes = 200 that is 3 blocks, the pointer
        // moves by 192 and 8 bytes remain.
        processBlocks(in, numBytes / 64);
        in += numBytes & ~std::size_t(63);
        numBytes &= 63;
    }
    // The remainder goes to the start of the block, whose old contents are no longer needed at
    // this point. It is at most 63 bytes, so a full block never waits here.
    if (numBytes != 0)
        std::memcpy(block, in, numBytes);
}

// Appends one byte 0x80, zeros up to offset 56 of a block and the message length in bits as a
// 64-bit little-endian number. For a 3-byte message the 0x80 stands at offset 3, offsets 4 to 55
// are zero and the length field holds 24. digest needs room for digestSize bytes.
void Md5::finish(std::uint8_t digest[digestSize])
{
    // Taken from byteCount before padding, because the length field covers the message alone and
    // the padding bytes are never counted.
    const std::uint64_t bitCount = byteCount << 3;
    std::size_t used = static_cast<std::size_t>(byteCount & 63);
    // There is always room for this byte, since at most 63 bytes wait between calls.
    block[used++] = 0x80;
    // The length needs the last 8 bytes of a block. With 55 message bytes used is now 56 and one
    // block is enough; with 56 it is 57, so the length moves to a further block.
    if (used > 56)
    {
        // Fills the rest of the block with zeros, 7 of them when used is 57 and none when it is
        // 64, and compresses it without a length field.
        std::memset(block + used, 0, 64 - used);
        processBlocks(block, 1);
        // The further block carries no message bytes: 56 zeros and then the length.
        used = 0;
    }
    // Overwrites whatever earlier input left in the block, which would otherwise enter the digest.
    std::memset(block + used, 0, 56 - used);
    // The low half comes first, so that the two words together form one little-endian 64-bit
    // number on any machine.
    storeLe32(block + 56, static_cast<std::uint32_t>(bitCount));
    storeLe32(block + 60, static_cast<std::uint32_t>(bitCount >> 32));
    processBlocks(block, 1);

    // The digest is the four state words in order, each with its lowest byte first.
    for (int i = 0; i < 4; ++i)
        storeLe32(digest + 4 * i, state[i]);

    // Clearing comes after the digest has been copied out of state. The block still holds the last
    // message bytes and the length until then.
    byteCount = 0;
    std::memset(state, 0, sizeof state);
    std::memset(block, 0, sizeof block);
}

// --- Digests side by side ----------------------------------------------------
// The same 64 steps as processBlocks, on vectors whose lanes belong to
// different digests: lane i of every vector is digest i's. The message words
// of the lanes' blocks are transposed into one vector per word first. Each
// kernel is written once as the macros below and compiled for one instruction
// set; the processor's own is chosen at the first use.

namespace
{

// The step table shared by every lane kernel. It passes the index of the message word, which the
// steps look up in w, and takes the four round steps as parameters, so the plain and the AVX-512
// versions run the same sequence. Orders, constants and rotations must agree with processBlocks,
// or a digest would depend on how many others were hashed with it. The last line has no semicolon;
// the place of use supplies it.
#define MD5_LANE_STEPS(F, G, H, I)                                                                                     \
    F(a, b, c, d, 0, 0xd76aa478u, 7);                                                                                  \
    F(d, a, b, c, 1, 0xe8c7b756u, 12);                                                                                 \
    F(c, d, a, b, 2, 0x242070dbu, 17);                                                                                 \
    F(b, c, d, a, 3, 0xc1bdceeeu, 22);                                                                                 \
    F(a, b, c, d, 4, 0xf57c0fafu, 7);                                                                                  \
    F(d, a, b, c, 5, 0x4787c62au, 12);                                                                                 \
    F(c, d, a, b, 6, 0xa8304613u, 17);                                                                                 \
    F(b, c, d, a, 7, 0xfd469501u, 22);                                                                                 \
    F(a, b, c, d, 8, 0x698098d8u, 7);                                                                                  \
    F(d, a, b, c, 9, 0x8b44f7afu, 12);                                                                                 \
    F(c, d, a, b, 10, 0xffff5bb1u, 17);                                                                                \
    F(b, c, d, a, 11, 0x895cd7beu, 22);                                                                                \
    F(a, b, c, d, 12, 0x6b901122u, 7);                                                                                 \
    F(d, a, b, c, 13, 0xfd987193u, 12);                                                                                \
    F(c, d, a, b, 14, 0xa679438eu, 17);                                                                                \
    F(b, c, d, a, 15, 0x49b40821u, 22);                                                                                \
    G(a, b, c, d, 1, 0xf61e2562u, 5);                                                                                  \
    G(d, a, b, c, 6, 0xc040b340u, 9);                                                                                  \
    G(c, d, a, b, 11, 0x265e5a51u, 14);                                                                                \
    G(b, c, d, a, 0, 0xe9b6c7aau, 20);                                                                                 \
    G(a, b, c, d, 5, 0xd62f105du, 5);                                                                                  \
    G(d, a, b, c, 10, 0x02441453u, 9);                                                                                 \
    G(c, d, a, b, 15, 0xd8a1e681u, 14);                                                                                \
    G(b, c, d, a, 4, 0xe7d3fbc8u, 20);                                                                                 \
    G(a, b, c, d, 9, 0x21e1cde6u, 5);                                                                                  \
    G(d, a, b, c, 14, 0xc33707d6u, 9);                                                                                 \
    G(c, d, a, b, 3, 0xf4d50d87u, 14);                                                                                 \
    G(b, c, d, a, 8, 0x455a14edu, 20);                                                                                 \
    G(a, b, c, d, 13, 0xa9e3e905u, 5);                                                                                 \
    G(d, a, b, c, 2, 0xfcefa3f8u, 9);                                                                                  \
    G(c, d, a, b, 7, 0x676f02d9u, 14);                                                                                 \
    G(b, c, d, a, 12, 0x8d2a4c8au, 20);                                                                                \
    H(a, b, c, d, 5, 0xfffa3942u, 4);                                                                                  \
    H(d, a, b, c, 8, 0x8771f681u, 11);                                                                                 \
    H(c, d, a, b, 11, 0x6d9d6122u, 16);                                                                                \
    H(b, c, d, a, 14, 0xfde5380cu, 23);                                                                                \
    H(a, b, c, d, 1, 0xa4beea44u, 4);                                                                                  \
    H(d, a, b, c, 4, 0x4bdecfa9u, 11);                                                                                 \
    H(c, d, a, b, 7, 0xf6bb4b60u, 16);                                                                                 \
    H(b, c, d, a, 10, 0xbebfbc70u, 23);                                                                                \
    H(a, b, c, d, 13, 0x289b7ec6u, 4);                                                                                 \
    H(d, a, b, c, 0, 0xeaa127fau, 11);                                                                                 \
    H(c, d, a, b, 3, 0xd4ef3085u, 16);                                                                                 \
    H(b, c, d, a, 6, 0x04881d05u, 23);                                                                                 \
    H(a, b, c, d, 9, 0xd9d4d039u, 4);                                                                                  \
    H(d, a, b, c, 12, 0xe6db99e5u, 11);                                                                                \
    H(c, d, a, b, 15, 0x1fa27cf8u, 16);                                                                                \
    H(b, c, d, a, 2, 0xc4ac5665u, 23);                                                                                 \
    I(a, b, c, d, 0, 0xf4292244u, 6);                                                                                  \
    I(d, a, b, c, 7, 0x432aff97u, 10);                                                                                 \
    I(c, d, a, b, 14, 0xab9423a7u, 15);                                                                                \
    I(b, c, d, a, 5, 0xfc93a039u, 21);                                                                                 \
    I(a, b, c, d, 12, 0x655b59c3u, 6);                                                                                 \
    I(d, a, b, c, 3, 0x8f0ccc92u, 10);                                                                                 \
    I(c, d, a, b, 10, 0xffeff47du, 15);                                                                                \
    I(b, c, d, a, 1, 0x85845dd1u, 21);                                                                                 \
    I(a, b, c, d, 8, 0x6fa87e4fu, 6);                                                                                  \
    I(d, a, b, c, 15, 0xfe2ce6e0u, 10);                                                                                \
    I(c, d, a, b, 6, 0xa3014314u, 15);                                                                                 \
    I(b, c, d, a, 13, 0x4e0811a1u, 21);                                                                                \
    I(a, b, c, d, 4, 0xf7537e82u, 6);                                                                                  \
    I(d, a, b, c, 11, 0xbd3af235u, 10);                                                                                \
    I(c, d, a, b, 2, 0x2ad7d2bbu, 15);                                                                                 \
    I(b, c, d, a, 9, 0xeb86d391u, 21)

using LaneKernel = void (*)(std::uint32_t* const states[], const std::uint8_t* const data[], std::size_t numBlocks);

#if defined(CALYPTER_MD5_X86_LANES)

// Lane n of vector v into states[n][i], for every lane of the width's V.
#define V_STORE_STATE(v, i)                                                                                            \
    do                                                                                                                 \
    {                                                                                                                  \
        std::uint32_t lanes[sizeof(V) / 4];                                                                            \
        std::memcpy(lanes, &(v), sizeof(V));                                                                           \
        for (std::size_t lane = 0; lane < sizeof(V) / 4; ++lane)                                                       \
            states[lane][i] = lanes[lane];                                                                             \
    } while (false)

// The body of a kernel. Needs V (the vector type), V_LOAD_STATE,
// V_STORE_STATE, V_LOAD_WORDS, V_ADD and the four steps F, G, H, I.
#define MD5_LANE_KERNEL_BODY(F, G, H, I)                                                                               \
    V a = V_LOAD_STATE(0), b = V_LOAD_STATE(1), c = V_LOAD_STATE(2), d = V_LOAD_STATE(3);                              \
    for (std::size_t block = 0; block < numBlocks; ++block)                                                            \
    {                                                                                                                  \
        V w[16];                                                                                                       \
        V_LOAD_WORDS(w, data, block * 64);                                                                             \
        const V a0 = a, b0 = b, c0 = c, d0 = d;                                                                        \
        MD5_LANE_STEPS(F, G, H, I);                                                                                    \
        a = V_ADD(a, a0);                                                                                              \
        b = V_ADD(b, b0);                                                                                              \
        c = V_ADD(c, c0);                                                                                              \
        d = V_ADD(d, d0);                                                                                              \
    }                                                                                                                  \
    V_STORE_STATE(a, 0);                                                                                               \
    V_STORE_STATE(b, 1);                                                                                               \
    V_STORE_STATE(c, 2);                                                                                               \
    V_STORE_STATE(d, 3)

// Four lanes' words 4g..4g+3 (16 bytes of each lane at offset) as four vectors.
#define MD5_TRANSPOSE4(w0, w1, w2, w3, p0, p1, p2, p3, offset)                                                         \
    do                                                                                                                 \
    {                                                                                                                  \
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>((p0) + (offset)));                         \
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>((p1) + (offset)));                         \
        const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>((p2) + (offset)));                         \
        const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>((p3) + (offset)));                         \
        const __m128i t0 = _mm_unpacklo_epi32(r0, r1);                                                                 \
        const __m128i t1 = _mm_unpacklo_epi32(r2, r3);                                                                 \
        const __m128i t2 = _mm_unpackhi_epi32(r0, r1);                                                                 \
        const __m128i t3 = _mm_unpackhi_epi32(r2, r3);                                                                 \
        w0 = _mm_unpacklo_epi64(t0, t1);                                                                               \
        w1 = _mm_unpackhi_epi64(t0, t1);                                                                               \
        w2 = _mm_unpacklo_epi64(t2, t3);                                                                               \
        w3 = _mm_unpackhi_epi64(t2, t3);                                                                               \
    } while (false)

// The steps, written once over each width's operations (V_ADD, V_SET1,
// V_XOR, V_AND, V_OR, V_ANDNOT, V_SLLI, V_SRLI; V_ROL and V_TERNLOG for
// AVX-512). The additions keep the order of the scalar code: message word
// and constant first, off the critical path.
#define V_STEP(settle, rotl, fn, a, b, c, d, k, t, s)                                                                  \
    a = V_ADD(a, V_ADD(w[k], V_SET1(t)));                                                                              \
    settle(a);                                                                                                         \
    a = V_ADD(a, fn(b, c, d));                                                                                         \
    a = V_ADD(rotl(a, s), b)

// Plain steps (SSE2, AVX2): rotations as two shifts, G as a sum of disjoint
// masks so that its two halves run in parallel.
#define V_SETTLE_PLAIN(v) __asm__("" : "+x"(v))
// The bits shifted left and those shifted right occupy different positions, so OR puts them
// together without loss.
#define V_ROTL_PLAIN(x, s) V_OR(V_SLLI(x, s), V_SRLI(x, 32 - (s)))
// Picks c where a bit of b is 1 and d where it is 0: for a 1 bit, d ^ (c ^ d) is c, and for a 0
// bit d stays as it is. This form needs three operations and no complement.
#define V_FN_F(b, c, d) V_XOR(d, V_AND(b, V_XOR(c, d)))
#define V_FN_H(b, c, d) V_XOR(V_XOR(b, c), d)
// These instruction sets have no vector complement, so ~d is made by an XOR with all ones.
#define V_FN_I(b, c, d) V_XOR(c, V_OR(b, V_XOR(d, V_SET1(0xffffffffu))))
#define V_PLAIN_F(a, b, c, d, k, t, s) V_STEP(V_SETTLE_PLAIN, V_ROTL_PLAIN, V_FN_F, a, b, c, d, k, t, s)
// Written out instead of going through V_STEP, because the settle point has to stand between the
// two halves of the round function. V_ANDNOT complements its first argument, so V_ANDNOT(d, c) is
// c & ~d; swapping the arguments would compute something else.
#define V_PLAIN_G(a, b, c, d, k, t, s)                                                                                 \
    a = V_ADD(a, V_ADD(w[k], V_SET1(t)));                                                                              \
    a = V_ADD(a, V_ANDNOT(d, c));                                                                                      \
    V_SETTLE_PLAIN(a);                                                                                                 \
    a = V_ADD(a, V_AND(b, d));                                                                                         \
    a = V_ADD(V_ROTL_PLAIN(a, s), b)
#define V_PLAIN_H(a, b, c, d, k, t, s) V_STEP(V_SETTLE_PLAIN, V_ROTL_PLAIN, V_FN_H, a, b, c, d, k, t, s)
#define V_PLAIN_I(a, b, c, d, k, t, s) V_STEP(V_SETTLE_PLAIN, V_ROTL_PLAIN, V_FN_I, a, b, c, d, k, t, s)

// AVX-512 steps: rotations and the round functions in one instruction each.
// F: b ? c : d; G: d ? b : c; H: b ^ c ^ d; I: c ^ (b | ~d). The instruction
// overwrites its first operand: that is an older value (c or d), whose copy
// is made off the critical path, never b.
#define V_SETTLE_WIDE(v) __asm__("" : "+v"(v))
// The immediate is a truth table: for each bit position the three operands, first one highest,
// form an index from 0 to 7, and the result is that bit of the immediate. Here the index is 4d +
// 2b + c, and b ? c : d is 1 for 3, 4, 5 and 7, which gives 8 + 16 + 32 + 128 = 0xb8. A change of
// operand order needs a new immediate.
#define V_TERN_F(b, c, d) V_TERNLOG(d, b, c, 0xb8)
// The index is 4c + 2b + d, and d ? b : c is 1 for 3, 4, 6 and 7: 8 + 16 + 64 + 128 = 0xd8.
#define V_TERN_G(b, c, d) V_TERNLOG(c, b, d, 0xd8)
// The XOR of three bits is 1 for the indices with an odd number of ones, 1, 2, 4 and 7, which
// gives 0x96. It is symmetric, so the operand order only decides which value is overwritten.
#define V_TERN_H(b, c, d) V_TERNLOG(d, b, c, 0x96)
// The index is 4c + 2b + d, and c ^ (b | ~d) is 1 for 0, 2, 3 and 5: 1 + 4 + 8 + 32 = 0x2d.
#define V_TERN_I(b, c, d) V_TERNLOG(c, b, d, 0x2d)
#define V_TERN_STEP_F(a, b, c, d, k, t, s) V_STEP(V_SETTLE_WIDE, V_ROL, V_TERN_F, a, b, c, d, k, t, s)
// G can use the common step here, because the ternary instruction yields it as a single value and
// there are no two halves to keep apart.
#define V_TERN_STEP_G(a, b, c, d, k, t, s) V_STEP(V_SETTLE_WIDE, V_ROL, V_TERN_G, a, b, c, d, k, t, s)
#define V_TERN_STEP_H(a, b, c, d, k, t, s) V_STEP(V_SETTLE_WIDE, V_ROL, V_TERN_H, a, b, c, d, k, t, s)
#define V_TERN_STEP_I(a, b, c, d, k, t, s) V_STEP(V_SETTLE_WIDE, V_ROL, V_TERN_I, a, b, c, d, k, t, s)

// --- Four lanes on 128 bits: SSE2 (every x86-64 processor), then AVX-512 ---
#define V __m128i
// Adds each 32-bit lane on its own modulo 2^32; no carry passes from one digest's lane to the
// next.
#define V_ADD(x, y) _mm_add_epi32(x, y)
// The same constant for each lane. The intrinsic takes a signed int, and the cast keeps the bit
// pattern of constants above 0x7fffffff.
#define V_SET1(t) _mm_set1_epi32(static_cast<int>(t))
#define V_XOR(x, y) _mm_xor_si128(x, y)
#define V_AND(x, y) _mm_and_si128(x, y)
#define V_OR(x, y) _mm_or_si128(x, y)
#define V_ANDNOT(x, y) _mm_andnot_si128(x, y)
#define V_SLLI(x, s) _mm_slli_epi32(x, s)
#define V_SRLI(x, s) _mm_srli_epi32(x, s)
// This and V_TERNLOG need AVX-512VL. Defining them here costs the SSE2 kernel nothing, because a
// macro produces code only where it is expanded, and the plain steps do not expand them.
#define V_ROL(x, s) _mm_rol_epi32(x, s)
#define V_TERNLOG(x, y, z, imm) _mm_ternarylogic_epi32(x, y, z, imm)
// The intrinsic takes the highest lane first, so states[3] leads and states[0] lands in lane 0,
// the order in which V_STORE_STATE writes the lanes back.
#define V_LOAD_STATE(i)                                                                                                \
    _mm_set_epi32(static_cast<int>(states[3][i]), static_cast<int>(states[2][i]), static_cast<int>(states[1][i]),      \
                  static_cast<int>(states[0][i]))
// Each turn transposes 16 bytes of every lane into four word vectors. In the second block, with
// offset 64, g = 2 reads bytes 96 to 111 of each lane and fills w[8] to w[11]. No byte swap is
// needed, since x86 is little-endian like MD5's words.
#define V_LOAD_WORDS(w, data, offset)                                                                                  \
    for (int g = 0; g < 4; ++g)                                                                                        \
    MD5_TRANSPOSE4(w[4 * g], w[4 * g + 1], w[4 * g + 2], w[4 * g + 3], data[0], data[1], data[2], data[3],             \
                   (offset) + 16 * g)

// Advances four digests by numBlocks blocks each. It reads and writes all four entries whatever
// the caller needs, so each has to be valid, and the states have to be distinct, because every
// lane stores its own result.
void md5Lanes4Sse2(std::uint32_t* const states[], const std::uint8_t* const data[], std::size_t numBlocks)
{
    MD5_LANE_KERNEL_BODY(V_PLAIN_F, V_PLAIN_G, V_PLAIN_H, V_PLAIN_I);
}

// The 128-bit forms of the rotation and ternary instructions come with AVX-512VL. The attribute
// lets the compiler use these sets in this function alone, so it may run only after
// chooseLaneKernels has found all of them.
__attribute__((target("avx2,avx512f,avx512vl"))) void
md5Lanes4Avx512(std::uint32_t* const states[], const std::uint8_t* const data[], std::size_t numBlocks)
{
    MD5_LANE_KERNEL_BODY(V_TERN_STEP_F, V_TERN_STEP_G, V_TERN_STEP_H, V_TERN_STEP_I);
}

// --- Eight lanes on 256 bits: AVX2, then AVX-512 ---
#include "Utility/Md5VectorOpsUndef.inc"
// The four-lane kernels are already expanded above, so the operations can take their 256-bit
// meaning from here on while the steps and the kernel body stay the same text.
#define V __m256i
#define V_ADD(x, y) _mm256_add_epi32(x, y)
#define V_SET1(t) _mm256_set1_epi32(static_cast<int>(t))
#define V_XOR(x, y) _mm256_xor_si256(x, y)
#define V_AND(x, y) _mm256_and_si256(x, y)
#define V_OR(x, y) _mm256_or_si256(x, y)
#define V_ANDNOT(x, y) _mm256_andnot_si256(x, y)
#define V_SLLI(x, s) _mm256_slli_epi32(x, s)
#define V_SRLI(x, s) _mm256_srli_epi32(x, s)
#define V_ROL(x, s) _mm256_rol_epi32(x, s)
#define V_TERNLOG(x, y, z, imm) _mm256_ternarylogic_epi32(x, y, z, imm)
// Eight states, again highest lane first, so that states[n] ends up in lane n.
#define V_LOAD_STATE(i)                                                                                                \
    _mm256_set_epi32(static_cast<int>(states[7][i]), static_cast<int>(states[6][i]), static_cast<int>(states[5][i]),   \
                     static_cast<int>(states[4][i]), static_cast<int>(states[3][i]), static_cast<int>(states[2][i]),   \
                     static_cast<int>(states[1][i]), static_cast<int>(states[0][i]))
// Lanes 0 to 3 are transposed into the lo vectors and lanes 4 to 7 into the hi vectors, then each
// pair is joined with hi in the upper half. For g = 1, w[4] thus holds word 4 of lanes 0 to 7 in
// order. Going through 128-bit halves fits AVX2, whose unpack instructions do not cross them.
#define V_LOAD_WORDS(w, data, offset)                                                                                  \
    for (int g = 0; g < 4; ++g)                                                                                        \
    {                                                                                                                  \
        __m128i lo0, lo1, lo2, lo3, hi0, hi1, hi2, hi3;                                                                \
        MD5_TRANSPOSE4(lo0, lo1, lo2, lo3, data[0], data[1], data[2], data[3], (offset) + 16 * g);                     \
        MD5_TRANSPOSE4(hi0, hi1, hi2, hi3, data[4], data[5], data[6], data[7], (offset) + 16 * g);                     \
        w[4 * g] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo0), hi0, 1);                                       \
        w[4 * g + 1] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo1), hi1, 1);                                   \
        w[4 * g + 2] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo2), hi2, 1);                                   \
        w[4 * g + 3] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo3), hi3, 1);                                   \
    }

// Same contract as the four-lane kernels, with eight valid entries in states and data. It may be
// called only on a processor with AVX2, which the attribute permits the compiler to assume.
__attribute__((target("avx2"))) void md5Lanes8Avx2(std::uint32_t* const states[], const std::uint8_t* const data[],
                                                   std::size_t numBlocks)
{
    MD5_LANE_KERNEL_BODY(V_PLAIN_F, V_PLAIN_G, V_PLAIN_H, V_PLAIN_I);
}

// Still eight lanes in 256-bit registers: the gain over the AVX2 kernel is the single-instruction
// rotation and round function, not a greater width.
__attribute__((target("avx2,avx512f,avx512vl"))) void
md5Lanes8Avx512(std::uint32_t* const states[], const std::uint8_t* const data[], std::size_t numBlocks)
{
    MD5_LANE_KERNEL_BODY(V_TERN_STEP_F, V_TERN_STEP_G, V_TERN_STEP_H, V_TERN_STEP_I);
}

#include "Utility/Md5VectorOpsUndef.inc"
#undef V_STEP
#undef V_SETTLE_PLAIN
#undef V_ROTL_PLAIN
#undef V_FN_F
#undef V_FN_H
#undef V_FN_I
#undef V_PLAIN_F
#undef V_PLAIN_G
#undef V_PLAIN_H
#undef V_PLAIN_I
#undef V_SETTLE_WIDE
#undef V_TERN_F
#undef V_TERN_G
#undef V_TERN_H
#undef V_TERN_I
#undef V_TERN_STEP_F
#undef V_TERN_STEP_G
#undef V_TERN_STEP_H
#undef V_TERN_STEP_I
#undef MD5_TRANSPOSE4
#undef MD5_LANE_KERNEL_BODY
#undef V_STORE_STATE

#endif // CALYPTER_MD5_X86_LANES

#undef MD5_LANE_STEPS

/** The kernels in use: four lanes and eight (null: none). */
struct ChosenKernels
{
    // Null only when eight is null as well, so processBlocksSideBySide tests this one alone to
    // learn whether there are kernels at all.
    LaneKernel four = nullptr;
    // May be null while four is set, on a processor without AVX2 or under the sse2 limit; groups
    // are then at most four wide.
    LaneKernel eight = nullptr;
};

/** The best kernels of this processor no better than the named ones; false
    when it has not those. */
bool chooseLaneKernels(Md5::LaneKernels limit, ChosenKernels& kernels)
{
    // Starts from no kernels, so the scalar limit can return at once and nothing from an earlier
    // choice remains.
    kernels = {};
    if (limit == Md5::LaneKernels::scalar)
        return true;
#if defined(CALYPTER_MD5_X86_LANES)
    // Needed when this runs before the program's constructors have finished, for instance when a
    // static object hashes something while it is being initialised.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    // Has to cover every set named in the target attributes of the AVX-512 kernels; a missing one
    // would end in an illegal instruction.
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    // Set without a check, as SSE2 is the baseline that the kernels start from.
    kernels.four = md5Lanes4Sse2;
    if (limit == Md5::LaneKernels::sse2)
        return true;
    if (avx2)
        kernels.eight = md5Lanes8Avx2;
    // Without AVX2 the answer is false although four is already set; limitLaneKernels then
    // discards the result.
    if (limit == Md5::LaneKernels::avx2)
        return avx2;
    // Replaces both kernels together. Without AVX-512 the AVX2 or SSE2 choice made above stays.
    if (avx512)
    {
        kernels.four = md5Lanes4Avx512;
        kernels.eight = md5Lanes8Avx512;
    }
    // The limit best is met by whatever the processor offers, so it succeeds even when only the
    // SSE2 kernel was found.
    return true;
#else
    // With no lane kernels built in, best is met by the scalar code, while a limit that names an
    // instruction set is refused.
    return limit == Md5::LaneKernels::best;
#endif
}

// The choice is made once, at the first call, and the language makes that initialisation
// thread-safe. The reference is not const, because limitLaneKernels replaces the value through it.
ChosenKernels& laneKernels()
{
    static ChosenKernels kernels = []
    {
        ChosenKernels best;
        // The result can be ignored, since the limit best succeeds in both builds.
        chooseLaneKernels(Md5::LaneKernels::best, best);
        return best;
    }();
    return kernels;
}

} // namespace

bool Md5::limitLaneKernels(LaneKernels limit)
{
    // The choice goes into a local first, so a refused limit leaves the kernels in use as they
    // were.
    ChosenKernels kernels;
    if (!chooseLaneKernels(limit, kernels))
        return false;
    // A plain assignment without a lock, so it must not overlap a processBlocksSideBySide call on
    // another thread.
    laneKernels() = kernels;
    return true;
}

// Advances count states by the same numBlocks, one group of up to eight or four lanes after the
// other. With an eight-lane kernel, 7 digests make one group with one lane to spare; with only the
// four-lane kernel, 5 digests make a group of four and one scalar run. The states have to be
// distinct.
void Md5::processBlocksSideBySide(std::uint32_t* const states[], const std::uint8_t* const data[], std::size_t count,
                                  std::size_t numBlocks)
{
    const auto& kernels = laneKernels();
    std::size_t done = 0;
    while (done < count)
    {
        const std::size_t left = count - done;
        // Eight lanes pay only when more than four digests are left; for four or fewer, the wider
        // kernel would merely compute more unused lanes.
        const std::size_t width = kernels.eight != nullptr && left > 4 ? 8 : 4;
        // A single digest would waste three of four lanes, so it goes to the scalar loop too.
        if (kernels.four == nullptr || left == 1)
        {
            // One lane, or no kernels: the scalar code, lane by lane.
            for (; done < count; ++done)
            {
                // Serves only as a holder for the four state words: processBlocks touches neither
                // byteCount nor the block, so the digest's own object is not needed here.
                Md5 lane;
                std::memcpy(lane.state, states[done], sizeof lane.state);
                lane.processBlocks(data[done], numBlocks);
                std::memcpy(states[done], lane.state, sizeof lane.state);
            }
            // The inner loop has taken done up to count, so nothing is left.
            return;
        }
        // Lanes beyond the digests repeat the first one's blocks into a
        // state of their own.
        std::uint32_t spare[maxLanes][4] = {};
        std::uint32_t* laneStates[maxLanes];
        const std::uint8_t* laneData[maxLanes];
        const std::size_t used = std::min(left, width);
        for (std::size_t i = 0; i < width; ++i)
        {
            // A kernel stores every lane, so each unused one needs four words that belong to no
            // digest.
            laneStates[i] = i < used ? states[done + i] : spare[i];
            // The first digest's blocks are known to be numBlocks long, so an unused lane reads no
            // memory beyond the input.
            laneData[i] = i < used ? data[done + i] : data[done];
        }
        (width == 8 ? kernels.eight : kernels.four)(laneStates, laneData, numBlocks);
        // Advances by the digests served, not by the width, which may include spare lanes.
        done += used;
    }
}

// Gives each digest the result that a separate update(data[i], sizes[i]) would give; the sizes may
// differ and may be 0. No digest may appear twice among the entries, because two lanes would then
// start from the same state and one result would be lost.
void Md5::updateSideBySide(Md5* const digests[], const void* const data[], const std::size_t sizes[], std::size_t count)
{
    // Larger counts are cut into groups, as the local arrays hold maxLanes entries.
    for (std::size_t first = 0; first < count; first += maxLanes)
    {
        const std::size_t lanes = std::min(maxLanes, count - first);
        const std::uint8_t* in[maxLanes];
        std::size_t blocks[maxLanes];
        std::size_t tails[maxLanes];
        // Each digest's partial block is completed on its own first.
        for (std::size_t i = 0; i < lanes; ++i)
        {
            Md5& md5 = *digests[first + i];
            auto* bytes = static_cast<const std::uint8_t*>(data[first + i]);
            std::size_t numBytes = sizes[first + i];
            const std::size_t used = static_cast<std::size_t>(md5.byteCount & 63);
            md5.byteCount += numBytes;
            if (used != 0)
            {
                // Unlike update there is no early return. When the input does not fill the block,
                // take uses all of it, so numBytes becomes 0, blocks and tails are 0 too, and the
                // later stages leave this digest and its waiting bytes alone.
                const std::size_t take = std::min(numBytes, 64 - used);
                std::memcpy(md5.block + used, bytes, take);
                bytes += take;
                numBytes -= take;
                if (used + take == 64)
                    md5.processBlocks(md5.block, 1);
            }
            in[i] = bytes;
            // What follows the completed block splits into whole blocks and a tail: 200 bytes give
            // 3 blocks and 8 bytes.
            blocks[i] = numBytes / 64;
            tails[i] = numBytes % 64;
        }

        // The whole blocks side by side, as many at a time as every lane
        // still in it has.
        for (;;)
        {
            std::uint32_t* states[maxLanes];
            const std::uint8_t* blockData[maxLanes];
            std::size_t which[maxLanes];
            std::size_t active = 0;
            std::size_t common = 0;
            for (std::size_t i = 0; i < lanes; ++i)
            {
                if (blocks[i] == 0)
                    continue;
                // The smallest remaining count decides the length of the pass. Lanes with 5, 3 and
                // 8 blocks run 3 together, then the first and third run 2, and the third runs its
                // last 3 alone. Every pass finishes at least one lane, so the loop ends.
                common = active == 0 ? blocks[i] : std::min(common, blocks[i]);
                // Finished lanes are left out and the others move together, so this remembers
                // which digest each position belongs to.
                which[active] = i;
                states[active] = digests[first + i]->state;
                blockData[active] = in[i];
                ++active;
            }
            if (active == 0)
                break;
            // A lone digest is compressed in its own object, which saves copying its state out and
            // back. The data of a long message that outlasts the others takes this way.
            if (active == 1)
                digests[first + which[0]]->processBlocks(in[which[0]], common);
            else
                processBlocksSideBySide(states, blockData, active, common);
            for (std::size_t j = 0; j < active; ++j)
            {
                // Each lane in the pass has consumed exactly common blocks; the lanes left out
                // keep their position.
                in[which[j]] += common * 64;
                blocks[which[j]] -= common;
            }
        }

        // What is left of each waits in its block.
        for (std::size_t i = 0; i < lanes; ++i)
            if (tails[i] != 0)
                std::memcpy(digests[first + i]->block, in[i], tails[i]);
    }
}

// Each byte becomes two lower-case digits with the high half first, so 0x0a gives "0a" and keeps
// its leading zero.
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
    // init is not called here, so a newly constructed Md5 has to be ready for update. The three
    // bytes "abc" give "900150983cd24fb0d6963f7d28e17f72".
    Md5 md5;
    md5.update(data, numBytes);
    std::uint8_t digest[digestSize];
    md5.finish(digest);
    return toHexString(digest);
}

} // namespace Calypter
