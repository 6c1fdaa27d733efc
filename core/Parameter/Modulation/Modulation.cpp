/*
 * Adds a second source selector, which scales the intensity, and a notes text to the base
 * modulation. The constructor lends the selector to the base, whose evaluation code reads it
 * through a plain pointer, and the destructor takes it back. Reading and writing a message handle
 * the base fields first and then the two additions.
 */
#include "Parameter/Modulation/Modulation.h"

#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/StringParameter.h"
#include "Parameter/StringParameterDescriptor.h"

namespace Calypter
{

Modulation::Modulation(const std::string& name, ParameterBase* owner)
    : StorableServerObject(name, owner),
      intensityModSource(std::make_unique<ModulationSourceSelector>("Intensity Mod Source")),
      notes(std::make_unique<StringParameter>("Notes"))
{
    appendChild(intensityModSource.get());
    setIntensityModSelector(intensityModSource.get());
    addParameter(notes.get(), "Notes", &getNotesDescriptor(), ParameterValue(""), 1);
    // The target's context names the sources both selectors offer.
    if (ModulationContext* context = owner != nullptr ? owner->getModulationScope() : nullptr)
    {
        getSourceSelector().initDescriptor("Source", context, -1);
        intensityModSource->initDescriptor("Intensity Mod Source", context, -1);
    }
}

Modulation::~Modulation()
{
    // The selector and the notes are destroyed before the base destructor runs, so the borrowed
    // pointer is cleared and the children are detached while both still exist.
    setIntensityModSelector(nullptr);
    detachChildren();
}

ParameterDescriptor& Modulation::getNotesDescriptor()
{
    // Created on the first call and never deleted, so parameters destroyed late in shutdown can
    // still refer to it.
    static StringParameterDescriptor* const descriptor = new StringParameterDescriptor("Modulation Note", 256);
    return *descriptor;
}

int32_t Modulation::getIntensityModSourceId() const
{
    return intensityModSource->getSourceId();
}

FourFloats Modulation::getIntensity(const ModulationSourceData* data) const
{
    return intensityFor(data);
}

void Modulation::writeToMessage(ZarvProtocolMessage::Modulation& message) const
{
    ModulationBase::writeToMessage(message);
    intensityModSource->writeToMessage(*message.mutable_intensity_mod_source());
    // Copied from the selector's message, so the selector has to be written first.
    message.set_intensity_mod_source_output_index(message.intensity_mod_source().output_index());
    message.set_notes(notes->getStoredValue());
}

void Modulation::readFromMessage(const ZarvProtocolMessage::Modulation& message)
{
    ModulationBase::readFromMessage(message);
    intensityModSource->readFromMessage(message.intensity_mod_source(), message.intensity_mod_source_output_index());
    notes->setValue(ParameterValue(message.notes()), ChangedInternallyDirect);
}

std::string Modulation::getStorageTypeName() const
{
    return "Modulation";
}

} // namespace Calypter
