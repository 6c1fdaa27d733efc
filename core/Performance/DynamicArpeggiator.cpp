/*
 * Fills an arpeggiator slot according to its type and moves the type and its settings to and from
 * the stored message. The settings exist for the standard type and are dropped when an object for
 * Off is created.
 */
#include "Performance/DynamicArpeggiator.h"

#include "Performance/PerformanceDescriptorInstances.h"
#include "Performance/PerformanceParameterDescriptors.h"

namespace Calypter
{

DynamicArpeggiator::DynamicArpeggiator(const std::string& name, ArpeggiatorTarget& slotTarget, bool flag)
    : TypedStorableObjectBase(name), target(slotTarget), targetFlag(flag)
{
}

DynamicArpeggiator::~DynamicArpeggiator() = default;

void DynamicArpeggiator::initialiseType()
{
    // The constructor does not do this, so whoever constructs the slot has to call it; the slot
    // then starts as Off.
    initialise(&NamedDescriptors::arpeggiatorType(), DynamicArpeggiatorTypeOff);
}

bool DynamicArpeggiator::isOn() const
{
    return getObjectType() == DynamicArpeggiatorTypeStandard && isEngineRunning();
}

ArpeggiatorSlotBase* DynamicArpeggiator::createObjectForType(DynamicArpeggiatorType type)
{
    if (type == DynamicArpeggiatorTypeStandard)
    {
        // Settings that already exist survive the creation of another standard object.
        if (standardSettings == nullptr)
            standardSettings = std::make_unique<ZarvProtocolMessage::Arpeggiator>();
    }
    else
        standardSettings.reset();
    auto* slot = new ArpeggiatorSlotBase(&target);
    if (targetFlag)
        slot->startChannelMode();
    return slot;
}

void DynamicArpeggiator::writeToMessage(Message& message) const
{
    // Off leaves the field unset, which readFromMessage() turns back into Off.
    if (getObjectType() != DynamicArpeggiatorTypeStandard)
        return;
    // This call alone selects the standard case, so the type is stored even when there are no
    // settings to copy.
    ZarvProtocolMessage::Arpeggiator* standard = message.mutable_arpeggiator_standard();
    if (standardSettings != nullptr)
        standard->CopyFrom(*standardSettings);
}

void DynamicArpeggiator::readFromMessage(const Message& message)
{
    const bool standard = message.arpeggiator_type_case() == Message::kArpeggiatorStandard;
    const DynamicArpeggiatorType type = standard ? DynamicArpeggiatorTypeStandard : DynamicArpeggiatorTypeOff;
    typeParameter.setValue(ParameterValue(static_cast<int32_t>(type)), ChangedInternallyDirect);
    if (standard)
    {
        if (standardSettings == nullptr)
            standardSettings = std::make_unique<ZarvProtocolMessage::Arpeggiator>();
        standardSettings->CopyFrom(message.arpeggiator_standard());
    }
}

} // namespace Calypter
