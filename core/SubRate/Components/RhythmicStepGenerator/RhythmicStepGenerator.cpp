/*
 * Runs a step sequencer for blocks of four voices: a timing lane moves through steps and a list of
 * value lanes follows it. Positions live in the block's records and timing state.
 * processSubRateBlock takes the lanes compiled for the block and chooses one of three routes:
 * timing ticks alone, lanes ticking several voices in turn, or voice by voice. A trigger goes
 * through onTrigger, which picks new steps and then begins them, afresh or by following a sync
 * source. Lanes created by loading or appending must be bound to the master's sequence control
 * afterwards.
 */
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"

#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace Calypter
{
namespace
{

SequenceControlState& masterRecordOf(RhythmicStepGeneratorSubRateParams& block)
{
    return block.records[RhythmicStepGeneratorSubRateParams::masterRecord];
}

/** The voices of a set of four (bit v for voice v), in voice order. */
struct VoicesInOrder
{
    int count = 0;
    std::array<int, 4> voices{};
};

// Built at compile time so that the tick loops can index voices without scanning bits. Set 0b1010
// gives count 2 and voices 1 and 3; entries beyond count stay 0 and must not be read as voices.
constexpr std::array<VoicesInOrder, 16> voicesInOrder()
{
    std::array<VoicesInOrder, 16> table{};
    for (unsigned set = 0; set < 16; ++set)
        for (int voice = 0; voice < 4; ++voice)
            if ((set >> voice) & 1u)
                table[set].voices[static_cast<size_t>(table[set].count++)] = voice;
    return table;
}

constexpr std::array<VoicesInOrder, 16> voicesOf = voicesInOrder();

/** The voices started in laneMask and triggered (bit v for voice v). */
inline unsigned runningVoices(const FourInts& laneMask, const FourInts& triggered)
{
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i zero = _mm_setzero_si128();
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(laneMask.data()));
    const __m128i started = _mm_loadu_si128(reinterpret_cast<const __m128i*>(triggered.data()));
    // A column turns to all ones if either word is 0, the sign bits are gathered, and the inverse
    // is cut to four bits. With laneMask {-1, -1, 0, -1} and triggered {-1, 0, -1, -1}, idle is
    // 0b0110 and the result 0b1001, voices 0 and 3.
    const __m128i idle = _mm_or_si128(_mm_cmpeq_epi32(mask, zero), _mm_cmpeq_epi32(started, zero));
    return ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(idle))) & 15u;
#else
    unsigned running = 0;
    for (size_t voice = 0; voice < 4; ++voice)
        running |= static_cast<unsigned>(laneMask[voice] != 0 && triggered[voice] != 0) << voice;
    return running;
#endif
}

} // namespace

RhythmicStepGenerator::RhythmicStepGenerator(const std::string& name, int32_t tickDivider, ServerObject* slot,
                                             bool withNoteOnParameter, bool loopRangeOnly, bool withTrigger)
    : ModulatorWithTriggerBase(name, tickDivider, slot, withNoteOnParameter, withTrigger),
      masterControl("Master Control", loopRangeOnly), timingLane("Timing Lane", this, loopRangeOnly),
      laneList(loopRangeOnly)
{
    addParameter(&useMaster, "Use Master", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 1);
    appendChild(&masterControl);
    appendChild(&timingLane);
    appendChild(&laneList);
    // Comes after the children are in place: binding walks the timing lane's step list and the
    // list's slots, and the mode is read from the timing lane.
    bindLanesToMaster();
    applySequenceMode(timingLane.getMode());
}

RhythmicStepGenerator::~RhythmicStepGenerator()
{
    // The parts are members; the trigger leaves in the base.
    for (ServerObject* part : {static_cast<ServerObject*>(&laneList), static_cast<ServerObject*>(&timingLane),
                               static_cast<ServerObject*>(&masterControl), static_cast<ServerObject*>(&useMaster)})
    {
        // The index is looked up afresh for each part because a removal shifts the children behind
        // it. Detaching here, while the members are still alive, keeps the base from holding
        // pointers to destroyed members when its own destructor runs.
        const int index = indexOfChild(part);
        if (index >= 0)
            removeChildren(index, 1, false);
    }
}

