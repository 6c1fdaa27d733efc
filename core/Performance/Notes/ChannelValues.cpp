/*
 * Presents the state of one MIDI channel to modulation sources. The base class does the note,
 * controller and gate work; this layer stamps incoming messages and flag changes with the
 * context's block counter and passes them on. Integer and float vectors carry the channel's single
 * value in all four lanes. Answers about the performance go through getPerformanceServices, which
 * is null in this class, so they stay 0 or null unless a derived record overrides it.
 */
#include "Performance/Notes/ChannelValues.h"

#include "Context/Context.h"
#include "MIDI/ControlChangeDescriptorTable.h"
#include "Performance/Notes/ChannelValuesPrototype.h"
#include "Performance/Shared/PerformanceServices.h"

namespace Calypter
{
namespace
{
FourInts allLanes(int32_t value)
{
    return {value, value, value, value};
}
} // namespace

ChannelValues::ChannelValues(Context& owner, uint8_t selector) : context(owner), valueSetSelector(selector)
{
    // On null the record keeps the defaults its base constructor has already set.
    if (const ChannelValuesPrototype* prototype = getDefaultValues())
        loadControllerState(*prototype);
}

ChannelValues::~ChannelValues() = default;

const ChannelValuesPrototype* ChannelValues::getDefaultValues()
{
    return ChannelValuesPrototype::getInstance();
}

int32_t ChannelValues::now() const
{
    // The base's note handling compares stamps only for equality, so the narrowed count needs no
    // ordering.
    return static_cast<int32_t>(context.getBlockCounter());
}

void ChannelValues::processMidiMessage(const MidiMessage& message)
{
    ChannelValuesBase::processMidiMessage(now(), message);
}

void ChannelValues::setReceiveFlags(uint16_t receiveFlags, const ChannelValuesBase& source)
{
    if (const ChannelValuesPrototype* prototype = getDefaultValues())
        ChannelValuesBase::setReceiveFlags(now(), receiveFlags, *prototype, source);
}

void ChannelValues::getNoteNumber(FourInts& out) const
{
    out = allLanes(getLastNote());
}

void ChannelValues::getVelocity(FourInts& out) const
{
    out = allLanes(getLastVelocity());
}

void ChannelValues::getReleaseVelocity(FourInts& out) const
{
    out = allLanes(getLastReleaseVelocity());
}

void ChannelValues::getNoteNumberFloat(FourFloats& out) const
{
    out = fourFloats(static_cast<float>(getLastNote()));
}

void ChannelValues::getPolyPressure(FourFloats& out) const
{
    out = fourFloats(static_cast<float>(getTopNotePressure().state));
}

bool ChannelValues::getControllerValue(int32_t number, float& value) const
{
    value = 0.0f;
    if (number < 0 || number >= numControllers)
        return false;
    const Controller& controller = getController(number);
    // The mark is set by controlChange or copied along with another record's controllers; until
    // then the default held in the entry is not reported.
    if (controller.received == 0)
        return false;
    // Controllers 1, 16 and 17 are read from their smoothed lanes.
    switch (number)
    {
        // The lane numbers must match the order of laneControllers in the base. A lane glides over
        // the block steps, while the stored controller value changes at once.
        case 1: value = static_cast<float>(getLaneState(0)); break;
        case 16: value = static_cast<float>(getLaneState(1)); break;
        case 17: value = static_cast<float>(getLaneState(2)); break;
        default: value = controller.value; break;
    }
    return true;
}

float ChannelValues::getControllerRestValue(int32_t number, bool bipolar) const
{
    const ControlChangeDescriptorTable* table = ControlChangeDescriptorTable::getInstance();
    // A negative number would turn into a huge index in the unsigned cast below.
    if (table == nullptr || number < 0)
        return 0.0f;
    const ControlChangeDescriptor& entry = table->getEntry(static_cast<uint32_t>(number));
    return bipolar ? entry.bipolarDefault : entry.unipolarDefault;
}

bool ChannelValues::getGateFlag(int32_t which) const
{
    switch (which)
    {
        case 0: return getGate();
        case 1: return getGatePlusDamper();
        case 2: return getNoteOnTrigger();
        case 3: return getNoteOnTriggerPlusDamper();
        default: return false;
    }
}

int32_t ChannelValues::getPerformanceHeldNoteCount() const
{
    const PerformanceServices* performance = getPerformanceServices();
    // The value set picks the matching record of the performance's pair: 0 reads the first, any
    // other value the second.
    return performance != nullptr ? performance->getChannelValues(valueSetSelector != 0 ? 1 : 0).getNumHeldKeys() : 0;
}

int32_t ChannelValues::getPerformanceVoiceCount() const
{
    const PerformanceServices* performance = getPerformanceServices();
    return performance != nullptr ? performance->countSoundingVoices() : 0;
}

int32_t ChannelValues::getTempoClockIndex() const
{
    // A record of a sounding track answers that track's performance as its owner.
    const PerformanceServices* performance = getPerformanceServices();
    // Every slot other than 1, and a missing performance, gives index 0.
    return performance != nullptr && performance->getSlotIndex() == 1 ? 1 : 0;
}

float ChannelValues::getTempoValue() const
{
    const PerformanceServices* performance = getPerformanceServices();
    // A missing performance counts as slot -1, so one test covers it and a performance whose slot
    // is negative.
    const int32_t slot = performance != nullptr ? performance->getSlotIndex() : -1;
    return slot >= 0 ? context.getLogTempo(slot, valueSetSelector != 0) : 0.0f;
}

const PerformanceModulationOutputs* ChannelValues::getPerformanceOutputs() const
{
    const PerformanceServices* performance = getPerformanceServices();
    return performance != nullptr ? &performance->getModulationOutputs() : nullptr;
}

int32_t ChannelValues::getAftertouchSource() const
{
    return context.getAftertouchSource();
}

} // namespace Calypter
