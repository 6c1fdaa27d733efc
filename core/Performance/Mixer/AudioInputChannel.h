#pragma once

#include "Bank/AudioInputChannel.pb.h"
#include "Object/TypedStorableObjectBase.h"
#include "Performance/Mixer/AudioBusChannel.h"

namespace Calypter
{

/** The performance's channel of one of the engine's audio inputs. Stored
    as an AudioInputChannel message; reading leaves "Use Global MIDI
    Channel" off. */
class AudioInputChannel : public TypedStorableObjectBase<ZarvProtocolMessage::AudioInputChannel, AudioBusChannel>
{
public:
    using Message = ZarvProtocolMessage::AudioInputChannel;

    AudioInputChannel(PerformanceServices& performance, const AudioBus* bus);

    /** The base reset, then "Use Global MIDI Channel" off. */
    void resetParameters() override;
    /** target_port_name = the channel's name, midi_channel = "MIDI Channel". */
    void writeToMessage(Message& message) const override;
    /** "Use Global MIDI Channel" off, "MIDI Channel" = midi_channel. */
    void readFromMessage(const Message& message) override;

    /** In a performance slot: both channel values take the defaults. */
    void activate(int32_t performanceSlot);
    void deactivate() {}
    void computeBlock() {}
};

} // namespace Calypter
