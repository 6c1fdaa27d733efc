#pragma once

#include "SubRate/Components/EQ/EQMajorParameterDescriptors.h"

namespace Calypter
{

/** The named instances of the equaliser's descriptor classes (the rules of
    NamedDescriptors in Parameter/ParameterDescriptorInstances.h apply). */
namespace NamedDescriptors
{

EQMajorParameterDescriptors::QParameterDescriptor& eqQMajorRange();       // "EQ Q Major Range"
EQMajorParameterDescriptors::QParameterDescriptor& eqQMajorRangeNonMod(); // "EQ Q Major Range Non-Mod"

} // namespace NamedDescriptors
} // namespace Calypter
