#pragma once

#include "Object/ServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Parameter/SlopedDiscreteRange.h"
#include "Performance/Programs/ProgramTrack.h"
#include "Performance/Tracks/SendList.h"
#include "Performance/Tracks/TrackOutput.h"
#include "Performance/Voices/SoundingDataOwner.h"
#include "SubRate/Mixer/MixerChannelAudioRateParams.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace Calypter
{

struct AudioBusResources;
class ChannelValues;
class ChannelValuesBase;
class DynamicTrack;
struct EditResources;
class MidiMessage;
class MixerMidiControl;
class ModulationSourceData;
class PerformanceServices;
struct ProductResources;
class SoundingTrackData;
class Program;

/** The concrete track a dynamic track holds (Off, Instrument, Audio or Aux),
    with what every track type shares: its enable, mute and solo switches, the
    MIDI controller filters, its MIDI input channel, its "Output" and up to
    four "Sends". Edited where the tree is edited; writeMixerChannel runs on
    the audio threads. */
class Track : public ServerObject, public ProgramTrack, public SoundingDataOwner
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
        /** The modulation data "Volume" and "Pan" of the output and the
            sends are read with; null: their stored values. */
        const ModulationSourceData* modulation = nullptr;
    };

    /** Older sounding data that may still fade out beside the current one. */
    static constexpr int maxPreviousSoundingData = 8;

    /** A track's sounding data, owned: the current one and the older ones
        still fading, oldest first. Fixed size: handing data over allocates
        nothing. */
    struct SoundingDataList
    {
        std::unique_ptr<SoundingTrackData> current;
        std::array<std::unique_ptr<SoundingTrackData>, maxPreviousSoundingData> previous;
        int numPrevious = 0;

        SoundingDataList();
        ~SoundingDataList();
        SoundingDataList(const SoundingDataList&) = delete;
        SoundingDataList& operator=(const SoundingDataList&) = delete;
        bool empty() const { return current == nullptr && numPrevious == 0; }
        /** Deletes everything held. */
        void clear();
        /** leaveEngine of everything held; on the processing thread before
            the list is deleted elsewhere. */
        void leaveEngine();
    };

    explicit Track(DynamicTrack* owner);
    /** Deletes its sounding data; does not touch the owner, which may be
        gone already. */
    ~Track() override;

    /** False for a track that takes no MIDI (and so never sounds). */
    virtual bool takesMidiInput() const { return true; }
    /** Whether the track has finished sounding. */
    virtual bool hasFinishedSounding() const = 0;
    /** The track's insert effects and patches (none here). */
    virtual int getNumEffects() const { return 0; }
    virtual int getNumPatches() const { return 0; }
    /** New sounding data of the track (start: it begins as the current
        sound); none here and for tracks that make no sound. Off the
        processing thread. */
    virtual std::unique_ptr<SoundingTrackData> createSoundingTrackData(bool start);
    /** The program the track plays; none but for instrument tracks. */
    Program* getProgram() const override { return nullptr; }
    /** The track's own note shift in semitones; 0 here. Any thread. */
    int32_t getOctaveShiftSemitones() const override { return 0; }
    /** The track's tuning offset in semitones; 0 here. Any thread. */
    virtual float getTuneSemitones() const { return 0.0f; }
    /** The track's gate light; nothing here. Engine threads. */
    virtual void setGateLed(bool) {}

    DynamicTrack* getOwner() const { return owner; }
    PerformanceServices* getPerformanceServices() const override { return performance; }
    Context* getContext() const override;

    /** -1 when the track takes no MIDI; the global channel when it follows
        it; else "MIDI Input Channel". */
    int getMidiInputChannel(int globalChannel) const;
    /** Whether it takes MIDI and its "Enable" is on. */
    bool isReady() const { return takesMidiInput() && enable.isOn(); }
    /** Its owner's activation state is 2 or 3. */
    bool isTrackActive() const;

    BoolParameter& getEnable() { return enable; }
    bool isEnabled() const override { return enable.isOn(); }
    BoolParameter& getMute() { return mute; }
    /** Null unless the concrete track asked for it. */
    BoolParameter* getSolo() { return solo.get(); }
    BoolParameter& getUseGlobalMidiChannel() { return useGlobalMidiChannel; }
    BoolParameter& getEnableDamper() { return enableDamper; }
    BoolParameter& getEnableOtherControllers() { return enableOtherControllers; }
    /** The track's receive switches as a flag word: "Enable Damper" in the
        low byte, "Enable Other Controllers" in the high byte. */
    uint16_t getReceiveFlags() const override;
    IntParameter& getMidiInputChannelParameter() { return midiInputChannel; }
    SlopedDiscreteRange& getKeyZone() { return keyZone; }
    SlopedDiscreteRange& getVelocityZone() { return velocityZone; }
    /** The zones' weights (0 to 1) of a key and a velocity; any thread. */
    float getKeyZoneGain(int32_t key) const override { return keyZone.getWeight(key); }
    float getVelocityZoneGain(int32_t velocity) const override { return velocityZone.getWeight(velocity); }
    /** No output here. */
    int32_t getVectorEGVolumeOutput() const override { return vectorEGVolumeOff; }
    /** No arpeggiator here. */
    bool isArpeggiating() const override { return false; }
    /** Inside both zones (weight above 0). */
    bool acceptsNote(int32_t key, int32_t velocity) const
    {
        return getKeyZoneGain(key) > 0.0f && getVelocityZoneGain(velocity) > 0.0f;
    }

    void onParameterChanged(ServerObject* child) override;

    /** A MIDI message for the track from source (0: any): all sound off
        (120) ends the voices of every sounding data (allSoundOff); reset all
        controllers (121) resets its channel's controllers (but 0 and 32) to
        their table defaults, centres the bend and zeroes the pressures,
        through this same path; omni off/on, mono and poly (124 to 127) end
        the performance's notes of source on the message's channel; then the
        channel values take the message and, while the track is active, its
        current sounding data. Engine thread; allocates nothing. */
    void processMidiMessage(const MidiMessage& message, int64_t source = 0);
    /** Ends what the track still holds of each note beyond remembered[note]
        key-downs (the notes the performance remembers for it): a note-off on
        channel for each key-down more, counted in its held keys and in each
        sounding data, through processMidiMessage. Engine thread. */
    void endKeysBeyond(const std::array<uint8_t, 128>& remembered, int32_t channel);
    /** A message for the sounding data of an active track: the track's hook
        (soundingDataMessage), then the current sounding data. Engine thread;
        allocates nothing. */
    virtual void sendToSoundingData(const uint8_t* bytes, int32_t size);
    /** The channel values of the track; null without an engine context. */
    ChannelValues* getChannelValues() const override { return channelValues.get(); }

    /** Mute for the mixer write: with the performance in solo mode a track
        that owns "Solo" is muted unless soloed; otherwise "Mute", modulated
        with modulation (null: stored). */
    bool isMutedForMix(bool soloMode, const ModulationSourceData* modulation = nullptr) const;

    /** Sets "Enable" to 0 because the engine cannot pay for the track's
        sound: at once (direct) when the caller holds the context's write
        lock or no engine runs; otherwise posted for later, so that it is
        never set under another component's mutex. A post the full edit FIFO
        refuses is made again by postRefusedChanges. */
    void switchOffForInsufficientCost() override;
    /** Each block, on the engine side: posts again the changes the full edit
        FIFO refused (a switch-off). Allocates nothing, takes no lock. */
    virtual void postRefusedChanges();

    // --- Sounding data ------------------------------------------------------------------
    // Changed on the processing thread between blocks (synchronous runner);
    // the owner's view of them, which the engine passes read, follows.
    SoundingTrackData* getCurrentSoundingData() const { return sounding.current.get(); }
    int getNumPreviousSoundingData() const { return sounding.numPrevious; }
    SoundingTrackData* getPreviousSoundingData(int index) const
    {
        return sounding.previous[static_cast<size_t>(index)].get();
    }
    /** Takes data as the current sounding data and gives the one it replaces
        back; a track that takes no MIDI keeps none and gives data back. */
    std::unique_ptr<SoundingTrackData> exchangeSoundingData(std::unique_ptr<SoundingTrackData> data);
    /** Swaps all of this track's sounding data with list's. */
    void adoptSoundingData(SoundingDataList& list);
    /** The per-block step, on the sub-rate side: the track's modulators,
        every sounding data's updateSubRate, the effects, every data's input
        routing, then the outputs. Takes no blocking lock. */
    virtual void updateSoundingData();
    /** The per-block step while the track has no sounding data on the
        engine (its dynamic track is inactive); false while work of its last
        stop waits to be posted, which goes before a new preparation. Nothing
        here. Sub-rate side. */
    virtual bool updateWhileInactive() { return true; }
    /** Stops the current and every older sounding data (a short fade). */
    void stopAllSoundingData();
    /** The current sounding data is released and becomes the newest older
        one; of the older ones at most three keep sounding: the excess is
        stopped oldest first, those holding, fading, finished or released
        before the others. A full older list makes room first: its oldest
        finished (or idle) one, else its oldest stopped one, leaves the
        engine into madeRoom, for the caller to delete off the processing
        thread. False (nothing changed) when the list is full and madeRoom
        is null. */
    bool retireSoundingData(std::unique_ptr<SoundingTrackData>* madeRoom = nullptr);
    /** Every older sounding data and the current one (when any) are released. */
    bool allSoundingDataFinished() const;
    /** Takes the older sounding data that are idle or finished out of the
        list on the processing thread and deletes them afterwards here. */
    void purgeFinishedSoundingData();
    /** The per-block refresh of the channel values: the track's hook
        (channelValuesRefreshing), then every sounding data's processing set
        takes its input set. */
    void refreshChannelValues();
    /** Zeroes the key pressures, forgets the held keys and has every
        sounding data end its notes. */
    void releaseAllNotes();
    /** Puts the channel values back to the shared prototype and resets
        every sounding data's. */
    void resetChannelValues();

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
    /** Per-block hooks of updateSoundingData; nothing here. */
    virtual void updateModulators() {}
    virtual void updateEffects() {}
    virtual void updateOutputs() {}
    /** data became the current sounding data (exchangeSoundingData);
        nothing here. */
    virtual void soundingDataInstalled(SoundingTrackData&) {}
    /** The track hands its sounding data away (adoptSoundingData) and stops
        sounding; nothing here. */
    virtual void soundingStopping() {}
    /** Deletes every sounding data; for a subclass whose members the data use. */
    void clearSoundingData() { sounding.clear(); }

    /** Called, while the track is active, by resetChannelValues with 0
        (active) or 1 (deactivation pending); nothing here. */
    virtual void channelValuesReset(int) {}
    /** The first step of refreshChannelValues; nothing here. */
    virtual void channelValuesRefreshing() {}
    /** Called by releaseAllNotes while the track is active; nothing here. */
    virtual void notesReleased() {}
    /** The first step of sendToSoundingData; nothing here. */
    virtual void soundingDataMessage(const uint8_t*, int32_t) {}
    /** "Enable Damper" or "Enable Other Controllers" changed while the track
        is active, before the current sounding data hears of it; on the
        engine side. Nothing here. */
    virtual void controllerSwitchesChanged() {}
    /** Writes data's mixer channel record (none while it holds no channel):
        output and sends with the data's gain and level, the controllers 7, 10
        and 11 of values that control lets through (none without control or
        values). "Mute", "Volume" and "Pan" are read modulated with
        modulation (null: stored). Audio threads; allocates nothing, takes no
        lock. */
    void writeSoundingDataOutputs(SoundingTrackData& data, const MixerMidiControl* control,
                                  const ChannelValuesBase* values, const ModulationSourceData* modulation = nullptr);

    /** Registers the common parameters; "Solo" only when withSolo. Called by
        the concrete track's constructor. */
    void registerParameters(bool withSolo);

