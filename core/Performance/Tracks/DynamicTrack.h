#pragma once

#include "Bank/Track.pb.h"
#include "Context/CostRecord.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/DynamicTypedObject.h"
#include "Parameter/Modulation/DelayedActivationBase.h"
#include "Performance/Tracks/DynamicTrackTypeChangeAction.h"
#include "Performance/Mixer/SignalSelectorRegistry.h"
#include "Performance/Tracks/Track.h"
#include "Performance/Tracks/TrackType.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace Calypter
{

class PerformanceServices;
class SoundingTrackData;

/** An entry of a performance's track list: it holds one concrete track
    ("Object") of the type its "Type" selects and replaces it when the type
    changes (undoably, with the output selectors that pointed at it), keeps
    a "Name" that follows the type until the user names it, and is stored as
    one ZarvProtocolMessage::Track: instrument, audio and aux types get their
    tracks, Off an off track.
    Structural edits go through the performance's edit gate.

    As the audio threads see it: each block
    its preparation runs on one audio thread, then its patches render in the
    three synthesis phases, and the performance mixes it.

    It also keeps the registry of the mixer signal selectors that pick it
    (edited where its tree is edited); when it goes, it detaches them before
    anything else of it is torn down, so either side may go first.

    The engine passes read its type, its activation state (0 inactive,
    1 activation pending, 2 active, 3 deactivation pending), its pause count
    and its sounding data: the current one and up to maxPreviousSoundingData
    older ones that still sound (owned by the typed track; this is the view
    it keeps up to date). Type, state, job state and count are atomic; the
    states change by compare-and-exchange, as synthesis threads advance them
    too.

    The per-block operations run on an audio thread (or the audio callback
    thread in single-threaded mode) and allocate nothing; the sounding data
    are made by jobs on the edit processing and installed or handed over on
    the processing thread between blocks (synchronous runner).
*/
class DynamicTrack
    : public TypedStorableObjectBase<ZarvProtocolMessage::Track,
                                    NamedDynamicTypedObject<Track, TrackType, DynamicTrackTypeChangeAction>>,
      public DelayedActivationBase
{
public:
    using Message = ZarvProtocolMessage::Track;

    /** A track of performance (none for a track outside a performance's list). */
    explicit DynamicTrack(const std::string& name = "Track", PerformanceServices* performance = nullptr);
    DynamicTrack(const DynamicTrack&) = delete;
    DynamicTrack& operator=(const DynamicTrack&) = delete;
    /** Detaches the selectors that pick this track first; an active track
        whose typed track holds sounding data then stops sounding
        (stopSoundingNow: not from inside a job of the synchronous runner). */
    ~DynamicTrack() override;

    // --- Model ------------------------------------------------------------------------
    /** The performance's context, else the tree's. */
    Context* getContext() const override;
    /** Through the performance's edit gate; without a performance under the
        track's own pause. */
    void runEdit(const Job& job) override;
    /** Counts the pauses of structural edits into the pause count. */
    void adjustEditDepth(int delta) override;
    /** An instrument track for type 1, an audio track for 2, an aux track
        for 3, else an off track. */
    Track* createObjectForType(TrackType type) override;
    /** "<Type> Track", and in a list " n", n counting the list's tracks of
        that type up to and including this one. */
    std::string getDefaultName() const override;
    /** A track that takes MIDI has its output follow the performance. */
    void typedObjectInstalled(Track* track) override;
    void onParameterChanged(ServerObject* child) override;
    Track* getTrack() const { return getTypedObject(); }

    // --- Stored form -----------------------------------------------------------------
    /** name = "Name"; the one-of case of the type (none for Off). */
    void writeToMessage(Message& message) const override;
    /** Type, then name, then content (readTypeFromMessage, readContentFromMessage). */
    void readFromMessage(const Message& message) override;
    /** "Type" from the one-of case; any case but instrument, audio and aux
        reads as Off. Without undo. */
    void readTypeFromMessage(const Message& message);
    /** "Name" from name (which marks it as the user's). */
    void readContentFromMessage(const Message& message);

    /** The per-block step, on a synthesis thread (each track on one thread
        per block; nothing while paused): a pending activation or
        deactivation takes effect once due; a ready track (it takes MIDI and
        is enabled) that is inactive gets its sounding data prepared by a
        job queued from here; an active one runs its sounding data's block
        step. Takes no lock; allocates nothing. */
    virtual void processBlock();
    /** The work of the track's patches that is placed on synthesis thread
        threadIndex, before their voices: synthesis pass 1 of the program of
        every active sounding data, current and previous. */
    virtual void renderPatchesBeforeVoices(int threadIndex);
    /** The track's voice vectors that run on synthesis thread threadIndex (pass 2). */
    virtual void renderVoices(int threadIndex);
    /** The work of the track's patches placed on threadIndex, after their voices (pass 3). */
    virtual void renderPatchesAfterVoices(int threadIndex);
    /** The track's part of its performance's mix. */
    virtual void mix();
    /** The per-block refresh of the channel values of an active track that
        is not paused: the typed track's refreshChannelValues. Processing
        thread; allocates nothing. */
    virtual void refreshChannelValues();
    /** Ends every note the track sounds (a panic): the typed track's
        releaseAllNotes. */
    virtual void releaseAllNotes();
    /** Forgets the keys the track holds and its note state: the typed
        track's channel values and sounding data go back to the prototype. */
    virtual void resetHeldNotes();

    // --- Sounding ---------------------------------------------------------------------
    /** Job states: none queued, preparation queued, stop queued. */
    enum JobState : int32_t
    {
        NoJob = 0,
        PreparationQueued = 1,
        StopQueued = 2
    };
    int32_t getJobState() const { return jobState.load(); }

    /** New sounding data of a ready typed track (an instrument track's
        program starts loading its samples); null otherwise. Off the
        processing thread: the activation of the performance and the
        track's own preparation job make theirs here. */
    std::unique_ptr<SoundingTrackData> createSoundingData();
    /** At performance activation: the prepared data becomes the typed
        track's current sounding data and the track is active. The data it
        replaced (if any) leaves the engine and is given back. Processing
        thread. */
    std::unique_ptr<SoundingTrackData> activateWithSoundingData(std::unique_ptr<SoundingTrackData> data);
    /** Hands all the typed track's sounding data over into entry (each data
        leaves the engine: its voices go back to the pool) and makes the
        track inactive; a single active track (not wholeRelease) also has the
        performance forget its remembered notes. Processing thread. */
    void stopSounding(Track::SoundingDataList& entry, bool wholeRelease);
    /** stopSounding on the processing thread (synchronous runner) into a
        list deleted afterwards on the calling thread. */
    void stopSoundingNow(bool wholeRelease);
    /** Queues a stop (stopSoundingNow) unless one is queued already. */
    void deactivate() override;
    /** "Enable" of the typed track changed: while the performance is in a
        slot, a track that is no longer ready stops its sounding data at once
        and leaves the engine 20 sub-rate frames later. */
    void enableChanged();
    /** True when no key, damper or sostenuto holds the track's sound any
        more: the typed track has finished sounding (true without one). */
    virtual bool isReleased() const;

    // --- What the engine passes read ------------------------------------------------
    static constexpr int maxPreviousSoundingData = Track::maxPreviousSoundingData;

    /** The type as the engine passes read it: follows "Type"; Off (0) at first. */
    TrackType getTrackType() const { return static_cast<TrackType>(trackType.load(std::memory_order_relaxed)); }
    /** Sets the engine's view of the type alone ("Type" is unchanged). */
    void setTrackType(TrackType type) { trackType.store(type, std::memory_order_relaxed); }

    /** Activation state 2 or 3: its sounding data is on the engine. */
    bool isActive() const;

    /** An instrument track, active and not paused: the track-data passes reach it. */
    bool isProcessed() const;

    /** While above 0 the per-block work skips the track. */
    int32_t getPauseCount() const { return pauseCount.load(); }
    void addPauseCount(int32_t delta) { pauseCount.fetch_add(delta); }

    /** The typed track's sounding data as the engine passes see it. */
    void setSoundingDataView(SoundingTrackData* current, SoundingTrackData* const* previous, int count);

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
    PerformanceServices* getPerformanceServices() const { return performance; }

protected:
    /** Stops the old track's sounding before it goes. */
    void typedObjectReplaced(Track* oldTrack) override;

private:
    class EnableListener : public ObjectListener
    {
    public:
        explicit EnableListener(DynamicTrack& track) : track(track) {}
        void objectValueChanged(Object*, int) override { track.enableChanged(); }

    private:
        DynamicTrack& track;
    };

    /** Queues a job from the calling thread for the edit processing; false
        when nothing was queued (nowhere to queue it, or the FIFO is full):
        the caller puts its job state back, and a later block tries again. */
    bool queueJob(std::function<void()> job);
    /** The preparation job: new sounding data (an instrument track's
        program starts loading its samples), installed on the processing
        thread while the preparation is still wanted. */
    void prepareSoundingData();
    /** work (Program&) for the program of every active sounding data while the track is processed. */
    template <typename Work>
    void forEachSoundingProgram(Work work) const;

    PerformanceServices* performance;
    EnableListener enableListener{*this};
    Track* listenedTrack = nullptr;
    std::atomic<int32_t> jobState{NoJob};
    SignalSelectorRegistry signalSelectors;
    std::atomic<int32_t> trackType{TrackTypeOff};
    std::atomic<int32_t> pauseCount{0};
    SoundingTrackData* currentSoundingData = nullptr;
    std::array<SoundingTrackData*, maxPreviousSoundingData> previousSoundingData{};
    int numPreviousSoundingData = 0;
};

} // namespace Calypter
