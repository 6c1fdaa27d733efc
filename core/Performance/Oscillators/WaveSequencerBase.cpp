/*
 * Plays a wave sequence for a note by alternating between two oscillator voices, on top of the
 * rhythmic step generator's lanes. Both voices reach the same run-time block through their note
 * records. Registering the first voice prepares the steps, and registering the second starts the
 * sequence. After that, block processing advances the timing lane and then the running lanes,
 * while the step change hook hands the sound to the other oscillator. Generator calls take their
 * voice vector and lane from the first attached voice, which therefore stands for the whole note.
 * Sample references of the steps are managed separately, through the sample lane.
 */
#include "Performance/Oscillators/WaveSequencerBase.h"

#include "Context/Context.h"
#include "Database/SoundDatabase.pb.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Notes/WaveSequencerSubRateParams.h"
#include "Performance/Oscillators/WaveSequencerSubRateParamsPool.h"
#include "Performance/Oscillators/XR9Lane.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "SubRate/Components/RhythmicStepGenerator/ValueLaneFactory.h"

namespace Calypter
{
namespace
{

// Keeps no record of the new lane, so ownership passes to the caller with the pointer.
RhythmicStepGeneratorLaneBase* createSampleLane(const char* name, int laneIndex, bool loopRangeOnly)
{
    return new XR9Lane(name, laneIndex, loopRangeOnly);
}

// Null when the voice has no note record or its note has no sequencer block; the callers have to
// handle both.
WaveSequencerSubRateParams* stateOf(const Voice& voice)
{
    const VoiceNoteRecord* record = voice.getNoteRecord();
    return record != nullptr ? record->waveSequencerState : nullptr;
}

WaveSequencerSubRateParams* waveBlockOf(RhythmicStepGeneratorSubRateParams* block)
{
    return WaveSequencerSubRateParams::of(block);
}

} // namespace

void WaveSequencerBase::registerSampleLanes()
{
    ValueLaneFactory::setSampleLaneCreator(&createSampleLane);
}

WaveSequencerBase::WaveSequencerBase(const std::string& name, int32_t sourceIndex, bool withTrigger,
                                     ServerObject* triggerOwner, int32_t tickDivider, bool withNoteOnParameter)
    : StorableServerObject(name, tickDivider, triggerOwner, withNoteOnParameter, false, withTrigger),
      ModulationSource(name), constructionName(name), sourceIndex(sourceIndex)
{
    // The sample lanes of every generator are this layer's (also registered at start-up).
    registerSampleLanes();
    addParameter(&nameParameter, "Name", &NamedDescriptors::nameString(), ParameterValue(std::string()), 1);
    addParameter(&syncAllNotes, "Sync All Notes", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)),
                 1);
}

// The two parameters are members and die before the base class that lists them as children, so
// they are unlinked here. The index is looked up anew for each one because a removal shifts the
// positions behind it, and a child no longer in the list is skipped.
WaveSequencerBase::~WaveSequencerBase()
{
    for (ServerObject* child : {static_cast<ServerObject*>(&syncAllNotes), static_cast<ServerObject*>(&nameParameter)})
    {
        const int index = indexOfChild(child);
        if (index >= 0)
            removeChildren(index, 1, false);
    }
}

// --- Storage ------------------------------------------------------------------------------

void WaveSequencerBase::writeToMessage(Message& message) const
{
    RhythmicStepGenerator::writeToMessage(*message.mutable_rhythmic_step_generator());
    message.set_name(nameParameter.getStoredValue());
    ParameterBase::getBoolValueInto(syncAllNotes, *message.mutable_sync_all_notes());
    // The object's own database id is stored as copied_from_uuid; readFromMessage hands the same
    // field back to setDatabaseUuid.
    getDatabaseUuid(*message.mutable_copied_from_uuid());
}

void WaveSequencerBase::readFromMessage(const Message& message)
{
    // An absent generator part is read as the default instance, so the generator's read runs for
    // every message.
    RhythmicStepGenerator::readFromMessage(message.has_rhythmic_step_generator()
                                               ? message.rhythmic_step_generator()
                                               : ZarvProtocolMessage::RhythmicStepGenerator::default_instance());
    nameParameter.setValue(ParameterValue(message.name()), Object::ChangedInternallyDirect);
    ParameterBase::setValueFromBool(syncAllNotes, message.sync_all_notes());
    setDatabaseUuid(message.copied_from_uuid());
}