private:
    Track& asTrack() override { return *this; }

    DynamicTrack* owner;
    // Taken from the owner at construction: the owner may already be torn
    // down to its bases when the track goes.
    Context* context;
    PerformanceServices* performance;
    // The context's roles, taken with it (null without one): the block path looks none up.
    const AudioBusResources* buses;
    const EditResources* edits;
    /** The product's parts, taken from the context. */
    const ProductResources& productParts;
    BoolParameter mute;
    std::unique_ptr<BoolParameter> solo;
    BoolParameter enable;
    /** A switch-off the full edit FIFO refused, to post again. */
    std::atomic<bool> switchOffRefused{false};
    BoolParameter enableDamper;
    BoolParameter enableOtherControllers;
    SlopedDiscreteRange keyZone{"Key Zone"};
    SlopedDiscreteRange velocityZone{"Velocity Zone"};
    BoolParameter useGlobalMidiChannel;
    IntParameter midiInputChannel;
    TrackOutput output;
    SendList sends;
    std::unique_ptr<ChannelValues> channelValues;
    SoundingDataList sounding;

    /** The gains of one output path (the output, then each send) as the
        mixer-channel write last computed them: the maths is redone only
        for values that changed. Audio threads. */
    struct PathGains
    {
        /** -INF: gain 0. */
        int32_t volumeTenths = -850;
        float volumeGain = 0.0f;
        bool panned = false;
        float pan = 0.0f;
        float gain = 0.0f;
        MixerChannelAudioRateParams::GainMatrix gains{};
        /** The pan setting and its fraction (value / 100). */
        int32_t panValue = 0;
        float panFraction = 0.0f;
        /** TrackOutput::gainOfTenths(tenths). */
        float volumeGainOf(int32_t tenths);
        /** value / 100 as a float. */
        float panFractionOf(int32_t value)
        {
            if (value != panValue)
            {
                panValue = value;
                panFraction = static_cast<float>(value) / 100.0f;
            }
            return panFraction;
        }
        /** computePanGains(pan, gain). */
        const MixerChannelAudioRateParams::GainMatrix& panGainsOf(float pan, float gain);
    };
    std::array<PathGains, 1 + MixerChannelAudioRateParams::numSends> pathGains{};

    /** The owner's view follows the list. */
    void publishSoundingData();
};

} // namespace Calypter
