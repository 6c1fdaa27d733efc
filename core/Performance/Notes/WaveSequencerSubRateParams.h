#pragma once

#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Calypter
{

class PcmOsc;
struct PcmOscInitOverrides;
struct PcmOscRenderParams;
struct PcmOscVectorState;
class Voice;
class VoicePitchMod;
struct VoicePitchInputs;
struct VoicePitchLanes;
struct VoiceNoteRecord;
class WaveSequencerBase;
class WaveSequencerSubRateParams;

/** Told of every step record a sample lane hands to an oscillator slot
    (the instrument patch's step listener). Synthesis threads. */
class WaveSequenceStepListener
{
public:
    virtual ~WaveSequenceStepListener() = default;
    virtual bool isActive() const = 0;
    virtual void stepStarted(Voice& voice, const PcmOscInitOverrides& record) = 0;
};

/** What the note path asks of the pool that lends wave-sequencer blocks:
    a block for a new note, a record letting go of its block, and the
    block a note of the same sequencer follows.
    WaveSequencerSubRateParamsPool implements it. */
class WaveSequenceBlockLender
{
public:
    virtual ~WaveSequenceBlockLender() = default;
    /** A starting block owned by sequencer on the slot's active list; null when none is to be had. */
    virtual WaveSequencerSubRateParams* acquireFor(int slotIndex, WaveSequencerBase* sequencer) = 0;
    /** The record lets go of its block (the block goes back with its last user). */
    virtual void detach(VoiceNoteRecord& record) = 0;
    /** True while its context names it as the context's wave-sequencer pool. */
    virtual bool isContextPool() const = 0;
    /** The running block of sequencer on the slot's active list that a new note follows; null for none. */
    virtual WaveSequencerSubRateParams* findForOwner(int slotIndex, const WaveSequencerBase* sequencer,
                                                     const WaveSequencerSubRateParams* exclude = nullptr) const = 0;
};

/** What the program patch of an oscillator voice offers the wave sequencer
    for that voice; every target may be null (the lanes then skip what needs
    it). Filled by ProgramPatchBase::getWaveSequenceTargets. */
struct WaveSequenceSlotTargets
{
    static constexpr int restartMarkerElement = 32;
    static constexpr int levelElement = 36;
    static constexpr int amplitudeElement = 40;

    /** Floats per voice lane: 32 + lane restart marker, 36 + lane level, 40 + lane amplitude. */
    float* waveBlock = nullptr;
    /** Floats per voice lane; 32 + lane the step-sequencer pitch offset. */
    float* pitchBlock = nullptr;
    /** The voice's parameter block (its four control values). */
    double* parameterBlock = nullptr;
    /** One int per voice lane. */
    int32_t* markers = nullptr;
    PcmOsc* oscillator = nullptr;
    PcmOscVectorState* oscillatorState = nullptr;
    PcmOscRenderParams* render = nullptr;
    VoicePitchMod* pitchMod = nullptr;
    /** The inputs and lane block pitchMod computes the voice's pitch from and into. */
    const VoicePitchInputs* pitchInputs = nullptr;
    VoicePitchLanes* pitchLanes = nullptr;
    WaveSequenceStepListener* stepListener = nullptr;
};

/** One of the two oscillator voices of a note under a wave sequencer. */
struct WaveSequenceOscillatorSlot
{
    Voice* voice = nullptr;
    /** The voice's lane within its vector (0 to 3). */
    int32_t voiceLane = 0;
    WaveSequenceSlotTargets targets;

    /** The slot takes the voice and its lane (0 without a voice). */
    void bind(Voice* newVoice, int lane)
    {
        voice = newVoice;
        voiceLane = newVoice != nullptr ? lane : 0;
    }
    int lane() const { return voiceLane; }
    float* level() const
    {
        return targets.waveBlock != nullptr ? targets.waveBlock + WaveSequenceSlotTargets::levelElement + voiceLane
                                            : nullptr;
    }
    float* restartMarker() const
    {
        return targets.waveBlock != nullptr
                   ? targets.waveBlock + WaveSequenceSlotTargets::restartMarkerElement + voiceLane
                   : nullptr;
    }
};

/** The run-time block of one note of a wave sequencer: the generator's
    block plus the note's oscillator voices and sequencing state. Blocks
    live in the context's WaveSequencerSubRateParamsPool.

    Threads: the members of the generator's block and the slots are touched
    by the thread that runs the note; sequencerState, the search owner and
    the start stamp are atomic, so that other notes' partner searches may
    read them from any thread. */
class WaveSequencerSubRateParams : public RhythmicStepGeneratorSubRateParams
{
public:
    enum SequencerState : int32_t
    {
        stateIdle = 0,
        stateStarting = 1,
        stateRunning = 2,
        stateOneUserLeft = 3
    };

    WaveSequencerSubRateParams();
    ~WaveSequencerSubRateParams() override;

    /** The block as a wave sequence's block, or null. No lock, no allocation. */
    static WaveSequencerSubRateParams* of(RhythmicStepGeneratorSubRateParams* block)
    {
        return block != nullptr && block->waveSequenceBlock ? static_cast<WaveSequencerSubRateParams*>(block)
                                                            : nullptr;
    }

    /** The generator's reset with the context, then every member of this block cleared. */
    void resetForUse(Context* newContext);
    /** The sequencer that owns the block, as searches see it. */
    WaveSequencerBase* getSequencer() const { return sequencer.load(std::memory_order_acquire); }
    void setSequencer(WaveSequencerBase* owner);
    uint32_t getStartStamp() const { return startStamp.load(std::memory_order_acquire); }
    void setStartStamp(uint32_t frame);
    int32_t getState() const { return sequencerState.load(std::memory_order_acquire); }
    void setState(int32_t state) { sequencerState.store(state, std::memory_order_release); }
    /** Raised each time the block is taken for a note. */
    uint32_t getUse() const { return use.load(std::memory_order_acquire); }
    /** syncSource = source, for the note it serves now. */
    void linkSyncSource(WaveSequencerSubRateParams& source);
    /** A wave-sequence syncSource given back (or taken for another note)
        since it was linked is dropped: the block never follows a note it
        was not linked to. */
    void dropStaleSyncSource();
    /** The block follows a block of the same sequencer that still serves
        the note it was linked for. */
    bool continuesActiveSequence() const;

    /** The record becomes user 0 or 1 of the block (its two oscillator voices). */
    void attach(int user, VoiceNoteRecord& record);
    /** The record lets go of its block through the lender, while the
        lender is its context's wave-sequencer pool; in any case it loses
        its reference. A record without a block: nothing. */
    static void letGo(VoiceNoteRecord& record);

    /** The oscillator slot that sounds the current step. */
    WaveSequenceOscillatorSlot& activeSlot() { return slots[static_cast<size_t>(currentOscillator & 1)]; }
    WaveSequenceOscillatorSlot& otherSlot() { return slots[static_cast<size_t>((currentOscillator & 1) ^ 1)]; }
    /** Oscillator slot n (0 or 1) takes the voice, its lane and what its patch offers it. */
    void bindSlot(int n, Voice* voice, int lane, const WaveSequenceSlotTargets& targets);
    /** The pitch lanes write into the active slot's pitch block, at its voice's lane. */
    void followActiveSlot()
    {
        lanes.pitchBlock = activeSlot().targets.pitchBlock;
        lanes.pitchBlockLane = activeSlot().lane();
    }
    /** Slot n's level in its wave-sequence block; null without one. */
    float* slotLevel(int n) const { return slotLevels[static_cast<size_t>(n & 1)]; }

    // What every tick reads sits on one cache line (the pool's walk, the
    // generator's run and the sample lane's level copy).
    alignas(64) std::atomic<int32_t> sequencerState{stateIdle};
    /** The slot that sounds the current step (0 or 1). */
    int32_t currentOscillator = 0;
    /** Ticks since the current step began (cleared when a sequence starts or a voice is released). */
    int32_t stepTimer = 0;
    /** The pool's active list the block is on (the performance slot). */
    int32_t poolList = 0;

private:
    std::atomic<WaveSequencerBase*> sequencer{nullptr};
    /** Each slot's level element, kept by bindSlot. */
    std::array<float*, 2> slotLevels{};

public:
    std::array<Voice*, 2> attachedVoices{};
    int32_t attachCount = 0;
    uint8_t toggle = 0;
    std::array<VoiceNoteRecord*, 2> attachedVoiceRecords{};
    /** Changed through bindSlot, which keeps the level elements in line. */
    std::array<WaveSequenceOscillatorSlot, 2> slots{};
    /** The sequencer this note follows ("Sync All Notes"), with the followed block as syncSource. */
    WaveSequencerBase* syncOwner = nullptr;
    /** The pool that lent the block (set when it is taken). */
    WaveSequenceBlockLender* lender = nullptr;

private:
    std::atomic<uint32_t> startStamp{0};
    std::atomic<uint32_t> use{0};
    /** The source's use when syncSource was linked. */
    uint32_t syncSourceUse = 0;
};

} // namespace Calypter
