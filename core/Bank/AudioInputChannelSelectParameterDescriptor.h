#pragma once

#include "Bank/AudioTrack.pb.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "SubRate/Mixer/MixerChannelAudioRateParams.h"

namespace Calypter
{

/** The input channels an audio track takes: "Original", "L" or "R", stored
    as the audio track's wire numbers; an unknown stored number reads as
    "Original". Immutable after construction; any thread. */
class AudioInputChannelSelectParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter
        : public TableMappingStorageConverter<ZarvProtocolMessage::AudioTrack_AudioInputChannelSelect,
                                              MixerChannelAudioRateParams::InputChannelSelect, 3, 0>
    {
    public:
        StorageConverter();
    };

    /** name is not copied (a static text). */
    explicit AudioInputChannelSelectParameterDescriptor(const char* name);

    static const char* const names[3];

private:
    StorageConverter converter;
};

} // namespace Calypter
