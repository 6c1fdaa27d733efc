#pragma once

#include <array>
#include <cstdint>

namespace Calypter
{

/** One value per voice lane of a four-voice vector. */
using FourFloats = std::array<float, 4>;
using FourInts = std::array<int32_t, 4>;

inline FourFloats fourFloats(float value)
{
    return {value, value, value, value};
}

} // namespace Calypter
