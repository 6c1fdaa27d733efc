#pragma once

#include "Performance/Voices/SoundingTrackData.h"

namespace Calypter
{

class AudioTrackBase;
class CommonModulatorList;
class InputSignalSelector;
class PerformanceSoundServices;

/** The run-time data of an audio or aux track while it sounds: the base's
    cost, channel and activation, two channel-value records (the primary
    one takes the track's MIDI, the secondary one is what the outputs are
    modulated with) and the track's modulators. It plays no notes: nothing
    but its own channel values keeps it from stopping.

    Made off the processing thread; the per-block steps and the MIDI run on
    the sub-rate side and allocate nothing. */
class SoundingAudioTrackData final : public SoundingTrackData
{
public:
    /** A channel-value record of the data: as modulation data it answers the
        track's performance and the data. */
    class SoundingAudioTrackDataChannelValues : public SoundingTrackDataChannelValuesBase
    {
    public:
        SoundingAudioTrackDataChannelValues(SoundingAudioTrackData& owner, Track& track, bool secondary);
        const PerformanceSoundServices* getOwner() const override;
        const PerformanceServices* getPerformanceServices() const override;
        const SoundingTrackData* getSoundingTrackData() const override { return &owner; }

    private:
        SoundingAudioTrackData& owner;
    };

    /** Data of track; startMode 1 starts the sound-transition machine. */
    SoundingAudioTrackData(AudioTrackBase& track, int startMode);
    ~SoundingAudioTrackData() override;

    AudioTrackBase& getAudioTrack() const { return audioTrack; }

    /** The base's fixed mixer cost, the modulators' fixed costs, the rack's costs. */
    CostRecord getResourceCost() const override;
    /** No key held in the primary record, its damper below 80 and its
        sostenuto (controller 66) below 64. */
    bool canStop() const;
    bool isReleased() const override { return canStop(); }
    bool wantsHoldAfterRelease() const override { return false; }

    void refreshChannelFlags() override;
    void copyChannelValues() override { secondary.copyFrom(primary); }
    /** The base's step, then the primary record's smoothing. */
    void updateSubRate() override;
    /** For a track with an input selector and a mixer channel: while
        "Monitor Audio Input" is on and the performance is the current one,
        the slot, the selected source, the channel choice and the gain (1 for
        a source, 0 for none); otherwise only the gain 0. Nothing for an
        aux track, which has no selector. */
    void updateInputRouting() override
    {
        if (inputSource != nullptr)
            routeInput();
    }
    ChannelValues* getPrimaryChannelValues() override { return &primary; }
    ChannelValues* getSecondaryChannelValues() override { return &secondary; }
    /** The primary record takes the message, then the base's step. */
    void receiveMidiMessage(const MidiMessage& message) override;
    /** Both records from the prototype. */
    void resetChannelValues() override;
    /** Both records' key pressures to 0. */
    void clearNoteState() override;
    MixerMidiControl* getMixerMidiControl() const override;

private:
    /** updateInputRouting with the track's selector. */
    void routeInput();

    AudioTrackBase& audioTrack;
    SoundingAudioTrackDataChannelValues primary;
    SoundingAudioTrackDataChannelValues secondary;
    CommonModulatorList& modulators;
    /** The track's input selector (none for an aux track); fixed with the track. */
    const InputSignalSelector* const inputSource;
};

} // namespace Calypter
