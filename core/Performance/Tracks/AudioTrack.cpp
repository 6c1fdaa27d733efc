/*
 * Adds an input choice to the shared audio track and stores it along with the shared settings. The
 * constructor hangs the three input members behind the base's children, and the destructor takes
 * them off before they are destroyed. Writing and reading both handle the base part first, then
 * the input.
 */
#include "Performance/Tracks/AudioTrack.h"

#include "Bank/BankDescriptorInstances.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterDescriptorInstances.h"

namespace Calypter
{

AudioTrack::AudioTrack(DynamicTrack* owner)
    : StorableServerObject(owner, true), inputSource(getContext(), getPerformanceServices())
{
    appendChild(&inputSource);
    addParameter(&inputChannelSelect, "Audio Input Channel Select", &NamedDescriptors::audioInputChannelSelect(),
                 ParameterValue(int32_t(0)), 1);
    addParameter(&monitorInput, "Monitor Audio Input", &NamedDescriptors::boolNonModulatable(),
                 ParameterValue(int32_t(0)), 1);
}

// By the time the base destructor runs, the input members are destroyed and the virtual getters
// answer for AudioTrackBase, so the sounding data has to be gone here.
AudioTrack::~AudioTrack()
{
    // The base removes the children; the input children go with this class.
    clearSoundingData();
    removeChildren(0, getNumChildren(), false);
}

void AudioTrack::writeToMessage(Message& message) const
{
    writeBaseToMessage(message);
    inputSource.writeIdentifier(*message.mutable_audio_input_source());
    ParameterBase::getIntValueInto(inputChannelSelect, *message.mutable_audio_input_channel_select());
    ParameterBase::getBoolValueInto(monitorInput, *message.mutable_monitor_audio_input());
}

void AudioTrack::readFromMessage(const Message& message)
{
    readBaseFromMessage(message);
    inputSource.readIdentifier(message.audio_input_source());
    ParameterBase::setValueFromInt(inputChannelSelect, message.audio_input_channel_select());
    ParameterBase::setValueFromBool(monitorInput, message.monitor_audio_input());
}

} // namespace Calypter
