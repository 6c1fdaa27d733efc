/*
 * Holds the LFO's settings and connects them to the lane state in LfoSubRateParams, which computes
 * the waveform. On the edit side, parameters are registered, enabled or disabled, saved and
 * loaded. On the sub-rate side, each tick collects the settings and modulations into an
 * LfoTickSettings, checks the trigger for crossings and hands both to the block. Voice starts and
 * retriggers go through the trigger base class and come back to onTrigger or
 * onTriggerFromPrevious. Both of these renew the block's clockIndex, from which the next tick's
 * tempo advance is taken.
 */
#include "SubRate/Components/Modulator/LFO/LFO.h"

#include "Context/Context.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/Modulation/ModulationDataReads.h"
#include "Parameter/Modulation/VoiceVectorView.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/ModulatorDescriptorInstances.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{
namespace
{

constexpr int32_t initialFrequency = 2000;
constexpr int32_t symmetric = 0;
constexpr int32_t asymmetric = 1;
constexpr int32_t freeRun = 1;
// Waveforms are compared with this by order, so the random ones must stay at the end of the
// waveform list.
constexpr int32_t firstRandomWaveform = LfoSubRateParams::random1;

void resetParameter(ServerObject& parameter, int32_t value)
{
    // Child modulations are deleted first, so the parameter ends up with the plain value alone.
    if (parameter.getNumChildren() > 0)
        parameter.deleteChildren(0, parameter.getNumChildren(), Object::ChangedInternallyDirect);
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

// Turns any non-zero lane value into an all-bits-set mask: {0, 3, 1, 0} becomes {0, -1, -1, 0}.
FourInts maskOf(const FourInts& values)
{
    FourInts mask{};
    for (size_t i = 0; i < 4; ++i)
        mask[i] = values[i] != 0 ? -1 : 0;
    return mask;
}

} // namespace

LFO::LFO(ServerObject* slot, int32_t tickDivider, bool perVoice)
    // The trigger has no "Trigger At Note-On": every voice starts at its note-on.
    : TypedStorableObjectBase("LFO", tickDivider, slot, false),
      delayDescriptor(LfoTimeParameterDescriptors::makeDelayTime(tickDivider)),
      fadeDescriptor(LfoTimeParameterDescriptors::makeFadeTime(tickDivider))
{
    const ParameterValue zero(int32_t(0));
    // This must stay the first child added here, since the destructor removes everything from its
    // index to the end. The fade and delay descriptors already exist at this point because the
    // initialiser list made them.
    addParameter(&waveform, "Waveform", &NamedDescriptors::lfoWaveform(), zero, 1);
    addParameter(&frequency, "Frequency", &NamedDescriptors::lfoFrequency(), ParameterValue(initialFrequency), 1);
    addParameter(&shapeMode, "Shape Mode", &NamedDescriptors::lfoShapeMode(), ParameterValue(symmetric), 1);
    addParameter(&shape, "Shape", &NamedDescriptors::lfoShape(), zero, 1);
    addParameter(&offset, "Offset", &NamedDescriptors::lfoOffset(), zero, 1);
    addParameter(&fade, "Fade", fadeDescriptor.get(), zero, 1);
    addParameter(&delay, "Delay", delayDescriptor.get(), zero, 1);
    addParameter(&startPhaseRandom, "Start Phase Random", &NamedDescriptors::boolModulatable(), zero, 1);
    addParameter(&startPhase, "Start Phase", &NamedDescriptors::lfoPhase(), zero, 1);
    // A common LFO leaves both pointers null, so every use of them elsewhere checks for null
    // first.
    if (perVoice)
    {
        syncNotes = std::make_unique<BoolParameter>();
        syncNotesMode = std::make_unique<IntParameter>();
        addParameter(syncNotes.get(), "Sync Notes", &NamedDescriptors::boolNonModulatable(), zero, 1);
        addParameter(syncNotesMode.get(), "Sync Notes Mode", &NamedDescriptors::lfoSyncNotesMode(), zero, 1);
    }
    appendChild(&midiSync);
    updateEnablement();
}

LFO::~LFO()
{
    // The parameters and "MIDI Sync" are members; the trigger goes with the base.
    const int first = indexOfChild(&waveform);
    // A negative index means the waveform is not a child, and then nothing is removed.
    if (first >= 0)
        removeChildren(first, getNumChildren() - first, false);
}

// --- Model -----------------------------------------------------------------------------

void LFO::updateEnablement()
{
    // Random waveforms disable both start phase settings. With any other waveform, "Start Phase"
    // is still disabled while the random start phase is on, because that replaces the fixed value.
    const bool random = waveform.getStoredValue() >= firstRandomWaveform;
    startPhaseRandom.setEnabled(!random);
    startPhase.setEnabled(!random && !startPhaseRandom.isOn());
}

void LFO::onParameterChanged(ServerObject* child)
{
    TypedStorableObjectBase::onParameterChanged(child);
    // Only these two parameters feed updateEnablement, so other changes need no further work here.
    if (child == &waveform || child == &startPhaseRandom)
        updateEnablement();
}

bool LFO::isSyncNotesOn() const
{
    return syncNotes != nullptr && syncNotes->isOn();
}

bool LFO::usesChannelOutput() const
{
    return isSyncNotesOn() && syncNotesMode != nullptr && syncNotesMode->getStoredValue() == freeRun;
}

bool LFO::continuesPreviousVoice(const VoiceVectorView& voices, int lane) const
{
    // Any one of three conditions is enough: synced notes, a hand-over reference for the lane, or
    // the trigger's own rule.
    return isSyncNotesOn() || voices.laneHasHandOverReference(lane)
           || ModulatorWithTriggerBase::continuesPreviousVoice(voices, lane);
}

void LFO::addUser()
{
    changeUserCount(1);
}

void LFO::removeUser()
{
    changeUserCount(-1);
}

void LFO::changeUserCount(int32_t delta)
{
    // The lambda captures this, so the LFO must still exist when a queued change runs.
    const auto apply = [this, delta] {
        const int32_t count = userCount.load(std::memory_order_relaxed);
        // A removal at 0 is ignored, so the count cannot go negative. Load and store are separate
        // steps, which relies on changes being applied one at a time.
        if (delta > 0 || count > 0)
            userCount.store(count + delta, std::memory_order_relaxed);
    };
    EditTransactionFifoSet* fifos = getEditResources().editTransactionFifoSet;
    // Without a queue, or when the queue does not take the change, it is applied at once so that
    // the count does not lose a user.
    if (fifos == nullptr || !fifos->post(this, apply))
        apply();
}

void LFO::writeToMessage(Message& message) const
{
    ParameterBase::getIntValueInto(waveform, *message.mutable_waveform());
    ParameterBase::getFloatValueInto(frequency, *message.mutable_frequency_hz());
    ParameterBase::getIntValueInto(shapeMode, *message.mutable_shape_mode());
    ParameterBase::getFloatValueInto(shape, *message.mutable_shape());
    ParameterBase::getFloatValueInto(offset, *message.mutable_offset());
    ParameterBase::getFloatValueInto(delay, *message.mutable_delay_secs());
    ParameterBase::getFloatValueInto(fade, *message.mutable_fade_secs());
    ParameterBase::getBoolValueInto(startPhaseRandom, *message.mutable_start_phase_random());
    ParameterBase::getFloatValueInto(startPhase, *message.mutable_start_phase_degrees());
    // For a common LFO the two sync fields stay absent from the message.
    if (syncNotes != nullptr)
        ParameterBase::getBoolValueInto(*syncNotes, *message.mutable_sync_notes());
    if (syncNotesMode != nullptr)
        ParameterBase::getIntValueInto(*syncNotesMode, *message.mutable_sync_notes_mode());
    getTrigger().writeToMessage(*message.mutable_trigger());
    midiSync.writeToMessage(*message.mutable_midi_sync());
}

void LFO::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromInt(waveform, message.waveform());
    ParameterBase::setValueFromFloat(frequency, message.frequency_hz());
    // The fallback differs from the constructor's default: a new LFO is symmetric, but a message
    // without the field loads as asymmetric.
    if (message.has_shape_mode())
        ParameterBase::setValueFromInt(shapeMode, message.shape_mode());
    else
        resetParameter(shapeMode, asymmetric);
    ParameterBase::setValueFromFloat(shape, message.shape());
    ParameterBase::setValueFromFloat(offset, message.offset());
    ParameterBase::setValueFromFloat(delay, message.delay_secs());
    ParameterBase::setValueFromFloat(fade, message.fade_secs());
    ParameterBase::setValueFromBool(startPhaseRandom, message.start_phase_random());
    ParameterBase::setValueFromFloat(startPhase, message.start_phase_degrees());
    if (syncNotes != nullptr)
        ParameterBase::setValueFromBool(*syncNotes, message.sync_notes());
    if (syncNotesMode != nullptr)
    {
        if (message.has_sync_notes_mode())
            ParameterBase::setValueFromInt(*syncNotesMode, message.sync_notes_mode());
        else
            resetParameter(*syncNotesMode, 0);
    }
    getTrigger().readFromMessage(message.trigger());
    midiSync.readFromMessage(message.midi_sync());
    // Waveform and random start phase may both have changed, so the enabled states are derived
    // again once everything is loaded.
    updateEnablement();
}

