#pragma once

#include "Bank/MixerMidiControl.h"
#include "Performance/Tracks/Track.h"
#include "Performance/Effects/TrackEffectRack.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"
#include "SubRate/Components/Modulator/DynamicModulatorOwner.h"

#include <memory>

namespace Calypter
{

class InputSignalSelector;
class IntParameter;

/** What audio and aux tracks share: a track with one signal path that plays
    no notes, with its own modulators (source ids 458 to 585, "Track") and
    modulation matrix, an "Effect Rack" of insert effects with an EQ, and
    "Mixer MIDI Control" (every switch off at first). Children, in order:
    "Effect Rack", "Modulators", "Modulation Matrix", "Mixer MIDI Control",
    then the common track children.

    While it sounds, the current sounding data drives the modulators and
    the rack; each block the track runs its modulators, its data, its
    effects, its data's input routing and its outputs into the data's mixer
    channel records. The model side is edited under the context's write
    lock; the per-block steps run on the sub-rate side and allocate nothing. */
class AudioTrackBase : public Track, public DynamicModulatorOwner<CommonModulatorList>
{
public:
    static constexpr int32_t firstModulatorSourceId = 458;
    static constexpr int32_t lastModulatorSourceId = 585;

    /** The common children with "Solo" only when withSolo. */
    AudioTrackBase(DynamicTrack* owner, bool withSolo);
    ~AudioTrackBase() override;

    Context* getContext() const override { return Track::getContext(); }
    ServerObject* getOwnerObject() const override { return const_cast<AudioTrackBase*>(this); }
    ModulationContext* getModulationScope() override { return this; }

    TrackEffectRack& getEffectRack() { return effectRack; }
    const TrackEffectRack& getEffectRack() const { return effectRack; }
    MixerMidiControl& getMixerMidiControl() { return mixerMidiControl; }

    /** The slots of the rack's "Insert Effects". */
    int getNumEffects() const override;
    /** New SoundingAudioTrackData of this track. */
    std::unique_ptr<SoundingTrackData> createSoundingTrackData(bool start) override;
    bool hasFinishedSounding() const override { return allSoundingDataFinished(); }

    /** The modulators take data's primary channel values; the rack plays
        for data. */
    void activateSounding(SoundingTrackData& data);
    /** The rack, then the modulators stop. */
    void deactivateSounding();

    /** The audio track's input choice; none here (an aux track has none). */
    virtual const InputSignalSelector* getAudioInputSource() const { return nullptr; }
    virtual const IntParameter* getAudioInputChannelSelect() const { return nullptr; }
    virtual bool isAudioInputMonitored() const { return false; }

    /** Track's per-block step; with only its own kind of current data the
        same steps are called directly. */
    void updateSoundingData() final;

protected:
    void updateModulators() final;
    /** The rack's per-block step while the current data is active or
        deactivating. */
    void updateEffects() final;
    /** Each sounding data holding a channel writes it: output and sends,
        with the data's level and the controllers that "Mixer MIDI Control"
        lets through. */
    void updateOutputs() final;
    /** activateSounding, then data's start. */
    void soundingDataInstalled(SoundingTrackData& data) override;
    void soundingStopping() override { deactivateSounding(); }

    /** common, modulator, effect_rack and mixer_midi_control. */
    template <class Message>
    void writeBaseToMessage(Message& message) const
    {
        writeCommonToMessage(*message.mutable_common());
        getModulatorList().writeToMessages(*message.mutable_modulator());
        effectRack.writeToMessage(*message.mutable_effect_rack());
        mixerMidiControl.writeToMessage(*message.mutable_mixer_midi_control());
    }
    /** The modulators, the common part, the rack and the switches, each from
        its default when absent. */
    template <class Message>
    void readBaseFromMessage(const Message& message)
    {
        getModulatorList().readFromMessages(message.modulator());
        readCommonFromMessage(message.common());
        effectRack.readFromMessage(message.effect_rack());
        mixerMidiControl.readFromMessage(message.mixer_midi_control());
    }

private:
    void writeOutputs(SoundingTrackData& data);

    TrackEffectRack effectRack;
    MixerMidiControl mixerMidiControl;
};

} // namespace Calypter
