/*
 * Ties a parameter's value to its descriptor and its modulation children. The static functions at
 * the end carry that state through storage messages: each asks the parameter for its storage form
 * or hands one back, and the int, bool and float ones pass the modulation list on to
 * writeModulations or readModulations. The descriptor pointer is never null, because each place
 * that sets it substitutes the dummy instance, so it is used without a check.
 */
#include "Parameter/ParameterBase.h"

#include "Object/DummyParameterDescriptor.h"
#include "Parameter/Modulation/Modulation.h"
#include "Utility/ObjectUuid.h"

#include "Parameter/ParameterValue.pb.h"
#include "SubRate/Modulation/Modulation.pb.h"

#include <Poco/UUID.h>

#include <algorithm>

namespace Calypter
{

ParameterBase::ParameterBase(const std::string& name)
    : DynamicSizeObjectGroupBase(name), descriptor(&DummyParameterDescriptor::getInstance())
{
}

ParameterBase::~ParameterBase()
{
    // Called while this part and the children still exist; the base class destructors run only
    // after this body.
    notifyDeleted();
}

void ParameterBase::initialise(const std::string& name, ParameterDescriptor* newDescriptor,
                               const ParameterValue& initialValue, int enabled)
{
    setName(name);
    setEnabled(enabled == 1);
    descriptor = newDescriptor != nullptr ? newDescriptor : &DummyParameterDescriptor::getInstance();
    // Comes after the descriptor is in place, so whatever storing the value asks of
    // getParameterDescriptor is answered by the new one.
    setValueFromVariant(initialValue);
}

void ParameterBase::notifyValueDescriptorReassigned(ParameterDescriptor* newDescriptor)
{
    // Null is replaced before the comparison, so passing null to a parameter that already holds
    // the dummy instance does nothing.
    if (newDescriptor == nullptr)
        newDescriptor = &DummyParameterDescriptor::getInstance();
    if (newDescriptor == descriptor)
        return;
    descriptor = newDescriptor;
    // The class name is needed because the one-argument function here hides the inherited one of
    // the same name.
    Object::notifyValueDescriptorReassigned();

    ParameterValue value = getValue();
    // Clipping alters only the local copy; applyValue hands it back to the parameter, and also
    // runs when clipping changed nothing.
    descriptor->clipValue(value);
    applyValue(value, ChangedInternallyDirect);

    // The modulations are told last, when both the new descriptor and the clipped value are in
    // place; children of another type are skipped.
    const int count = getNumChildren();
    for (int i = 0; i < count; ++i)
        if (auto* modulation = dynamic_cast<ModulationBase*>(getChild(i)))
            modulation->parameterDescriptorChanged();
}

std::string ParameterBase::getChildStorageTypeName() const
{
    return "Modulation";
}

ParameterDescriptor* ParameterBase::getParameterDescriptor() const
{
    return descriptor;
}

void ParameterBase::copyFrom(const Object* other)
{
    if (other == nullptr || !other->hasValue())
        return;
    setValue(other->getValue(), ChangedInternallyDirect);
    // The children must exist before the base copy below, which copies into them.
    resize(other->getNumChildren());
    ServerObject::copyFrom(other);
}

int ParameterBase::getNumCreatableChildren(int count) const
{
    if (!descriptor->canModulate())
        return 0;
    return creatableWithin(maxNumModulations, count);
}

int ParameterBase::getMaxNumChildren() const
{
    return maxNumModulations;
}

ServerObject* ParameterBase::createChild(int index)
{
    return new Modulation(getIndexName(index), this);
}

// --- Values in storage messages ---------------------------------------------------

void ParameterBase::getIntValueInto(const ServerObject& parameter, ZarvProtocolMessage::IntParameter& message)
{
    message.set_value(ParameterDescriptor::intOf(parameter.getValueForStorage()));
    // mutable_modulation_list creates the list before the call, so a parameter that cannot
    // modulate still leaves a list in the message.
    writeModulations(parameter, *message.mutable_modulation_list());
}

void ParameterBase::getBoolValueInto(const ServerObject& parameter, ZarvProtocolMessage::BoolParameter& message)
{
    message.set_value(ParameterDescriptor::intOf(parameter.getValueForStorage()) != 0);
    writeModulations(parameter, *message.mutable_modulation_list());
}

void ParameterBase::getFloatValueInto(const ServerObject& parameter, ZarvProtocolMessage::FloatParameter& message)
{
    const ParameterValue stored = parameter.getValueForStorage();
    message.set_value(stored.isFloat() ? stored.toFloat() : 0.0f);
    writeModulations(parameter, *message.mutable_modulation_list());
}

void ParameterBase::getStringValueInto(const ServerObject& parameter, ZarvProtocolMessage::StringParameter& message)
{
    const ParameterValue stored = parameter.getValueForStorage();
    // The pointer is read from the local copy, which stays alive until set_value has taken the
    // characters; a value without text gives null.
    const char* text = stored.getTextPointer();
    message.set_value(text != nullptr ? text : "");
}

void ParameterBase::getUuidValueInto(const ServerObject& parameter, ZarvProtocolMessage::UuidParameter& message)
{
    uuidToBytes(parameter.getValueForStorage().getUuid(), *message.mutable_value());
}

void ParameterBase::setValueFromInt(ServerObject& parameter, const ZarvProtocolMessage::IntParameter& message)
{
    parameter.setValueFromStorage(ParameterValue(static_cast<int32_t>(message.value())));
    readModulations(parameter, message.modulation_list());
}

void ParameterBase::setValueFromBool(ServerObject& parameter, const ZarvProtocolMessage::BoolParameter& message)
{
    parameter.setValueFromStorage(ParameterValue(static_cast<int32_t>(message.value() ? 1 : 0)));
    readModulations(parameter, message.modulation_list());
}

void ParameterBase::setValueFromFloat(ServerObject& parameter, const ZarvProtocolMessage::FloatParameter& message)
{
    parameter.setValueFromStorage(ParameterValue(message.value()));
    readModulations(parameter, message.modulation_list());
}

void ParameterBase::setValueFromString(ServerObject& parameter, const ZarvProtocolMessage::StringParameter& message)
{
    parameter.setValueFromStorage(ParameterValue(message.value()));
}

void ParameterBase::setValueFromUuid(ServerObject& parameter, const ZarvProtocolMessage::UuidParameter& message)
{
    Poco::UUID uuid;
    uuidFromBytes(message.value(), uuid);
    parameter.setValueFromStorage(ParameterValue(uuid));
}

void ParameterBase::writeModulations(const ServerObject& parameter, ZarvProtocolMessage::ModulationList& list)
{
    if (!parameter.getParameterDescriptor()->canModulate())
        return;
    const ChildArrayPtr children = parameter.getChildArray();
    if (!children)
        return;
    // An entry is added only once the cast has succeeded, so a child of another type leaves no
    // empty entry.
    for (const ServerObject* child : *children)
        if (const auto* modulation = dynamic_cast<const ModulationBase*>(child))
            modulation->writeToMessage(*list.add_modulation());
}

void ParameterBase::readModulations(ServerObject& parameter, const ZarvProtocolMessage::ModulationList& list)
{
    if (!parameter.getParameterDescriptor()->canModulate())
        return;
    parameter.resize(list.modulation_size());
    // If resize ends with fewer children than entries, the surplus entries are ignored: with 31
    // children and 40 entries, entries 0 to 30 are read.
    const int count = std::min(parameter.getNumChildren(), list.modulation_size());
    for (int i = 0; i < count; ++i)
        if (auto* modulation = dynamic_cast<ModulationBase*>(parameter.getChild(i)))
            modulation->readFromMessage(list.modulation(i));
}

} // namespace Calypter
