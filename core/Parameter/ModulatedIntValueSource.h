#pragma once

#include <cstdint>

namespace Calypter
{

class ModulationSourceData;

/** Implemented by modulatable integer parameters: the modulated integer value
    of each of the four voices of a voice vector. Integer descriptors read it
    to place a modulated value on the control travel. */
class ModulatedIntValueSource
{
public:
    virtual ~ModulatedIntValueSource() = default;
    /** Fills result with one value per voice lane and returns it; voices may be null. */
    virtual const int32_t* getModulatedIntValues(int32_t result[4], const ModulationSourceData* voices) const = 0;
};

} // namespace Calypter
