#pragma once

#include "Parameter/Modulation/AssignableMacroParameterModulation.h"

namespace Calypter
{

/** An assignable macro of a performance: named "Performance Assignable" and its number. */
class PerformanceAssignableMacroParameterModulation : public AssignableMacroParameterModulation
{
public:
    using AssignableMacroParameterModulation::AssignableMacroParameterModulation;

    std::string getDisplayPrefix() const override { return "Performance Assignable"; }
};

} // namespace Calypter
