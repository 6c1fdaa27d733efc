#pragma once

#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Mixer/PerformanceSignalList.h"
#include "Context/CostRecord.h"

namespace Calypter
{

/** "Tracks": a performance's tracks, as many as the synthesizer's nominal
    instrument and aux tracks together. */
class TrackList : public PerformanceSignalList<DynamicTrack>
{
public:
    explicit TrackList(PerformanceServices* performance, const std::string& name = "Tracks");
    ~TrackList() override;

    std::string getChildStorageTypeName() const override;
    int getMaxNumChildren() const override;
    ServerObject* createChild(int index) override;

    /** Every track from first on whose name the user did not set takes its
        default name again. */
    void refreshDefaultNames(int first);
    /** The programs of the instrument tracks from first on learn their
        track's index. */
    void refreshTrackIndices(int first);

    /** Sums over the tracks; a track is ready when it takes MIDI and is
        enabled. */
    struct Totals
    {
        /** Of the current sounding data. */
        CostRecord soundingResources;
        int soundingTracks = 0;
        int activeEffects = 0;
        int soundingPatchSlots = 0;
        int readyTracks = 0;
        int effectsOfReadyTracks = 0;
        int patchesOfReadyTracks = 0;
        int effects = 0;
        int patches = 0;
    };
    Totals computeTotals() const;

protected:
    void childrenChanged(int index) override
    {
        refreshDefaultNames(index);
        refreshTrackIndices(index);
    }
};

} // namespace Calypter
