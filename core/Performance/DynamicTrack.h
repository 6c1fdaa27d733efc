#pragma once

#include "Context/CostRecord.h"
#include "Performance/SignalSelectorRegistry.h"
#include "Performance/TrackType.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Calypter
{

class SoundingTrackData;

/** A track of a playing performance as the audio threads see it: each block
    its preparation runs on one audio thread, then its patches render in the
    three synthesis phases, and the performance mixes it.

    It also keeps the registry of the mixer signal selectors that pick it
    (edited where its tree is edited); when it goes, it detaches them before
    anything else of it is torn down, so either side may go first.

    The engine passes read its type, its activation state (0 inactive,
    1 activation pending, 2 active, 3 deactivation pending), its pause count
    and its sounding data: the current one and up to maxPreviousSoundingData
    older ones that still sound (not owned here; the track's owner keeps them
    until they left the track). Type, state and count are atomic; the state
    changes by compare-and-exchange, as synthesis threads advance it too.

    Every operation runs on an audio thread (or the audio callback thread in
    single-threaded mode) and allocates nothing. The defaults do nothing; the
    performance's tracks fill them in.
*/
class DynamicTrack
{
public:
    DynamicTrack() = default;
    DynamicTrack(const DynamicTrack&) = delete;
    DynamicTrack& operator=(const DynamicTrack&) = delete;
    /** Detaches the selectors that pick this track first. */
    virtual ~DynamicTrack();

    /** The track's per-block preparation before synthesis; each track on one
        thread per block. */
    virtual void prepareBlock();
    /** The work of the track's patches that is placed on synthesis thread
        threadIndex, before their voices. */
    virtual void renderPatchesBeforeVoices(int threadIndex);
    /** The track's voice vectors that run on synthesis thread threadIndex. */
    virtual void renderVoices(int threadIndex);
    /** The work of the track's patches placed on threadIndex, after their voices. */
    virtual void renderPatchesAfterVoices(int threadIndex);
    /** The track's part of its performance's mix. */
    virtual void mix();
    /** Ends every note the track sounds (a panic); nothing here. */
    virtual void releaseAllNotes();
    /** Forgets the keys the track holds and its note state; nothing here. */
    virtual void resetHeldNotes();
    /** True when no key, damper or sostenuto holds the track's sound any
        more; always here. */
    virtual bool isReleased() const { return true; }

    // --- What the engine passes read ------------------------------------------------
    static constexpr int maxPreviousSoundingData = 4;

    /** Off (0) until the owner sets the type. */
    TrackType getTrackType() const { return static_cast<TrackType>(trackType.load(std::memory_order_relaxed)); }
    void setTrackType(TrackType type) { trackType.store(type, std::memory_order_relaxed); }

    int32_t getActivationState() const { return activationState.load(); }
    /** Sets desired when the state is still expected; false (and nothing
        changed) when another thread changed it first. */
    bool changeActivationState(int32_t expected, int32_t desired)
    {
        return activationState.compare_exchange_strong(expected, desired);
    }
    /** Activation state 2 or 3: its sounding data is on the engine. */
    bool isActive() const;

    /** An instrument track, active and not paused: the track-data passes reach it. */
    bool isProcessed() const;

    /** While above 0 the per-block work skips the track. */
    int32_t getPauseCount() const { return pauseCount.load(); }
    void addPauseCount(int32_t delta) { pauseCount.fetch_add(delta); }

    /** The sounding data in use; null for none. Changed while no block runs. */
    SoundingTrackData* getCurrentSoundingData() const { return currentSoundingData; }
    void setCurrentSoundingData(SoundingTrackData* data) { currentSoundingData = data; }
    /** Older sounding data that still sound, oldest first. */
    int getNumPreviousSoundingData() const { return numPreviousSoundingData; }
    SoundingTrackData* getPreviousSoundingData(int index) const
    {
        return previousSoundingData[static_cast<std::size_t>(index)];
    }
    /** Appends data; false when the list is full. */
    bool addPreviousSoundingData(SoundingTrackData& data);
    /** Takes data out of the list, keeping the order; nothing when absent. */
    void removePreviousSoundingData(SoundingTrackData& data);

    SignalSelectorRegistry& getSignalSelectorRegistry() { return signalSelectors; }

private:
    SignalSelectorRegistry signalSelectors;
    std::atomic<int32_t> trackType{TrackTypeOff};
    std::atomic<int32_t> activationState{0};
    std::atomic<int32_t> pauseCount{0};
    SoundingTrackData* currentSoundingData = nullptr;
    std::array<SoundingTrackData*, maxPreviousSoundingData> previousSoundingData{};
    int numPreviousSoundingData = 0;
};

} // namespace Calypter