const int32_t* WaveSequencerBase::getDatabaseTypes() const
{
    // The 0 ends the list, since the caller gets a pointer without a length; static storage keeps
    // it valid after the return.
    static const int32_t types[] = {ZarvProtocolMessage::SoundDatabase::DATA_TYPE_WAVE_SEQUENCER, 0};
    return types;
}

// --- Modulation source --------------------------------------------------------------------

std::string WaveSequencerBase::getDisplayName() const
{
    // An unnamed sequencer is shown by its construction name and one-based number: "Wave" with
    // sourceIndex 0 gives "Wave 1".
    const std::string name = nameParameter.getStoredValue();
    return name.empty() ? constructionName + " " + std::to_string(sourceIndex + 1) : name;
}

std::string WaveSequencerBase::getName(int32_t /*sourceId*/) const
{
    return getDisplayName();
}

FourFloats WaveSequencerBase::getValue(const ModulationSourceData* data, int32_t outputIndex) const
{
    // Output 0 is the one that carries a value; other outputs, or missing source data, read as
    // zero in all four lanes.
    if (outputIndex != 0 || data == nullptr)
        return FourFloats{};
    return getSourceValues(data->getVoiceVector());
}

// Needs both the switch and the tempo mode of the timing lane. The cast is there because
// getTimingLane is not const; here it is only asked for its mode.
bool WaveSequencerBase::followsAllNotes() const
{
    return syncAllNotes.isOn() && const_cast<WaveSequencerBase*>(this)->getTimingLane().getMode() == TimingLane::modeTempo;
}

// --- Per voice ----------------------------------------------------------------------------

void WaveSequencerBase::voiceOf(const WaveSequencerSubRateParams& state, const SoundingVoiceVector*& voices,
                                int& lane) const
{
    // Slot 0 alone decides. Before a voice is attached the result is a null vector and lane 0.
    const Voice* first = state.attachedVoices[0];
    voices = first != nullptr ? &first->getVector() : nullptr;
    lane = first != nullptr ? first->getLane() : 0;
}

// Takes a note's oscillator voices in order of arrival: attachCount goes from 0 to 1 to 2, and the
// second call also moves the block out of the starting state, so a third call returns false. A
// false return leaves the block untouched. The voice pointers stored here are not owned.
bool WaveSequencerBase::registerOscillatorVoice(Voice& voice)
{
    WaveSequencerSubRateParams* state = stateOf(voice);
    // Without a block there is nothing to attach to, yet this is no refusal: a caller that goes on
    // to fillStepRecord still gets its sample step.
    if (state == nullptr)
        return true;
    if (state->getState() != WaveSequencerSubRateParams::stateStarting || state->attachCount >= 2)
        return false;
    const int n = state->attachCount;
    WaveSequenceSlotTargets targets;
    if (const ProgramPatchBase* patch = voice.getPatch())
        patch->getWaveSequenceTargets(voice, targets);
    // The slot must be bound first, because its level and restart marker are fetched further down.
    state->bindSlot(n, &voice, voice.getLane(), targets);
    const WaveSequenceOscillatorSlot& slot = state->slots[static_cast<size_t>(n)];
    state->attachedVoices[static_cast<size_t>(n)] = &voice;
    state->attachedVoiceRecords[static_cast<size_t>(n)] = voice.getNoteRecord();
    if (n == 0)
    {
        // The first voice prepares the note: the first step of the timing and value lanes.
        const SoundingVoiceVector* voices = nullptr;
        int lane = 0;
        // attachedVoices[0] was set just above, so this yields the vector and lane of the voice
        // being registered.
        voiceOf(*state, voices, lane);
        state->owner = this;
        state->triggered[static_cast<size_t>(lane)] = -1;
        state->lanes.startVoice(lane);
        // The steps have to be ready now, not at the second voice: a caller may ask for the first
        // voice's step record right after this registration.
        restartVoiceSteps(voices, lane, state);
    }
    // The first voice starts at full level and the second silent, which matches startVoiceSequence
    // choosing oscillator 0.
    if (float* level = slot.level())
        *level = n == 0 ? 1.0f : 0.0f;
    if (float* marker = slot.restartMarker())
        *marker = -1.0f;
    state->attachCount = n + 1;
    if (n == 1)
    {
        // A unison copy's link to its note's block holds only while that note has it.
        state->dropStaleSyncSource();
        // The block's lender is the pool of the performance's context, which the sequencer's program plays in.
        const WaveSequenceBlockLender* pool =
            state->lender != nullptr && state->lender->isContextPool() ? state->lender : nullptr;
        if (syncAllNotes.isOn() && pool != nullptr)
            if (WaveSequencerSubRateParams* partner = pool->findForOwner(state->poolList, this, state))
            {
                // The link is made before startVoiceSequence, so the block that beginSteps
                // receives already carries it.
                state->syncOwner = this;
                state->linkSyncSource(*partner);
            }
        startVoiceSequence(*state);
    }
    return true;
}

