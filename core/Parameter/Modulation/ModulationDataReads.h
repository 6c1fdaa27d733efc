#pragma once

#include "Parameter/ModulatableIntParameterBase.h"
#include "Parameter/Modulation/ModulationSourceData.h"

namespace Calypter
{

/** Modulated reads of a parameter for any modulation record: a voice vector
    or a channel-value record. Where the parameter's reads take only voice
    vectors, a channel-value record reads as no voices. Sub-rate threads: no
    allocation, no lock. */
namespace ModulationDataReads
{
namespace Detail
{
template <class P>
auto sum(const P& parameter, const ModulationSourceData* data, int) -> decltype(parameter.getModulationSum(data))
{
    return parameter.getModulationSum(data);
}
template <class P>
FourFloats sum(const P& parameter, const ModulationSourceData* data, long)
{
    return parameter.getModulationSum(data != nullptr ? data->getVoiceVector() : nullptr);
}
template <class P>
auto ints(const P& parameter, const ModulationSourceData* data, int) -> decltype(parameter.getModulatedIntValues(data))
{
    return parameter.getModulatedIntValues(data);
}
template <class P>
FourInts ints(const P& parameter, const ModulationSourceData* data, long)
{
    return parameter.getModulatedIntValues(data != nullptr ? data->getVoiceVector() : nullptr);
}
template <class P>
auto values(const P& parameter, const ModulationSourceData* data, const FourFloats& scale, int)
    -> decltype(parameter.getModulatedValue(data, scale))
{
    return parameter.getModulatedValue(data, scale);
}
template <class P>
FourFloats values(const P& parameter, const ModulationSourceData* data, const FourFloats& scale, long)
{
    return parameter.getModulatedValue(data != nullptr ? data->getVoiceVector() : nullptr, scale);
}
} // namespace Detail

/** The lane-wise modulation sum (unit scale). */
inline FourFloats modulationSum(const ModulatableIntParameterBase& parameter, const ModulationSourceData* data)
{
    return Detail::sum(parameter, data, 0);
}
/** The modulated integers of the four lanes. */
inline FourInts modulatedInts(const ModulatableIntParameterBase& parameter, const ModulationSourceData* data)
{
    return Detail::ints(parameter, data, 0);
}
/** The modulated normalised values of the four lanes. */
inline FourFloats modulatedValues(const ModulatableIntParameterBase& parameter, const ModulationSourceData* data)
{
    return Detail::values(parameter, data, fourFloats(1.0f), 0);
}
} // namespace ModulationDataReads

} // namespace Calypter
