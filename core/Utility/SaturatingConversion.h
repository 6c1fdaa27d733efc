#pragma once

#include <cmath>
#include <cstdint>

namespace Calypter
{

/** Float to int32 without undefined behaviour: truncated toward zero,
    saturated to the int32 range, NaN giving 0. Any thread. */
inline int32_t saturatingInt32(float value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483520.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

/** The same, rounded to the nearest integer (halves away from zero). */
inline int32_t saturatingRoundInt32(float value)
{
    return saturatingInt32(std::round(value));
}

/** Float to uint32: truncated, saturated to 0..2^32 - 1, NaN giving 0. */
inline uint32_t saturatingUint32(float value)
{
    if (!(value > 0.0f))
        return 0;
    if (value >= 4294967040.0f)
        return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

} // namespace Calypter