// Runs once both voices are attached. The block is put on oscillator 0 with its timer at zero
// before beginSteps gets it, so the first step starts from a settled state.
void WaveSequencerBase::startVoiceSequence(WaveSequencerSubRateParams& state)
{
    state.setState(WaveSequencerSubRateParams::stateRunning);
    state.currentOscillator = 0;
    state.lanes.activeSlot = FourInts{};
    state.followActiveSlot();
    state.stepTimer = 0;
    const SoundingVoiceVector* voices = nullptr;
    int lane = 0;
    voiceOf(state, voices, lane);
    beginSteps(voices, lane, &state, false);
}

// Flips between slots 0 and 1; the mask keeps the index within the two slots. From oscillator 0
// the result is 1, activeSlot becomes (1, 1, 1, 1) and the lowest bit of toggle changes.
// followActiveSlot comes last because it depends on the new activeSlot.
int WaveSequencerBase::switchOscillator(WaveSequencerSubRateParams& state)
{
    state.currentOscillator = 1 - (state.currentOscillator & 1);
    state.toggle ^= 1u;
    state.lanes.activeSlot = FourInts{state.currentOscillator, state.currentOscillator, state.currentOscillator,
                                      state.currentOscillator};
    state.followActiveSlot();
    return state.currentOscillator;
}

void WaveSequencerBase::stepChangeHook(RhythmicStepGeneratorSubRateParams* block)
{
    // The generator passes its general block type; where the conversion gives null, nothing is
    // switched.
    if (WaveSequencerSubRateParams* state = waveBlockOf(block))
        switchOscillator(*state);
}

void WaveSequencerBase::releaseVoice(WaveSequencerSubRateParams& state)
{
    // A note whose steps have not started has nothing to release, and its timer is left alone.
    if (state.started == 0)
        return;
    // Block processing adds one per block, so the count begins again at the release.
    state.stepTimer = 0;
    Voice* first = state.attachedVoices[0];
    if (first != nullptr)
        RhythmicStepGenerator::releaseVoice(first->getVector(), first->getLane(), state);
}

bool WaveSequencerBase::hasVoiceReleased(const VoiceVectorView* view, int voice) const
{
    // The view must be null or a SoundingVoiceVector, as the static cast does no check.
    const auto* voices = static_cast<const SoundingVoiceVector*>(view);
    const WaveSequencerSubRateParams* state = voices != nullptr ? stateOf(voices->getVoice(voice)) : nullptr;
    return state != nullptr && holdsVoiceStep(*state);
}

// The first attached voice answers for both oscillators. A voice state of exactly 3 does not count
// yet, and without a first voice the answer is false.
bool WaveSequencerBase::holdsVoiceStep(const WaveSequencerSubRateParams& state) const
{
    const Voice* first = state.attachedVoices[0];
    return first != nullptr && first->getState() > 3;
}

// Gives 1 to a lane whose voice is the note's current oscillator and 0 to the rest. The four lanes
// are looked up separately because their voices may belong to different notes. With
// currentOscillator 1, the voice in slot 1 gets 1 and its partner in slot 0 gets 0.
FourFloats WaveSequencerBase::getOscillatorGates(const SoundingVoiceVector& voices) const
{
    FourFloats gates{};
    for (int lane = 0; lane < 4; ++lane)
    {
        const Voice& voice = voices.getVoice(lane);
        const WaveSequencerSubRateParams* state = stateOf(voice);
        if (state != nullptr && state->attachedVoices[static_cast<size_t>(state->currentOscillator & 1)] == &voice)
            gates[static_cast<size_t>(lane)] = 1.0f;
    }
    return gates;
}

