/*
 * Sets up and takes down the children shared by processes that combine their input with a second
 * source, and reports whether that source is a voice source.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessWithSource.h"

namespace Calypter
{

ModulationProcessWithSource::ModulationProcessWithSource(ServerObject* scopeObject, const std::string& prefix,
                                                         ParameterDescriptor& amountDescriptor)
{
    addParameter(&mainInputAmount, "Main Input Amount", &amountDescriptor, ParameterValue(int32_t(10000)), 1);
    addSourceSelector(source, prefix + " Source", scopeObject);
    addParameter(&sourceAmount, prefix + " Source Amount", &amountDescriptor, ParameterValue(int32_t(10000)), 1);
}

ModulationProcessWithSource::~ModulationProcessWithSource()
{
    // The children are members and must leave the list before their own destructors run.
    removeChildren(0, getNumChildren(), false);
}

bool ModulationProcessWithSource::usesVoiceSources() const
{
    // Lets the owning processor find out whether its chain depends on voice sources.
    return isVoiceSourceId(source.getSourceId());
}

} // namespace Calypter