void LFO::writeToSlotMessage(ZarvProtocolMessage::Modulator& message) const
{
    writeToMessage(*message.mutable_lfo());
}

void LFO::readFromSlotMessage(const ZarvProtocolMessage::Modulator& message)
{
    // A message without an LFO part leaves the current settings as they are.
    if (message.has_lfo())
        readFromMessage(message.lfo());
}

// --- Sub-rate ---------------------------------------------------------------------------------

void LFO::readTickSettings(const ModulationSourceData* data, const LfoSubRateParams& block,
                           LfoTickSettings& settings) const
{
    using namespace ModulationDataReads;
    // Lane 0 speaks for all four lanes, which works because voice modulators cannot modulate the
    // waveform.
    settings.waveform = modulatedInts(waveform, data)[0];
    settings.shapeMode = shapeMode.getStoredValue();
    settings.shape = modulatedValues(shape, data);
    settings.offset = modulatedValues(offset, data);
    settings.frequency = frequency.getStoredValue();
    // The modulation sum is passed on beside the stored frequency rather than added to it. The
    // flag below tells the block whether any lane has a sum other than zero.
    settings.frequencyModulation = modulationSum(frequency, data);
    settings.frequencyModulated = false;
    for (float sum : settings.frequencyModulation)
        settings.frequencyModulated = settings.frequencyModulated || sum != 0.0f;
    const FrequencyParamDescriptor& range = NamedDescriptors::lfoFrequency();
    settings.minimumFrequency = range.getMinIntValue();
    settings.maximumFrequency = range.getMaxIntValue();
    settings.lnMinimumFrequency = range.getLnMinimum();
    settings.lnMaximumFrequency = range.getLnMaximum();
    // The descriptor's own typed intensity: no cast at every tick.
    if (const ModulationIntensityParameterDescriptor* intensity = range.getModulationIntensity())
    {
        settings.frequencyModulationScale = static_cast<float>(intensity->getLargestMagnitude());
        settings.frequencyIntensityLimit = static_cast<float>(intensity->getMaxIntValue());
    }
    // The program's "Pitch LFO Frequency" macro bends the LFO while a macro-controlled modulation uses it.
    const float bend = data != nullptr && getUserCount() > 0 ? data->getPitchLfoFrequencyMacro() : 0.0f;
    // NaN is the only value unequal to itself, and it would pass through min and max unchanged, so
    // it is turned into 0. Other values are limited: 3.0 becomes 1.0.
    settings.macroBend = bend == bend ? std::min(std::max(bend, -1.0f), 1.0f) : 0.0f;
    settings.variation = data != nullptr ? data->getLfoVariationAmount() : 0.0f;
    settings.tickDivider = getTickDivider();
    settings.tempoSync = maskOf(modulatedInts(midiSync.getTempoSync(), data));
    settings.noteLength = modulatedInts(midiSync.getNoteLength(), data);
    settings.noteLengthMultiplier = modulatedInts(midiSync.getNoteLengthMultiplier(), data);
    const Context* context = getContext();
    // The advance is taken relative to the block's clockIndex, so this must be read before a
    // restart overwrites that index. Without a context the tempo clock stands still.
    settings.clockAdvance = context != nullptr
                                ? context->getTempoClockAdvance(block.clockIndex,
                                                                data != nullptr && data->getValueSetSelector())
                                : 0;
}

