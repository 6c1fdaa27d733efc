/*
 * Wraps a velocity layer whose zone object depends on its type, and provides the list that creates
 * such layers by index. The type decides which class createObjectForType builds; the zone then
 * supplies the name prefix and reads or writes the message. Reading therefore sets the type first
 * and only then passes the message on.
 */
#include "Performance/Oscillators/DynamicMultiSampleSetVelocityZone.h"

#include "Bank/ProgramDescriptorInstances.h"
#include "Bank/ProgramParameterDescriptors.h"
#include "Performance/Oscillators/MultiSampleSetVelocityZone.h"
#include "Performance/Oscillators/WaveSequenceVelocityZone.h"

namespace Calypter
{

DynamicMultiSampleSetVelocityZone::DynamicMultiSampleSetVelocityZone(DynamicMultiSampleSetVelocityZoneList* owner,
                                                                     const std::string& name, int32_t layerIndex)
    : TypedStorableObjectBase(name), list(owner), index(layerIndex)
{
    initialise(&NamedDescriptors::velocityZoneTypes(), VelocityZoneMultiSample);
}

DynamicMultiSampleSetVelocityZone::~DynamicMultiSampleSetVelocityZone() = default;

MultiSampleSetVelocityZoneBase* DynamicMultiSampleSetVelocityZone::createObjectForType(int32_t type)
{
    // A type other than the wave sequence, known or not, falls through to a multisample zone, so
    // the result is never null.
    if (type == VelocityZoneWaveSequence)
        return new WaveSequenceVelocityZone("Wave Sequence", index);
    return new MultiSampleSetVelocityZone("Multisample Velocity Zone");
}

std::string DynamicMultiSampleSetVelocityZone::getDefaultNamePrefix() const
{
    const MultiSampleSetVelocityZoneBase* zone = getTypedObject();
    return zone != nullptr ? zone->getTypeNamePrefix() : std::string();
}

std::string DynamicMultiSampleSetVelocityZone::getDefaultName() const
{
    // Layers count from 0 but their names from 1: index 2 gives a name ending in 3.
    return getDefaultNamePrefix() + std::to_string(index + 1);
}

void DynamicMultiSampleSetVelocityZone::writeToMessage(Message& message) const
{
    const int32_t type = getObjectType();
    if (type != VelocityZoneMultiSample && type != VelocityZoneWaveSequence)
        return;
    if (const MultiSampleSetVelocityZoneBase* zone = getTypedObject())
        zone->writeToMessage(message);
}

void DynamicMultiSampleSetVelocityZone::readFromMessage(const Message& message)
{
    // The number of the one-of case serves as the stored form of the type, so the descriptor has
    // to turn it into a parameter value.
    const ParameterValue type = typeParameter.getParameterDescriptor()->convertValueFromStorage(
        ParameterValue(static_cast<int32_t>(message.zone_multisample_type_case())));
    // Must come before getTypedObject, or the zone of the old type would be asked to read the
    // message.
    typeParameter.setValue(type, Object::ChangedInternallyDirect);
    if (MultiSampleSetVelocityZoneBase* zone = getTypedObject())
        zone->readFromMessage(message);
}

DynamicMultiSampleSetVelocityZoneList::DynamicMultiSampleSetVelocityZoneList(const std::string& name)
    : DynamicSizeObjectGroup(name)
{
}

DynamicMultiSampleSetVelocityZoneList::~DynamicMultiSampleSetVelocityZoneList()
{
    // The layers hold a raw pointer to this list, so they are deleted while it still exists.
    deleteChildren(0, getNumChildren(), ChangedInternallyDirect);
}

ServerObject* DynamicMultiSampleSetVelocityZoneList::createChild(int index)
{
    return new DynamicMultiSampleSetVelocityZone(this, getIndexName(index), index);
}

MultiSampleSetVelocityZoneBase* DynamicMultiSampleSetVelocityZoneList::getZone(int index) const
{
    // Casting null gives null, so a missing child needs no check of its own.
    const auto* layer = dynamic_cast<const DynamicMultiSampleSetVelocityZone*>(getChild(index));
    return layer != nullptr ? layer->getTypedObject() : nullptr;
}

} // namespace Calypter
