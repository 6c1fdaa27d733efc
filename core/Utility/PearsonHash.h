#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Calypter
{

/** The 8-bit Pearson hash of the voice keys: h = 0, then h = T[h ^ b] for
    each byte b. T is one fixed permutation of 0..255 shared by the patch key
    and the voice key. Any thread. */
class PearsonHash
{
public:
    static const std::array<uint8_t, 256>& table();

    static uint8_t hash(const uint8_t* bytes, std::size_t count)
    {
        const std::array<uint8_t, 256>& t = table();
        uint8_t h = 0;
        for (std::size_t i = 0; i < count; ++i)
            h = t[static_cast<std::size_t>(h ^ bytes[i])];
        return h;
    }

    static uint8_t hash(uint8_t a, uint8_t b)
    {
        const uint8_t bytes[2] = {a, b};
        return hash(bytes, 2);
    }

    static uint8_t hash(uint8_t a, uint8_t b, uint8_t c)
    {
        const uint8_t bytes[3] = {a, b, c};
        return hash(bytes, 3);
    }
};

} // namespace Calypter