void LFO::readStartSettings(const ModulationSourceData* data, LfoStartSettings& settings) const
{
    using namespace ModulationDataReads;
    // Delay and fade arrive as whole ticks per lane, with modulation already included.
    settings.delayTicks = MultiplicativelyModulatedTimeParameterDescriptor::roundedTimesForVector(delay, data);
    settings.fadeTicks = MultiplicativelyModulatedTimeParameterDescriptor::roundedTimesForVector(fade, data);
    settings.startPhaseRandom = maskOf(modulatedInts(startPhaseRandom, data));
    settings.startPhase = modulatedValues(startPhase, data);
}

// Runs one tick for four lanes. The tick settings come first, because they use the clockIndex from
// before a possible restart, then the crossings, and processTick finally gets both together.
void LFO::processSubRateBlock(const ModulationSourceData* data, ModulatorBaseSubRateParams& block,
                              const FourInts& laneMask)
{
    auto& lanes = static_cast<LfoSubRateParams&>(block);
    LfoTickSettings settings;
    readTickSettings(data, lanes, settings);
    const FourInts restart = getTrigger().detectCrossings(data, lanes, laneMask);
    LfoStartSettings start;
    bool anyRestart = false;
    for (int32_t lane : restart)
        anyRestart = anyRestart || lane != 0;
    // Start settings are read only when some lane restarts. Otherwise start keeps its initial
    // values.
    if (anyRestart)
    {
        readStartSettings(data, start);
        // The index belongs to the whole block, so a restart in one lane renews it for all four.
        lanes.clockIndex = data != nullptr ? data->getTempoClockIndex() : 0;
    }
    lanes.processTick(laneMask, restart, start, settings);
}

