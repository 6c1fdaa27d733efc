/*
 * Joins a patch's own modulators to the modulation scopes around it. The constructor chains
 * program, patch and voice modulators and makes the three parts children; setProgram moves that
 * chain to another program, and the destructor takes the parts out again.
 */
#include "Performance/Programs/ProgramPatchWithModulators.h"

#include "Parameter/Modulation/ModulationMatrix.h"
#include "Performance/Programs/Program.h"

namespace Calypter
{

namespace
{
Context* contextOf(const Program* program)
{
    return program != nullptr ? program->getContext() : nullptr;
}

// The implicit upcast keeps null as null, so a patch without a program gets no parent scope.
ModulationContext* scopeOf(Program* program)
{
    return program;
}
} // namespace

ProgramPatchWithModulators::ProgramPatchWithModulators(VoiceModelBase& model, Program* program,
                                                       int32_t voiceTickDivider, int option)
    : ProgramPatchBase(model, program, option),
      DynamicModulatorOwner(contextOf(program), scopeOf(program), "Modulation Source Patch", "Modulation Target Patch",
                            firstModulatorSourceId, lastModulatorSourceId, "Patch"),
      voiceModulators(contextOf(program), this, this)
{
    voiceModulators.setTickDivider(voiceTickDivider);
    appendChild(&getModulatorList());
    appendChild(&getModulationMatrix());
    appendChild(&voiceModulators);
}

ProgramPatchWithModulators::~ProgramPatchWithModulators()
{
    // Runs while the modulators still exist, since the next step deletes them.
    clearModulationMatrix();
    CommonModulatorList& modulators = getModulatorList();
    modulators.deleteChildren(0, modulators.getNumChildren(), ChangedInternallyDirect);
    // The list, the matrix and the voice modulators are members.
    for (Object* member : {static_cast<Object*>(&voiceModulators), static_cast<Object*>(&getModulationMatrix()),
                           static_cast<Object*>(&modulators)})
        if (const int index = indexOfChild(member); index >= 0)
            removeChildren(index, 1, false);
}

Context* ProgramPatchWithModulators::getContext() const
{
    if (Context* context = ServerObject::getContext())
        return context;
    // Covers a patch whose tree gives no context; without a program too, the result is null.
    return contextOf(getProgram());
}

void ProgramPatchWithModulators::getCost(CostRecord& out) const
{
    ProgramPatchBase::getCost(out);
    // Adds to the record, so the base's figures have to be in it first.
    out.fixedSynthesis += getModulatorList().getHeldFixedCost();
}

void ProgramPatchWithModulators::setProgram(Program* owner)
{
    ProgramPatchBase::setProgram(owner);
    // A null owner clears the parent scope.
    setParentContext(scopeOf(owner));
}

} // namespace Calypter