ParameterDescriptor* RhythmicStepGenerator::getStepTimeDescriptor() const
{
    return &NamedDescriptors::rsgStepTime();
}

// --- Storage and set-up ----------------------------------------------------------------

void RhythmicStepGenerator::writeToMessage(Message& message) const
{
    ParameterBase::getBoolValueInto(useMaster, *message.mutable_use_master());
    masterControl.writeToMessage(*message.mutable_master_control());
    timingLane.writeToMessage(*message.mutable_timing_lane());
    // Entries are added in list order, and readFromMessage hands them back to the slots by index.
    for (int i = 0; i < laneList.getNumChildren(); ++i)
        if (const DynamicRhythmicStepGeneratorLane* slot = laneList.getSlot(i))
            slot->writeToMessage(*message.add_value_lanes());
    if (hasTrigger())
        getTrigger().writeToMessage(*message.mutable_trigger());
}

void RhythmicStepGenerator::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromBool(useMaster, message.use_master());
    masterControl.readFromMessage(message.master_control());
    timingLane.readFromMessage(message.timing_lane());
    // Stored lanes beyond maxLanes are ignored. Slots already there are reused and only the
    // difference is created or deleted at the end: with 3 slots and 5 stored lanes, slots 3 and 4
    // are added; with 5 slots and 2 stored lanes, the last three go.
    const int wanted = std::min(message.value_lanes_size(), RhythmicStepGeneratorLaneList::maxLanes);
    if (laneList.getNumChildren() > wanted)
        laneList.deleteChildren(wanted, laneList.getNumChildren() - wanted, Object::ChangedInternallyDirect);
    else if (laneList.getNumChildren() < wanted)
        laneList.createChildren(laneList.getNumChildren(), wanted - laneList.getNumChildren(),
                                Object::ChangedInternallyDirect);
    // Bounded by the real child count, which is at most wanted after the resize, so value_lanes(i)
    // stays in range even if fewer slots were created than asked for.
    for (int i = 0; i < laneList.getNumChildren(); ++i)
        if (DynamicRhythmicStepGeneratorLane* slot = laneList.getSlot(i))
            slot->readFromMessage(message.value_lanes(i));
    laneList.sortLaneOrder();
    // The trigger keeps its settings when the message has no trigger field or is the default
    // instance.
    if (&message != &Message::default_instance() && message.has_trigger() && hasTrigger())
        getTrigger().readFromMessage(message.trigger());
    // Loading may have changed the timing lane's mode and created new step lists, so the mode is
    // passed on again and the lists are bound again.
    applySequenceMode(timingLane.getMode());
    bindLanesToMaster();
}

void RhythmicStepGenerator::onParameterChanged(ServerObject* child)
{
    ModulatorWithTriggerBase::onParameterChanged(child);
    if (child != &useMaster)
        return;
    // Switching between the master and the lanes' own sequences asks each sequence control for a
    // restart and puts each list's mark back to 0. Control and list are tested separately because
    // a lane may return null for either.
    const auto restart = [](RhythmicStepGeneratorLaneBase& lane) {
        if (SequenceControl* control = lane.getSequenceControl())
            control->requestSharedRestart();
        if (SequenceControlledStepList* list = lane.getStepList())
            list->setMark(0);
    };
    restart(timingLane);
    for (int i = 0; i < laneList.getNumChildren(); ++i)
        if (DynamicRhythmicStepGeneratorLane* slot = laneList.getSlot(i))
            if (slot->getObjectType() != 0 && slot->getTypedObject() != nullptr)
                restart(*slot->getTypedObject());
}

