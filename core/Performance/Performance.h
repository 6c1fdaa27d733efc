#pragma once

#include "Bank/ChordProcessor.h"
#include "Bank/Performance.pb.h"
#include "Bank/PerformanceAssignableMacroParameterModulation.h"
#include "MIDI/MidiMessageContext.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/FixedSizeObjectGroupWithStorage.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/AssignableMacroParameterModulationList.h"
#include "Parameter/ObjectIdParameter.h"
#include "Parameter/ObjectIndex.h"
#include "Parameter/ProgressItem.h"
#include "Parameter/StringParameter.h"
#include "Performance/Arpeggiator/ArpeggiatorTarget.h"
#include "Performance/Arpeggiator/DynamicArpeggiator.h"
#include "Performance/LayerRotate.h"
#include "Performance/Mixer/AudioBusChannelList.h"
#include "Performance/Mixer/AudioInputChannel.h"
#include "Performance/Mixer/AudioOutputChannel.h"
#include "Performance/Mixer/BusList.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Notes/SuppressedMidiEventList.h"
#include "Performance/PerformanceMixerOrder.h"
#include "Performance/PerformanceNotePath.h"
#include "Performance/PerformancePhysicsBlock.h"
#include "Performance/PerformancePieceLinks.h"
#include "Performance/PerformanceSlotLifeCycle.h"
#include "Performance/Scales/ScaleAndKeyList.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Performance/Shared/QftStateMachine.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Tracks/TrackType.h"
#include "Pool/PoolObject.h"
#include "SoundLibrary/DatabaseObject.h"
#include "SubRate/Components/CommonFxLfo/CommonFxLfo.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"
#include "SubRate/Components/Modulator/DynamicModulatorOwner.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysics.h"
#include "Undo/ChangeBroadcaster.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Calypter
{

class DynamicTrack;
class MidiMessage;
class Track;
struct EditResources;
struct PerformanceAudioRateParams;
struct AudioBusResources;
struct PerformanceResources;
struct PoolResources;
struct ProductResources;
struct ProgressResources;
class SoundingTrackData;
class UndoManager;
struct WaveSequenceResources;

/** A performance: the sound set-up that the instrument plays at one time,
    kept in the context's performance pool under its sound-library row id
    and bound to that row (it is itself the library record: a store keeps it
    on its row, or re-files it in the pool under a new one). Stored as one
    ZarvProtocolMessage::Performance.

    Children, in order: "Name", "Loading Performance Data", "Tracks",
    "Buses", "Audio Inputs", "Audio Outputs", "Common Effect LFO", "Vector
    EG", "Whirla Physics", "Chord Processor", "Arpeggiator", "Layer Rotate",
    "Modulators", "Modulation Matrix", "Tempo", "Octave Shift", "Transpose",
    "Random Pitch Range", "Macro Modifiers", "Use Performance Scale", "Scale
    List", "Scale", "Hold", then the product's own object when it makes one.
    It owns its undo manager (the product's unit limit; the server's undo
    publisher listens to it when the context has a server) and is the
    modulation context of its tree (sources 259 to 270 its macros, 318 to
    445 its modulators, 446 to 457 the shared vector-EG and physics sources).

    It is a sound-transition state machine: the context's QftManager puts it
    into one of the two engine slots, switches away from it (release) and
    gives the slot up once it is silent. The engine passes run over it
    while its state is above 0; its tracks only while no processing pause
    is pending.

    Pieces it holds: its PerformanceNotePath routes the MIDI it receives to
    its tracks (the MIDI methods below forward there); its
    PerformanceMixerOrder orders its tracks' mixer channels (the mixer-order
    methods forward there); its PerformanceSlotLifeCycle installs it in an
    engine slot and takes it out, keeps the tracks the engine passes walk and
    runs its per-block steps (the engine-slot methods forward there). They
    never name the performance nor each other: each owns the state it
    changes, is given the members of the performance it works on (its
    Links) and asks the rest through PerformanceSlotHost, which the
    performance answers.

    Threads: the tree is changed under the context's write lock; the pool's
    background loader loads it (load) on its own thread or on the caller's.
    The held sustain value and the note shift are atomic. The destructor
    withdraws the performance from the loader first (waiting for a load in
    progress). */
class Performance : public DatabaseObject<TypedStorableObjectBase<ZarvProtocolMessage::Performance, ServerObject>>,
                    public PoolObject,
                    public QftStateMachine,
                    public DynamicModulatorOwner<CommonModulatorList>,
                    public PerformanceServices
{
public:
    using Message = ZarvProtocolMessage::Performance;
    using CommonFxLfoGroup = PerformanceCommonFxLfos;
    using MacroList = PerformanceMacroList;

    /** The most "Scale List" entries a stored performance gives. */
    static constexpr int maxStoredScaleEntries = 3000;
    /** The performance's arpeggiator slot ("Arpeggiator"): its notes enter
        the performance's MIDI input; it follows the performance's input
        channel values with the damper and the other controllers received
        (flags 0x0101). */
    class PerformanceDynamicArpeggiator : public ArpeggiatorTarget, public DynamicArpeggiator
    {
    public:
        static constexpr uint16_t receiveFlags = 0x0101;

        explicit PerformanceDynamicArpeggiator(Performance& owner)
            : DynamicArpeggiator("Arpeggiator", *this), performance(owner)
        {
        }

        /** The arpeggiator's notes enter the performance as generated ones,
            untransposed, past Hold, chord processor and arpeggiator. */
        void receiveArpeggiatorMessage(const MidiMessage& message, uint32_t) override;
        const ChannelValues* getArpeggiatorChannelValues() const override { return &performance.inputValues; }
        uint16_t getArpeggiatorReceiveFlags() const override { return receiveFlags; }

    private:
        Performance& performance;
    };

    /** A performance's channel-value record: it answers its performance. */
    class PerformanceChannelValues : public ChannelValues
    {
    public:
        PerformanceChannelValues(Performance& owner, uint8_t valueSetSelector)
            : ChannelValues(owner.context, valueSetSelector), performance(owner)
        {
        }
        const PerformanceSoundServices* getOwner() const override { return &performance; }
        const PerformanceServices* getPerformanceServices() const override { return &performance; }

    private:
        Performance& performance;
    };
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
    /** Value edits of its objects are recorded for undo while it is in use
        (a pool user holds it). */
    bool takesUndoableEdits() const override;

    // --- Stored form -------------------------------------------------------------------
    /** Every part of the performance; the product's object only with a
        product installed. Takes no lock. */
    void writeToMessage(Message& message) const override;
    /** Under the context's write lock, after the tracks stopped sounding:
        the whole performance, without undo. Counts are limited to the
        performance's own (tracks, 4 buses, 12 macros, the modulator slots,
        3000 scale entries); an absent part reads as its empty message,
        except "Vector EG" and "Whirla Physics", which then stay. */
    void readFromMessage(const Message& message) override;
    /** Without stored defaults for the type: one instrument track with one
        patch. Always true. */
    bool recallDefaultSettings() override;

    // --- Pool object -------------------------------------------------------------------
    /** Pool id not 0: reads the performance from that library row (Loaded,
        or LoadFailed when the row or its file cannot be read, also without
        an initialised library or on a database error); pool id 0:
        the default settings (Loaded). Either runs through the edit gate
        (runEdit): a sounding performance is reloaded once its voices ended,
        suspended. The undo history goes first: the load replaces what it
        described. Under the context's write lock. */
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
        release messages (isReleaseMessage) while a product is installed, so
        held notes of an old sound still end. A control change 64 on any
        channel sets the held sustain value; unless processing is paused, the
        active sounding data of every processed track gets the message; a
        waiting performance that is now released begins its hold. Any
        thread; allocates nothing. */
    virtual void receiveMidiMessage(const MidiMessage& message);
    /** The MIDI entry (processing thread): channel messages pass the
        product's filter (unless current), the Hold latch and the
        arpeggiator, are recorded in the input channel values and reach the
        tracks by channel, zones and note shift. Every note-on routed to a
        track is remembered, so that its note-off, an all-notes-off or a
        release reaches that track and note whatever the shift is by then. A
        note-on that finds the active-note list full is not routed.
        Allocates nothing. */
    void receiveMidiMessage(const MidiMessageContext& midiContext, const MidiMessage& message,
                            bool sustainPassThrough)
    {
        notePath.receiveMidiMessage(midiContext, message, sustainPassThrough);
    }

    /** One note a track was given: the incoming note is the list's key. */
    using ActiveNote = PerformanceNotePath::ActiveNote;
    /** Sorted by incoming note; equal notes in insertion order. */
    using ActiveNoteList = PerformanceNotePath::ActiveNoteList;
    /** Processing thread, or while the performance does not sound. */
    const ActiveNoteList& getActiveNotes() const { return notePath.getActiveNotes(); }
    /** tracks x 128: the most notes the list takes. */
    static std::size_t getActiveNoteCapacity() { return PerformanceNotePath::getActiveNoteCapacity(); }
    const SuppressedMidiEventList& getSuppressedEvents() const override { return notePath.getSuppressedEvents(); }
    /** The value (0..127) of the sustain pedal the performance holds. */
    int32_t getHeldSustainValue() const { return notePath.getHeldSustainValue(); }

    // --- Programs ----------------------------------------------------------------------
    /** For every instrument track appends its program's name to oldNames
        and, after reloading the program from its library record (the row it
        was copied from, else its own row), the new
        name (or the missing-record text) to newNames; either list may be
        null. Appends nothing while the performance has no instrument tracks. */
    void updateProgramsFromLibrary(std::vector<std::string>* oldNames, std::vector<std::string>* newNames);

    StringParameter& getNameParameter() { return name; }

    // --- Modulation ------------------------------------------------------------------
    /** 446 to 457: the shared vector-EG and physics sources (see
        getSourceOutput); 259 on: the macro of that index; otherwise the
        modulators' own. Null for anything else. Any thread, reading only. */
    ModulationSource* findLocalSource(int32_t sourceId) const override;
    /** The output that a source id from 446 to 457 selects: (id - 2) mod 4. */
    static int32_t getSourceOutput(int32_t sourceId) { return (sourceId - 2) % 4; }

    // --- Parameters and members --------------------------------------------------------
    IntParameter& getTempo() { return tempo; }
    IntParameter& getOctaveShift() { return octaveShift; }
    IntParameter& getTranspose() { return transpose; }
    IntParameter& getRandomPitchRangeParameter() { return randomPitchRange; }
    BoolParameter& getUsePerformanceScale() { return useScale; }
    ScaleAndKeyList& getScaleList() { return scaleList; }
    ObjectIndex& getScale() { return scale; }
    BoolParameter& getHold() { return hold; }
    CommonFxLfoGroup& getCommonFxLfos() { return commonFxLfos; }
    MacroList& getMacroModifiers() { return macroModifiers; }
    ClassicVectorEG& getVectorEG() override { return vectorEG; }
    WhirlaPhysics& getWhirlaPhysics() { return whirlaPhysics; }
    /** The physics modulator's block, its position request and query. */
    PerformancePhysicsBlock& getPhysicsBlock() { return physicsBlock; }
    ChordProcessor& getChordProcessor() { return chordProcessor; }
    PerformanceDynamicArpeggiator& getArpeggiator() { return arpeggiator; }
    LayerRotate* getLayerRotate() { return &layerRotate; }
    ServerObject* getExtension() { return extension.get(); }
    ProgressItem& getLoadingProgress() { return loadingProgress; }
    /** Watches the loads the performance waits for (its tracks' sample data
        among them) and shows them on "Loading Performance Data". */
    PoolObject::LoadStatusListener& getLoadStatusListener() override { return loadStatusListener; }
    /** Holds the progress item's id; in the context's progress list while
        loading is below 100. */
    ObjectIdParameter& getProgressReference() { return progressReference; }
    /** Input (0, from MIDI) and processing (1) channel values. */
    PerformanceChannelValues& getChannelValues(int set) { return set == 0 ? inputValues : processingValues; }
    const PerformanceChannelValues& getChannelValues(int set) const override
    {
        return set == 0 ? inputValues : processingValues;
    }

    /** Transpose + 12 x (Octave Shift + the global octave shift) + the
        global transpose; 0 for a message that is not transposed. Any thread. */
    int32_t getNoteShift(bool transposed = true) const { return transposed ? notePath.getNoteShift() : 0; }
    // --- Tracks by type ----------------------------------------------------------------
    Track* getInstrumentTrack(int n) const { return findTrackOfType(TrackTypeInstrument, n); }
    int countTracksOfType(TrackType type) const;

    /** The nearest ancestor of object that is a performance, or null. */
    static Performance* findOwningPerformance(const ServerObject* object);
    /** Below root, depth first: every multisample selector to value, then
        every stereo channel selector to 0 (internal changes). */
    static void resetSampleSelectorParameters(ServerObject& root, int32_t value);
    /** The same with any value (a multisample UUID). */
    static void resetSampleSelectorParameters(ServerObject& root, const ParameterValue& value);

    // --- Lists -------------------------------------------------------------------------
    using AudioInputChannelList = PerformanceAudioInputs;
    using AudioOutputChannelList = PerformanceAudioOutputs;

    /** "Tracks" and "Buses", children after "Name", then "Audio Inputs"
        and "Audio Outputs": a channel per audio bus of the engine. */
    TrackList& getTrackList() override { return trackList; }
    BusList& getBusList() override { return busList; }
    AudioInputChannelList& getAudioInputChannels() { return audioInputs; }
    AudioOutputChannelList& getAudioOutputChannels() { return audioOutputs; }

    /** Set when a routing selector changed: the mixer order is to be
        rebuilt. Any thread. */
    void setRoutingChanged() override { lifeCycle.setRoutingChanged(); }
    /** Whether the routing changed since the last call; clears the flag. */
    bool takeRoutingChanged() { return lifeCycle.takeRoutingChanged(); }

    /** The edit gate. While the performance sounds (and the caller is not
        an audio thread and it is not suspended) the sounding voices are
        released and polled every 24 ms until they ended or blocks stop
        running; then its per-block work is suspended around the job (also
        when the job throws). Processing pauses while the job runs (through
        the parent's edit scope when there is one). */
    void runEdit(const Job& job) override;
    // --- Tracks ------------------------------------------------------------------------
    /** Adds a track from outside "Tracks" (a stand-in) to those the engine
        passes reach, also while the performance is out of a slot (not owned:
        the owner keeps it until the performance left its slot). A child of
        "Tracks" is ignored: those are reached while the performance is in
        a slot anyway. */
    void addTrack(DynamicTrack& track) { lifeCycle.addTrack(track); }
    /** The tracks the engine passes reach: while the performance is in a
        slot those of "Tracks" in list order, then the added ones. Swapped
        in whole on the processing thread (between blocks) when "Tracks"
        changes, so the engine passes read it without a lock; read it there,
        or under the context's write lock. */
    int getNumTracks() const { return static_cast<int>(getTracks().size()); }
    DynamicTrack* getTrack(int index) const { return getTracks()[static_cast<size_t>(index)]; }
    // --- Engine slot -------------------------------------------------------------------
    /** The engine slot (0 or 1) it was last installed in; -1 before. */
    int32_t getSlotIndex() const override { return lifeCycle.getSlotIndex(); }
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
    void prepareForSlot() { lifeCycle.prepareForSlot(); }
    /** Installed into engine slot slot. Here: the active-note list's room
        and the sounding data of every ready track are made (programs start
        loading their samples). Then between two blocks: the slot number is
        stored, the sound starts, the tracks with new data become active,
        the engine passes reach the tracks of "Tracks", and the slot's
        record is filled and its output stage started. Afterwards the
        performance follows the changes of "Tracks" and "Buses", and the
        data that the tracks gave back are deleted here. Manager's thread,
        under the context's write lock; not on the processing thread. */
    void activateInSlot(int32_t slot) { lifeCycle.activateInSlot(slot); }
    /** Detached from its slot before the slot is given up: it no longer
        follows "Tracks" and "Buses" (the engine passes keep only the added
        tracks) and its load-status listeners hear its load state again.
        Then between two blocks, unless it is idle: its routing and notes
        are cleared, every track stops sounding (channel values reset), its
        output stage stops and it is idle; it leaves the transition list.
        The tracks' sounding data is deleted here afterwards. The slot
        number stays as the last one. Manager's thread, under the context's
        write lock; not on the processing thread. */
    void deactivateFromSlot() { lifeCycle.deactivateFromSlot(); }
    /** The manager's tick with the transition state (1 to 4): the tracks
        drop their finished older sounding data; when the routing changed
        since the last tick, the mixer order is rebuilt. Under the context's
        write lock, off the processing thread. */
    void refreshRouting(int32_t state)
    {
        if (lifeCycle.refreshRouting(state))
            rebuildMixerOrder();
    }

    /** How often the mixer order was rebuilt. */
    int32_t getMixerOrderRebuilds() const { return mixerOrder.getMixerOrderRebuilds(); }
    /** The per-block refresh of channel values (processing thread): unless
        suspended the processing set becomes a copy of the input set, then
        the audio inputs, the tracks and the audio outputs refresh theirs. */
    void updateChannelValues() { lifeCycle.updateChannelValues(); }
    /** The sub-rate step, unless suspended: the input channel values and
        the modulators advance, the vector envelopes and the physics take
        their step, the macros their values; the slot's clock runs at the
        modulated "Tempo"; the arpeggiator and wave sequences step, the
        audio channels' input values advance; a waiting performance that is
        released begins its hold; the modulated "Hold" turned off sends the
        withheld note-offs; the transition level moves on one block and
        sets the slot record's gain; a kill requests the slot's cut. */
    void processBlock() { lifeCycle.processBlock(); }
    /** The sub-rate step's parameter part, unless suspended: the solo mode
        is recomputed (the rest is written where the mixer reads it). */
    void pushParameters() { lifeCycle.pushParameters(); }
    /** Both channel-value sets, the arpeggiator, the physics block, the
        withheld events and the channel values of every track and audio
        channel back to their defaults; the held sustain forgotten. */
    void resetSounding();
    /** Ends every note: the remembered notes are forgotten, the arpeggiator
        releases its notes, every track ends its notes and every audio
        channel forgets its keys. */
    void releaseAllNotes();
    /** Forgets the held keys and note state of its tracks. */
    void resetHeldNotes();
    /** The per-block audio routine (audio thread): unless suspended, its
        tracks' part of the mix and its output channels' strip parameters;
        then the slot's output stage while that sounds. */
    void processMixer() { lifeCycle.processMixer(); }
    /** The insert-effect slots of its racks; their groups keep it. */
    int32_t getInsertEffectCount() const override { return insertEffectCount.load(); }
    /** True when no patch of its tracks sounds a voice. */
    bool isReplaceable() const;
    /** What its vector envelope and physics modulator publish for the
        sources 446 to 457 (zeros until they run). Processing thread. */
    PerformanceModulationOutputs& getModulationOutputs() override { return lifeCycle.getModulationOutputs(); }
    const PerformanceModulationOutputs& getModulationOutputs() const override
    {
        return lifeCycle.getModulationOutputs();
    }

    // --- Sound transition ----------------------------------------------------------------
    /** The effects holding a slot in the output channels' racks and in the
        tracks' current sounding data. */
    int32_t getNumEffectSlots() const override;
    /** The patch slots of the tracks' current sounding data. */
    int32_t getNumPatchSlots() const override;
    /** One bit per instrument track of "Tracks" (32 per word): bit i set
        when a remembered note belongs to instrument track i; all 0 while
        the performance is idle. Under the context's write lock, the notes
        read on the processing thread. */
    void collectTracksWithNotes(std::vector<uint32_t>& bits);

private:
    // Reached through the interfaces it implements, its nested classes and its pieces.
    static constexpr int32_t firstModulatorSourceId = 318;
    static constexpr int32_t lastModulatorSourceId = 445;
    static constexpr int32_t lastSourceId = 457;
    static constexpr int32_t initialTempo = 12000;
    static constexpr int maxBuses = 4;
    /** Between two polls of the edit gate for sounding voices. */
    static constexpr int editPollIntervalMs = 24;
    /** {DATA_TYPE_PERFORMANCE, 0}. */
    const int32_t* getDatabaseTypes() const override;
    /** The performance's own undo manager. */
    UndoManagerBase* getUndoManager() override;
    /** The ObjectInfo's product = the product's name code. */
    void fillObjectInfo(ObjectInfo& info) override;
    bool isLibraryRecord() const override { return true; }
    /** Stored under a new row: re-filed in its pool under newRowId; when
        oldRowId was a row, the pool is asked to keep a performance for it
        (preload). */
    void databaseRowIdChanged(int64_t oldRowId, int64_t newRowId) override;
    /** The part after Hold and arpeggiator; also the entry of released held notes. */
    void dispatchMidiMessage(const MidiMessageContext& midiContext, const MidiMessage& message)
    {
        notePath.dispatchMidiMessage(midiContext, message);
    }
    /** Releases the remembered notes of source (every source for 0) that came
        in on channel (1 to 16). */
    void allNotesOff(int64_t source, int32_t channel) override { notePath.allNotesOff(source, channel); }
    ServerObject* getOwnerObject() const override { return const_cast<Performance*>(this); }
    ModulationContext* getModulationScope() override { return this; }
    int32_t getMaxSourceId() const override { return lastSourceId; }
    /** Whether the product offers the physics feature (false without a product). */
    bool offersPhysics() const;
    VoiceNoteListener* chooseVectorEG(const ProgramPatchBase& patch) override;
    WaveSequenceBlockLender* getWaveSequenceBlocks() const override;
    void updateNoteShift();
    /** "Random Pitch Range" in semitones. */
    float getRandomPitchRange() const override;
    bool getOwnScaleOffset(const ModulationSourceData* voices, int note, float& offset) const override;
    int32_t getKeyShiftSemitones() const override { return getNoteShift(); }
    /** The current typed track of the n-th track (from 0) of that type, or null. */
    Track* findTrackOfType(TrackType type, int n) const;
    void onParameterChanged(ServerObject* child) override;
    /** An edit's pause (delta 1) or its end (-1) below the performance
        counts as a pending processing pause. */
    void adjustEditDepth(int delta) override;
    /** While it is idle or suspended, or on one of the context's audio threads. */
    bool canModifyDirectly() const override;
    /** Runs the step on the processing thread (directly without blocks running). */
    void runOnProcessingThread(const std::function<void()>& step);
    const std::vector<DynamicTrack*>& getTracks() const { return lifeCycle.getTracks(); }
    /** Forgets the remembered notes of track (it stopped sounding on its
        own); a waiting performance that is now released begins its hold.
        Processing thread. */
    void removeTrackNotes(DynamicTrack& track) override { lifeCycle.removeTrackNotes(track); }
    int32_t getSoundTransitionState() const override { return getState(); }
    /** Running in the engine while it sounds in a slot (state above 0), or where its tree runs there. */
    bool isInRunningEngine() const override { return getState() > Idle || ServerObject::isInRunningEngine(); }
    /** Orders the sounding data of its tracks after everything that feeds
        them (outputs and sends to buses and tracks, inputs from buses),
        replaces its slot's mixer chain with that order on the processing
        thread and publishes the selectors that close a loop. */
    void rebuildMixerOrder() { mixerOrder.rebuildMixerOrder(getTracks(), getSlotIndex()); }
    /** Whether a track is soloed (as the last pushParameters found). Any thread. */
    bool isSoloMode() const override { return lifeCycle.isSoloMode(); }
    void adjustInsertEffectCount(int32_t delta) override { insertEffectCount.fetch_add(delta); }
    /** The patches of the programs its tracks play. */
    int32_t countPatchesInUse() const override;
    /** The voices its tracks' patches hold, current and older sounding data. */
    int32_t countSoundingVoices() const override;
    /** Every sounding data (current and older) of its active instrument
        tracks releases its voices for the request. */
    void releaseVoices(StealRequest& request) override;
    /** The tracks' current sounding data, plus the effect racks and the
        equaliser's mixer cost of every audio output channel. */
    CostRecord getResourceCost() const override;
    /** The tracks whose current sounding data holds or awaits a mixer channel. */
    int32_t getNumBuses() const override;
    /** For every track: "Hold" (modulated) is on and the track listens on
        the global channel, or the track has finished sounding. */
    bool isReleased() const override;
    /** Held after release when a note reached a track since activation. */
    bool wantsHoldAfterRelease() const override { return notePath.isNoteHeld(); }

    /** Hears the undo manager: something to undo or a dirty history marks the performance edited. */
    class UndoWatcher final : public ChangeListener
    {
    public:
        explicit UndoWatcher(Performance& owner) : performance(owner) {}
        void changeCallback(ChangeBroadcaster* source) override;

    private:
        Performance& performance;
    };

    /** work(values) for both channel-value sets of every audio channel. */
    template <typename Work>
    void forEachAudioChannelValues(Work work);

    void readTracks(const Message& message, int trackCount);
    void readChannels(const Message& message);
    void readParameters(const Message& message);
    /** Sounding notes end, on the processing thread. */
    void releaseSoundingNotes();
    void updateProgressReference();

    Context& context;
    const PerformanceResources& performanceResources;
    const AudioBusResources& audioBusResources;
    const WaveSequenceResources& waveSequenceResources;
    const EditResources& editResources;
    const PoolResources& poolResources;
    /** The product's parts, taken when the performance is made. */
    const ProductResources& productParts;
    const ProgressResources& progressResources;
    StringParameter name;
    ProgressItem loadingProgress{"Loading Performance Data", 100};
    PoolObject::LoadStatusListener loadStatusListener;
    ObjectIdParameter progressReference;
    TrackList trackList{this};
    BusList busList{this};
    AudioInputChannelList audioInputs{"Audio Inputs", *this};
    AudioOutputChannelList audioOutputs{"Audio Outputs", *this};
    CommonFxLfoGroup commonFxLfos{"Common Effect LFO"};
    IntParameter tempo;
    IntParameter octaveShift;
    IntParameter transpose;
    IntParameter randomPitchRange;
    BoolParameter useScale;
    ScaleAndKeyList scaleList{"Scale List"};
    ObjectIndex scale{"Scale", &scaleList};
    ClassicVectorEG vectorEG{this, 1, true};
    MacroList macroModifiers;
    BoolParameter hold;
    WhirlaPhysics whirlaPhysics{this, 1, offersPhysics()};
    PerformancePhysicsBlock physicsBlock{whirlaPhysics, offersPhysics(), editResources};
    ChordProcessor chordProcessor{"Chord Processor"};
    PerformanceDynamicArpeggiator arpeggiator{*this};
    std::unique_ptr<ServerObject> extension;
    std::unique_ptr<UndoManager> undoManager;
    PerformanceChannelValues inputValues{*this, 0};
    PerformanceChannelValues processingValues{*this, 1};
    LayerRotate layerRotate{"Layer Rotate", *this, inputValues, trackList};
    UndoWatcher undoWatcher{*this};
    std::atomic<bool> edited{false};
    std::atomic<int32_t> pendingCount{0};
    std::atomic<int32_t> suspendCount{0};
    std::atomic<int32_t> insertEffectCount{0};
    /** What the slot life cycle and the mixer order ask of the performance:
        the note path's notes and the mixer order's chain among them, so
        that no piece reaches another. */
    class SlotHost final : public PerformanceSlotHost
    {
    public:
        explicit SlotHost(Performance& owner) : performance(owner) {}
        void runOnProcessingThread(const std::function<void()>& step) override
        {
            performance.runOnProcessingThread(step);
        }
        void slotActivated() override;
        void reportLoadState() override { performance.reportLoadState(); }
        void updateNoteShift() override { performance.updateNoteShift(); }
        void clearMixerOrder(int32_t slot) override { performance.mixerOrder.clearMixerOrder(slot); }
        void reserveNotes() override { performance.notePath.reserveNotes(); }
        void clearNotes() override { performance.notePath.clearNotes(); }
        void forgetNotesOf(const DynamicTrack& track) override { performance.notePath.forgetNotesOf(track); }
        void forgetNotesOutside(const std::vector<DynamicTrack*>& tracks) override
        {
            performance.notePath.forgetNotesOutside(tracks);
        }
        void releaseHeldNotes() override { performance.notePath.releaseHeldNotes(); }

    private:
        Performance& performance;
    };

    // The pieces, last: each is given the members above that it works on;
    // the note path reads the tracks and the slot index of the slot life
    // cycle, made before it.
    SlotHost slotHost{*this};
    PerformanceMixerOrder mixerOrder{audioBusResources, performanceResources, busList, slotHost};
    PerformanceSlotLifeCycle lifeCycle{{context, *this, *this, trackList, busList, audioInputs, audioOutputs,
                                        inputValues, processingValues, arpeggiator, physicsBlock, getModulatorList(),
                                        macroModifiers, commonFxLfos, tempo, hold, suspendCount, layerRotate},
                                       slotHost};
    PerformanceNotePath notePath{{context, *this, *this, audioInputs, audioOutputs, inputValues, arpeggiator,
                                  chordProcessor, physicsBlock, hold, suspendCount, layerRotate, lifeCycle.getTracks(),
                                  lifeCycle.getSlotIndexValue()}};
};

} // namespace Calypter
