#pragma once

#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"

namespace Calypter
{

/** The process "Off": passes its input through; no settings, no state.
    Stored as the empty case off. */
class ModulationProcessOff : public ModulationProcessBase
{
public:
    ModulationProcessType getProcessType() const override { return ModulationProcessTypeOff; }
    /** Sets the case off unless it is set already. */
    void writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const override;
    void readFromMessage(const ZarvProtocolMessage::ModulationProcess& message) override;
};

} // namespace Calypter