// Gives the step lists a plain pointer to the sequence control inside masterControl, which this
// object owns. Run it again after creating lanes, as readFromMessage and appendLaneOfType do,
// since a new list does not know the master until then. Lanes without a step list are passed over.
void RhythmicStepGenerator::bindLanesToMaster()
{
    SequenceControl* master = &masterControl.getSequenceControl();
    timingLane.getStepListObject().bindMasterSequenceControl(master);
    for (int i = 0; i < laneList.getNumChildren(); ++i)
        if (DynamicRhythmicStepGeneratorLane* slot = laneList.getSlot(i))
            if (RhythmicStepGeneratorLaneBase* lane = slot->getTypedObject())
                if (SequenceControlledStepList* list = lane->getStepList())
                    list->bindMasterSequenceControl(master);
}

// The timing lane's mode governs both the master control and the timing steps, so a new mode has
// to reach the two together.
void RhythmicStepGenerator::applySequenceMode(int32_t mode)
{
    masterControl.applySequenceMode(mode);
    timingLane.updateStepsForMode(mode);
}

// The master control's parameters are switched one by one, while the timing lane and the lane list
// are switched as a whole. The trigger is not touched here.
void RhythmicStepGenerator::setPartsEnabled(bool enabled)
{
    useMaster.setEnabled(enabled);
    masterControl.getDurationTime().setEnabled(enabled);
    masterControl.getDurationNote().setEnabled(enabled);
    masterControl.getDurationNoteMultiplier().setEnabled(enabled);
    masterControl.getSequenceControl().setEnabled(enabled);
    timingLane.setEnabled(enabled);
    laneList.setEnabled(enabled);
}

// --- Lanes -----------------------------------------------------------------------------

RhythmicStepGeneratorLaneBase* RhythmicStepGenerator::findNthLaneOfType(ValueLaneType type, int n) const
{
    // Counts from 0 in list order: for slot types A, B, A, asking for type A with n = 1 returns
    // the lane of the third slot. The counter moves only on a type match, because the right side
    // of && is not evaluated otherwise.
    int seen = 0;
    for (int i = 0; i < laneList.getNumChildren(); ++i)
        if (DynamicRhythmicStepGeneratorLane* slot = laneList.getSlot(i))
            if (slot->getObjectType() == storedValueOf(type) && seen++ == n)
                return slot->getTypedObject();
    return nullptr;
}

int RhythmicStepGenerator::findLaneIndexOfType(ValueLaneType type) const
{
    for (int i = 0; i < laneList.getNumChildren(); ++i)
        if (DynamicRhythmicStepGeneratorLane* slot = laneList.getSlot(i))
            if (slot->getObjectType() == storedValueOf(type))
                return i;
    return -1;
}

RhythmicStepGeneratorLaneBase* RhythmicStepGenerator::appendLaneOfType(ValueLaneType laneType)
{
    // The range test relies on the stored values of the usable types running from sample to
    // fixedModQuoxPitch; Off and unknown values are refused before a slot is created.
    const int32_t type = storedValueOf(laneType);
    if (type < storedValueOf(ValueLaneType::sample) || type > storedValueOf(ValueLaneType::fixedModQuoxPitch))
        return nullptr;
    const int position = laneList.getNumChildren();
    if (laneList.createChildren(position, 1, Object::ChangedInternallyDirect) != 1)
        return nullptr;
    DynamicRhythmicStepGeneratorLane* slot = laneList.getSlot(position);
    if (slot == nullptr)
        return nullptr;
    // The lane object follows from the type parameter, so the type is read back below to learn
    // whether the change was accepted.
    slot->getTypeParameter().setValue(ParameterValue(type), Object::ChangedInternallyDirect);
    if (slot->getObjectType() != type)
    {
        // The type is at its limit: no slot of type Off is left behind.
        laneList.deleteChildren(position, 1, Object::ChangedInternallyDirect);
        return nullptr;
    }
    // Sorting may change the slot's place, so position is not used from here on and the lane is
    // returned through the slot pointer. Binding follows because the new lane's step list has no
    // master yet.
    laneList.sortLaneOrder();
    bindLanesToMaster();
    return slot->getTypedObject();
}

