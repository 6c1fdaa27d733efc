/*
 * Keeps the key and velocity limits as four child parameters and copies them to and from the
 * protocol message. The limits start at 0 and 127, so by default the full MIDI range is let in.
 * Writing and reading mirror each other field by field, and a change to one needs the same change
 * in the other.
 */
#include "Performance/Arpeggiator/ArpeggiatorScanZoneParams.h"

#include "Bank/ArpeggiatorDescriptorInstances.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/MidiKeyParameterDescriptor.h"
#include "Parameter/ParameterDescriptorInstances.h"

namespace Calypter
{

ArpeggiatorScanZoneParams::ArpeggiatorScanZoneParams() : ServerObject("Scan Zone")
{
    addParameter(&keyBottom, "Key Bottom", &NamedDescriptors::standardMidiKey(), ParameterValue(int32_t(0)), 1);
    addParameter(&keyTop, "Key Top", &NamedDescriptors::standardMidiKey(), ParameterValue(int32_t(127)), 1);
    addParameter(&velocityBottom, "Velocity Bottom", &NamedDescriptors::arpVelocity(), ParameterValue(int32_t(0)), 1);
    addParameter(&velocityTop, "Velocity Top", &NamedDescriptors::arpVelocity(), ParameterValue(int32_t(127)), 1);
}

ArpeggiatorScanZoneParams::~ArpeggiatorScanZoneParams()
{
    // The children are members and are destroyed before the base class, so the list is emptied
    // while they still exist.
    removeChildren(0, getNumChildren(), false);
}

void ArpeggiatorScanZoneParams::writeToMessage(Message& message) const
{
    ParameterBase::getIntValueInto(keyBottom, *message.mutable_scan_zone_key_bottom());
    ParameterBase::getIntValueInto(keyTop, *message.mutable_scan_zone_key_top());
    // The velocities are int parameters but travel in float fields, unlike the keys, so they need
    // the float helpers in both directions.
    ParameterBase::getFloatValueInto(velocityBottom, *message.mutable_scan_zone_velocity_bottom());
    ParameterBase::getFloatValueInto(velocityTop, *message.mutable_scan_zone_velocity_top());
}

void ArpeggiatorScanZoneParams::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromInt(keyBottom, message.scan_zone_key_bottom());
    ParameterBase::setValueFromInt(keyTop, message.scan_zone_key_top());
    ParameterBase::setValueFromFloat(velocityBottom, message.scan_zone_velocity_bottom());
    ParameterBase::setValueFromFloat(velocityTop, message.scan_zone_velocity_top());
}

} // namespace Calypter
