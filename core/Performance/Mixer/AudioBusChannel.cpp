/*
 * Gives a mixer channel its MIDI routing and its controller state. A message is first tested for
 * acceptance, and one handed to handleMidiMessage changes the first value record only; the second
 * sees the change at the next refresh. Both records reach the performance through the channel's
 * chain of parents, so they find it only once the channel hangs below one.
 */
#include "Performance/Mixer/AudioBusChannel.h"

#include "MIDI/MidiMessage.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Performance/Notes/ChannelValuesPrototype.h"
#include "Performance/Shared/PerformanceServices.h"
#include "SubRate/Midi/MidiStatus.h"
#include "SubRate/Mixer/AudioBus.h"

namespace Calypter
{

const PerformanceSoundServices* AudioBusChannel::AudioBusChannelChannelValues::getOwner() const
{
    return channel.findOwningServices();
}

const PerformanceServices* AudioBusChannel::AudioBusChannelChannelValues::getPerformanceServices() const
{
    return channel.findOwningServices();
}

AudioBusChannel::AudioBusChannel(PerformanceServices& owner, const AudioBus* audioBus)
    : ServerObject(audioBus != nullptr ? audioBus->getName() : std::string()), bus(audioBus),
      values0(*this, *owner.getContext(), 0), values1(*this, *owner.getContext(), 1)
{
    addParameter(&useGlobalMidiChannel, "Use Global MIDI Channel", &NamedDescriptors::boolNonModulatable(),
                 ParameterValue(int32_t(1)), 1);
    addParameter(&midiChannel, "MIDI Channel", &NamedDescriptors::midiChannel(), ParameterValue(int32_t(0)), 1);
}

AudioBusChannel::~AudioBusChannel()
{
    // The parameters are members, so they leave the child list here, before their own destructors
    // run.
    removeChildren(0, getNumChildren(), false);
}

Context* AudioBusChannel::getContext() const
{
    return &values0.getContext();
}

const PerformanceServices* AudioBusChannel::findOwningServices() const
{
    // The walk starts at the parent, so a channel that has not been added anywhere yet answers
    // null.
    for (const Object* object = getParent(); object != nullptr; object = object->getParent())
        if (const auto* found = dynamic_cast<const PerformanceServices*>(object))
            return found;
    return nullptr;
}

int32_t AudioBusChannel::getMidiChannel(int32_t globalChannel) const
{
    return useGlobalMidiChannel.isOn() ? globalChannel : midiChannel.getStoredValue();
}

bool AudioBusChannel::isOnGlobalMidiChannel(int32_t globalChannel) const
{
    return useGlobalMidiChannel.isOn() || midiChannel.getStoredValue() == globalChannel;
}

bool AudioBusChannel::acceptsMidiMessage(const MidiMessage& message, bool byChannel, int32_t globalChannel) const
{
    if (!byChannel)
        return isOnGlobalMidiChannel(globalChannel);
    // The size test comes first because an empty message has no status byte to read. System
    // messages carry no channel, so they must be turned away before channelOf is asked.
    if (message.getSize() < 1 || message.getData()[0] >= MidiStatus::system)
        return false;
    return getMidiChannel(globalChannel) == MidiStatus::channelOf(message.getData()[0]);
}

void AudioBusChannel::handleMidiMessage(const MidiMessage& message)
{
    values0.processMidiMessage(message);
}

void AudioBusChannel::setDirect(ServerObject& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), ChangedInternallyDirect);
    // Deleting the parameter's children removes its modulations, which setting the value alone
    // would leave in place.
    parameter.deleteChildren(0, parameter.getNumChildren(), ChangedInternallyDirect);
}

void AudioBusChannel::resetParameters()
{
    setDirect(useGlobalMidiChannel, 1);
    setDirect(midiChannel, 0);
}

void AudioBusChannel::loadDefaultChannelValues()
{
    if (const ChannelValuesPrototype* prototype = ChannelValues::getDefaultValues())
    {
        // Both records are loaded, so the block step does not read old controllers from the second
        // before the next refresh. Without a prototype both stay as they are.
        values0.loadControllerState(*prototype);
        values1.loadControllerState(*prototype);
    }
}

} // namespace Calypter
