#pragma once

#include "Parameter/Modulation/FourLanes.h"

#include <cstdint>

namespace Calypter
{

class IntParameter;
class ModulationSourceData;

/** Linear gain factors of a gain parameter: a modulatable IntParameter in
    tenths of a dB whose descriptor is a MinusInfinityGainDecibelParameterDescriptor.
    A value of g tenths gives 10^(g / 200); -85.0 dB and below (minus
    infinity) give 0. Modulation moves the value by the intensity span
    (1000 tenths for a gain) times the modulation amount, limited to the
    descriptor's range; a positive modulation of a gain at minus infinity
    starts from -100.0 dB. Without voices there is no modulation.

    Called on the engine's sub-rate threads: they only read, allocate nothing
    and take no lock. */

/** The gain of a value of tenths of a dB without modulation. */
float linearGainOfTenths(int32_t tenths);

/** The gain of the first voice lane's modulation. */
float getModulatedLinearGainSingle(const IntParameter& parameter, const ModulationSourceData* voices);

/** The gains of the four voice lanes. */
FourFloats getModulatedLinearGain(const IntParameter& parameter, const ModulationSourceData* voices);

} // namespace Calypter
