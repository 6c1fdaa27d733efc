#pragma once

#include "Object/ParameterValue.h"
#include "Object/ServerObject.h"
#include "Parameter/Modulation/FourLanes.h"

#include <cstdint>

/** The id of the modulation source the processors read. */
constexpr int32_t sourceId = 460;
/** Every lane. */
constexpr Calypter::FourInts allLanes{-1, -1, -1, -1};

/** Sets a parameter as the engine does, without undo. */
inline void set(Calypter::ServerObject& parameter, int32_t value)
{
    parameter.setValue(Calypter::ParameterValue(value), Calypter::Object::ChangedInternallyDirect);
}
