#pragma once

#include "Object/ServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Performance/SendList.h"
#include "Performance/TrackOutput.h"
#include "SubRate/Mixer/MixerChannelAudioRateParams.h"

#include <cstdint>
#include <memory>

namespace Calypter
{

class ChannelValues;
class DynamicTrack;
class Performance;
class Program;

/** The concrete track a dynamic track holds (Off, Instrument, Audio or Aux),
    with what every track type shares: its enable, mute and solo switches, the
    MIDI controller filters, its MIDI input channel, its "Output" and up to
    four "Sends". Edited where the tree is edited; writeMixerChannel runs on
    the audio threads. */
class Track : public ServerObject
{
public:
    /** What one sounding data contributes to its mixer channel write. */
    struct ChannelWrite
    {
        bool muted = false;
        /** The sounding data's own gain factor. */
        float gainFactor = 1.0f;
        /** The sounding data's fade level, unity 2^30. */
        int32_t fadeLevel = 1 << 30;
        bool flag = false;
        /** Which MIDI controllers scale and pan the output, and their values. */
        bool volumeControl = false;
        bool panControl = false;
        bool expressionControl = false;
        int volume = 127;
        int pan = 64;
        int expression = 127;
    };

    explicit Track(DynamicTrack* owner);
    ~Track() override;

    /** False for a track that takes no MIDI (and so never sounds). */
    virtual bool takesMidiInput() const { return true; }
    /** Whether the track has finished sounding. */
    virtual bool hasFinishedSounding() const = 0;
    /** The program the track plays; none but for instrument tracks. */
    virtual Program* getProgram() const { return nullptr; }

    DynamicTrack* getOwner() const { return owner; }
    Performance* getPerformance() const;
    Context* getContext() const override;

    /** -1 when the track takes no MIDI; the global channel when it follows
        it; else "MIDI Input Channel". */
    int getMidiInputChannel(int globalChannel) const;
    /** Whether it takes MIDI and its "Enable" is on. */
    bool isReady() const { return takesMidiInput() && enable.isOn(); }
    /** Its owner's activation state is 2 or 3. */
    bool isTrackActive() const;

    BoolParameter& getEnable() { return enable; }
    BoolParameter& getMute() { return mute; }
    /** Null unless the concrete track asked for it. */
    BoolParameter* getSolo() { return solo.get(); }
    BoolParameter& getUseGlobalMidiChannel() { return useGlobalMidiChannel; }
    IntParameter& getMidiInputChannelParameter() { return midiInputChannel; }

    void onParameterChanged(ServerObject* child) override;

    /** A MIDI message for the track: reset all controllers (121) resets its
        channel's controllers (but 0 and 32) to their table defaults, centres
        the bend and zeroes the pressures, through this same path; then the
        channel values take the message and, while the track is active, its
        current sounding data. Engine thread; allocates nothing. */
    void processMidiMessage(const uint8_t* bytes, int32_t size);
    /** The channel values of the track; null without an engine context. */
    ChannelValues* getChannelValues() const { return channelValues.get(); }

    /** Mute for the mixer write: with the performance in solo mode a track
        that owns "Solo" is muted unless soloed; otherwise "Mute". */
    bool isMutedForMix(bool soloMode) const;

    /** Sets "Enable" to 0 because the engine cannot pay for the track's
        sound: at once (direct) when the caller holds the context's write
        lock or no engine runs; otherwise posted for later, so that it is
        never set under another component's mutex. */
    void switchOffForInsufficientCost();

    TrackOutput& getOutput() { return output; }
    SendList& getSends() { return sends; }

    /** Fills the record's destinations, gains and level from the output, the
        sends and in. Audio threads; allocates nothing, takes no lock. */
    void writeMixerChannel(const ChannelWrite& in, MixerChannelAudioRateParams& record);

    /** output and send from the track's output path and sends. */
    void writeCommonToMessage(ZarvProtocolMessage::TrackCommon& message) const;
    /** The common switches, the output (no stored output or target: the
        first audio output at 0 dB, centre) and the sends (at most four). */
    void readCommonFromMessage(const ZarvProtocolMessage::TrackCommon& message);

protected:
    /** Registers the common parameters; "Solo" only when withSolo. Called by
        the concrete track's constructor. */
    void registerParameters(bool withSolo);

private:
    DynamicTrack* owner;
    // Taken from the owner at construction: the owner may already be torn
    // down to its bases when the track goes.
    Context* context;
    Performance* performance;
    BoolParameter mute;
    std::unique_ptr<BoolParameter> solo;
    BoolParameter enable;
    BoolParameter enableDamper;
    BoolParameter enableOtherControllers;
    BoolParameter useGlobalMidiChannel;
    IntParameter midiInputChannel;
    TrackOutput output;
    SendList sends;
    std::unique_ptr<ChannelValues> channelValues;
};

} // namespace Calypter
