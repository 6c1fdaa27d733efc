#pragma once

#include "Modulation/FourLanes.h"

#include <cstdint>

namespace Calypter
{

class ModulationSourceData;

/** Anything that can drive a modulation, addressed by a source id. Sources
    are evaluated at sub-rate for four voice lanes at a time, on the engine's
    threads: the evaluation operations neither allocate nor lock. */
class ModulationSource
{
public:
    virtual ~ModulationSource();

    /** The value of one output for the four voice lanes of data (may be null). */
    virtual FourFloats getValue(const ModulationSourceData* data, int32_t outputIndex) const = 0;
    /** Whether the source delivers a value for data; true by default. */
    virtual bool isActive(const ModulationSourceData* data) const;
};

} // namespace Calypter
