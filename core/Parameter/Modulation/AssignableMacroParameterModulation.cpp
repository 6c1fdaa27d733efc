/*
 * Keeps a macro knob's value in line with its type and passes it on as a modulation source. An
 * edit of type or value arrives in onParameterChanged, which has applyTypeRule pick the range and
 * snap switch values, while applyingRule holds off the changes the rule itself makes. updateValue
 * takes the other direction and pushes the modulated value out. Loading a message relies on the
 * same rule, so it sets the type before the value.
 */
#include "Parameter/Modulation/AssignableMacroParameterModulation.h"

#include "Parameter/Modulation/MacroDescriptorInstances.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "Parameter/StringParameterDescriptor.h"

namespace Calypter
{

namespace
{
using MacroType = ParameterDescriptorAssignableMacroType;
// Counted in the parameter's stored units, where fullScale is 1000. It also applies to the signed
// switch, so 499 falls to the low side although it is positive.
constexpr int32_t switchThreshold = 500;
constexpr int32_t fullScale = 1000;
} // namespace

AssignableMacroParameterModulation::AssignableMacroParameterModulation(const std::string& objectName,
                                                                       ModulationContext* ownerContext)
    : TypedStorableObjectBase(objectName), owner(ownerContext)
{
    // The signed range fits the default type set below, ContinuousMinusPlus; a later type change
    // swaps the descriptor in applyTypeRule.
    addParameter(&value, "Value", &NamedDescriptors::percentTenthsSigned(), ParameterValue(int32_t(0)), 1);
    addParameter(&name, "Name", &NamedDescriptors::nameString(), ParameterValue(std::string()), 1);
    addParameter(&type, "Type", &NamedDescriptors::assignableMacroType(),
                 ParameterValue(int32_t(MacroType::ContinuousMinusPlus)), 1);
}

AssignableMacroParameterModulation::~AssignableMacroParameterModulation()
{
    // A list removal has set them to "Off" already; a tree being torn down
    // only lets its remaining selectors forget the macro.
    selectors.detachAll();
    // The three parameters are members of this object and are destroyed after this body, so they
    // leave the child list first.
    removeChildren(0, getNumChildren(), false);
}

void AssignableMacroParameterModulation::addSelector(ModulationSourceSelector* selector)
{
    selectors.add(selector);
}

void AssignableMacroParameterModulation::removeSelector(ModulationSourceSelector* selector)
{
    selectors.remove(selector);
}

std::string AssignableMacroParameterModulation::getDisplayPrefix() const
{
    return "Assignable";
}

void AssignableMacroParameterModulation::setDisplayName(int index)
{
    // Index 0 gives "Assignable 1", which getName then shows as "Macro Assignable 1".
    name.setValue(ParameterValue(getDisplayPrefix() + " " + std::to_string(index + 1)), ChangedInternallyDirect);
}

Context* AssignableMacroParameterModulation::getContext() const
{
    return owner != nullptr ? owner->getContext() : ServerObject::getContext();
}

std::string AssignableMacroParameterModulation::getName(int32_t) const
{
    return "Macro " + name.getStoredValue();
}

void AssignableMacroParameterModulation::updateValue(const ModulationSourceData* voices)
{
    // Only lane 0 is used: a macro has one value for all voices, not one per lane.
    pushValue(value.getModulatedValue(voices, fourFloats(1.0f))[0]);
}

void AssignableMacroParameterModulation::writeToMessage(Message& message) const
{
    message.set_name(name.getStoredValue());
    ParameterBase::getFloatValueInto(value, *message.mutable_value_signed_percent());
    ParameterBase::getIntValueInto(type, *message.mutable_type());
}

void AssignableMacroParameterModulation::readFromMessage(const Message& message)
{
    name.setValue(ParameterValue(message.name()), ChangedInternallyDirect);
    // With the value first, the old type's rule could still act on it: under SwitchMinusPlus a
    // loaded 300 would snap to -1000 before the type became continuous.
    ParameterBase::setValueFromInt(type, message.type());
    ParameterBase::setValueFromFloat(value, message.value_signed_percent());
}

void AssignableMacroParameterModulation::applyTypeRule(bool typeChanged)
{
    const int32_t kind = type.getStoredValue();
    auto set = [this](int32_t newValue) { value.setValue(ParameterValue(newValue), ChangedInternallyDirect); };
    const bool unsignedRange = kind == MacroType::ContinuousZeroPlus || kind == MacroType::SwitchZeroPlus;
    // A stored -300 becomes 0 here, before the unsigned descriptor is assigned. SwitchZeroPlus
    // needs no such step, as its snap below turns a negative value into 0.
    if (typeChanged && kind == MacroType::ContinuousZeroPlus && value.getStoredValue() < 0)
        set(0);
    if (typeChanged)
        value.notifyValueDescriptorReassigned(unsignedRange ? &NamedDescriptors::percentTenthsUnsigned()
                                                            : &NamedDescriptors::percentTenthsSigned());
    // Runs for value edits as well as type changes, so a switch rests only on its two ends: 700
    // becomes 1000, 200 becomes -1000 here or 0 for SwitchZeroPlus.
    if (kind == MacroType::SwitchMinusPlus)
        set(value.getStoredValue() < switchThreshold ? -fullScale : fullScale);
    else if (kind == MacroType::SwitchZeroPlus)
        set(value.getStoredValue() < switchThreshold ? 0 : fullScale);
}

void AssignableMacroParameterModulation::onParameterChanged(ServerObject* child)
{
    // A new "Name" reaches the source lists through the list's source
    // descriptor updater.
    if (applyingRule || (child != &type && child != &value))
        return;
    // The rule sets "Value" itself, which would call back into this method; the flag ends that
    // second call at the test above.
    applyingRule = true;
    applyTypeRule(child == &type);
    applyingRule = false;
}

} // namespace Calypter