// Asks the cached slots one by one; advanceVoice needs this when it has no block and so no
// compiled lanes to consult.
bool RhythmicStepGenerator::anyLanePausing() const
{
    for (int i = 0; i < laneList.getCachedSlotCount(); ++i)
        if (DynamicRhythmicStepGeneratorLane* slot = laneList.getCachedSlot(i))
            if (slot->isPausing())
                return true;
    return false;
}

int RhythmicStepGenerator::gateLaneValue(const VoiceVectorView* voices, int voice,
                                         RhythmicStepGeneratorSubRateParams* block)
{
    if (block != nullptr)
    {
        // The compiled lanes give the gate lane without a search. While a lane is pausing, this
        // shortcut is skipped and the slots are walked below.
        const CompiledLanes& compiled = laneList.compiledLanes(block->compiledLanes);
        if (!compiled.pausing)
            return compiled.gate != nullptr ? compiled.gate->gateValueForVoice(voices, voice, block) : 100;
    }
    // The first Gate lane in list order, read as the sub-rate side sees the slots.
    for (int i = 0; i < laneList.getCachedSlotCount(); ++i)
    {
        DynamicRhythmicStepGeneratorLane* slot = laneList.getCachedSlot(i);
        if (slot == nullptr || slot->getObjectType() != storedValueOf(ValueLaneType::gate))
            continue;
        // The first slot of the gate type decides, even if it holds no lane object. The answer is
        // then 100, a fully gated step, the same as for a list without a gate lane.
        RhythmicStepGeneratorLaneBase* lane = slot->getTypedObject();
        PulseWidthLane* gate = lane != nullptr ? lane->asGateLane() : nullptr;
        return gate != nullptr ? gate->gateValueForVoice(voices, voice, block) : 100;
    }
    return 100;
}

void RhythmicStepGenerator::notifyGateEnd(const VoiceVectorView* voices, int voice,
                                          RhythmicStepGeneratorSubRateParams* block)
{
    forEachLane(block, [&](RhythmicStepGeneratorLaneBase& lane) { lane.endGate(voices, voice, block); });
}

void RhythmicStepGenerator::tickLanes(const VoiceVectorView* voices, int voice,
                                      RhythmicStepGeneratorSubRateParams* block)
{
    forEachLane(block, [&](RhythmicStepGeneratorLaneBase& lane) { lane.tick(voices, voice, block); });
}

double RhythmicStepGenerator::masterDuration(const VoiceVectorView* voices, int voice, int32_t mode) const
{
    return masterControl.durationForVoice(voices, voice, mode);
}

// --- Run time --------------------------------------------------------------------------

