#pragma once

#include "Object/ServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Performance/Notes/ChannelValues.h"

#include <cstdint>

namespace Calypter
{

class AudioBus;
class MidiMessage;
class PerformanceServices;
class PerformanceSoundServices;

/** A mixer channel of a performance for one of the engine's audio buses,
    named after the bus: "Use Global MIDI Channel" (on) and "MIDI Channel"
    (0), and two channel-value records, the first taking the channel's MIDI
    messages, the second the copy that the per-block step reads.

    Parameters are edited under the context's write lock; MIDI and the
    per-block steps run on the engine's processing thread. */
class AudioBusChannel : public ServerObject
{
public:
    /** Channel values that answer the performance owning their channel. */
    class AudioBusChannelChannelValues : public ChannelValues
    {
    public:
        AudioBusChannelChannelValues(AudioBusChannel& channel, Context& context, uint8_t valueSetSelector)
            : ChannelValues(context, valueSetSelector), channel(channel)
        {
        }
        const PerformanceSoundServices* getOwner() const override;
        const PerformanceServices* getPerformanceServices() const override;

    private:
        AudioBusChannel& channel;
    };

    AudioBusChannel(PerformanceServices& performance, const AudioBus* bus);
    ~AudioBusChannel() override;

    Context* getContext() const override;
    const AudioBus* getAudioBus() const { return bus; }

    /** globalChannel with "Use Global MIDI Channel" on, else "MIDI Channel". */
    int32_t getMidiChannel(int32_t globalChannel) const;
    /** "Use Global MIDI Channel" on, or "MIDI Channel" equal to globalChannel. */
    bool isOnGlobalMidiChannel(int32_t globalChannel) const;
    /** Whether the channel takes message: routed by its own channel
        (byChannel) only on getMidiChannel, a system message never; any other
        routing only while isOnGlobalMidiChannel. */
    bool acceptsMidiMessage(const MidiMessage& message, bool byChannel, int32_t globalChannel) const;
    /** Into the first channel values. */
    void handleMidiMessage(const MidiMessage& message);
    /** The per-block refresh: the second channel values become a copy of
        the first. Allocates nothing. */
    void refreshChannelValues() { values1.copyFrom(values0); }
    /** "Use Global MIDI Channel" on, "MIDI Channel" 0, without modulations. */
    virtual void resetParameters();

    BoolParameter& getUseGlobalMidiChannel() { return useGlobalMidiChannel; }
    IntParameter& getMidiChannelParameter() { return midiChannel; }
    ChannelValues& getChannelValues(int set) { return set == 0 ? values0 : values1; }
    /** The services of the performance that owns the channel (the first
        ancestor that is one); null outside one. */
    const PerformanceServices* findOwningServices() const;

protected:
    /** Both channel-value records back to the prototype's controllers. */
    void loadDefaultChannelValues();
    static void setDirect(ServerObject& parameter, int32_t value);

    BoolParameter useGlobalMidiChannel;
    IntParameter midiChannel;

private:
    const AudioBus* bus;
    AudioBusChannelChannelValues values0;
    AudioBusChannelChannelValues values1;
};

} // namespace Calypter
