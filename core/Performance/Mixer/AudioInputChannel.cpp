/*
 * Specialises the bus channel for audio inputs, which listen on their own MIDI channel rather than
 * the global one after a reset or a load.
 */
#include "Performance/Mixer/AudioInputChannel.h"

namespace Calypter
{

AudioInputChannel::AudioInputChannel(PerformanceServices& performance, const AudioBus* bus)
    : TypedStorableObjectBase(performance, bus)
{
}

void AudioInputChannel::resetParameters()
{
    AudioBusChannel::resetParameters();
    // Must follow the base reset, which has just switched this on.
    useGlobalMidiChannel.setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
}

void AudioInputChannel::writeToMessage(Message& message) const
{
    message.set_target_port_name(getName());
    message.set_midi_channel(midiChannel.getStoredValue());
}

void AudioInputChannel::readFromMessage(const Message& message)
{
    // The message has no field for this switch, so it is set to a fixed value.
    useGlobalMidiChannel.setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
    midiChannel.setValue(ParameterValue(message.midi_channel()), ChangedInternallyDirect);
}

void AudioInputChannel::activate(int32_t)
{
    loadDefaultChannelValues();
}

} // namespace Calypter
