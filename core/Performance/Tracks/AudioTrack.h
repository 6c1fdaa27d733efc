#pragma once

#include "Bank/AudioTrack.pb.h"
#include "Object/StorableServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Performance/Tracks/AudioTrackBase.h"
#include "Performance/Tracks/InputSignalSelector.h"

namespace Calypter
{

/** A track that brings one of the engine's audio inputs (or a bus or an
    output) into the mixer: the shared children with "Solo", then "Audio
    Input Source", "Audio Input Channel Select" ("Original", "L", "R") and
    "Monitor Audio Input" (off at first: the input is heard only while it is
    on). Stored as an AudioTrack message. */
class AudioTrack : public StorableServerObject<ZarvProtocolMessage::AudioTrack, AudioTrackBase>
{
public:
    using Message = ZarvProtocolMessage::AudioTrack;

    explicit AudioTrack(DynamicTrack* owner);
    ~AudioTrack() override;

    const InputSignalSelector* getAudioInputSource() const override { return &inputSource; }
    const IntParameter* getAudioInputChannelSelect() const override { return &inputChannelSelect; }
    bool isAudioInputMonitored() const override { return monitorInput.isOn(); }
    InputSignalSelector& getInputSource() { return inputSource; }
    IntParameter& getInputChannelSelect() { return inputChannelSelect; }
    BoolParameter& getMonitorInput() { return monitorInput; }

    void writeToMessage(Message& message) const override;
    /** The shared part, then the input: an identifier no group knows (an
        input that is gone among them) selects "None". */
    void readFromMessage(const Message& message) override;

private:
    InputSignalSelector inputSource;
    IntParameter inputChannelSelect;
    BoolParameter monitorInput;
};

} // namespace Calypter
