#include "Utility/PearsonHash.h"

namespace Calypter
{
namespace
{
std::array<uint8_t, 256> makeTable()
{
    static const uint8_t head[16] = {0x2B, 0x30, 0xE9, 0x41, 0xD5, 0x77, 0x4A, 0xE8,
                                     0x56, 0x4B, 0x86, 0x4E, 0x1B, 0x07, 0x7E, 0x0B};
    std::array<uint8_t, 256> table{};
    std::array<bool, 256> used{};
    std::size_t n = 0;
    for (uint8_t value : head)
    {
        table[n++] = value;
        used[value] = true;
    }
    // The rest: the values not yet taken, in the order of i x 167 + 89 (mod 256),
    // which visits every byte once.
    for (unsigned i = 0; i < 256; ++i)
    {
        const uint8_t value = static_cast<uint8_t>(i * 167u + 89u);
        if (!used[value])
        {
            table[n++] = value;
            used[value] = true;
        }
    }
    return table;
}
} // namespace

const std::array<uint8_t, 256>& PearsonHash::table()
{
    static const std::array<uint8_t, 256> shared = makeTable();
    return shared;
}

} // namespace Calypter
