#pragma once

#include "Object/Object.h"
#include "Parameter/Modulation/ModulationSourceData.h"
#include "Performance/Mixer/PerformanceSignalListListener.h"
#include "Performance/PerformancePieceLinks.h"
#include "Performance/Tracks/Track.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Calypter
{

class BoolParameter;
class BusList;
class ChannelValues;
class CommonModulatorList;
class Context;
class DynamicArpeggiator;
class DynamicTrack;
class IntParameter;
class PerformancePhysicsBlock;
class PerformanceSoundServices;
class QftStateMachine;
class SoundingTrackData;
class TrackList;
struct PerformanceAudioRateParams;
struct PerformanceResources;
struct WaveSequenceResources;

/** What the slot life cycle asks of the performance that holds it: at
    activation, release and a change of the global key shift, and of the
    notes its note path remembers (also on the processing thread, where
    none of these allocates). */
class PerformanceSlotHost : public ProcessingThreadRunner
{
public:
    /** The product hears that the performance (re)started in its slot. */
    virtual void slotActivated() = 0;
    /** The load-status listeners hear its load state again. */
    virtual void reportLoadState() = 0;
    /** The note shift follows "Octave Shift", "Transpose" and the global ones. */
    virtual void updateNoteShift() = 0;
    /** Empties slot's mixer chain (processing thread; none for -1). */
    virtual void clearMixerOrder(int32_t slot) = 0;

    // The remembered notes (processing thread, or while the performance does not sound).
    /** Off the processing thread: room for the most notes the note path may remember. */
    virtual void reserveNotes() = 0;
    /** Forgets the remembered and withheld notes; no note is held. */
    virtual void clearNotes() = 0;
    /** Forgets the remembered notes of track. */
    virtual void forgetNotesOf(const DynamicTrack& track) = 0;
    /** Forgets the remembered notes whose track is not in tracks. */
    virtual void forgetNotesOutside(const std::vector<DynamicTrack*>& tracks) = 0;
    /** The withheld note-offs and sustain release of the Hold latch, sent. */
    virtual void releaseHeldNotes() = 0;

protected:
    ~PerformanceSlotHost() = default;
};

/** A performance's life in an engine slot: its activation and release, the
    tracks the engine passes walk (those of "Tracks" while it is in a slot,
    and the added ones), the slot's tempo, the per-block steps (channel
    values, the sub-rate step with Hold, the parameter push and the mixer
    pass) and, while it is in a slot, following "Tracks", "Buses" and the
    global key shift.

    Held by its performance, which forwards its engine-slot methods here
    (see the performance's "Engine slot" methods for what each does); it
    works on the parts of the performance it is given and asks the rest of
    its host. It owns the tracks the engine passes walk, the slot index, the
    flag that the routing changed and what the performance's vector envelope
    and physics publish. The slot's output stage (PerformanceSlotAudioState)
    belongs to the context: this starts, runs and stops it. */
class PerformanceSlotLifeCycle : private PerformanceSignalListListener
{
public:
    /** What the slot life cycle works on: parts of its performance, made
        before it and kept as long. */
    struct Links
    {
        Context& context;
        /** What the context's vector-EG pool knows the performance by. */
        PerformanceSoundServices& services;
        /** The performance's sound-transition state. */
        QftStateMachine& transition;
        TrackList& trackList;
        BusList& busList;
        PerformanceAudioInputs& audioInputs;
        PerformanceAudioOutputs& audioOutputs;
        /** Value set 0, from MIDI. */
        ChannelValues& inputValues;
        /** Value set 1, for processing. */
        ChannelValues& processingValues;
        DynamicArpeggiator& arpeggiator;
        PerformancePhysicsBlock& physicsBlock;
        CommonModulatorList& modulators;
        PerformanceMacroList& macroModifiers;
        PerformanceCommonFxLfos& commonFxLfos;
        const IntParameter& tempo;
        const BoolParameter& hold;
        /** Suspensions of the per-block work: while not 0 it does nothing. */
        const std::atomic<int32_t>& suspendCount;
        LayerRotation& layerRotation;
    };

    PerformanceSlotLifeCycle(const Links& links, PerformanceSlotHost& host);

    PerformanceSlotLifeCycle(const PerformanceSlotLifeCycle&) = delete;
    PerformanceSlotLifeCycle& operator=(const PerformanceSlotLifeCycle&) = delete;

    // --- Tracks the engine passes walk -------------------------------------------------
    /** See the performance's addTrack. */
    void addTrack(DynamicTrack& track);
    /** Swapped in whole on the processing thread (see the performance's
        getNumTracks); the vector itself stays as long as the life cycle. */
    const std::vector<DynamicTrack*>& getTracks() const { return tracks; }
    /** See the performance's removeTrackNotes. */
    void removeTrackNotes(DynamicTrack& track);

    // --- Activation --------------------------------------------------------------------
    /** The engine slot (0 or 1) it was last installed in; -1 before. */
    int32_t getSlotIndex() const { return slotIndex.load(std::memory_order_relaxed); }
    /** The same, for a reader that keeps it. */
    const std::atomic<int32_t>& getSlotIndexValue() const { return slotIndex; }
    /** See the performance's prepareForSlot. */
    void prepareForSlot();
    /** Off the processing thread, before activateInSlot: room for the
        most notes the note path may remember. */
    void prepareActivation();
    /** See the performance's activateInSlot. */
    void activateInSlot(int32_t slot);
    /** See the performance's deactivateFromSlot. */
    void deactivateFromSlot();
    /** Stops following "Tracks" and "Buses" (the performance goes). */
    void stopFollowingLists();
    /** The tracks drop their finished older sounding data; true when the
        routing changed since the last call (the mixer order is to be
        rebuilt), which clears the flag. */
    bool refreshRouting(int32_t state);
    /** Set when a routing selector changed: the mixer order is to be rebuilt. Any thread. */
    void setRoutingChanged() { routingChanged.store(true); }
    /** Whether the routing changed since the last call; clears the flag. */
    bool takeRoutingChanged() { return routingChanged.exchange(false); }

    // --- Per-block steps ---------------------------------------------------------------
    /** See the performance's updateChannelValues. */
    void updateChannelValues();
    /** See the performance's processBlock. */
    void processBlock();
    /** See the performance's pushParameters. */
    void pushParameters();
    /** Some track that owns its "Solo" has it on. */
    void updateSoloMode();
    /** Whether a track is soloed (as the last pushParameters found). Any thread. */
    bool isSoloMode() const { return soloMode.load(std::memory_order_relaxed); }
    /** See the performance's processMixer. */
    void processMixer();
    /** What its vector envelope and physics modulator publish for the
        sources 446 to 457 (zeros until they run). Processing thread. */
    PerformanceModulationOutputs& getModulationOutputs() { return modulationOutputs; }
    const PerformanceModulationOutputs& getModulationOutputs() const { return modulationOutputs; }

private:
    /** The global "Octave Shift" and "Transpose" changed while the
        performance is in a slot: its note shift follows. */
    class GlobalKeyShiftListener : public Object::Listener
    {
    public:
        GlobalKeyShiftListener(Context& owningContext, PerformanceSlotHost& slotHost)
            : context(owningContext), host(slotHost)
        {
        }
        ~GlobalKeyShiftListener() override { detach(); }
        /** Listens to the context's two settings (once). */
        void attach();
        void detach();
        void objectValueChanged(Object*, int) override;
        void objectDeleted(Object* object) override;

    private:
        Context& context;
        PerformanceSlotHost& host;
        std::array<Object*, 2> settings{};
    };

    /** "Buses" changed: the mixer order is to be rebuilt. */
    class BusListListener : public PerformanceSignalListListener
    {
    public:
        explicit BusListListener(PerformanceSlotLifeCycle& owner) : lifeCycle(owner) {}
        void signalListChildrenInserted(int, int) override { lifeCycle.setRoutingChanged(); }
        void signalListChildrenDeleted(int, int) override { lifeCycle.setRoutingChanged(); }
        void signalListChildrenRearranged(const std::vector<int>&) override { lifeCycle.setRoutingChanged(); }

    private:
        PerformanceSlotLifeCycle& lifeCycle;
    };

    // "Tracks" changed while the performance is in a slot: the routing is
    // to be rebuilt and the engine passes follow the list.
    void signalListChildrenInserted(int first, int count) override;
    void signalListChildrenAboutToBeDeleted(int first, int count) override;
    void signalListChildrenDeleted(int first, int count) override;
    void signalListChildrenRearranged(const std::vector<int>& newOrder) override;

    /** Swaps in the tracks the engine passes reach on the processing thread:
        with withList those of "Tracks" but the count from first on (they are
        about to go), then the added ones. The remembered notes of tracks
        that left go too. The old list is freed here. */
    void publishTracks(bool withList, int first = 0, int count = 0);
    /** next becomes what the engine passes walk (next then holds the old
        list); remembered notes of tracks that left go. Processing thread. */
    void installTracks(std::vector<DynamicTrack*>& next);
    /** The release of deactivateFromSlot: each track i hands its sounding
        data over into stopped[i]. Processing thread. */
    void releaseFromSlot(Track::SoundingDataList* stopped);
    /** The part of activateInSlot between two blocks: next becomes what
        the engine passes walk, and each track with prepared data is
        activated with it (prepared then holds what the tracks gave back). */
    void activateOnProcessingThread(int32_t slot, std::vector<DynamicTrack*>& next,
                                    std::vector<std::unique_ptr<SoundingTrackData>>& prepared);
    /** Unless the list is being edited, each macro takes its modulated
        "Value" (the previous one kept). Processing thread. */
    void updateMacroModifiers();
    /** Writes each output channel's strip parameters into the record. */
    void fillOutputChannelParams(PerformanceAudioRateParams& record);

    Links parts;
    PerformanceSlotHost& host;
    Context& context;
    const PerformanceResources& performances;
    const WaveSequenceResources& waveSequences;
    /** What the engine passes walk; only swapped on the processing thread. */
    std::vector<DynamicTrack*> tracks;
    /** Added with addTrack, from outside "Tracks". */
    std::vector<DynamicTrack*> addedTracks;
    BusListListener busListListener{*this};
    GlobalKeyShiftListener globalKeyShiftListener;
    /** Between activateInSlot and deactivateFromSlot; edited under the context's write lock. */
    bool followsTrackList = false;
    std::atomic<int32_t> slotIndex{-1};
    /** "Hold" as the last block saw it. */
    bool holdState = false;
    std::atomic<bool> soloMode{false};
    std::atomic<bool> routingChanged{false};
    PerformanceModulationOutputs modulationOutputs;
};

} // namespace Calypter
