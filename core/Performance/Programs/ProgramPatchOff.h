#pragma once

#include "Performance/Programs/ProgramPatchBase.h"

namespace Calypter
{

/** The patch of the Off voice model (and of a model without patches of its
    own): the base patch with its empty answers and no settings; it makes no
    sound. */
class ProgramPatchOff : public ProgramPatchBase
{
public:
    ProgramPatchOff(VoiceModelBase& model, Program* program) : ProgramPatchBase(model, program, 1) {}

    /** A new Off patch of model (owned by the caller): the patch of a model
        without patches of its own (ProgramVoiceModel::createPatchOf). */
    static ProgramPatchBase* create(VoiceModelBase& model, Program* program);
};

} // namespace Calypter
