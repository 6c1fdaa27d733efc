/*
 * Gives value-lane steps their shared "Probability" parameter and the helpers through which step
 * values are read per voice and set. Reads start in the inline valueForVoice, which comes here
 * only when there are voices and the parameter is modulated.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepBase.h"

#include "Parameter/NamedDescriptors.h"
#include "Parameter/PercentParameterDescriptor.h"

namespace Calypter
{

RhythmicStepGeneratorStepBase::RhythmicStepGeneratorStepBase(const std::string& name) : ServerObject(name)
{
    addParameter(&probability, "Probability", &NamedDescriptors::percentUnsigned(), ParameterValue(int32_t(100)), 1);
}

RhythmicStepGeneratorStepBase::~RhythmicStepGeneratorStepBase()
{
    // The parameters are members of the step classes and of this base.
    removeChildren(0, getNumChildren(), false);
}

int RhythmicStepGeneratorStepBase::modulatedValueForVoice(const IntParameter& parameter,
                                                          const ModulationSourceData* voices, int voice)
{
    // With no modulation children the stored value is the answer for every voice. Otherwise the
    // voice wraps to four entries, so voice 6 reads entry 2.
    if (parameter.getNumChildren() == 0)
        return parameter.getStoredValue();
    return parameter.getModulatedIntValues(voices)[static_cast<size_t>(voice & 3)];
}

void RhythmicStepGeneratorStepBase::setDirect(IntParameter& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

// Once the modulations are gone, valueForVoice gives this value to every voice.
void RhythmicStepGeneratorStepBase::resetWithoutModulations(IntParameter& parameter, int32_t value)
{
    setDirect(parameter, value);
    if (parameter.getNumChildren() > 0)
        parameter.deleteChildren(0, parameter.getNumChildren(), Object::ChangedInternallyDirect);
}

} // namespace Calypter
