/*
 * Evaluates an int parameter together with its modulations and publishes the result as a
 * modulation source, so a macro can be both target and source.
 */
#include "Bank/MacroParameterModulationSource.h"

namespace Calypter
{

MacroParameterModulationSource::MacroParameterModulationSource() = default;

MacroParameterModulationSource::~MacroParameterModulationSource() = default;

std::string MacroParameterModulationSource::getName(int32_t) const
{
    return "Macro " + IntParameter::getName();
}

void MacroParameterModulationSource::updateValue(const ModulationSourceData* voices)
{
    pushValue(getModulatedValue(voices, fourFloats(1.0f))[0]);
}

} // namespace Calypter
