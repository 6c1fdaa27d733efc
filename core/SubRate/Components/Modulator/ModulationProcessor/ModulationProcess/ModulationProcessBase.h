#pragma once

#include "Object/ServerObject.h"
#include "Parameter/Modulation/FourLanes.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcessType.h"

#include <cstdint>
#include <string>

namespace ZarvProtocolMessage
{
class ModulationProcess;
}

namespace Calypter
{

class ModulationProcessBaseSubRateParams;
class ModulationSourceData;
class ModulationSourceSelector;
struct ModulationProcessStateMemory;

/** The base of the process kinds of a modulation processor's step: a
    server object (named by its step) with the kind's settings as children,
    which turns the step's input vector into its output vector, four voice
    lanes at a time, keeping per-voice state in a block the processor holds
    for each voice group. The base passes its input through and keeps no
    state.

    Settings change on the edit side; createSubRateParams, resetLanes and
    process run on the sub-rate threads and neither allocate nor lock. */
class ModulationProcessBase : public ServerObject
{
public:
    ModulationProcessBase();
    ~ModulationProcessBase() override;

    virtual ModulationProcessType getProcessType() const = 0;
    /** A number no other process made in this run has: a step record built
        for another process is built again. */
    uint32_t getSerial() const { return serial; }

    /** Builds the kind's state block in memory and returns it; a plain one here. */
    virtual ModulationProcessBaseSubRateParams* createSubRateParams(ModulationProcessStateMemory& memory) const;
    /** Lanes start: the state of the lanes of laneMask follows input; nothing here. */
    virtual void resetLanes(const FourFloats& input, const ModulationSourceData* data,
                            ModulationProcessBaseSubRateParams& params, const FourInts& laneMask);
    /** The step's output for input; input unchanged here. */
    virtual FourFloats process(const FourFloats& input, const ModulationSourceData* data,
                               ModulationProcessBaseSubRateParams& params, const FourInts& laneMask);
    /** Whether one of the kind's own selectors selects a per-voice source; false here. */
    virtual bool usesVoiceSources() const;

    /** Fills the kind's case of the step message. */
    virtual void writeToMessage(ZarvProtocolMessage::ModulationProcess& message) const = 0;
    /** Reads the kind's case of the step message (its default message when
        the message holds another case). */
    virtual void readFromMessage(const ZarvProtocolMessage::ModulationProcess& message) = 0;

    /** Per-voice source ids: 312 to 316 and 714 to 969. */
    static bool isVoiceSourceId(int32_t sourceId);
    /** The selected source's value for data (output (id - 318) mod 4 from
        id 318 on); zeros when the id resolves to no source. Sub-rate side. */
    static FourFloats readSource(const ModulationSourceSelector& selector, const ModulationSourceData* data);

protected:
    /** Adds the selector as a child "name" (source Off) over the sources of
        scopeObject's modulation context and lists it in that context's
        "Modulation Matrix" as a source row. scopeObject may be null. */
    void addSourceSelector(ModulationSourceSelector& selector, const std::string& name, ServerObject* scopeObject);
    /** Sets the parameter to value (internal change) without modulations. */
    static void resetParameter(ServerObject& parameter, int32_t value);

private:
    const uint32_t serial;
};

} // namespace Calypter
