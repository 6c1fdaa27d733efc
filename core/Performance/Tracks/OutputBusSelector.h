#pragma once

#include "Performance/Tracks/MixerSignalSelector.h"

#include <array>
#include <atomic>
#include <vector>

namespace Calypter
{

class AudioBusRegistry;
class Track;

/** The selector of a track's output and sends: "None", then the engine's
    audio outputs, the performance's buses and its aux tracks (never the
    selector's own track). Aux entries follow the tracks as they come, go,
    move and change type; a track's undoable type change keeps and restores
    it. */
class OutputBusSelector : public MixerSignalSelector
{
public:
    /** The engine's audio outputs (fixed in number). */
    class OutputSourceGroup : public SourceGroup
    {
    public:
        OutputSourceGroup(const AudioBusRegistry* registry, int32_t groupIndex);
        MixerSignal getSignal(int32_t item) const override;
        /** The output's display name ("Main Out"). */
        std::string getEntryName(int32_t item) const override;
        void writeIdentifier(int32_t item, Identifier& identifier) const override;
        /** By the output's name, ignoring case, or one of its aliases. */
        bool matchIdentifier(const Identifier& identifier, int32_t& item) const override;

    private:
        const AudioBusRegistry* registry;
    };

    /** The performance's aux tracks other than the selector's own, by
        ascending track index. */
    class AuxTrackSourceGroup : public SourceGroup
    {
    public:
        /** As many as a track list holds for the audio threads. */
        static constexpr int maxAuxTracks = 64;
        AuxTrackSourceGroup(OutputBusSelector& owner, int32_t groupIndex) : SourceGroup(groupIndex), owner(owner) {}
        /** {2, the track's mixer channel, 0} while the track and its current
            sounding data are active; else off. Any thread: reads the fixed
            array of listed tracks that refresh installs. */
        MixerSignal getSignal(int32_t item) const override;
        /** The track's name, else "(Track <its index>)". */
        std::string getEntryName(int32_t item) const override;
        void writeIdentifier(int32_t item, Identifier& identifier) const override;
        bool matchIdentifier(const Identifier& identifier, int32_t& item) const override;

        /** Rebuilds the list of aux tracks from the performance's track list
            and installs it for the audio threads (entries, then the count). */
        void refresh();
        /** The audio threads stop before the first listed track at or above
            trackIndex (those tracks are about to go). */
        void withdrawFrom(int32_t trackIndex);
        /** The list position of the first listed track index at or above index. */
        int32_t findFirstAtOrAbove(int32_t trackIndex) const;
        int32_t getTrackIndex(int32_t item) const;
        const std::vector<int32_t>& getTrackIndices() const { return trackIndices; }

    private:
        OutputBusSelector& owner;
        std::vector<int32_t> trackIndices;
        std::array<std::atomic<const DynamicTrack*>, maxAuxTracks> engineTracks{};
        std::atomic<int32_t> engineCount{0};
    };

    /** A selector for track (its own track is never listed); its outputs are
        those of the audio-bus registry of the track's or the performance's
        context. */
    OutputBusSelector(const std::string& objectName, PerformanceServices* performance, int32_t routingFlagLink,
                      Track* track);
    ~OutputBusSelector() override;

    Track* getTrack() const { return track; }

    int32_t getAuxTrackIndex(const SignalPosition& position) const override;
    bool restoresAfterTrackTypeChange() const override { return true; }
    void tracksInserted(int first, int count) override;
    void tracksAboutToBeDeleted(int first, int count) override;
    void tracksDeleted(int first, int count) override;
    void tracksRearranged(const std::vector<int>& newOrder) override;
    void trackTypeChanged(int trackIndex) override;
    BusSourceGroup* getBusGroup() const override { return const_cast<BusSourceGroup*>(&busGroup); }

private:
    Track* track;
    OutputSourceGroup outputGroup;
    BusSourceGroup busGroup;
    AuxTrackSourceGroup auxGroup;
};

} // namespace Calypter
