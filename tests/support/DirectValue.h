#pragma once

#include "Object/Object.h"
#include "Object/ParameterValue.h"

#include <cstdint>

namespace TestSupport
{

/** Sets an integer value as the engine's own direct changes do. */
inline void setInt(Calypter::Object& parameter, int32_t value)
{
    parameter.setValue(Calypter::ParameterValue(value), Calypter::Object::ChangedInternallyDirect);
}

} // namespace TestSupport
