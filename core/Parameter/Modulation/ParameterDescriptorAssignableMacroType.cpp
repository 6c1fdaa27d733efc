/*
 * Pairs the four labels by position with the stored numbers 0, 3, 2 and 1, so reordering one list
 * alone would give saved values a different meaning.
 */
#include "Parameter/Modulation/ParameterDescriptorAssignableMacroType.h"

namespace Calypter
{

const char* const ParameterDescriptorAssignableMacroType::names[4] = {"Continuous (-/+)", "Continuous (+)",
                                                                      "Switch (-/+)", "Switch (0/+)"};

ParameterDescriptorAssignableMacroType::ParameterDescriptorAssignableMacroType(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 3, 2, 1})
{
}

} // namespace Calypter