void RhythmicStepGenerator::processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& base,
                                                const FourInts& laneMask)
{
    auto& block = static_cast<RhythmicStepGeneratorSubRateParams&>(base);
    block.self = &block;
    const VoiceVectorView* voices = data != nullptr ? data->getVoiceVector() : nullptr;
    // The lanes are read once per block, as the block compiled them: a lane
    // that starts pausing meanwhile stops every voice from the next block on.
    const CompiledLanes& compiled = laneList.compiledLanes(block.compiledLanes);
    const bool pausing = compiled.pausing;
    // The lanes that tick this block, copied (a later read of the compiled
    // lanes in this block may compile them again): without switches, those
    // the block compiled; a lane with a switch is asked.
    std::array<RhythmicStepGeneratorLaneBase*, RhythmicStepGeneratorLaneList::maxLanes> ticking;
    int laneCount = compiled.tickingCount;
    bool inTurn = compiled.tickingInTurn;
    if (!compiled.switched)
    {
        // With a count of 0 the array stays uninitialised; the code below reads only the first
        // laneCount entries.
        if (laneCount > 0)
            ticking = compiled.ticking;
    }
    else
    {
        laneCount = 0;
        inTurn = true;
        for (int i = 0; i < compiled.count; ++i)
        {
            RhythmicStepGeneratorLaneBase* lane = compiled.lanes[static_cast<size_t>(i)];
            if (lane->ticksThisBlock())
            {
                ticking[static_cast<size_t>(laneCount++)] = lane;
                // A single ticking lane that does not support ticking voices in turn sends the
                // whole block down the voice-by-voice route.
                inTurn = inTurn && lane->ticksVoicesInTurn();
            }
        }
    }
    RhythmicStepGeneratorLaneBase* const* const lanes = ticking.data();
    const bool mayFire = hasTrigger() && getTrigger().mayFire();
    // Crossings are looked for only when the trigger may fire; otherwise fired is all zeros and no
    // voice restarts.
    const FourInts fired = mayFire ? getTrigger().detectCrossings(data, block, laneMask) : FourInts{};
    const bool anyFired = mayFire && fired != FourInts{};
    // Holds what the timing lane reads for this block and is shared by the voices' ticks, so
    // whatever changes the step must also bring these reads up to date.
    TimingLane::BlockReads reads = timingLane.readsForBlock(usesMaster());
    // With no lane to tick and no trigger, the voices' ticks follow one
    // another on the block's timing with nothing read between them: inside
    // a step they run at once.
    if (laneCount == 0 && !pausing && !anyFired)
    {
        // With voices 0, 1 and 3 running, ticks is 3 and one call covers them all. A false result,
        // for instance when the ticks do not all fit inside the step, falls through to the route
        // below, which runs the ticks itself. A single tick gains nothing here and goes there
        // directly.
        const int ticks = voicesOf[runningVoices(laneMask, block.triggered)].count;
        if (ticks > 1 && timingLane.runTicksInsideStep(block, reads, ticks))
            return;
    }
    // A firing voice rules this route out: its restart rewrites the block's steps and timing
    // between the ticks of its neighbours, which grouped ticks would not see in the right order.
    if (laneCount > 0 && inTurn && !pausing && !anyFired)
    {
        tickVoicesInTurn(voices, block, laneMask, lanes, laneCount, reads);
        return;
    }
    tickVoicesOneByOne(data, block, laneMask, fired, pausing, lanes, laneCount, reads);
}

void RhythmicStepGenerator::tickVoicesOneByOne(const ModulationSourceData* data,
                                               RhythmicStepGeneratorSubRateParams& block, const FourInts& laneMask,
                                               const FourInts& fired, bool pausing,
                                               RhythmicStepGeneratorLaneBase* const* lanes, int laneCount,
                                               TimingLane::BlockReads& reads)
{
    const VoiceVectorView* voices = data != nullptr ? data->getVoiceVector() : nullptr;
    RhythmicStepGeneratorLaneBase* const* const lanesEnd = lanes + laneCount;
    // Each voice's timing tick is followed at once by its lanes, before the next voice moves the
    // timing they share. A trigger is obeyed even while a lane is pausing, and a voice that fires
    // gets no ordinary tick in this block.
    for (int voice = 0; voice < 4; ++voice)
    {
        if (laneMask[static_cast<size_t>(voice)] == 0)
            continue;
        if (fired[static_cast<size_t>(voice)] != 0)
        {
            onTrigger(data, block, voice);
            // The trigger has just begun new steps, so what was read for the old step must not
            // serve the voices after this one.
            reads.forgetStep();
        }
        else if (block.triggered[static_cast<size_t>(voice)] != 0 && !pausing)
        {
            timingLane.advanceVoice(voices, voice, &block, reads);
            for (RhythmicStepGeneratorLaneBase* const* lane = lanes; lane != lanesEnd; ++lane)
                (*lane)->tick(voices, voice, &block);
        }
    }
}

