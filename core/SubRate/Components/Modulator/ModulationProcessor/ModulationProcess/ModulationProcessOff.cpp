/*
 * Stores the pass-through process as an empty one-of case; reading does nothing, since the case
 * alone already identifies it and there are no settings.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOff.h"

#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"

namespace Calypter
{

void ModulationProcessOff::writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const
{
    if (!message.has_off())
        message.mutable_off();
}

void ModulationProcessOff::readFromMessage(const ZarvProtocolMessage::ModulationProcess&)
{
}

} // namespace Calypter
