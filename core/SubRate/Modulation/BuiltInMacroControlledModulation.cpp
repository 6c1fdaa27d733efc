/*
 * Scales a modulation's depth by a macro amount and passes on changes of the object behind its
 * source. getIntensity bends the base intensity with applyMacro and adds the intensity modulations
 * per lane. On the edit side, a change of the source selector leads to followSource, which moves
 * the listener registration to the new object.
 */
#include "SubRate/Modulation/BuiltInMacroControlledModulation.h"

#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterBase.h"

#include <cmath>

namespace Calypter
{

BuiltInMacroControlledModulation::BuiltInMacroControlledModulation(const std::string& name, ParameterBase* target,
                                                                   ModulationContext* owner, int32_t kind)
    : BuiltInModulation(name, target, owner, kind)
{
}

// The source object must not keep a pointer to a destroyed listener.
BuiltInMacroControlledModulation::~BuiltInMacroControlledModulation()
{
    if (sourceObject != nullptr)
        sourceObject->removeListener(this);
}

float BuiltInMacroControlledModulation::applyMacro(float base, float maximum, float m)
{
    if (m == 0.0f)
        return base;
    const float g = std::fabs(base);
    // With base -0.4, maximum 1 and m 0.5, the size grows from 0.4 to 0.7 and the result is -0.7;
    // m -0.5 gives -0.2.
    const float c = m > 0.0f ? g + (maximum - g) * m : g + g * m;
    return base < 0.0f ? -c : c;
}

FourFloats BuiltInMacroControlledModulation::getIntensity(const ModulationSourceData* data) const
{
    const float base = getScaledIntensity();
    const float depth = data != nullptr ? applyMacro(base, getMaximumIntensity(), getMacroAmount(data)) : base;
    // The macro does not scale these modulations, so they still act when m is -1 and the base
    // depth is 0.
    FourFloats intensity = sumIntensityModulations(data);
    for (float& lane : intensity)
        lane += depth;
    return intensity;
}

float BuiltInMacroControlledModulation::getMaximumIntensity() const
{
    const auto* descriptor =
        dynamic_cast<const ModulationIntensityParameterDescriptor*>(getIntensityParameter().getParameterDescriptor());
    if (descriptor == nullptr)
        return 0.0f;
    return static_cast<float>(descriptor->getMaxIntValue() * descriptor->getReciprocal());
}

void BuiltInMacroControlledModulation::followSource()
{
    ServerObject* next = nullptr;
    if (ModulationContext* scope = getSourceSelector().getModulationScope())
        next = ModulationContext::findSourceObject(scope, getSourceId());
    // Returning here keeps the existing registration, so the same object is not registered twice.
    if (next == sourceObject)
        return;
    if (sourceObject != nullptr)
        sourceObject->removeListener(this);
    sourceObject = next;
    if (sourceObject != nullptr)
        sourceObject->addListener(this);
}

void BuiltInMacroControlledModulation::onChildValueChanged(Object* child, int changeType)
{
    // The base class handles the change first; only the selector can change which object to
    // follow.
    BuiltInModulation::onChildValueChanged(child, changeType);
    if (child == &getSourceSelector())
        followSource();
}

void BuiltInMacroControlledModulation::objectChildChanged(Object* object, int, Object*)
{
    // The source's object changed: listeners of this modulation evaluate again.
    if (object == sourceObject)
        notifyValueChanged(ChangedInternallyDirect);
}

void BuiltInMacroControlledModulation::objectDeleted(Object* object)
{
    // Forgetting the object keeps followSource and the destructor from calling removeListener on
    // it after its deletion.
    if (object == sourceObject)
        sourceObject = nullptr;
}

} // namespace Calypter
