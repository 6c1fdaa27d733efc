#pragma once

#include "Bank/Performance.pb.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/StringParameter.h"
#include "Performance/AudioBusChannelList.h"
#include "Performance/AudioBusRegistry.h"
#include "Performance/AudioInputChannel.h"
#include "Performance/AudioOutputChannel.h"
#include "Performance/BusList.h"
#include "Performance/TrackList.h"
#include "Performance/QftStateMachine.h"
#include "Pool/PoolObject.h"
#include "SoundLibrary/DatabaseObject.h"
#include "Undo/ChangeBroadcaster.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calypter
{

class DynamicTrack;
class MidiMessage;
struct PerformanceAudioRateParams;
class UndoManager;

/** A performance: the sound set-up that the instrument plays at one time,
    kept in the context's performance pool under its sound-library row id
    and bound to that row (it is itself the library record: a store keeps it
    on its row, or re-files it in the pool under a new one). Stored as one
    ZarvProtocolMessage::Performance.

    So far it holds its "Name", its own undo manager (the product's unit
    limit, no minimum of kept transactions; the server's undo publisher
    listens to it when the context has a server), the value of the sustain
    pedal it holds, a MIDI input and the tracks that the engine passes reach.
    Buses, mixer channels and modulation come with the rest of the
    performance model.

    It is a sound-transition state machine: the context's QftManager puts it
    into one of the two engine slots, switches away from it (release) and
    gives the slot up once it is silent. The engine passes run over it
    while its state is above 0; its tracks only while no processing pause
    is pending.

    Threads: the tree is changed under the context's write lock; the pool's
    background loader loads it (load) on its own thread or on the caller's.
    The held sustain value is atomic. The destructor withdraws the
    performance from the loader first (waiting for a load in progress). */
class Performance : public DatabaseObject<TypedStorableObjectBase<ZarvProtocolMessage::Performance, ServerObject>>,
                    public PoolObject,
                    public QftStateMachine,
                    private ChangeListener
{
public:
    using Message = ZarvProtocolMessage::Performance;
    // Reference counting of the object and pool uses of the pool object.
    using ServerObject::release;
    using PoolObject::release;

    /** The pool names its performances "Pool Object". */
    Performance(const std::string& name, Context& context);
    ~Performance() override;

    // --- Object and server object -----------------------------------------------------
    /** The performance's own context, also while it hangs in no tree. */
    Context* getContext() const override { return &context; }
    std::string getName() const override { return ServerObject::getName(); }
    /** {DATA_TYPE_PERFORMANCE, 0}. */
    const int32_t* getDatabaseTypes() const override;
    /** The performance's own undo manager. */
    UndoManagerBase* getUndoManager() override;
    /** Value edits of its objects are recorded for undo while it is in use
        (a pool user holds it). */
    bool takesUndoableEdits() const override;

    // --- Stored form -------------------------------------------------------------------
    /** name = "Name". Takes no lock. */
    void writeToMessage(Message& message) const override;
    /** Under the context's write lock: "Name" = name, without undo. */
    void readFromMessage(const Message& message) override;

    // --- Library binding ---------------------------------------------------------------
    /** The ObjectInfo's product = the product's name code. */
    void fillObjectInfo(ObjectInfo& info) override;
    bool isLibraryRecord() const override { return true; }
    /** Stored under a new row: re-filed in its pool under newRowId; when
        oldRowId was a row, the pool is asked to keep a performance for it
        (preload). */
    void databaseRowIdChanged(int64_t oldRowId, int64_t newRowId) override;

    // --- Pool object -------------------------------------------------------------------
    /** Pool id not 0: reads the performance from that library row (Loaded,
        or LoadFailed when the row or its file cannot be read, also without
        an initialised library or on a database error); pool id 0:
        the default settings (Loaded). The undo history goes first: the load
        replaces what it described. Under the context's write lock. */
    LoadState load(const std::atomic<bool>* cancel) override;
    /** Gives one use back to the pool (see PoolObject::release). */
    void releaseToPool() { release(false); }

    // --- Undo --------------------------------------------------------------------------
    UndoManager& getOwnUndoManager() { return *undoManager; }
    /** Whether edits were made since the performance was last loaded or its
        history cleared (the undo manager reported something to undo or a
        dirty history). Any thread. */
    bool hasUnsavedChanges() const { return edited.load(); }

    // --- MIDI --------------------------------------------------------------------------
    /** A MIDI message handed to the performance's input as if it had come
        from MIDI. Unless the performance is current (state 1) it takes only
        what the product's filter lets through (ProductBase::isReleaseMessage),
        so held notes of an old sound still end. A control change 64 on any
        channel sets the held sustain value; unless processing is paused, the
        active sounding data of every processed track gets the message; a
        waiting performance that is now released begins its hold. Any
        thread; allocates nothing. */
    virtual void receiveMidiMessage(const MidiMessage& message);
    /** The value (0..127) of the sustain pedal the performance holds. */
    int32_t getHeldSustainValue() const { return heldSustain.load(); }

    // --- Programs ----------------------------------------------------------------------
    /** For every instrument track appends its program's name to oldNames
        and, after reloading the program from its library record, the new
        name (or the missing-record text) to newNames; either list may be
        null. Appends nothing while the performance has no instrument tracks. */
    void updateProgramsFromLibrary(std::vector<std::string>* oldNames, std::vector<std::string>* newNames);

    StringParameter& getNameParameter() { return name; }

    // --- Lists -------------------------------------------------------------------------
    using AudioInputChannelList = AudioBusChannelList<AudioInputChannel, AudioBusRegistry::Inputs>;
    using AudioOutputChannelList = AudioBusChannelList<AudioOutputChannel, AudioBusRegistry::Outputs>;

    /** "Tracks" and "Buses", children after "Name", then "Audio Inputs"
        and "Audio Outputs": a channel per audio bus of the engine. */
    TrackList& getTrackList() { return trackList; }
    BusList& getBusList() { return busList; }
    AudioInputChannelList& getAudioInputChannels() { return audioInputs; }
    AudioOutputChannelList& getAudioOutputChannels() { return audioOutputs; }

    /** Set when a routing selector changed: the mixer order is to be
        rebuilt. Any thread. */
    void setRoutingChanged() { routingChanged.store(true); }
    /** Whether the routing changed since the last call; clears the flag. */
    bool takeRoutingChanged() { return routingChanged.exchange(false); }

    /** The edit gate: processing pauses while the job runs (through the
        parent's edit scope when there is one), and resumes after it. */
    void runEdit(const Job& job) override;

    // --- Tracks ------------------------------------------------------------------------
    /** Appends a track that the engine passes reach (not owned: the owner
        keeps it until the performance left its slot). Room for the nominal
        tracks is kept, so adding those allocates nothing. Changed while no
        block runs. */
    void addTrack(DynamicTrack& track);
    int getNumTracks() const { return static_cast<int>(tracks.size()); }
    DynamicTrack* getTrack(int index) const { return tracks[static_cast<size_t>(index)]; }

    // --- Engine slot -------------------------------------------------------------------
    /** The engine slot (0 or 1) it was last installed in; -1 before. */
    int32_t getSlotIndex() const { return slotIndex.load(std::memory_order_relaxed); }
    /** Processing pauses pending (structural edits): while not 0 the engine
        passes skip its tracks. Any thread. */
    int32_t getPendingCount() const { return pendingCount.load(); }
    void pauseProcessing() { pendingCount.fetch_add(1); }
    void resumeProcessing();
    /** Suspensions of its per-block work: while not 0 the mixer pass
        neither mixes its tracks nor renews its output channels' parameters. */
    int32_t getSuspendCount() const { return suspendCount.load(); }
    /** Sounding (state above 0) and not paused. */
    bool isLive() const { return getState() > Idle && getPendingCount() == 0; }

    /** Current again in its slot: leaves the transition list and fades
        back in (a fresh sound starts at unity). Engine thread. */
    void prepareForSlot();
    /** Installed into engine slot slot: the slot number is stored, the
        sound starts, and the slot's record is filled and its output stage
        started. Engine thread, under the context's write lock. */
    void activateInSlot(int32_t slot);
    /** Detached from its slot before the slot is given up: its output stage
        stops, it is idle and out of the transition list; the slot number
        stays as the last one. */
    void deactivateFromSlot();
    /** The manager's tick with the transition state (1 to 4); nothing yet:
        routing follows with the mixer. */
    void refreshRouting(int32_t state);
    /** The sub-rate step: the transition level moves on one block and sets
        the slot record's gain; a kill requests the slot's cut. */
    void processBlock();
    /** Hands the block's parameter values to the audio side; nothing yet. */
    void pushParameters();
    /** Forgets its note state and the held sustain. */
    void resetSounding();
    /** Ends every note its tracks sound. */
    void releaseAllNotes();
    /** Forgets the held keys and note state of its tracks. */
    void resetHeldNotes();
    /** The per-block audio routine (audio thread): unless suspended, its
        tracks' part of the mix and its output channels' strip parameters;
        then the slot's output stage while that sounds. */
    void processMixer();
    /** The insert-effect slots of its racks; their groups keep it. */
    int32_t getInsertEffectCount() const { return insertEffectCount.load(); }
    void adjustInsertEffectCount(int32_t delta) { insertEffectCount.fetch_add(delta); }
    /** True when no patch of its tracks sounds a voice. */
    bool isReplaceable() const;

    // --- Sound transition --------------------------------------------------------------
    /** Nothing is counted per performance yet: tracks and effects report their own. */
    CostRecord getResourceCost() const override { return CostRecord(); }
    int32_t getNumBuses() const override { return 0; }
    int32_t getNumEffectSlots() const override { return 0; }
    int32_t getNumPatchSlots() const override { return 0; }
    /** Every track is released (no key, damper or sostenuto holds it). */
    bool isReleased() const override;
    /** Held after release while a voice still sounds. */
    bool wantsHoldAfterRelease() const override { return !isReplaceable(); }

private:
    void changeCallback(ChangeBroadcaster* source) override;
    /** Writes each output channel's strip parameters into the record. */
    void fillOutputChannelParams(PerformanceAudioRateParams& record);

    Context& context;
    StringParameter name;
    TrackList trackList{this};
    BusList busList{this};
    AudioInputChannelList audioInputs{"Audio Inputs", *this};
    AudioOutputChannelList audioOutputs{"Audio Outputs", *this};
    std::unique_ptr<UndoManager> undoManager;
    std::atomic<bool> edited{false};
    std::atomic<bool> routingChanged{false};
    std::atomic<int32_t> heldSustain{0};
    std::vector<DynamicTrack*> tracks;
    std::atomic<int32_t> slotIndex{-1};
    std::atomic<int32_t> pendingCount{0};
    std::atomic<int32_t> suspendCount{0};
    std::atomic<int32_t> insertEffectCount{0};
};

} // namespace Calypter