void RhythmicStepGenerator::tickVoicesInTurn(const VoiceVectorView* voices,
                                             RhythmicStepGeneratorSubRateParams& block, const FourInts& laneMask,
                                             RhythmicStepGeneratorLaneBase* const* lanes, int laneCount,
                                             TimingLane::BlockReads& reads)
{
    const unsigned running = runningVoices(laneMask, block.triggered);
    if (running == 0)
        return;
    const VoicesInOrder& ticking = voicesOf[running];
    const int count = ticking.count;
    // The voices' timing ticks run first, then the lanes tick those voices
    // lane by lane, each voice seeing its own view of the timing. The lanes
    // tick the voices before a tick out of line that may move the steps (a
    // step end), and that voice with the ones after it: their timing ticks
    // after it stay inside its step. A tick out of line that keeps the steps
    // (a gate end) touches only its own voice's lane values: the lanes tick
    // the voices before it with those after it.
    std::array<TimingLaneState::LaneView, 4> views;
    RhythmicStepGeneratorLaneBase* const* const lanesEnd = lanes + laneCount;
    const auto tickLanesOf = [&](int first, int end)
    {
        // The ranges are half open: first 2 and end 4 tick the third and fourth running voices,
        // which need not be voices 2 and 3. Views and voices are offset alike so that entry i of
        // one belongs to entry i of the other.
        for (RhythmicStepGeneratorLaneBase* const* lane = lanes; lane != lanesEnd; ++lane)
            (*lane)->tickVoices(voices, ticking.voices.data() + first, views.data() + first, end - first, &block);
        // Leaves the block's timing showing the last voice of the range, where voice-by-voice
        // ticking would also end. It reads views[end - 1], so the range must not be empty.
        block.timing.showLaneView(views[static_cast<size_t>(end - 1)]);
    };
    int first = 0;
    int next = timingLane.ticksInsideStep(block, reads, count, views.data());
    // Say four voices run and two ticks fit inside the step, so next is 2. If the third ends the
    // step, the lanes tick the first two, first becomes 2 and the third advances out of line. If
    // the fourth then stays inside the new step, next reaches 4 and the final call ticks the last
    // two together.
    while (next < count)
    {
        const int voice = ticking.voices[static_cast<size_t>(next)];
        if (timingLane.outOfLineTickKeepsSteps(block, reads))
            timingLane.tickKeepingSteps(voices, voice, block, reads);
        else
        {
            // No voice is waiting when the out-of-line tick comes first in its group, and an empty
            // range must not reach tickLanesOf.
            if (next > first)
            {
                tickLanesOf(first, next);
                first = next;
            }
            timingLane.advanceVoiceOutOfLine(voices, voice, &block, reads);
        }
        // Saved right after this voice's tick, since later ticks change the same timing state
        // before the lanes get to run.
        views[static_cast<size_t>(next)] = block.timing.laneView();
        // Counts only the voices still to come and writes their views behind those already saved.
        // A result of 0 takes the next voice straight to the out-of-line branch.
        if (++next < count)
            next += timingLane.ticksInsideStep(block, reads, count - next, views.data() + next);
    }
    if (count > first)
        tickLanesOf(first, count);
}

void RhythmicStepGenerator::applySampleLane(RhythmicStepGeneratorSubRateParams* block)
{
    if (RhythmicStepGeneratorLaneBase* lane = findLaneByType(ValueLaneType::sample))
        lane->applyAlignment(block);
}

void RhythmicStepGenerator::advanceVoice(const VoiceVectorView* voices, int voice,
                                         RhythmicStepGeneratorSubRateParams* block)
{
    // Nothing moves while a lane is pausing, neither the timing nor the lanes, so they stay in
    // step with each other.
    if (block != nullptr ? laneList.compiledLanes(block->compiledLanes).pausing : anyLanePausing())
        return;
    timingLane.advanceVoice(voices, voice, block);
    tickLanes(voices, voice, block);
}

void RhythmicStepGenerator::onTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& base, int voice)
{
    auto& block = static_cast<RhythmicStepGeneratorSubRateParams&>(base);
    // From now on the block routes tick this voice; until its first trigger they pass it over.
    block.triggered[static_cast<size_t>(voice & 3)] = -1;
    block.lanes.startVoice(voice);
    const VoiceVectorView* voices = data != nullptr ? data->getVoiceVector() : nullptr;
    // An owner already set is kept. beginSteps later compares it with the sync source's owner to
    // decide whether this voice may follow.
    if (block.owner == nullptr)
        block.owner = this;
    if (data != nullptr)
        block.clockIndex = data->getTempoClockIndex();
    // Steps are picked before they are begun, and restart is false, so this is the path on which a
    // new note can join a running sequence.
    restartVoiceSteps(voices, voice, &block);
    beginSteps(voices, voice, &block, false);
}

