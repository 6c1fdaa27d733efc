#pragma once

#include "Bank/VoiceVariationSettings.h"
#include "Context/CostRecord.h"
#include "Context/FixedSynthesisCostAllocationTracker.h"
#include "Context/SynthLimits.h"
#include "MIDI/MidiMessage.h"
#include "Object/ServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/DelayedActivationBase.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/SlopedDiscreteRange.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Pool/PoolObject.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"
#include "SubRate/Components/PanOutput/PanOutput.h"
#include "Utility/LinkedListGroup.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace Calypter
{

class ChannelValuesBase;
class CommonModulatorList;
class ModulationSource;
class Context;
class ModulationSourceData;
class NoteRecordPool;
struct VoiceNoteRecord;
class PatchSlotPool;
class Program;
class SampleMemoryPool;
class SoundingTrackData;
class Voice;
struct WaveSequenceSlotTargets;
class WaveSequencerBase;
class VoiceModelBase;
class VoiceModulators;
class VoiceVariationSettings;
struct VoiceParameterBlock;
struct PatchEntry;

/** What a patch asks of the voice pool for its own voices. Engine's note
    path and synthesis threads; allocates nothing. */
class PatchVoiceAccess
{
public:
    virtual ~PatchVoiceAccess() = default;
    /** Moves voice into a free lane of target; false when target has none. */
    virtual bool moveVoiceToVector(SoundingVoiceVector& target, Voice& voice) = 0;
    /** Ends the voice and gives back what it holds (its cluster too when it was the last). */
    virtual void releaseVoice(Voice& voice) = 0;
};

/** One patch of a program: the voice model it plays, its settings
    ("Transpose", "Damper Control", "Enable Half-Damper", "Trigger on Key
    Off", "Delay", "Key Zone", "Velocity Zone", registered by the patch types
    that have them; the Off patch has none), its delayed activation with its
    fixed-cost state and engine patch slot, its voice indices, voice
    counters and voice vectors (per synthesis thread and those with a free
    lane).

    Settings change on the editing thread. Activation requests come on the
    edit-transaction path; the per-block step, note starts, voice indices and
    vector work run on the engine's synthesis and note threads, which only
    try the sound-transition lock. The voice pool changes the counters and
    lists on the note path; the load balancer reads the slot and fixed cost
    on the audio callback thread. Allocates nothing after construction. */
class ProgramPatchBase : public ServerObject, public DelayedActivationBase
{
public:
    /** The two sound-transition flags of the patch's performance. */
    using TransitionFlags = std::array<std::atomic<bool>, 2>;
    static constexpr int maxVoiceIndices = 128;

    /** A free-standing patch already active (state 2), of the Off model, in no program. */
    ProgramPatchBase();
    /** A patch of model for program (may be null), inactive; option is the
        output stage's construction option (not 0: it has "Random Pan"). */
    ProgramPatchBase(VoiceModelBase& model, Program* program, int option = 0);
    ~ProgramPatchBase() override;
    ProgramPatchBase(const ProgramPatchBase&) = delete;
    ProgramPatchBase& operator=(const ProgramPatchBase&) = delete;

    /** Voices handed out, promised to accepted notes, and being stopped by
        stealing; new vectors promised to its accepted notes. Never below 0. */
    int32_t allocatedVoices = 0;
    int32_t reservedVoices = 0;
    int32_t stoppingVoices = 0;
    int32_t reservedVectors = 0;

    /** The patch's vectors on synthesis thread i. */
    LinkedList<SoundingVoiceVector>& getThreadVectors(int thread) { return threadVectors[static_cast<size_t>(thread)]; }
    /** Its vectors that have a free lane. */
    LinkedList<SoundingVoiceVector>& getFreeLaneVectors() { return freeLaneVectors; }

    /** Cycles per block that each vector of the patch costs besides its voices. */
    int32_t getPerVectorBaseCost() const { return perVectorBaseCost; }
    void setPerVectorBaseCost(int32_t cycles) { perVectorBaseCost = cycles; }

    /** The voice model the patch plays; the "Off" model by default. */
    VoiceModelBase& getVoiceModel() const;
    void setVoiceModel(VoiceModelBase* model);

    /** The patch slot; -1 while none is assigned. */
    int32_t getSlotIndex() const { return slotIndex; }
    void setSlotIndex(int32_t slot) { slotIndex = slot; }
    /** Cycles per block of the patch's fixed synthesis work; 0 for none. */
    void setFixedSynthesisCost(int32_t cycles) { fixedSynthesisCost = cycles; }
    /** The synthesis thread of the fixed work and of the per-block step; 0
        until placed, so that a patch whose activation waits still takes its
        step. */
    int32_t getSynthesisThread() const { return synthesisThread; }
    void setSynthesisThread(int32_t thread) { synthesisThread = thread; }
    /** The patch renders through a patch slot: its voice model's answer when
        the patch was set up. Only slot-bound patches get a synthesis thread
        from the load balancer's assignment pass. */
    bool isSlotBound() const { return slotBound; }
    void setSlotBound(bool bound) { slotBound = bound; }
    /** The patch's own cost as its program sums it: {0, its fixed synthesis
        cost plus the fixed costs of its modulators, 0} whether committed or
        not (getCost books only what is committed). */
    virtual CostRecord getCostRecord() const;
    /** The program is bound to a track's sounding data (null: unbound or
        destroyed); nothing here. */
    virtual void setTrackData(SoundingTrackData* /*trackData*/) {}

    // --- The patch's voice rules ------------------------------------------------
    /** The patch's position in its program's patch list. */
    int32_t getPatchIndex() const { return patchIndex; }
    void setPatchIndex(int32_t index) { patchIndex = index; }
    /** The activation state: 1-3 playable (1: activation pending, countdown
        voices wait); 0 off. */
    int32_t getState() const { return getActivationState(); }
    /** Forces the activation state. */
    void setState(int32_t newState) { changeActivationState(getActivationState(), newState); }
    /** Activation state 1, 2 or 3: the program plays the patch. */
    bool isPlayable() const
    {
        const int32_t state = getActivationState();
        return state >= 1 && state <= 3;
    }
    /** MIDI channels the patch plays (at least 1): its voice model's. */
    virtual int getNumChannels() const;
    /** The exclusive group of a note; 0 for none. */
    virtual int getExclusiveGroup(int /*note*/) const { return 0; }
    /** What a new note does to the patch's voices on the same note. */
    enum SameNoteRule : int32_t
    {
        /** The patch does not play the note. */
        skipSameNote = 0,
        /** They are damped. */
        dampSameNote = 1,
        /** They are damped when the program plays Single Trigger. */
        dampSameNoteOnSingleTrigger = 2
    };
    SameNoteRule getSameNoteRule() const { return sameNoteRule; }
    void setSameNoteRule(SameNoteRule rule) { sameNoteRule = rule; }
    /** 0 none, 1 in mono only, 2 in mono and poly. */
    int32_t getRetriggerMode() const { return retriggerMode; }
    void setRetriggerMode(int32_t mode) { retriggerMode = mode; }
    /** The two conditions that forbid a retrigger of the patch's voices. */
    virtual bool isRetriggerBlocked() const { return false; }
    /** Whether a note-on may restart the note-synchronised modulators of the
        patch's voices; yes here. */
    virtual bool mayRestartSyncedModulators() const { return true; }
    /** True when the voice can no longer be heard. */
    virtual bool isVoiceQuiet(const Voice& voice) const;
    /** True when the sound of a releasing or cut voice has run out: the
        engine frees the voice in its next block. Never here; the patch types
        whose voices end say so (asked on the engine's block thread). */
    virtual bool hasVoiceEnded(const Voice& /*voice*/) const { return false; }
    /** The voice velocity for a message velocity. */
    virtual int32_t mapVelocity(int32_t velocity) const { return velocity; }
    /** True when the patch keeps the note sounding past its release (Hold). */
    virtual bool holdsNote(int /*note*/) const { return false; }
    /** The output gain of one voice, which the audibility score weighs its
        peak with: the patch's level factor, times the voice's vector weight
        when its performance's vector envelope has "Volume Control" on and
        its instrument track selects an output (X+, X-, Y+, Y- take W1 to W4). */
    virtual float getVoiceOutputGain(const Voice& voice) const;
    /** Sets the output gain of the patch's voices (1.0 = unity). */
    void setLevelFactor(float factor) { levelFactor = factor; }
    /** Key events of a sounding voice and re-strikes of its key; nothing here. */
    virtual void voiceEvent(Voice&, int32_t /*value*/, int32_t /*kind*/) {}
    virtual void voiceRestruck(Voice&, int32_t /*velocity*/) {}

    /** What the patch plays for one note: its voices, each costing
        voiceCost (soundingCost while it sounds) with streams streams. */
    struct NoteVoices
    {
        int32_t voices = 1;
        int32_t cost = 0;
        int32_t soundingCost = 0;
        int32_t streams = 0;
        int32_t delay = 0;
        int32_t startKind = 0;
        /** The note's voices ask for a cluster of their own. */
        bool ownCluster = false;
    };
    NoteVoices& getNoteVoices() { return noteVoices; }
    const NoteVoices& getNoteVoices() const { return noteVoices; }

    // --- Sample banks ------------------------------------------------------------
    /** Sample banks are about to close: the patch lets go of what it reads
        from them; nothing here. Under the context's write lock, no voice sounds. */
    virtual void sampleBanksClosing() {}
    /** The patch looks its samples up again in sampleMemory (the program's;
        may be null); nothing here. */
    virtual void sampleBanksChanged(SampleMemoryPool* /*sampleMemory*/, bool /*refresh*/) {}

    /** True while a sound transition of the patch's performance holds voice starts back. */
    bool isSoundTransitionPending() const;

    // --- Program, settings and notes --------------------------------------------------
    Program* getProgram() const { return program; }
    virtual void setProgram(Program* owner) { program = owner; }

    /** Registers the settings of the patch type (once, from the patch type's
        constructor); the Off patch never calls it. */
    virtual void registerParameters();
    bool hasRegisteredParameters() const { return registered; }
    IntParameter& getTransposeParameter() { return transposeParameter; }
    BoolParameter& getDamperControlParameter() { return damperControl; }
    BoolParameter& getTriggerOnKeyOffParameter() { return triggerOnKeyOff; }
    IntParameter& getDelayParameter() { return delay; }
    SlopedDiscreteRange& getKeyZone() { return keyZone; }
    SlopedDiscreteRange& getVelocityZone() { return velocityZone; }
    /** "Voice Variation": registered for patch types with hasVoiceVariation; else null. */
    virtual VoiceVariationSettings* getVoiceVariationSettings() const { return voiceVariation.get(); }
    /** "Damper Control" is on (registered patches only). */
    bool isDamperControlled() const { return registered && damperControl.isOn(); }
    /** "Trigger on Key Off" is on and supported. */
    bool triggersOnKeyOff() const { return registered && supportsTriggerOnKeyOff() && triggerOnKeyOff.isOn(); }
    /** "Delay" as stored; the note template's delay without settings. */
    int32_t getDelayValue() const { return registered ? delay.getStoredValue() : noteVoices.delay; }

    /** When false the program plays the patch with a voice count of 1. */
    virtual bool usesVoiceCount() const { return true; }
    /** The block the patch's voice model fills for the modulators of its voices. */
    VoiceModulationState& getModulationState() { return modulationState; }
    const VoiceModulationState& getModulationState() const { return modulationState; }
    /** The source whose value scales the "Level" a voice amplifier of the
        patch shows for a sounding voice; the shared "Off" source here. */
    virtual const ModulationSource& getAmplitudeSource() const;
    /** The patch's answer to the program's unison, chord and key-off queries. */
    virtual bool allowsUnison() const { return true; }
    virtual bool allowsChord() const { return true; }
    virtual bool startsOnKeyOff() const { return true; }
    /** Whether the patch plays the "Duo" mono priority. */
    virtual bool offersDuo() const { return false; }

    /** Program "Octave" x 12 + program "Transpose" + the patch's "Transpose". */
    int32_t getTransposeSemitones() const;
    /** The gain the zones give a note: the patch's key and velocity zones,
        1/sqrt(n) for n voices (n limited to 0..16) and the track's zones. */
    float getZoneGain(const MidiMessage& message, int32_t numVoices) const;
    /** The velocity after the soft pedal (controller 67 of channelValues): at
        64 or more it falls by ((7s - 441) >> 6) + 8, not below 1; unchanged
        when the patch handles the pedal itself or without channel values. */
    int32_t softPedalVelocity(const ChannelValuesBase* channelValues, int32_t velocity) const;
    /** Starts the note's voices on entry: nothing for a channel beyond the
        voice model's, or a zone gain of 0; else the patch's records for the
        transposed, soft-pedalled message (startVoices), each with the gain. */
    void startNote(const MidiMessage& message, int32_t numVoices, PatchEntry& entry,
                   const ChannelValuesBase* channelValues, NoteRecordPool* records = nullptr);
    /** Links a record that carries a vector EG (a copy of a linked record)
        with that vector EG: it counts as a voice still to come. */
    void registerNoteVectorEG(VoiceNoteRecord& record);

    // --- Modulators ----------------------------------------------------------------------
    /** The patch's own modulator list, run with the patch: activated and
        deactivated with it, updated every block while it is active; none here. */
    virtual CommonModulatorList* getPatchModulators() { return nullptr; }
    /** Its voice modulators: started, released and restarted with its
        voices, computed every tick; none here. */
    virtual VoiceModulators* getVoiceModulators() { return nullptr; }
    /** A starting voice may not take over the modulator state of a voice of
        this patch; false here. */
    virtual bool refusesVoiceHandOver() const { return false; }
    /** The channel record of the program's track data; null while unbound. */
    const ModulationSourceData* getChannelData() const;

    // --- Voice hooks the voice model calls ------------------------------------------
    virtual void prepareVector(SoundingVoiceVector& /*vector*/) {}
    /** The parameter block of the vector's voices (vector X and Y controls); none here. */
    virtual const VoiceParameterBlock* getVoiceParameters(const SoundingVoiceVector& /*vector*/) const
    {
        return nullptr;
    }
    /** The pitch offset of a note that starts at once; 0 here. */
    virtual float computePitchOffset(const MidiMessage& /*message*/, int32_t /*extra*/) const { return 0.0f; }
    /** The pitch of a voice; its note number here. */
    virtual float getVoicePitch(const Voice& voice) const;
    virtual void voiceStarted(Voice& /*voice*/, bool /*legato*/) {}
    virtual void voiceReleased(Voice& /*voice*/) {}
    virtual void voiceCut(Voice& /*voice*/) {}
    virtual void voiceStopped(Voice& /*voice*/) {}
    virtual void voiceEnded(Voice& /*voice*/) {}
    virtual int32_t queryVoice(Voice& /*voice*/, uint8_t /*what*/) { return 0; }

    // --- Voice indices ---------------------------------------------------------------
    /** maxNumVoices when in 1..128, else 128. */
    int32_t getVoiceIndexCapacity() const { return voiceIndexCapacity; }
    int32_t getNumVoiceIndices() const { return numVoiceIndices; }
    /** The lowest free index below the capacity, or -1; given to the voice
        with its key (Voice::setPatchVoiceIndex). */
    int32_t allocateVoiceIndex(Voice& voice);
    /** Frees the voice's index when it is marked; the voice gets -1. */
    void releaseVoiceIndex(Voice& voice);
    /** The Pearson hash of the "CMT ID" byte, the track's index and the timbre index. */
    uint8_t getVoiceHashSeed() const;
    int32_t getTimbreIndex() const { return timbreIndex; }
    void setTimbreIndex(int32_t index) { timbreIndex = index; }

    /** Packs the voices of the partly used vectors into as few vectors as
        possible, fullest vectors first (mover does the moving). Only with
        more than one partly used vector and at most maxCompactedVectors. */
    void compactVoiceVectors(PatchVoiceAccess& mover);
    /** While active: every voice of the patch's vectors that the patch may
        let go is released through pool, the others' lanes are cleared at once;
        when any lane was cleared the vectors are compacted. */
    void reclaimVoices(PatchVoiceAccess& pool);

    // --- Activation --------------------------------------------------------------
    /** Asks to sound: reserves its fixed cost on the engine's synthesis
        budget (refused: the track is switched off and the patch stays
        inactive), activates its modulators (one refused ends it), waits for
        a patch slot; with delay, a delayed reservation or no free slot the
        patch activates from the per-block step, else at once.
        Edit-transaction path. */
    void requestActivation(bool delay);
    void deactivate() override;
    /** The per-block step: a pending activation or deactivation, then, while
        active, the patch's modulators and its block work. Synthesis threads. */
    void advanceBlock();
    bool isWaitingForSlot() const { return waitingForSlot; }
    /** The fixed cost's state: 0 none, 1 reserved, 2 committed (booked
        against the engine's budget once the patch types have costs). */
    int32_t getCostState() const { return costState; }
    /** Its reservation on the engine's budget ("ProgramPatchBase"). */
    const FixedSynthesisCostAllocationTracker& getCostTracker() const { return costTracker; }
    void setSlotPool(PatchSlotPool* manager) { slotManager = manager; }
    PatchSlotPool* getSlotPool() const { return slotManager; }

    // --- Quick release --------------------------------------------------------------
    /** An engine-side job (waited for): while the patch is active, the
        program's voice allocator quick-releases the patch's voices. */
    void quickRelease();
    /** The program drops the patch (removal, type change, program change); nothing here. */
    virtual void releasePatch() {}
    /** A setting of the track passed on by the program; nothing here. */
    virtual void forwardSetting(ServerObject* /*object*/, bool /*flag*/) {}
    /** The synthesis voice pass on thread: the patch's voice vectors there,
        then their completion step; nothing here. */
    virtual void processVoices(int /*thread*/) {}
    virtual void finishVoices(int /*thread*/) {}
    /** Its output stage's "Solo" is on. */
    virtual bool isOutputSoloed() const { return const_cast<PanOutput&>(output).getSolo().isOn(); }

    // --- Stored form of the patch types' messages -------------------------------------
    /** "Output": the patch's pan and level stage, built by the base with the
        construction option; the patch types that use it add it as their
        child (the base adds it to no list). */
    PanOutput& getOutput() { return output; }
    const PanOutput& getOutput() const { return output; }
    /** The arpeggiator's grid query: the delay in tempo clocks to the next
        point of a grid of clockUnit clocks on the clock of performance slot
        slot; false (delay unchanged) here. Audio threads. */
    virtual bool queryGridDelay(int32_t /*clockUnit*/, int32_t /*slot*/, double& /*delay*/) const { return false; }
    /** Loads the patch's sample data; the Off patch has none. */
    virtual void loadSampleData(void* /*listener*/, bool /*flag*/) {}
    /** The listener that hears the loads of the start caches the patch's
        sample zones take while it runs; none here. */
    virtual PoolObject::LoadStatusListener* getStartCacheLoadListener() const { return nullptr; }
    /** What the patch offers a wave sequencer for one of its oscillator
        voices (wave-sequence, pitch and parameter blocks, markers, oscillator,
        pitch modulation, step listener); none here: targets stay as given. */
    virtual void getWaveSequenceTargets(const Voice& /*voice*/, WaveSequenceSlotTargets& /*targets*/) const {}
    /** Voice, fixed synthesis and fixed mixer cost of the patch. */
    virtual void getCost(CostRecord& out) const;

protected:
    static constexpr int numSynthesisThreads = SynthLimits::numSynthesisThreads;
    /** Cycles per block of n voices of the patch. */
    virtual int32_t getCostOfVoices(int32_t n) const;
    virtual bool handlesSoftPedal(const ChannelValuesBase* /*channelValues*/) const { return false; }
    virtual bool supportsHalfDamper() const { return true; }
    virtual bool supportsTriggerOnKeyOff() const { return true; }
    virtual bool hasVoiceVariation() const { return false; }
    virtual bool getHalfDamperDefault() const { return false; }
    /** Whether the patch may let a voice go (the Off patch: always). */
    virtual bool mayReleaseVoice(Voice& /*voice*/, bool /*flag*/) { return true; }
    /** The patch type's voice records for a note: here the records of
        getNoteVoices, taken from records (none without a pool, or when the
        pool cannot give them all). */
    virtual void startVoices(const MidiMessage& message, PatchEntry& entry, NoteRecordPool* records);
    /** Told after a voice got its index; nothing here. */
    virtual void voiceIndexAssigned(Voice& /*voice*/) {}
    void activate() override;
    /** Keeps the settings' enablement; a change of "Trigger on Key Off" quick-releases. */
    void onParameterChanged(ServerObject* child) override;
    /** The hooks the patch types fill in (activation, per block). */
    virtual void activated() {}
    virtual void deactivated() {}
    virtual void processBlock() {}
    /** The settings every patch type stores, in order: modulators,
        "Transpose", "Damper Control", "Delay", "Enable Half-Damper" and
        "Trigger on Key Off" (when supported), the zones, the voice
        variation (when present), "Output". */
    template <class Message>
    void writeCommonToMessage(Message& message) const
    {
        writeModulators(message);
        ParameterBase::getIntValueInto(transposeParameter, *message.mutable_transpose());
        ParameterBase::getBoolValueInto(damperControl, *message.mutable_damper_control());
        ParameterBase::getFloatValueInto(delay, *message.mutable_delay());
        if (supportsHalfDamper())
            ParameterBase::getBoolValueInto(halfDamper, *message.mutable_enable_half_damper());
        if (supportsTriggerOnKeyOff())
            ParameterBase::getBoolValueInto(triggerOnKeyOff, *message.mutable_trigger_on_key_off());
        keyZone.writeToMessage(*message.mutable_key_zone());
        velocityZone.writeToMessage(*message.mutable_velocity_zone());
        if (const VoiceVariationSettings* variation = getVoiceVariationSettings())
            variation->writeToMessage(*message.mutable_voice_variation());
        writeOutput(message);
    }
    /** The same fields back; absent ones read as their defaults. */
    template <class Message>
    void readCommonFromMessage(const Message& message)
    {
        readModulators(message);
        ParameterBase::setValueFromInt(transposeParameter, message.transpose());
        ParameterBase::setValueFromBool(damperControl, message.damper_control());
        ParameterBase::setValueFromFloat(delay, message.delay());
        if (supportsHalfDamper())
            ParameterBase::setValueFromBool(halfDamper, message.enable_half_damper());
        if (supportsTriggerOnKeyOff())
            ParameterBase::setValueFromBool(triggerOnKeyOff, message.trigger_on_key_off());
        keyZone.readFromMessage(message.key_zone());
        velocityZone.readFromMessage(message.velocity_zone());
        if (VoiceVariationSettings* variation = getVoiceVariationSettings())
            variation->readFromMessage(message.voice_variation());
        readOutput(message);
    }
    /** The wave sequencer that plays the note (the message as the patch's
        voices get it), or none (here). A note with one gets a run-time block
        for its first two voices at startNote. */
    virtual WaveSequencerBase* getNoteWaveSequencer(const MidiMessage& /*message*/) const { return nullptr; }

private:
    /** The 1/sqrt(n) factors of the zone gain for n = 0..16 voices. */
    static const std::array<float, 17> voiceCountGains;
    static constexpr int maxCompactedVectors = 128;
    /** The patch's own "Transpose" in semitones (as the engine reads it). */
    int32_t getTranspose() const { return transpose.load(std::memory_order_relaxed); }
    void setTranspose(int32_t semitones) { transpose.store(semitones, std::memory_order_relaxed); }
    /** The voice's factor from its performance's vector envelope; 1 when
        none applies. Engine and synthesis threads. */
    float vectorEGVolume(const Voice& voice) const;
    void setCmtIdByte(uint8_t byte) { cmtIdByte = byte; }
    /** Takes cost and slot (state 1); tries the sound-transition lock only:
        false while it is busy elsewhere, so the patch retries next block. */
    bool mayActivate();
    /** "Output" into the message's output field. */
    template <class Message>
    void writeOutput(Message& message) const
    {
        output.writeToMessage(*message.mutable_output());
    }
    /** "Output" from the message's output field (its default when absent). */
    template <class Message>
    void readOutput(const Message& message)
    {
        output.readFromMessage(message.output());
    }
    /** Each of "Modulators" into the next element of the repeated modulator field. */
    template <class Message>
    void writeModulators(Message& message) const
    {
        if (const CommonModulatorList* modulators = const_cast<ProgramPatchBase*>(this)->getPatchModulators())
            modulators->writeToMessages(*message.mutable_modulator());
    }
    /** "Modulators" from the repeated modulator field. */
    template <class Message>
    void readModulators(const Message& message)
    {
        if (CommonModulatorList* modulators = getPatchModulators())
            modulators->readFromMessages(message.modulator());
    }
    /** The performance slot the patch plays in; -1 outside one. */
    int32_t getPerformanceSlot() const;
    VoiceModulationState modulationState;
    void updateParameterEnablement();
    /** The engine context of its program; null without one. */
    Context* engineContextOf() const;
    /** Commits the cost and takes the lowest free slot; under the lock. */
    bool takeCostAndSlot();
    /** The note's wave sequencer (if any) gives the entry's records from
        firstNew on a block from the context's pool: users 0 and 1 are its
        first two records. */
    void attachWaveSequencerState(const MidiMessage& message, PatchEntry& entry, int32_t firstNew);
    std::array<LinkedList<SoundingVoiceVector>, numSynthesisThreads> threadVectors{
        {LinkedList<SoundingVoiceVector>(&SoundingVoiceVector::patchThreadLinkOf),
         LinkedList<SoundingVoiceVector>(&SoundingVoiceVector::patchThreadLinkOf),
         LinkedList<SoundingVoiceVector>(&SoundingVoiceVector::patchThreadLinkOf)}};
    LinkedList<SoundingVoiceVector> freeLaneVectors{&SoundingVoiceVector::freeLaneLinkOf};
    int32_t perVectorBaseCost = 0;
    int32_t voiceCost = 0;
    VoiceModelBase* voiceModel = nullptr;
    int32_t slotIndex = -1;
    int32_t fixedSynthesisCost = 0;
    int32_t synthesisThread = 0;
    bool slotBound = false;
    const TransitionFlags* transitionFlags = nullptr;
    int32_t patchIndex = 0;
    SameNoteRule sameNoteRule = dampSameNote;
    int32_t retriggerMode = 0;
    std::atomic<int32_t> transpose{0};
    Program* program = nullptr;
    bool registered = false;
    IntParameter transposeParameter{"Transpose"};
    BoolParameter damperControl{"Damper Control"};
    BoolParameter halfDamper{"Enable Half-Damper"};
    BoolParameter triggerOnKeyOff{"Trigger on Key Off"};
    IntParameter delay{"Delay"};
    PanOutput output;
    SlopedDiscreteRange keyZone{"Key Zone"};
    SlopedDiscreteRange velocityZone{"Velocity Zone"};
    std::unique_ptr<VoiceVariationSettings> voiceVariation;
    std::array<uint64_t, 2> voiceIndexBits{};
    int32_t numVoiceIndices = 0;
    int32_t voiceIndexCapacity = maxVoiceIndices;
    int32_t timbreIndex = -1;
    uint8_t cmtIdByte = 0;
    std::array<SoundingVoiceVector*, maxCompactedVectors> compactWork{};
    PatchSlotPool* slotManager = nullptr;
    int32_t costState = 0;
    FixedSynthesisCostAllocationTracker costTracker{"ProgramPatchBase"};
    bool waitingForSlot = false;
    bool blockedFlag = false;
    float levelFactor = 1.0f;
    NoteVoices noteVoices;
};

} // namespace Calypter
