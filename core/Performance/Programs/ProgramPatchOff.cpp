/*
 * Supplies the plain fallback patch, which the caller must delete or hand on.
 */
#include "Performance/Programs/ProgramPatchOff.h"

namespace Calypter
{

ProgramPatchBase* ProgramPatchOff::create(VoiceModelBase& model, Program* program)
{
    return new ProgramPatchOff(model, program);
}

} // namespace Calypter
