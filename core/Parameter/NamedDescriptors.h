#pragma once

#include <cstdint>

namespace Calypter
{

class BoolParameterDescriptor;
class NameStringParameterDescriptor;
class ObjectIdParameterDescriptor;
class PercentParameterDescriptor;
class PercentTenthsParameterDescriptor;
class PercentHundredthsParameterDescriptor;

/** The framework's general-purpose named descriptor instances, shared by
    many model classes. Each is made on first use and enters the descriptor
    map then; wherever named instances are linked
    (SharedDescriptorInstances.cpp) all are made before the program's entry.
    They are never destroyed: objects that outlive static destruction may
    still point at them. Immutable; any thread. */
namespace NamedDescriptors
{

/** Maximum text length of "Name String", in bytes. */
constexpr int nameStringMaxLength = 256;

/** "Name String": names and other free texts of at most 256 bytes. */
NameStringParameterDescriptor& nameString();

/** "Object ID". */
ObjectIdParameterDescriptor& objectId();

/** "Bool Modulatable" and "Bool Non-Modulatable". */
BoolParameterDescriptor& boolModulatable();
BoolParameterDescriptor& boolNonModulatable();

/** "Percent Signed" (-100..100) and "Percent Unsigned" (0..100), whole
    percents; modulatable and not. */
PercentParameterDescriptor& percentSigned();
PercentParameterDescriptor& percentSignedNonModulatable();
PercentParameterDescriptor& percentUnsigned();
PercentParameterDescriptor& percentUnsignedNonModulatable();

/** "PercentTenths Signed" and "PercentTenths Unsigned". */
PercentTenthsParameterDescriptor& percentTenthsSigned();
PercentTenthsParameterDescriptor& percentTenthsSignedNonModulatable();
PercentTenthsParameterDescriptor& percentTenthsUnsigned();
PercentTenthsParameterDescriptor& percentTenthsUnsignedNonModulatable();

/** "PercentHundredths Signed" and "PercentHundredths Unsigned". */
PercentHundredthsParameterDescriptor& percentHundredthsSigned();
PercentHundredthsParameterDescriptor& percentHundredthsSignedNonModulatable();
PercentHundredthsParameterDescriptor& percentHundredthsUnsigned();
PercentHundredthsParameterDescriptor& percentHundredthsUnsignedNonModulatable();

} // namespace NamedDescriptors
} // namespace Calypter
