#pragma once

#include "Parameter/Modulation/AssignableMacroParameterModulation.h"

namespace Calypter
{

/** An assignable macro of a program: named "Program Assignable" and its number. */
class ProgramAssignableMacroParameterModulation : public AssignableMacroParameterModulation
{
public:
    using AssignableMacroParameterModulation::AssignableMacroParameterModulation;

    std::string getDisplayPrefix() const override { return "Program Assignable"; }
};

} // namespace Calypter
