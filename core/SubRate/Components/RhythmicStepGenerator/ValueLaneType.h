#pragma once

#include <cstdint>

namespace Calypter
{

/** The type of a value lane: its slot's object type, stored and sent as
    this number. Types 0 to 2 hold no lane. */
enum class ValueLaneType : int32_t
{
    sample = 3,
    pitch = 4,
    stepSeq = 5,
    vectorEG = 6,
    volume = 7,
    gate = 8,
    shape = 9,
    fixedModPitch = 10,
    fixedModStepSeq = 11,
    fixedModQuoxSeq = 12,
    fixedModQuoxPitch = 13
};

/** The number a lane type is stored as. */
constexpr int32_t storedValueOf(ValueLaneType type)
{
    return static_cast<int32_t>(type);
}

} // namespace Calypter
