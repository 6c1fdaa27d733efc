#pragma once

#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/SlopedDiscreteRange.h"

#include "Parameter/SlopedDiscreteRange.pb.h"

namespace Calypter
{

/** The curve of a fade of a sloped discrete range: "Linear" or
    "Exponential", stored as the wire's curve numbers. */
class ParameterDescriptorCurveType : public FixedStringListParameterDescriptor
{
public:
    /** Curve types onto the wire's numbers [0, 1]; an unknown stored number reads as linear. */
    class StorageConverter : public TableMappingStorageConverter<ZarvProtocolMessage::SlopedDiscreteRange_Curve,
                                                                 SlopedDiscreteRange::CurveType, 2, 0>
    {
    public:
        StorageConverter();
    };

    /** name is not copied (a static text). */
    explicit ParameterDescriptorCurveType(const char* name);

    static const char* const names[2];

private:
    /** One converter shared by every curve-type descriptor; it holds only its table. */
    static const StorageConverter& sharedConverter();
};

} // namespace Calypter
