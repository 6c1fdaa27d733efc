/*
 * Ties being modulatable to owning an intensity: canModulate only tests the pointer that the
 * constructor or setModulationIntensity fills.
 */
#include "Parameter/BasicParameterDescriptor.h"

#include "Parameter/ModulationIntensityParameterDescriptor.h"

namespace Calypter
{

BasicParameterDescriptor::BasicParameterDescriptor(const char* descriptorName, int32_t minimumValue,
                                                   int32_t maximumValue, const ParameterTextConverter* textConverter,
                                                   ParameterType parameterType,
                                                   const ParameterStorageConverter* storageConverter,
                                                   bool modulatable, bool isContinuousValue)
    : IntParameterDescriptor(descriptorName, textConverter, storageConverter), minimum(minimumValue),
      maximum(maximumValue), continuous(isContinuousValue), type(parameterType)
{
    // Derived constructors have not run yet, so virtual calls on this made from here reach this
    // class's versions, not a subclass's overrides.
    if (modulatable)
        modulationIntensity = std::make_unique<ModulationIntensityParameterDescriptor>(this);
}

BasicParameterDescriptor::~BasicParameterDescriptor()
{
    // The intensity goes while all fields of its target still exist.
    modulationIntensity.reset();
}

ParameterDescriptor* BasicParameterDescriptor::getModulationIntensityDescriptor() const
{
    return modulationIntensity.get();
}

void BasicParameterDescriptor::setModulationIntensity(std::unique_ptr<ModulationIntensityParameterDescriptor> intensity)
{
    // The previous intensity is deleted here, so pointers handed out earlier become invalid.
    modulationIntensity = std::move(intensity);
}

} // namespace Calypter
