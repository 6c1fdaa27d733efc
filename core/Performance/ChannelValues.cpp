/*
 * Keeps a channel's controller and note values on the engine's block time and hands out the last
 * note's values as four-lane vectors. The constructor loads the default prototype when there is
 * one. Later MIDI messages and receive flag changes go to the base together with the current block
 * count.
 */
#include "Performance/ChannelValues.h"

#include "Context/Context.h"
#include "Performance/ChannelValuesPrototype.h"

namespace Calypter
{
namespace
{
FourInts allLanes(int32_t value)
{
    // The channel has a single last note, so the lanes share it: note 60 gives {60, 60, 60, 60}.
    return {value, value, value, value};
}
} // namespace

ChannelValues::ChannelValues(Context& owner, uint8_t selector) : context(owner), valueSetSelector(selector)
{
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
    return static_cast<int32_t>(context.getBlockCounter());
}

void ChannelValues::processMidiMessage(const MidiMessage& message)
{
    ChannelValuesBase::processMidiMessage(now(), message);
}

void ChannelValues::setReceiveFlags(uint16_t receiveFlags, const ChannelValuesBase& source)
{
    // Without a prototype the call is dropped and the receive flags stay as they were.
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

} // namespace Calypter
