#pragma once

#include "Performance/Notes/ChannelValues.h"
#include "Performance/Tracks/Track.h"

#include <cstdint>
#include <memory>

namespace Calypter
{

/** A track whose sounding data follow two channel-value sets of the track
    itself: the input set takes every message meant for the sounding data and
    advances once per block; the processing set is its copy for the block's
    mixer write (controllers 7, 10 and 11), taken just before the outputs are
    written.

    The sets are written on the engine's processing thread (MIDI and block
    steps) and by engine-side jobs; they allocate nothing. */
class MultiSoundingTrack : public Track
{
public:
    /** A channel-value set of the track: as modulation data it answers the
        track's performance. */
    class MixerParameterChannelValues : public ChannelValues
    {
    public:
        MixerParameterChannelValues(Track& track, Context& context, uint8_t valueSetSelector);
        const PerformanceSoundServices* getOwner() const override;
        const PerformanceServices* getPerformanceServices() const override;
        Track& getTrack() const { return track; }

    private:
        Track& track;
    };

    explicit MultiSoundingTrack(DynamicTrack* owner);
    ~MultiSoundingTrack() override;

    /** The input set (selector 0); null without an engine context. */
    MixerParameterChannelValues* getInputValues() const { return inputValues.get(); }
    /** The processing set (selector 1); null without an engine context. */
    MixerParameterChannelValues* getProcessingValues() const { return processingValues.get(); }

protected:
    /** The input set advances one block. */
    void updateModulators() override;
    /** The processing set takes the input set, then every sounding data
        writes its mixer channel with it and the data's mixer switches. */
    void updateOutputs() override;
    /** The processing set takes the input set. */
    void channelValuesRefreshing() override;
    /** The input set takes the message. */
    void soundingDataMessage(const uint8_t* bytes, int32_t size) override;

    /** Both sets start from the shared prototype and the track's own channel
        values under the track's receive switches. */
    void initialiseValueSets();
    /** Both sets go back to the prototype's controller state. */
    void resetValueSets();
    /** Both sets take the track's receive switches against its own values. */
    void refreshValueSetFlags();
    /** The key pressures of both sets go to 0. */
    void clearValueSetPressures();

private:
    std::unique_ptr<MixerParameterChannelValues> inputValues;
    std::unique_ptr<MixerParameterChannelValues> processingValues;
};

} // namespace Calypter
