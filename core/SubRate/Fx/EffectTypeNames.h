#pragma once

#include <cstdint>

namespace Calypter
{

/** The display name of an effect-type number (the object index of an
    effect's type UUID): "Off" for 0; "Unknown" for the numbers without a
    name and for every number above 99. A static text; any thread. */
const char* effectTypeName(uint32_t number);

} // namespace Calypter
