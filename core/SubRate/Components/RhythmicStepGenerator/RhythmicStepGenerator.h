#pragma once

#include "Parameter/BoolParameter.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorMasterControl.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepStatus.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorSubRateParams.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneType.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace Calypter
{

class ParameterDescriptor;
class VoiceVectorView;

/** The modulator that plays sequences of steps: the common base of the step
    sequencer, the classic vector envelope and the wave sequencers. Children:
    "Trigger", "Use Master", "Master Control", "Timing Lane", "Value Lanes".
    Per voice vector its block holds the sequence positions and the timing;
    every timing step moves the master and every value lane on by one step,
    and with "Use Master" the master duration starts them all again.

    Threads: edits on the editing thread; the per-voice operations run on the
    sub-rate threads, touch only the block they are given and allocate
    nothing. */
class RhythmicStepGenerator : public ModulatorWithTriggerBase<RhythmicStepGeneratorSubRateParams>
{
public:
    using Message = ZarvProtocolMessage::RhythmicStepGenerator;

    enum GeneratorKind : int32_t
    {
        kindWaveSequencer = 0,
        /** A finished one-shot holds on step 3. */
        kindVectorEnvelope = 1,
        kindStepSequencer = 2
    };

    static constexpr int numStatusEntries = 8;

    /** slot: the owner whose modulation scope the trigger uses (may be
        null); loopRangeOnly: every sequence control plays its loop range
        only; without withTrigger there is no "Trigger" and a voice runs from
        its start. */
    RhythmicStepGenerator(const std::string& name, int32_t tickDivider, ServerObject* slot, bool withNoteOnParameter,
                          bool loopRangeOnly = false, bool withTrigger = true);
    ~RhythmicStepGenerator() override;

    /** The sound-database data type of the generator. */
    virtual int32_t getDataType() const = 0;
    virtual int32_t getGeneratorKind() const = 0;
    virtual bool acceptsLaneOutput(const VoiceVectorView* /*voices*/, int /*voice*/) const { return true; }
    virtual bool acceptsVoiceOutput(const VoiceVectorView* /*voices*/, int /*voice*/) const { return true; }
    /** Only wave sequencers answer true, once their voice is released. */
    virtual bool hasVoiceReleased(const VoiceVectorView* /*voices*/, int /*voice*/) const { return false; }
    virtual float getMaxStepSeconds() const { return 10.0f; }
    /** Whether a lane of the generator reads the timing's fade levels; a
        generator that answers false runs no crossfade between its steps
        (their lengths still count it). */
    virtual bool readsFadeLevels() const { return true; }
    /** The descriptor of the timing steps' "Duration Time": "RSG Step Time". */
    virtual ParameterDescriptor* getStepTimeDescriptor() const;
    /** Called before the value lanes advance and at a master restart; nothing here. */
    virtual void stepChangeHook(RhythmicStepGeneratorSubRateParams* /*block*/) {}
    virtual void voiceHook(RhythmicStepGeneratorSubRateParams* /*block*/) {}

    void writeToMessage(Message& message) const;
    void readFromMessage(const Message& message);
    void onParameterChanged(ServerObject* child) override;

    // --- Set-up ----------------------------------------------------------------------
    void bindLanesToMaster();
    /** Time (0) or Tempo (1): the master durations' and the steps' enablement. */
    void applySequenceMode(int32_t mode);
    void setPartsEnabled(bool enabled);

    // --- Lanes -----------------------------------------------------------------------
    RhythmicStepGeneratorLaneBase* findLaneByType(ValueLaneType type) const { return findNthLaneOfType(type, 0); }
    RhythmicStepGeneratorLaneBase* findNthLaneOfType(ValueLaneType type, int n) const;
    int findLaneIndexOfType(ValueLaneType type) const;
    /** Types 3..13 only: a new slot at the end of that type; null (and no
        new slot) when the list refuses or the type is at its limit. */
    RhythmicStepGeneratorLaneBase* appendLaneOfType(ValueLaneType type);

    // --- Run time --------------------------------------------------------------------
    void processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                             const FourInts& laneMask) override;
    void onTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane) override;
    /** The trigger's bookkeeping of a voice without beginning its steps. */
    void restartVoiceSteps(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    void beginSteps(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                    bool restart);
    /** One block of a triggered voice, unless a slot is changing its type. */
    void advanceVoice(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** "Use Master" is on. */
    bool usesMaster() const { return useMaster.getStoredValue() != 0; }
    /** The first Gate lane's value for the voice; 100 without one. */
    int gateLaneValue(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** The gate of the current step ended early: every lane that is not Off is told. */
    void notifyGateEnd(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** The per-tick call of every typed value lane, in lane order. */
    void tickLanes(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** A timing step ended: the master record advances; answers its step. */
    int advanceMasterStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block,
                          bool* wrapped);
    /** The timing lane took a new step: the value lanes advance. */
    void onTimingStep(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** The master duration ran out: with "Use Master" every lane starts again. */
    void restartAtMasterDuration(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block);
    /** The first Sample lane, when there is one, applies the alignment to a followed voice. */
    void applySampleLane(RhythmicStepGeneratorSubRateParams* block);
    /** The master duration of a voice: ticks in Time mode, clocks in Tempo mode. */
    double masterDuration(const VoiceVectorView* voices, int voice, int32_t mode) const;
    /** The restart step of the timing lane's gate. */
    void restartStepGate(const VoiceVectorView* voices, int voice, RhythmicStepGeneratorSubRateParams* block)
    {
        timingLane.restartGate(voices, voice, block);
    }
    /** Where the voice stands: entries 0..5 the value lanes by list position
        (zeros for a position without a lane), 6 the master with its
        progress, 7 the timing lane. Any thread; reads the block only. */
    void getStepStatus(RhythmicStepGeneratorStepStatus (&status)[numStatusEntries], const VoiceVectorView* voices,
                       int voice, const RhythmicStepGeneratorSubRateParams& block);
    /** Every typed value lane in lane order, skipping slots of type Off. */
    template <class Visit>
    void forEachLane(Visit&& visit) const;
    /** forEachLane, through the lanes the block compiled while no slot pauses. */
    template <class Visit>
    void forEachLane(RhythmicStepGeneratorSubRateParams* block, Visit&& visit) const;
    bool anyLanePausing() const;

    BoolParameter& getUseMaster() { return useMaster; }
    RhythmicStepGeneratorMasterControl& getMasterControl() { return masterControl; }
    TimingLane& getTimingLane() { return timingLane; }
    RhythmicStepGeneratorLaneList& getLaneList() { return laneList; }
    const RhythmicStepGeneratorLaneList& getLaneList() const { return laneList; }

private:
    void followSyncSource(RhythmicStepGeneratorSubRateParams& block, int voice);
    /** processSubRateBlock's ticks of the running voices (laneMask, started)
        when no trigger fired, nothing pauses and every lane ticks voices in
        turn (RhythmicStepGeneratorLaneBase::ticksVoicesInTurn). Inside
        processSubRateBlock, the only caller. */
    [[gnu::always_inline]] inline void
    tickVoicesInTurn(const VoiceVectorView* voices, RhythmicStepGeneratorSubRateParams& block, const FourInts& laneMask,
                     RhythmicStepGeneratorLaneBase* const* lanes, int laneCount, TimingLane::BlockReads& reads);

    /** processSubRateBlock's ticks voice by voice, with the trigger's
        crossings of the block (fired) and the lanes that tick. Out of line:
        processSubRateBlock keeps its quick path small. */
    [[gnu::noinline]] void tickVoicesOneByOne(const ModulationSourceData* data,
                                              RhythmicStepGeneratorSubRateParams& block, const FourInts& laneMask,
                                              const FourInts& fired, bool pausing,
                                              RhythmicStepGeneratorLaneBase* const* lanes, int laneCount,
                                              TimingLane::BlockReads& reads);

    BoolParameter useMaster;
    RhythmicStepGeneratorMasterControl masterControl;
    TimingLane timingLane;
    RhythmicStepGeneratorLaneList laneList;
};

template <class Visit>
void RhythmicStepGenerator::forEachLane(RhythmicStepGeneratorSubRateParams* block, Visit&& visit) const
{
    if (block == nullptr)
    {
        forEachLane(visit);
        return;
    }
    const CompiledLanes& compiled = laneList.compiledLanes(block->compiledLanes);
    if (compiled.pausing)
    {
        forEachLane(visit);
        return;
    }
    for (int i = 0; i < compiled.count; ++i)
        visit(*compiled.lanes[static_cast<size_t>(i)]);
}

template <class Visit>
void RhythmicStepGenerator::forEachLane(Visit&& visit) const
{
    const int count = laneList.getCachedSlotCount();
    for (int order = 0; order < count; ++order)
    {
        DynamicRhythmicStepGeneratorLane* slot = laneList.getCachedSlot(laneList.getLaneOrder(order));
        // A slot that changes its type or its steps is left alone meanwhile.
        if (slot == nullptr || slot->getObjectType() == 0 || slot->isPausing())
            continue;
        if (RhythmicStepGeneratorLaneBase* lane = slot->getTypedObject())
            visit(*lane);
    }
}

} // namespace Calypter