void LFO::processChannelTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& block)
{
    auto& lanes = static_cast<LfoSubRateParams&>(block);
    // Channel processing uses a single lane, so a crossing starts lane 0 only.
    if (getTrigger().hasChannelCrossing(data, lanes))
        onTrigger(data, block, 0);
}

void LFO::initVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block, int slotIndex)
{
    const uint8_t key = voices.getLaneIdentityKey(lane);
    // The slot index is cut to 8 bits, so slots 0 and 256 would pass the same number.
    static_cast<LfoSubRateParams&>(block).setVariationFactors(lane, key, static_cast<uint8_t>(slotIndex));
}

void LFO::startVoice(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane)
{
    // The lane is cleared before the base class starts it. In the reverse order, clearing would
    // wipe out what the start had just set up.
    static_cast<LfoSubRateParams&>(block).clearLaneForVoiceStart(lane);
    ModulatorWithTriggerBase::startVoice(data, block, lane);
}

// Restarts the lane unless the caller suppresses it or synced notes forbid it. The sync setting is
// read live here, whereas retriggerVoiceFromPrevious uses the flag stored at the lane's last
// start.
void LFO::retriggerVoice(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block, bool suppress)
{
    if (suppress)
        return;
    // With "Sync Notes" the patch decides whether this note-on restarts the voice's LFOs.
    if (isSyncNotesOn() && !voices.mayRestartSyncedModulators())
        return;
    ModulatorWithTriggerBase::retriggerVoice(voices, lane, block, suppress);
}

void LFO::retriggerVoiceFromPrevious(VoiceVectorView& voices, int lane, ModulatorBaseSubRateParams& block,
                                     const ModulatorBaseSubRateParams& previous, int previousLane, bool suppress)
{
    if (suppress)
        return;
    const auto& lanes = static_cast<const LfoSubRateParams&>(block);
    // A hand-over reference always lets the retrigger through. Without one, a lane that was
    // started with synced notes needs the patch's permission, even if the setting has been
    // switched off since.
    if (!voices.laneHasHandOverReference(lane) && lanes.syncNotesFlag[static_cast<size_t>(lane & 3)] != 0
        && !voices.mayRestartSyncedModulators())
        return;
    ModulatorWithTriggerBase::retriggerVoiceFromPrevious(voices, lane, block, previous, previousLane, suppress);
}

// Starts a lane afresh from the current settings. The settings are read against the old
// clockIndex, and the index is renewed before startLane runs.
void LFO::onTrigger(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane)
{
    auto& lanes = static_cast<LfoSubRateParams&>(block);
    LfoTickSettings settings;
    readTickSettings(data, lanes, settings);
    LfoStartSettings start;
    readStartSettings(data, start);
    lanes.clockIndex = data != nullptr ? data->getTempoClockIndex() : 0;
    lanes.startLane(lane, start, settings);
    // Remembers the sync setting at this start for the check in retriggerVoiceFromPrevious.
    lanes.syncNotesFlag[static_cast<size_t>(lane & 3)] = isSyncNotesOn() ? 1 : 0;
}

// Takes the lane's state over from a lane of another voice's block, so no settings are read. The
// clock index still comes from the current data, not from the previous block.
void LFO::onTriggerFromPrevious(const ModulationSourceData* data, ModulatorBaseSubRateParams& block, int lane,
                                const ModulatorBaseSubRateParams& previous, int previousLane)
{
    auto& lanes = static_cast<LfoSubRateParams&>(block);
    lanes.clockIndex = data != nullptr ? data->getTempoClockIndex() : 0;
    lanes.startLaneFrom(lane, static_cast<const LfoSubRateParams&>(previous), previousLane);
    lanes.syncNotesFlag[static_cast<size_t>(lane & 3)] = isSyncNotesOn() ? 1 : 0;
}

} // namespace Calypter
