/*
 * Looks up the stored protocol setting through the context's engine and system preferences,
 * yielding 0 when a link of that chain is null, so callers need no null checks.
 */
#include "Context/WhirlaPhysicsProtocol.h"

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/SystemPreferences.h"
#include "Parameter/IntParameter.h"

namespace Calypter
{

int32_t readWhirlaPhysicsMidiProtocol(const Context& context)
{
    const Engine* engine = context.getEngine();
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    const IntParameter* protocol = preferences != nullptr ? preferences->getWhirlaPhysicsProtocol() : nullptr;
    return protocol != nullptr ? protocol->getStoredValue() : 0;
}

} // namespace Calypter