void RhythmicStepGenerator::restartVoiceSteps(const VoiceVectorView* voices, int voice,
                                              RhythmicStepGeneratorSubRateParams* block)
{
    masterControl.getSequenceControl().nextStepForVoice(voices, voice, block);
    timingLane.prepareVoice(voices, voice, block);
    forEachLane(block, [&](RhythmicStepGeneratorLaneBase& lane) { lane.nextStepForVoice(voices, voice, block); });
}

void RhythmicStepGenerator::followSyncSource(RhythmicStepGeneratorSubRateParams& block, int voice)
{
    // Needs a sync source, which beginSteps has checked. Column 0 of the source is copied into
    // this voice's column: for voice 2, value[2] and delta[2] take the source's value[0] and
    // delta[0]. Records and timing are not split by voice here and are taken over whole.
    const RhythmicStepGeneratorSubRateParams& source = *block.syncSource;
    const auto to = static_cast<size_t>(voice & 3);
    block.laneMask[to] = source.laneMask[0];
    for (size_t output = 0; output < block.outputs.size(); ++output)
    {
        block.outputs[output].value[to] = source.outputs[output].value[0];
        block.outputs[output].delta[to] = source.outputs[output].delta[0];
    }
    block.laneSeeds[0] = source.laneSeeds[0];
    for (size_t i = 0; i < block.records.size(); ++i)
    {
        // The position comes from the source but the shuffle row stays this block's own, so the
        // same step number may map to a different shuffled step.
        const int32_t ownRow = block.records[i].shuffleRow;
        block.records[i] = source.records[i];
        block.records[i].shuffleRow = ownRow;
    }
    block.timing = source.timing;
}

void RhythmicStepGenerator::beginSteps(const VoiceVectorView* voices, int voice,
                                       RhythmicStepGeneratorSubRateParams* block, bool restart)
{
    // Invalidated before the steps are read again below, so that a restart does not carry on from
    // the old positions.
    if (restart)
        for (SequenceControlState& record : block->records)
            record.valid = 0;
    const RhythmicStepGeneratorSubRateParams* source = block->syncSource;
    // Following needs the same owner and a source that has started. A source at frame 1000 is
    // followed by a note starting at 1480. If both start at 1000, there is no running sequence to
    // join yet, unless the source itself has a sync source. A restart does not follow.
    const bool follow = !restart && source != nullptr && source->owner == block->owner && source->started != 0
                        && (source->startFrame != block->startFrame || source->syncSource != nullptr);
    if (follow)
    {
        followSyncSource(*block, voice);
        // The new note continues the running sequence.
        forEachLane(block, [&](RhythmicStepGeneratorLaneBase& lane) { lane.continueSequence(voices, voice, block); });
    }
    else
    {
        SequenceControl& master = masterControl.getSequenceControl();
        SequenceControlState& record = masterRecordOf(*block);
        // The master's record is filled before the lanes and the timing lane start, so its step,
        // repeats and loop flag are in place when they do.
        record.step = master.currentStep(voices, voice, block, nullptr, true);
        record.repeatsLeft = master.repeatCount(voices, voice);
        record.loopArmed = 1;
        forEachLane(block,
                    [&](RhythmicStepGeneratorLaneBase& lane) { lane.startSequence(voices, voice, block, restart); });
        timingLane.startVoice(voices, voice, block, restart);
    }
    // Set on both branches, because a later block that has this one as its sync source follows
    // only once it is set.
    block->started = 1;
}

int RhythmicStepGenerator::advanceMasterStep(const VoiceVectorView* voices, int voice,
                                             RhythmicStepGeneratorSubRateParams* block, bool* wrapped)
{
    if (wrapped != nullptr)
        *wrapped = false;
    return masterControl.getSequenceControl().advance(voices, voice, block, masterRecordOf(*block), nullptr);
}

