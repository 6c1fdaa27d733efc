/*
 * Offers the two fade curves as a list of texts and maps each curve to its wire number through one
 * shared table.
 */
#include "Parameter/ParameterDescriptorCurveType.h"

namespace Calypter
{

const char* const ParameterDescriptorCurveType::names[2] = {"Linear", "Exponential"};

ParameterDescriptorCurveType::StorageConverter::StorageConverter()
{
    table[SlopedDiscreteRange::CurveLinear] = ZarvProtocolMessage::SlopedDiscreteRange_Curve_CURVE_LINEAR;
    table[SlopedDiscreteRange::CurveExponential] = ZarvProtocolMessage::SlopedDiscreteRange_Curve_CURVE_EXPONENTIAL;
}

const ParameterDescriptorCurveType::StorageConverter& ParameterDescriptorCurveType::sharedConverter()
{
    // Built on first use, so a descriptor constructed during the static initialisation of another
    // source file already finds the table filled.
    static const StorageConverter converter;
    return converter;
}

ParameterDescriptorCurveType::ParameterDescriptorCurveType(const char* descriptorName)
    : FixedStringListParameterDescriptor(descriptorName, names, 2, &sharedConverter(), false, 0)
{
}

} // namespace Calypter
