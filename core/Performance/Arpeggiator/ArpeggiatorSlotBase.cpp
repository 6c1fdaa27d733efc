/*
 * Supplies the non-empty defaults of the do-nothing arpeggiator: messages pass to the owner, and
 * idleness is read from the target's channel values, as this class records no keys itself.
 */
#include "Performance/Arpeggiator/ArpeggiatorSlotBase.h"

#include "Performance/Arpeggiator/ArpeggiatorTarget.h"
#include "Performance/Notes/ChannelValues.h"
#include "SubRate/Midi/MidiControllers.h"

namespace Calypter
{

ArpeggiatorSlotBase::ArpeggiatorSlotBase(ArpeggiatorTarget* slotTarget, const std::string& name)
    : ServerObject(name), target(slotTarget)
{
}

ArpeggiatorSlotBase::~ArpeggiatorSlotBase() = default;

bool ArpeggiatorSlotBase::handleMidiEvent(const MidiMessage&)
{
    return true;
}

bool ArpeggiatorSlotBase::isIdle() const
{
    const ChannelValues* values = target != nullptr ? target->getArpeggiatorChannelValues() : nullptr;
    if (values == nullptr)
        return true;
    // All three must hold: with no key down, a damper value of 79 still counts as released, 80
    // does not.
    return values->getNumHeldKeys() == 0
           && values->getController(MidiController::sustain).value < ChannelValuesBase::damperDownValue
           && values->getController(MidiController::sostenuto).value < MidiController::switchOnValue;
}

} // namespace Calypter
