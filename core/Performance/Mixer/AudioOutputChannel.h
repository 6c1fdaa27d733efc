#pragma once

#include "Bank/AudioOutputChannel.pb.h"
#include "Bank/MixerMidiControl.h"
#include "Bank/TrackEffectRack.pb.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/IntParameter.h"
#include "Performance/Mixer/AudioBusChannel.h"
#include "Performance/Effects/InsertEffectGroup.h"
#include "SubRate/Components/EQ/EffectRackThreeBandEQ.h"
#include "SubRate/Mixer/ChannelStrip.h"

#include <array>
#include <cstdint>
#include <limits>

namespace Calypter
{

/** The performance's channel of one of the engine's audio outputs: a
    channel strip of "Pre-Fader Effects" (insert effects and "EQ"),
    "Volume" and "Post-Fader Effects", whose volume follows controllers 7
    and 11 when "Mixer MIDI Control" says so. Once per sub-rate block it
    fills its channel-strip record. Stored as an AudioOutputChannel message. */
class AudioOutputChannel : public TypedStorableObjectBase<ZarvProtocolMessage::AudioOutputChannel, AudioBusChannel>
{
public:
    using Message = ZarvProtocolMessage::AudioOutputChannel;

    /** An audio output's effect rack: "Insert Effects" (an output's rack)
        and whatever a subclass adds. */
    class AudioOutputEffectRack : public TypedStorableObjectBase<ZarvProtocolMessage::TrackEffectRack, ServerObject>
    {
    public:
        AudioOutputEffectRack(Context* context, const std::string& name);
        ~AudioOutputEffectRack() override;

        Context* getContext() const override;
        /** The group follows the performance; "Insert Effects" becomes the first child. */
        virtual void attach(PerformanceServices* performance);
        InsertEffectGroup& getInsertEffects() { return insertEffects; }

        void writeToMessage(ZarvProtocolMessage::TrackEffectRack& message) const override;
        void readFromMessage(const ZarvProtocolMessage::TrackEffectRack& message) override;
        /** Every insert effect deleted. */
        virtual void resetParameters();
        /** The group's step into the rack's four slot bytes. */
        void computeBlock(std::array<uint8_t, 4>& slots) { insertEffects.updateSubRate(slots.data()); }

    protected:
        Context* context;
        InsertEffectGroup insertEffects;
    };

    /** The rack before the volume, with the equaliser after its effects. */
    class PreFaderEffectRack : public AudioOutputEffectRack
    {
    public:
        explicit PreFaderEffectRack(Context* context);
        ~PreFaderEffectRack() override;

        void attach(PerformanceServices* performance) override;
        EffectRackThreeBandEQ& getEQ() { return eq; }
        void writeToMessage(ZarvProtocolMessage::TrackEffectRack& message) const override;
        void readFromMessage(const ZarvProtocolMessage::TrackEffectRack& message) override;
        void resetParameters() override;

    private:
        EffectRackThreeBandEQ eq;
    };

    /** The rack after the volume. */
    class PostFaderEffectRack : public AudioOutputEffectRack
    {
    public:
        explicit PostFaderEffectRack(Context* context) : AudioOutputEffectRack(context, "Post-Fader Effects") {}
    };

    AudioOutputChannel(PerformanceServices& performance, const AudioBus* bus);
    ~AudioOutputChannel() override;

    PreFaderEffectRack& getPreFaderRack() { return preFader; }
    PostFaderEffectRack& getPostFaderRack() { return postFader; }
    IntParameter& getVolume() { return volume; }
    MixerMidiControl& getMixerMidiControl() { return mixerMidiControl; }

    /** The base reset, "Volume" 0 dB, no insert effects, a neutral EQ and
        the MIDI control's defaults. */
    void resetParameters() override;
    void writeToMessage(Message& message) const override;
    void readFromMessage(const Message& message) override;

    /** Starts sounding in performance slot slot: the record takes its
        neutral values, the channel values their defaults, the racks and EQ
        start. */
    void activate(ChannelStripAudioRateParams& record, int32_t slot);
    /** The racks stop (their slots 255 in the record), the EQ gives back its cost. */
    void deactivate(ChannelStripAudioRateParams& record);
    /** The per-block step into the record; the EQ's meters take the peaks
        of eqDsp, the pre-fader EQ's audio state (none without). Allocates
        nothing. */
    void computeBlock(ChannelStripAudioRateParams& record, const ThreeBandEQDsp* eqDsp = nullptr);

private:
    /** The racks' per-block step past the settled one; settles when every
        slot idles and the EQ is settled off. */
    [[gnu::noinline]] void computeRacksUnsettled(ChannelStripAudioRateParams& record, const ThreeBandEQDsp* eqDsp,
                                                 uint32_t preChanges, uint32_t postChanges);

    /** What the racks' per-block step reads while they are settled, in one
        place: as long as both groups' slot-change counts (the EQ raises the
        pre-fader one too) and eqDsp stay, their slots'
        bytes are the idle ones, the EQ's record is off and its meters take
        the peaks. Sub-rate side only. The slot limit is the one of the step
        that settled: the limits stay while an engine exists. */
    struct SettledRacks
    {
        const ThreeBandEQDsp* eqDsp = nullptr;
        uint32_t preChanges = 0;
        uint32_t postChanges = 0;
        int32_t limit = -1; ///< -1: not settled
        std::array<uint8_t, InsertEffectGroup::maxSlots> pre{};
        std::array<uint8_t, InsertEffectGroup::maxSlots> post{};
    };

    PreFaderEffectRack preFader;
    PostFaderEffectRack postFader;
    IntParameter volume;
    MixerMidiControl mixerMidiControl;
    SettledRacks settled;
    /** The gain of "Volume" at volumeTenths (sub-rate side). */
    int32_t volumeTenths = std::numeric_limits<int32_t>::min();
    float volumeGain = 0.0f;
};

} // namespace Calypter
