#pragma once

#include "Context/SynthLimits.h"
#include "Parameter/Modulation/SoundingVoiceVector.h"
#include "Utility/LinkedListGroup.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Calypter
{

class SampleMemoryPool;
class Voice;
class VoiceModelBase;

/** One patch of a program as the engine sees it: the voice model it plays,
    its voice counters, its voice vectors (per synthesis thread and those with
    a free lane), its costs and its patch slot.

    The voice pool changes the counters and lists on the engine's note path;
    the load balancer reads the slot and fixed cost on the audio callback
    thread. Allocates nothing. */
class ProgramPatchBase
{
public:
    static constexpr int numSynthesisThreads = SynthLimits::numSynthesisThreads;
    /** The two sound-transition flags of the patch's performance. */
    using TransitionFlags = std::array<std::atomic<bool>, 2>;

    ProgramPatchBase();
    virtual ~ProgramPatchBase();
    ProgramPatchBase(const ProgramPatchBase&) = delete;
    ProgramPatchBase& operator=(const ProgramPatchBase&) = delete;

    /** Voices handed out, promised to accepted notes, and being stopped by
        stealing. Never below 0. */
    int32_t allocatedVoices = 0;
    int32_t reservedVoices = 0;
    int32_t stoppingVoices = 0;

    /** The patch's vectors on synthesis thread i. */
    LinkedList<SoundingVoiceVector>& getThreadVectors(int thread) { return threadVectors[static_cast<size_t>(thread)]; }
    /** Its vectors that have a free lane. */
    LinkedList<SoundingVoiceVector>& getFreeLaneVectors() { return freeLaneVectors; }

    /** Cycles per block that each vector of the patch costs besides its voices. */
    int32_t getPerVectorBaseCost() const { return perVectorBaseCost; }
    void setPerVectorBaseCost(int32_t cycles) { perVectorBaseCost = cycles; }
    /** Cycles per block of n voices of the patch. */
    virtual int32_t getCostOfVoices(int32_t n) const;
    void setVoiceCost(int32_t cycles) { voiceCost = cycles; }

    /** The voice model the patch plays; the "Off" model by default. */
    VoiceModelBase& getVoiceModel() const;
    void setVoiceModel(VoiceModelBase* model) { voiceModel = model; }

    /** The patch slot; -1 while none is assigned. */
    int32_t getSlotIndex() const { return slotIndex; }
    void setSlotIndex(int32_t slot) { slotIndex = slot; }
    /** Cycles per block of the patch's fixed synthesis work; 0 for none. */
    int32_t getFixedSynthesisCost() const { return fixedSynthesisCost; }
    void setFixedSynthesisCost(int32_t cycles) { fixedSynthesisCost = cycles; }
    /** The synthesis thread of the fixed work; -1 until placed. */
    int32_t getSynthesisThread() const { return synthesisThread; }
    void setSynthesisThread(int32_t thread) { synthesisThread = thread; }

    // --- The patch's voice rules ------------------------------------------------
    /** The patch's position in its program's patch list. */
    int32_t getPatchIndex() const { return patchIndex; }
    void setPatchIndex(int32_t index) { patchIndex = index; }
    /** 1-3 enabled (1: activated, countdown voices wait); 0 off. */
    int32_t getState() const { return state; }
    void setState(int32_t newState) { state = newState; }
    bool isEnabled() const { return state >= 1 && state <= 3; }
    /** MIDI channels the patch's voice model plays (at least 1). */
    virtual int getNumChannels() const { return 1; }
    /** The exclusive group of a note; 0 for none. */
    virtual int getExclusiveGroup(int /*note*/) const { return 0; }
    /** What a new note does to the patch's voices on the same note:
        0 skips the patch, 1 damps them, 2 damps them with Single Trigger. */
    int32_t getSameNoteRule() const { return sameNoteRule; }
    void setSameNoteRule(int32_t rule) { sameNoteRule = rule; }
    /** 0 none, 1 in mono only, 2 in mono and poly. */
    int32_t getRetriggerMode() const { return retriggerMode; }
    void setRetriggerMode(int32_t mode) { retriggerMode = mode; }
    /** The two conditions that forbid a retrigger of the patch's voices. */
    virtual bool isRetriggerBlocked() const { return false; }
    /** True when the voice can no longer be heard. */
    virtual bool isVoiceQuiet(const Voice& voice) const;
    int32_t getTranspose() const { return transpose; }
    void setTranspose(int32_t semitones) { transpose = semitones; }
    /** The voice velocity for a message velocity. */
    virtual int32_t mapVelocity(int32_t velocity) const { return velocity; }
    /** True when the patch keeps the note sounding past its release (Hold). */
    virtual bool holdsNote(int /*note*/) const { return false; }
    /** The output gain of the patch's voices (1.0 = unity). */
    float getLevelFactor() const { return levelFactor; }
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
    /** The performance's flags (not owned); null for none. */
    void setTransitionFlags(const TransitionFlags* flags) { transitionFlags = flags; }

private:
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
    int32_t synthesisThread = -1;
    const TransitionFlags* transitionFlags = nullptr;
    int32_t patchIndex = 0;
    int32_t state = 2;
    int32_t sameNoteRule = 1;
    int32_t retriggerMode = 0;
    int32_t transpose = 0;
    float levelFactor = 1.0f;
    NoteVoices noteVoices;
};

} // namespace Calypter
