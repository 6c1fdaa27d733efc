/*
 * Offers an audio track's input channel choice as a list of three texts and converts between the
 * mixer's enum and the numbers stored in the track message.
 */
#include "Bank/AudioInputChannelSelectParameterDescriptor.h"

namespace Calypter
{

const char* const AudioInputChannelSelectParameterDescriptor::names[3] = {"Original", "L", "R"};

AudioInputChannelSelectParameterDescriptor::StorageConverter::StorageConverter()
{
    // Indexed by the mixer's value, each slot holding its stored number; a new choice needs an
    // entry here and in names.
    table[MixerChannelAudioRateParams::InputChannelSelectOriginal] =
        ZarvProtocolMessage::AudioTrack_AudioInputChannelSelect_AUDIO_INPUT_CHANNEL_SELECT_ORIGINAL;
    table[MixerChannelAudioRateParams::InputChannelSelectLeft] =
        ZarvProtocolMessage::AudioTrack_AudioInputChannelSelect_AUDIO_INPUT_CHANNEL_SELECT_LEFT;
    table[MixerChannelAudioRateParams::InputChannelSelectRight] =
        ZarvProtocolMessage::AudioTrack_AudioInputChannelSelect_AUDIO_INPUT_CHANNEL_SELECT_RIGHT;
}

AudioInputChannelSelectParameterDescriptor::AudioInputChannelSelectParameterDescriptor(const char* descriptorName)
    : FixedStringListParameterDescriptor(descriptorName, names, 3)
{
    // The converter is a member, so it lives as long as the descriptor that points to it.
    setStorageConverter(&converter);
}

} // namespace Calypter
