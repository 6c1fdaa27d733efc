#pragma once

#include "Parameter/Modulation/ParameterDescriptorAssignableMacroType.h"

namespace Calypter
{
namespace NamedDescriptors
{

// The named instances of macros (conventions of ParameterDescriptorInstances.h).

ParameterDescriptorAssignableMacroType& assignableMacroType(); // "Assignable Macro Type"

} // namespace NamedDescriptors
} // namespace Calypter
