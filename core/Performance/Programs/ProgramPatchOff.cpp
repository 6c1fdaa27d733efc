#include "Performance/Programs/ProgramPatchOff.h"

#include "SubRate/VoiceModels/VoiceModelBase.h"

namespace Calypter
{

ProgramPatchBase* VoiceModelBase::createPatch(Program* program)
{
    return new ProgramPatchOff(*this, program);
}

} // namespace Calypter
