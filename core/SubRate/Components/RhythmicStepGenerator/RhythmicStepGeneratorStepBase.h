#pragma once

#include "Object/ServerObject.h"
#include "Parameter/IntParameter.h"

#include <string>

namespace Calypter
{

class ModulationSourceData;

/** The base of every value-lane step: a server object whose settings are
    parameter children, the first of them "Probability" ("Percent Unsigned",
    100). A step is made and deleted by its step list.

    Threads: edits on the editing thread; the lanes read the values on the
    synthesis threads (plain parameter reads, no lock). */
class RhythmicStepGeneratorStepBase : public ServerObject
{
public:
    explicit RhythmicStepGeneratorStepBase(const std::string& name);
    /** Leaves "Probability" and every other parameter child. */
    ~RhythmicStepGeneratorStepBase() override;

    IntParameter& getProbability() { return probability; }
    const IntParameter& getProbability() const { return probability; }

    /** The parameter's value after modulation for one voice lane (0-3); the
        stored value without voices or modulations (read from the parameter's
        flag, no call). No allocation, no lock. */
    static int valueForVoice(const IntParameter& parameter, const ModulationSourceData* voices, int voice)
    {
        return voices == nullptr || !parameter.isModulated() ? parameter.getStoredValue()
                                                             : modulatedValueForVoice(parameter, voices, voice);
    }
    /** Sets the value without an undo record. */
    static void setDirect(IntParameter& parameter, int32_t value);
    /** Sets the value without an undo record and removes its modulations. */
    static void resetWithoutModulations(IntParameter& parameter, int32_t value);

private:
    static int modulatedValueForVoice(const IntParameter& parameter, const ModulationSourceData* voices, int voice);

    IntParameter probability;
};

} // namespace Calypter
