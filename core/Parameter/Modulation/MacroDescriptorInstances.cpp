/*
 * Defines the accessor of a named descriptor instance and calls it once while the program's static
 * variables are being initialised.
 */
#include "Parameter/Modulation/MacroDescriptorInstances.h"
#include "Parameter/NamedDescriptorInstance.h"

namespace Calypter
{
namespace NamedDescriptors
{

CALYPTER_NAMED_INSTANCE(ParameterDescriptorAssignableMacroType, assignableMacroType, "Assignable Macro Type")

namespace
{
[[maybe_unused]] const bool builtAtStartUp = [] {
    assignableMacroType();
    return true;
}();
} // namespace

} // namespace NamedDescriptors
} // namespace Calypter
