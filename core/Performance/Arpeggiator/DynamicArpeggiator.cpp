/*
 * Keeps three things in step: the "Type" value, the class of the child arpeggiator and the one-of
 * case of the stored message. The type decides which class is built and which case is written;
 * reading goes the other way, from case to type and then into the child's settings.
 */
#include "Performance/Arpeggiator/DynamicArpeggiator.h"

#include "Performance/Arpeggiator/ArpeggiatorSlot.h"
#include "Performance/Arpeggiator/ArpeggiatorTarget.h"
#include "Performance/Notes/ChannelValues.h"

#include "Performance/Shared/PerformanceDescriptorInstances.h"
#include "Performance/Shared/PerformanceParameterDescriptors.h"

namespace Calypter
{

DynamicArpeggiator::DynamicArpeggiator(const std::string& name, ArpeggiatorTarget& slotTarget, bool flag)
    : TypedStorableObjectBase(name), target(slotTarget), targetFlag(flag)
{
}

DynamicArpeggiator::~DynamicArpeggiator() = default;

void DynamicArpeggiator::initialiseType()
{
    initialise(&NamedDescriptors::arpeggiatorType(), DynamicArpeggiatorTypeOff);
}

bool DynamicArpeggiator::isOn() const
{
    const auto* slot = dynamic_cast<const ArpeggiatorSlot*>(getSlot());
    // The cast is there because getEnable is not const; the switch is only read.
    return getObjectType() == DynamicArpeggiatorTypeStandard && slot != nullptr
           && const_cast<ArpeggiatorSlot*>(slot)->getEnable().isOn();
}

ArpeggiatorSlotBase* DynamicArpeggiator::createObjectForType(DynamicArpeggiatorType type)
{
    if (type == DynamicArpeggiatorTypeStandard)
    {
        // Taking the context from the target's channel values, when there are any, ties the new
        // arpeggiator to the context of the channel it follows.
        const ChannelValues* values = target.getArpeggiatorChannelValues();
        Context* context = values != nullptr ? &values->getContext() : getContext();
        // One chosen while the owner sounds follows its channel at once.
        return new ArpeggiatorSlot(&target, targetFlag || following.load(), context);
    }
    auto* slot = new ArpeggiatorSlotBase(&target);
    if (targetFlag || following.load())
        slot->startChannelMode();
    return slot;
}

void DynamicArpeggiator::writeToMessage(Message& message) const
{
    if (getObjectType() != DynamicArpeggiatorTypeStandard)
        return;
    // The mutable accessor selects the one-of case by itself, so "Standard" is stored even if the
    // cast fails.
    if (const auto* slot = dynamic_cast<const ArpeggiatorSlot*>(getSlot()))
        slot->writeToMessage(*message.mutable_arpeggiator_standard());
    else
        message.mutable_arpeggiator_standard();
}

void DynamicArpeggiator::readFromMessage(const Message& message)
{
    const bool standard = message.arpeggiator_type_case() == Message::kArpeggiatorStandard;
    const DynamicArpeggiatorType type = standard ? DynamicArpeggiatorTypeStandard : DynamicArpeggiatorTypeOff;
    // The type has to come first: the settings go into the child that getSlot returns afterwards,
    // which must be an ArpeggiatorSlot.
    typeParameter.setValue(ParameterValue(static_cast<int32_t>(type)), ChangedInternallyDirect);
    if (standard)
        if (auto* slot = dynamic_cast<ArpeggiatorSlot*>(getSlot()))
            slot->readFromMessage(message.arpeggiator_standard());
}

} // namespace Calypter