FourFloats WaveSequencerBase::getSourceValues(const VoiceVectorView* view) const
{
    const auto* voices = static_cast<const SoundingVoiceVector*>(view);
    FourFloats values{};
    if (voices == nullptr)
        return values;
    for (int lane = 0; lane < 4; ++lane)
    {
        const Voice& voice = voices->getVoice(lane);
        const WaveSequencerSubRateParams* state = stateOf(voice);
        if (state == nullptr)
            continue;
        // The outputs are indexed by role, not by slot: with currentOscillator 1, the voice in
        // slot 1 reads outputs[0] and the one in slot 0 reads outputs[1].
        const bool current = state->attachedVoices[static_cast<size_t>(state->currentOscillator & 1)] == &voice;
        values[static_cast<size_t>(lane)] = state->outputs[current ? 0 : 1].value[0];
    }
    return values;
}

void WaveSequencerBase::fillStepRecord(Voice& voice, PcmOscInitOverrides& record)
{
    WaveSequencerSubRateParams* state = stateOf(voice);
    // The sample lane is asked even when state is null, so record can be filled for a voice
    // without a block; the volume, shape and gate lanes need the block and are left out then.
    if (XR9Lane* lane = getSampleLane())
        lane->fillSampleStepForVoice(&voice.getVector(), voice.getLane(), state, record);
    if (state == nullptr)
        return;
    applyVolumeLane(voice);
    applyShapeLane(voice);
    applyGateLane(voice);
}

// Starts one value lane for this voice and does nothing if the generator has no lane of that type.
// The lane gets the parameter block of the slot bound to the voice, or null when neither slot
// holds it, so the voice should be registered first.
void WaveSequencerBase::applyLane(Voice& voice, ValueLaneType type)
{
    WaveSequencerSubRateParams* state = stateOf(voice);
    RhythmicStepGeneratorLaneBase* lane = findLaneByType(type);
    if (state == nullptr || lane == nullptr)
        return;
    float* slotBlock = nullptr;
    for (const WaveSequenceOscillatorSlot& slot : state->slots)
        if (slot.voice == &voice)
            slotBlock = slot.targets.waveBlock;
    lane->initVoice(&voice.getVector(), voice.getLane(), state, slotBlock);
}

void WaveSequencerBase::applyVolumeLane(Voice& voice)
{
    applyLane(voice, ValueLaneType::volume);
}

void WaveSequencerBase::applyShapeLane(Voice& voice)
{
    applyLane(voice, ValueLaneType::shape);
}

void WaveSequencerBase::applyGateLane(Voice& voice)
{
    applyLane(voice, ValueLaneType::gate);
}

void WaveSequencerBase::prepareTick(TickLanes& tick) const
{
    // A lane that starts pausing meanwhile stops every note from the next tick on.
    const int running = getLaneList().collectRunningLanes(tick.lanes);
    tick.pausing = running < 0;
    tick.count = tick.pausing ? 0 : running;
}

void WaveSequencerBase::runBlock(WaveSequencerSubRateParams& state)
{
    TickLanes tick;
    prepareTick(tick);
    runBlock(state, tick);
}

// Advances one note by one block. The timing lane goes first, so the other lanes tick after any
// step change it makes in this block. While pausing, neither the lanes nor stepTimer move.
void WaveSequencerBase::runBlock(WaveSequencerSubRateParams& state, const TickLanes& tick)
{
    if (state.started == 0 || tick.pausing)
        return;
    // The note's generator work runs with its first oscillator voice.
    const Voice* first = state.attachedVoices[0];
    const SoundingVoiceVector* const voices = first != nullptr ? &first->getVector() : nullptr;
    const int lane = first != nullptr ? first->getLane() : 0;
    getTimingLane().advanceVoice(voices, lane, &state);
    for (int i = 0; i < tick.count; ++i)
        tick.lanes[static_cast<size_t>(i)]->tick(voices, lane, &state);
    ++state.stepTimer;
}