void RhythmicStepGenerator::onTimingStep(const VoiceVectorView* voices, int voice,
                                         RhythmicStepGeneratorSubRateParams* block)
{
    // The hook runs while the value lanes still stand on their previous steps; only then does each
    // lane advance, subject to its probability.
    stepChangeHook(block);
    forEachLane(block,
                [&](RhythmicStepGeneratorLaneBase& lane) { lane.advanceVoiceWithProbability(voices, voice, block); });
}

void RhythmicStepGenerator::restartAtMasterDuration(const VoiceVectorView* voices, int voice,
                                                    RhythmicStepGeneratorSubRateParams* block)
{
    if (!usesMaster())
        return;
    // Dropping the remaining step time ends the running step early. The hook then runs before the
    // steps are replaced, as it does for an ordinary step change.
    block->timing.stepTimeLeft = 0.0;
    stepChangeHook(block);
    // beginSteps invalidates all records too, but only later; the timing record has to be invalid
    // already when stepForVoice picks its step.
    block->records[RhythmicStepGeneratorSubRateParams::timingRecord].valid = 0;
    timingLane.getStepListObject().stepForVoice(voices, voice, block);
    beginSteps(voices, voice, block, true);
}

void RhythmicStepGenerator::getStepStatus(RhythmicStepGeneratorStepStatus (&status)[numStatusEntries],
                                          const VoiceVectorView* voices, int voice,
                                          const RhythmicStepGeneratorSubRateParams& block)
{
    const auto fill = [&](RhythmicStepGeneratorStepStatus& entry, SequenceControl& control,
                          const SequenceControlState& record) {
        entry.stepCount = control.stepCount();
        // Passing no block or record asks for the sequence's start rather than the running
        // position, which is taken from the record below. No state of the block changes, since it
        // is only read.
        entry.startStep = control.currentStep(voices, voice, nullptr, nullptr, false);
        entry.endStep = control.endStep(voices, voice);
        entry.loopStartStep = control.loopStartStep(voices, voice);
        entry.loopEndStep = control.loopEndStep(voices, voice);
        entry.step = record.step;
        entry.shownStep = control.shuffledStep(record.step, voices, voice, record.shuffleRow, &block);
    };
    // Status entries and block records share their indexes: lane positions come first, and
    // masterRecord and timingRecord name the entries for the other two.
    for (int position = 0; position < RhythmicStepGeneratorLaneList::maxLanes; ++position)
    {
        RhythmicStepGeneratorStepStatus& entry = status[position];
        // Reset first, so that a position without a lane or sequence control shows default values
        // instead of those of an earlier call.
        entry = RhythmicStepGeneratorStepStatus();
        DynamicRhythmicStepGeneratorLane* slot = laneList.getCachedSlot(position);
        RhythmicStepGeneratorLaneBase* lane = slot != nullptr ? slot->getTypedObject() : nullptr;
        SequenceControl* control = lane != nullptr ? lane->getSequenceControl() : nullptr;
        if (control != nullptr)
            fill(entry, *control, block.records[static_cast<size_t>(position)]);
    }

    RhythmicStepGeneratorStepStatus& master = status[RhythmicStepGeneratorSubRateParams::masterRecord];
    master = RhythmicStepGeneratorStepStatus();
    fill(master, masterControl.getSequenceControl(), block.records[RhythmicStepGeneratorSubRateParams::masterRecord]);
    const TimingLaneState& timing = block.timing;
    // Runs from 0 to 1 over the master's duration: with length 2.0 and 0.5 left it gives 0.75. A
    // length of 0 gives 0 and avoids the division.
    master.masterProgress =
        timing.masterLength != 0.0 ? static_cast<float>(1.0 - timing.masterTimeLeft / timing.masterLength) : 0.0f;

    RhythmicStepGeneratorStepStatus& lane = status[RhythmicStepGeneratorSubRateParams::timingRecord];
    lane = RhythmicStepGeneratorStepStatus();
    fill(lane, *timingLane.getSequenceControl(), block.records[RhythmicStepGeneratorSubRateParams::timingRecord]);
    // Replaces the step that fill derived from the record with the one the timing state holds as
    // sounding.
    lane.shownStep = timing.soundingStep;
}

} // namespace Calypter
