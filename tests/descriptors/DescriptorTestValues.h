#pragma once

#include "Object/ParameterValue.h"

#include <cstdint>

// Shorthand for integer parameter values in the descriptor tests.
inline Calypter::ParameterValue i(int32_t v)
{
    return Calypter::ParameterValue(v);
}
