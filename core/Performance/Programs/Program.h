#pragma once

#include "Bank/MixerMidiControl.h"
#include "Bank/Program.pb.h"
#include "Bank/ProgramMacroModifiers.h"
#include "Bank/VoiceAssignmentSettings.h"
#include "Context/CostRecord.h"
#include "Object/StorableServerObject.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Parameter/IntParameter.h"
#include "Parameter/ObjectIndex.h"
#include "Parameter/StringParameter.h"
#include "Performance/Effects/TrackEffectRack.h"
#include "Performance/Notes/NotePlan.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/ProgramTrack.h"
#include "Performance/Scales/ScaleAndKeyList.h"
#include "Performance/Shared/SoundingDataView.h"
#include "SoundLibrary/DatabaseObject.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"
#include "SubRate/Components/Modulator/DynamicModulatorOwner.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calypter
{

class ChannelValues;
class ChannelValuesBase;
class DynamicProgramPatch;
class MidiMessage;
class NoteRecordPool;
class PatchSlotPool;
class PatchThreadAssignment;
class PerformanceServices;
struct ProductResources;
struct ProgramResources;
class ProgramVoiceControl;
class SoundingTrackData;
struct VoiceNoteRecord;
class WaveSequencerSubRateParams;

/** A program: one playable sound of an instrument track. Children, in this
    order: "Name", "Voice Assign", "Macro Modifiers", "Patches",
    "Modulators", "Modulation Matrix", "Effect Rack", "Scale List", "Scale",
    "Octave", "Transpose", "Random Pitch Range", "Volume" and "Mixer MIDI
    Control". Stored as one ZarvProtocolMessage::Program; a library object.

    It is free, in a track (attachToTrack) or active on the track's sounding
    data (activate). While active its allocator asks it for the voices of a
    note (allocateNoteVoices) and the engine runs its per-block update and
    the three synthesis passes over its patches.

    The tree, storage, patch-list changes and attachment run on the edit side
    under the context's write lock; what reaches sounding voices runs as
    engine-side jobs. Note allocation, updateSubRate and the passes run on
    the engine's threads and allocate nothing. */
class Program : public DatabaseObject<StorableServerObject<ZarvProtocolMessage::Program, ServerObject>>,
                public DynamicModulatorOwner<CommonModulatorList>,
                private Object::Listener
{
public:
    using Message = ZarvProtocolMessage::Program;
    static constexpr int32_t firstModulatorSourceId = 458;
    static constexpr int32_t lastModulatorSourceId = 585;

    enum Mode : int32_t
    {
        MODE_POLY = 0,
        MODE_MONO = 1
    };
    enum MonoPriority : int32_t
    {
        MONO_PRIORITY_LOW = 0,
        MONO_PRIORITY_HIGH = 1,
        MONO_PRIORITY_LAST = 2,
        MONO_PRIORITY_DUO = 3
    };

    /** "Patches": patch slots named by their index, at most the limits'
        patches per program, new ones also limited by the performance. */
    class PatchList : public DynamicSizeObjectGroupBase
    {
    public:
        explicit PatchList(Program& program);
        ~PatchList() override;

        /** The limits' patches per program. */
        static int maxPatches();
        /** requested, cut to the room left in the program and in its
            track's performance; may be negative when the performance is
            over its limit. */
        int maxAddablePatches(int requested) const;
        int getNumCreatableChildren(int count) const override;
        int getMaxNumChildren() const override { return maxPatches(); }
        ServerObject* createChild(int index) override;
        /** A new slot holding patch (owned), appended at the end, bypassing
            the limits (patch types made elsewhere). */
        DynamicProgramPatch& appendSlot(std::unique_ptr<ProgramPatchBase> patch);
        DynamicProgramPatch* getSlot(int index) const;
        /** Passes the program's track data (null: none) to every patch. */
        void setTrackData(SoundingTrackData* trackData);
        /** The field-wise sum of the patches' cost records. */
        CostRecord getCostRecord() const;
        /** The patches that hold a patch slot or wait for one. */
        int32_t countSlottedPatches() const;

        void onChildrenInserted(int index, int count) override;
        void onChildrenRemoved(int index, int count) override;
        void onChildrenRearranged(const std::vector<int>& newOrder) override;
        void onChildInsertedInEngine(int index) override;
        /** Before slots are destroyed: the engine-side stop and the release hooks. */
        void removeChildEntries(int start, int count, bool destroy) override;

    private:
        Program& program;
    };

    /** "Voice Assign Mode" with the mono override, "Single Trigger",
        "Stealing Priority", "Max # of Notes" (0 or less: no limit), "Mono
        Legato" and "Mono Priority": the allocator's copy. */
    struct VoiceAssignment
    {
        int32_t mode = MODE_POLY;
        bool monoOverride = false;
        bool singleTrigger = false;
        bool stealingPriority = false;
        int32_t maxNotes = 0;
        bool monoLegato = false;
        int32_t monoPriority = MONO_PRIORITY_LOW;
    };

    /** A free program without an engine context. */
    Program();
    /** name, engine context (may be null), the track it is made for (may be
        null): the modulation context's parent is the track's performance's. */
    Program(const std::string& name, Context* context, ProgramTrack* track = nullptr);
    /** Leaves its track first; the matrix is cleared and the patches go
        before the other children. */
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // --- Object -----------------------------------------------------------------------
    Context* getContext() const override { return engineContext; }
    /** The patch slots of the engine context it was made with; null without them. */
    PatchSlotPool* getPatchSlotPool() const;
    std::string getName() const override { return ServerObject::getName(); }
    ServerObject* getOwnerObject() const override { return const_cast<Program*>(this); }
    ModulationContext* getModulationScope() override { return this; }
    /** The macro modifiers for 271..311, else the modulator owner's ids. */
    ModulationSource* findLocalSource(int32_t sourceId) const override;
    /** {DATA_TYPE_PROGRAM, 0}. */
    const int32_t* getDatabaseTypes() const override;
    /** The product's name code. */
    void fillObjectInfo(ObjectInfo& info) override;
    /** In a track: the id of its program container (setContainerId); else its own. */
    int64_t getId() const override;
    /** The id the program reports while in a track (0: its own). */
    void setContainerId(int64_t id) { containerId = id; }

    // --- Stored form --------------------------------------------------------------------
    void writeToMessage(Message& message) const override;
    /** See the class comment of the stored form: older data without octave
        splits transpose_semitones into octave and semitones. */
    void readFromMessage(const Message& message) override;

    // --- Children -----------------------------------------------------------------------
    StringParameter& getNameParameter() { return nameParameter; }
    VoiceAssignmentSettings& getVoiceAssignSettings() { return voiceAssign; }
    const VoiceAssignmentSettings& getVoiceAssignSettings() const { return voiceAssign; }
    ProgramMacroModifiers& getMacroModifiers() { return macroModifiers; }
    /** The "Pitch LFO Frequency" macro of program (0 for null): its current
        value, or the previous one for previous. Any thread. */
    static float pitchLfoFrequencyMacroOf(const Program* program, bool previous);
    PatchList& getPatchList() { return patchList; }
    CommonModulatorList& getModulators() { return getModulatorList(); }
    TrackEffectRack& getEffectRack() { return effectRack; }
    ScaleAndKeyList& getScaleList() { return scaleList; }
    ObjectIndex& getScaleParameter() { return scale; }
    IntParameter& getOctaveParameter() { return octaveParameter; }
    IntParameter& getTransposeParameter() { return transposeParameter; }
    IntParameter& getRandomPitchRangeParameter() { return randomPitchRange; }
    IntParameter& getVolumeParameter() { return volume; }
    MixerMidiControl& getMixerMidiControl() { return mixerMidiControl; }

    // --- Track and activation --------------------------------------------------------
    /** Takes the program into track: patches and insert effects beyond the
        performance's limits go from the end; the modulation context's
        parent becomes the performance's; the rack and the patches learn the
        track. */
    void attachToTrack(ProgramTrack& track);
    /** The reverse: no parent context, no track for the rack and patches. */
    void detachFromTrack();
    ProgramTrack* getTrack() const { return track; }
    /** The object that the program reports as its parent: its track while
        it is the track's current program, else none. Edit side. */
    void setParentObject(Object* parent) { setParent(parent); }
    /** The services of the track's performance; null without one. */
    PerformanceServices* getPerformanceServices() const;

    /** Binds the program to the track's sounding data: modulators with its
        channel values, every patch slot with flag (the delay), the rack. */
    void activate(SoundingDataView& trackData, bool flag);
    /** Patch slots, rack and modulators stop; the data is forgotten. */
    void deactivate();
    SoundingDataView* getSoundingData() const { return trackData.load(std::memory_order_relaxed); }
    SoundingTrackData* getTrackData() const
    {
        SoundingDataView* data = getSoundingData();
        return data != nullptr ? &data->asSoundingTrackData() : nullptr;
    }
    bool isActive() const { return getSoundingData() != nullptr; }
    /** The track data's channel values; null while inactive or without any. */
    const ChannelValues* getChannelValues() const;

    /** Per sub-rate block: solo flag, modulators, unison values, macros. */
    void updateSubRate();
    /** Whether a patch's output is soloed (as of the last block). */
    bool isPatchSoloed() const { return soloed; }
    /** Adds the patches', the rack's and the modulators' costs. */
    void getCost(CostRecord& out) const;
    /** The patches that hold or wait for an engine patch slot. */
    int32_t getNumPatchSlotsInUse() const;

    /** Synthesis pass 1: the patches placed on threadIndex step (unless
        paused), then their slot processors. */
    void runPatchUpdatePass(int threadIndex);
    /** Pass 2: every live patch's voice vectors on threadIndex. */
    void runVoicePass(int threadIndex);
    /** Pass 3: the slot processors' finishing step of the patches on threadIndex. */
    void runPatchFinishPass(int threadIndex);

    /** Passed to every patch's setting hook. */
    void forwardPatchSetting(ServerObject* object, bool flag);
    /** Every patch's release hook. */
    void releasePatches();
    /** Every patch's sample data; the Off model loads nothing, so none
        reports. listener: told of every load (may be null). */
    void loadSampleData(void* listener, bool flag);
    /** Random pitch range in semitones: the program's plus the
        performance's (tenths of a cent) x 0.001. */
    float getRandomPitchRange() const;

    // --- Voice assignment ----------------------------------------------------------------
    VoiceAssignment& getVoiceAssignment() { return assignment; }
    const VoiceAssignment& getVoiceAssignment() const { return assignment; }
    /** Takes the values of settings (the mono override when the
        performance's chord mode keeps it out of mono). Edit side. */
    void takeVoiceAssignment(const VoiceAssignmentSettings& settings);
    bool isMono() const { return assignment.mode == MODE_MONO && !assignment.monoOverride; }

    // --- Patches -----------------------------------------------------------------------
    /** Appends a patch (owned) in a new slot; without a patch the slot holds an Off patch. */
    ProgramPatchBase& addPatch(std::unique_ptr<ProgramPatchBase> patch);
    int getNumPatches() const { return static_cast<int>(slots.size()); }
    ProgramPatchBase& getPatch(int index) const;
    DynamicProgramPatch& getPatchSlot(int index) const { return *slots[static_cast<size_t>(index)]; }
    /** Deletes slot index (its patch released first); the following slots are renumbered. */
    void removePatch(int index);
    /** Every patch answers its voice-mode query with 1 or 2 / with 2. */
    bool allPatchesRetrigger() const;
    bool allPatchesPolyRetrigger() const;

    /** Gives every patch with fixed synthesis work a synthesis thread;
        false when such a patch has no slot. Allocates nothing. */
    bool assignPatchesToThreads(PatchThreadAssignment& assignment) const;

    const UnisonSnapshot& getUnisonSnapshot() const { return unison; }
    void setUnisonSnapshot(const UnisonSnapshot& snapshot) { unison = snapshot; }

    /** allocateNoteVoices for the allocator's plan, with the records'
        streams counted. */
    bool buildNotePlan(const MidiMessage& message, NotePlan& plan, NoteRecordPool& records,
                       const ChannelValuesBase* channelValues = nullptr);

    // --- What the patches and voices read ------------------------------------------------
    int32_t getOctave() const { return octaveParameter.getStoredValue(); }
    int32_t getTransposeSemitones() const { return transposeParameter.getStoredValue(); }
    /** Set as internal changes (tests and the program's own upgrades). */
    void setOctave(int32_t value);
    void setTransposeSemitones(int32_t value);

    struct HoldSettings
    {
        bool on = false;
        int32_t bottomKey = 0;
        int32_t topKey = 127;
    };
    const HoldSettings& getHoldSettings() const { return hold; }
    void setHoldSettings(const HoldSettings& settings) { hold = settings; }
    bool holdsNote(int32_t note) const { return hold.on && note >= hold.bottomKey && note <= hold.topKey; }

    static constexpr int maxChordNotes = 16;
    struct ChordLayout
    {
        bool enabled = false;
        int32_t baseNote = 60;
        int32_t count = 0;
        std::array<int32_t, maxChordNotes> notes{};
        std::array<int32_t, maxChordNotes> velocities{};
    };
    const ChordLayout& getChordLayout() const { return chord; }
    void setChordLayout(const ChordLayout& layout);
    /** The chord layout, hold and fixed velocity from "Voice Assign", built
        on the edit side and handed to the engine side of an active program. */
    void takeChordAndHold();

    struct VoiceMultiplier
    {
        int32_t unisonVoices = 1;
        int32_t chordNotes = 0;
        bool chordActive = false;
    };
    void getVoiceMultiplier(VoiceMultiplier& out) const;
    /** Fills request with the records every playable patch starts for note
        ("Damper Control" patches only with controller 64 of channelValues at
        80 or more), multiplied by unison and chord and laid out chord note by
        unison voice by patch voice. An entry whose records cannot all be had
        is given back. True when any voice is requested. */
    bool allocateNoteVoices(const MidiMessage& note, NoteVoiceRequest& request, NoteRecordPool& records,
                            const ChannelValuesBase* channelValues);
    uint32_t getRandomSeed() const { return randomSeed; }
    void setRandomSeed(uint32_t seed) { randomSeed = seed; }

    bool isChordVelocityFixed() const { return chordVelocityFixed; }
    void setChordVelocityFixed(bool fixed) { chordVelocityFixed = fixed; }
    bool getChordNote(int32_t index, int32_t& offset, int32_t& velocity) const;
    /** The track's zone gains for a note: its key zone at the key before the
        track's octave shift, its velocity zone; 1 without a track. */
    float getTrackZoneGain(int32_t key, int32_t velocity) const;
    int32_t getTrackIndex() const { return trackIndex.load(std::memory_order_relaxed); }
    /** Set by the track list whenever the track's place changes. */
    void setTrackIndex(int32_t index) { trackIndex.store(index, std::memory_order_relaxed); }
    ProgramVoiceControl* getVoiceControl() const { return voiceControl; }
    void setVoiceControl(ProgramVoiceControl* control) { voiceControl = control; }

private:
    /** A block of the note's sequencer for a unison copy of the note's first
        voice (on the note's list), seeded from seed, linked to the note's
        block as its sync source and with copy as its first user. */
    WaveSequencerSubRateParams* takeCopyState(WaveSequencerSubRateParams& noteState, uint32_t seed,
                                              VoiceNoteRecord& copy);
    /** allocateNoteVoices' copies: the entry's w records seeded and copied
        until it holds total, each copy of the first two voices with a
        sequencer block of its own. When the pool runs out, every record of
        the entry goes back, the entry is cleared and the result is false. */
    [[gnu::always_inline]] inline bool copyNoteRecords(PatchEntry& entry, int32_t w, int32_t total,
                                                       NoteRecordPool& records);
    /** allocateNoteVoices' layout: each record's delay, start kind, chord
        note, unison place, random value and leader, chord note by unison
        voice by patch voice; their costs added to costSum. */
    [[gnu::always_inline]] inline void fillNoteRecords(ProgramPatchBase& patch, PatchEntry& entry,
                                                       const VoiceMultiplier& multiplier, int32_t w, int32_t startKind,
                                                       int32_t& costSum);
    friend class PatchList;

    void buildChildren();
    /** The note path's list of slots follows the patch list (engine side
        while active); the allocator rebuilds its lists. */
    void patchListChanged(int firstChangedIndex, bool refreshMonoPriority);
    void refreshMonoPriority();
    /** Takes slots start..end-1 out of the note path's list (engine side while active). */
    void dropSlots(int start, int end);

    // Object::Listener on the five "Voice Assign" parameters, and on the
    // chord processor's switches, note list and notes.
    void objectValueChanged(Object* object, int changeType) override;
    void objectChildAdded(Object* object, int startIndex, int count) override;
    void objectChildRemoved(Object* object, int startIndex, int count) override;
    void objectChildChanged(Object* object, int index, Object* oldChild) override;
    void objectChildRearranged(Object* object, const std::vector<int>& newOrder) override;
    /** Whether object is a setting the chord copy is made of. */
    bool isChordSetting(const Object* object) const;
    /** Adds or removes this program as listener of a chord note's settings. */
    /** Listens (or stops) to the voice-assignment and chord settings the program copies. */
    void listenToVoiceAssignment(bool listen);
    void listenToChordNote(Object* note, bool listen);

    Context* engineContext;
    /** The engine context's role, taken with it; null without a context. */
    const ProgramResources* resources;
    /** The product's parts, taken from the context when the program is made. */
    const ProductResources& productParts;
    StringParameter nameParameter;
    VoiceAssignmentSettings voiceAssign;
    ProgramMacroModifiers macroModifiers;
    PatchList patchList;
    TrackEffectRack effectRack;
    ScaleAndKeyList scaleList;
    ObjectIndex scale;
    IntParameter octaveParameter;
    IntParameter transposeParameter;
    IntParameter randomPitchRange;
    IntParameter volume;
    MixerMidiControl mixerMidiControl;

    ProgramTrack* track = nullptr;
    std::atomic<SoundingDataView*> trackData{nullptr};
    int64_t containerId = 0;
    bool soloed = false;
    HoldSettings hold;
    bool chordVelocityFixed = false;
    ChordLayout chord;
    /** Set while the message is read: its end takes the chord once. */
    bool readingMessage = false;
    uint32_t randomSeed;
    std::atomic<int32_t> trackIndex{0};
    ProgramVoiceControl* voiceControl = nullptr;
    VoiceAssignment assignment;
    std::vector<DynamicProgramPatch*> slots;
    UnisonSnapshot unison;
};

} // namespace Calypter
