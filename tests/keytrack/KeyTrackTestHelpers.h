#pragma once

#include "Object/ParameterValue.h"
#include "Object/ServerObject.h"

#include <cstdint>

/** Sets a parameter as the engine does, without undo. */
inline void set(Calypter::ServerObject& parameter, int32_t value)
{
    parameter.setValue(Calypter::ParameterValue(value), Calypter::Object::ChangedInternallyDirect);
}
