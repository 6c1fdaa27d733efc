#pragma once

#include "Engine/AudioThreadManager.h"
#include "Engine/SoundingVoiceVector.h"
#include "Utility/LinkedListGroup.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Calypter
{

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
    static constexpr int numSynthesisThreads = AudioThreadManager::numSynthesisThreads;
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
};

} // namespace Calypter
