/*
 * Finds the modulation scope by climbing from the inherited one through parent contexts, stopping
 * at the first non-voice context or at null.
 */
#include "Parameter/IntParameterExcludingVoiceModulation.h"

#include "Parameter/Modulation/ModulationContext.h"

namespace Calypter
{

ModulationContext* IntParameterExcludingVoiceModulation::getModulationScope()
{
    ModulationContext* scope = IntParameter::getModulationScope();
    while (scope != nullptr && scope->isVoiceContext())
        scope = scope->getParentContext();
    return scope;
}

} // namespace Calypter