// The batch form of runBlock: the timing lane is advanced for all gathered notes before the other
// lanes tick. Gathering stops at maxBatch started notes, so a caller with more must split its
// list.
void WaveSequencerBase::runBlocks(WaveSequencerSubRateParams* const* states, int n, const TickLanes& tick)
{
    if (tick.pausing)
        return;
    // Each lane runs over all started notes in turn: its code and branches
    // stay warm. A note's generator work runs with its first oscillator voice.
    constexpr int batch = maxBatch;
    std::array<RhythmicStepGeneratorSubRateParams*, batch> started;
    std::array<const VoiceVectorView*, batch> voices;
    std::array<int, batch> lanes;
    TimingLane& timing = getTimingLane();
    // The timing lane's settings are read once for every note of the batch.
    TimingLane::BlockReads reads = timing.readsForBlock();
    int count = 0;
    for (int i = 0; i < n && count < batch; ++i)
    {
        WaveSequencerSubRateParams& state = *states[i];
        if (state.started == 0)
            continue;
        const Voice* first = state.attachedVoices[0];
        // Only started notes take a place, which keeps the three arrays dense and parallel: if the
        // first and third of three blocks are started, they land at 0 and 1 and count ends at 2.
        const auto k = static_cast<size_t>(count++);
        started[k] = &state;
        voices[k] = first != nullptr ? &first->getVector() : nullptr;
        lanes[k] = first != nullptr ? first->getLane() : 0;
        timing.advanceVoice<true>(voices[k], lanes[k], &state, reads);
        ++state.stepTimer; // the lanes' ticks neither read nor clear it
    }
    for (int l = 0; l < tick.count; ++l)
        tick.lanes[static_cast<size_t>(l)]->tickBlocks(voices.data(), lanes.data(), started.data(), count);
}

// --- Sample steps -------------------------------------------------------------------------

XR9Lane* WaveSequencerBase::getSampleLane() const
{
    // Null when there is no sample lane or it is of another class; the users of this method check
    // for that.
    return dynamic_cast<XR9Lane*>(findLaneByType(ValueLaneType::sample));
}

namespace
{

template <typename F>
void forEachSampleStep(const XR9Lane* lane, F f)
{
    // A missing lane counts as a lane without steps, so the retain and release calls built on this
    // do nothing then.
    if (lane == nullptr)
        return;
    const XR9StepList& steps = lane->getStepListObject();
    for (int i = 0; i < steps.getNumChildren(); ++i)
        if (XR9Step* step = steps.getStepObject(i))
            f(*step);
}

} // namespace

void WaveSequencerBase::retainSampleSteps(PoolObject::LoadStatusListener* listener)
{
    forEachSampleStep(getSampleLane(), [&](XR9Step& step) { step.retainSampleStarts(listener); });
}

void WaveSequencerBase::refreshSampleSteps()
{
    forEachSampleStep(getSampleLane(), [](XR9Step& step) { step.refreshSampleState(true); });
}

// Passes the same start offset and direction to all steps, whatever their own settings are.
void WaveSequencerBase::releaseSampleSteps(int32_t startOffset, bool reverse, int32_t option)
{
    forEachSampleStep(getSampleLane(),
                      [&](XR9Step& step) { step.releaseSampleStarts(startOffset, reverse, option); });
}

void WaveSequencerBase::releaseSampleSteps(int32_t option)
{
    // Each step's offset and direction are read at the time of this call, so they are its current
    // choice and not necessarily the one in force when it was retained.
    forEachSampleStep(getSampleLane(), [&](XR9Step& step) {
        step.releaseSampleStarts(step.getStartOffset().getStoredValue(), step.getReverseOneShot().isOn(), option);
    });
}

void WaveSequencerBase::releaseAndForgetSampleSteps(int32_t startOffset, bool reverse, int32_t option)
{
    forEachSampleStep(getSampleLane(), [&](XR9Step& step) { step.releaseAndForget(startOffset, reverse, option); });
}

bool WaveSequencerBase::anyStepRequiresRetain() const
{
    bool any = false;
    // The loop cannot stop early, but the short circuit spares the remaining steps the query after
    // the first hit. Without a sample lane the answer stays false.
    forEachSampleStep(getSampleLane(), [&](XR9Step& step) { any = any || step.requiresRetain(); });
    return any;
}

bool WaveSequencerBase::anyStepHasReverseSample() const
{
    bool any = false;
    forEachSampleStep(getSampleLane(), [&](XR9Step& step) { any = any || step.hasReverseSample(); });
    return any;
}

} // namespace Calypter
