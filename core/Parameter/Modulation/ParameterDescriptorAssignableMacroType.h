#pragma once

#include "Parameter/TableStringListParameterDescriptor.h"

#include <cstdint>

namespace Calypter
{

/** The type of an assignable macro: "Continuous (-/+)" 0, "Continuous (+)"
    3, "Switch (-/+)" 2, "Switch (0/+)" 1 (stored wire numbers); an unknown
    number reads as "Continuous (-/+)". Not modulatable; immutable; any
    thread. */
class ParameterDescriptorAssignableMacroType : public TableStringListParameterDescriptor<int32_t, int32_t, 4, 0>
{
public:
    enum Index : int32_t
    {
        ContinuousMinusPlus = 0,
        ContinuousZeroPlus = 1,
        SwitchMinusPlus = 2,
        SwitchZeroPlus = 3
    };

    static const char* const names[4];
    explicit ParameterDescriptorAssignableMacroType(const char* name);
};

} // namespace Calypter
