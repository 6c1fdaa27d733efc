#pragma once

#include "Object/TypeChangeAction.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/DynamicTypedObject.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBase.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessType.h"

#include <cstdint>

namespace Calypter
{

/** One step of a modulation processor: "Bypass", "Type" ("Modulation
    Process Type") and the process of the type, "Object". A type change
    replaces the process (new at its defaults) with the step's sub-rate work
    paused, so that processing never sees a half-built step. Stored as
    message ModulationProcess, whose one-of case is the type.

    Model changes on the edit side; the processor reads "Bypass", the
    current process and the pause count on the sub-rate side. */
class DynamicModulationProcess
    : public TypedStorableObjectBase<ZarvProtocolMessage::ModulationProcess,
                                     DynamicTypedObject<ModulationProcessBase, ModulationProcessType, TypeChangeAction>>
{
public:
    using Message = ZarvProtocolMessage::ModulationProcess;

    /** rateDivider: the processor's (a Smooth's tick rate depends on it). */
    explicit DynamicModulationProcess(int32_t rateDivider = 1, const std::string& name = "0");
    ~DynamicModulationProcess() override;

    BoolParameter& getBypassParameter() { return bypass; }
    bool isBypassed() const { return bypass.isOn(); }
    /** The current process; null only while it is first made. */
    ModulationProcessBase* getProcess() const { return getTypedObject(); }
    int32_t getRateDivider() const { return rateDivider; }

    ModulationProcessBase* createObjectForType(ModulationProcessType type) override;
    /** A change of "Type" replaces the process under a sub-rate pause. */
    void onParameterChanged(ServerObject* child) override;

    /** bypass, then the current process's case (off for "Off"). */
    void writeToMessage(Message& message) const override;
    /** "Type" from the case (missing or unknown: "Off"), "Bypass", then the
        process reads its case. */
    void readFromMessage(const Message& message) override;

private:
    const int32_t rateDivider;
    BoolParameter bypass;
};

} // namespace Calypter
