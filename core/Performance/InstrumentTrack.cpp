/*
 * Plays a program from MIDI bytes, with an arpeggiator in front of the sounding data.
 * sendToSoundingData() offers each message to the arpeggiator, while the arpeggiator's own output
 * goes straight to the base track. In each block updateModulators() runs the arpeggiator and
 * updateEffects() steps the racks of the current and earlier sounding data. A pending program
 * change is claimed on the engine side and its job is then started outside that step. Load
 * progress is shown in the context's progress list for as long as it is below 100 percent.
 */
#include "Performance/InstrumentTrack.h"

#include "Context/Context.h"
#include "Context/TaskQueue.h"
#include "MIDI/MidiMessage.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ObjectIdParameterDescriptor.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Performance/ChannelValues.h"
#include "Performance/DynamicTrack.h"
#include "Performance/Performance.h"
#include "Performance/PerformanceDescriptorInstances.h"
#include "Performance/PerformanceParameterDescriptors.h"
#include "Performance/Program.h"
#include "Performance/SoundingTrackData.h"
#include "Performance/TrackEffectRack.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{

// --- Arpeggiator slot --------------------------------------------------------------------------

InstrumentTrack::InstrumentTrackDynamicArpeggiator::InstrumentTrackDynamicArpeggiator(InstrumentTrack& owner)
    : DynamicArpeggiator("Arpeggiator", *this), track(owner)
{
}

void InstrumentTrack::InstrumentTrackDynamicArpeggiator::receiveArpeggiatorMessage(const MidiMessage& message, uint32_t)
{
    // Straight to the sounding data: the note does not pass the slot again.
    track.Track::sendToSoundingData(message.getData(), message.getSize());
}

const ChannelValues* InstrumentTrack::InstrumentTrackDynamicArpeggiator::getArpeggiatorChannelValues() const
{
    return track.getChannelValues();
}

uint16_t InstrumentTrack::InstrumentTrackDynamicArpeggiator::getArpeggiatorReceiveFlags() const
{
    return track.getReceiveFlags();
}

// --- Construction ------------------------------------------------------------------------------

InstrumentTrack::InstrumentTrack(DynamicTrack* owner)
    : TypedStorableObjectBase(owner), arpeggiator(*this), programContainer(*this),
      loadingProgress("Loading Track Data", 100)
{
    setProgressItem(&loadingProgress);
    appendChild(&loadingProgress);
    appendChild(&programContainer);
    appendChild(&arpeggiator);
    // The reference carries the id of loadingProgress and is what enters the context's progress
    // list; the item itself stays a child of this track.
    progressReference.initialise(loadingProgress.getName(), &NamedDescriptors::objectId(),
                                 ParameterValue(static_cast<int64_t>(loadingProgress.getId())), 1);
    addParameter(&octaveShift, "Octave Shift", &NamedDescriptors::trackOctaveShift(), ParameterValue(int32_t(0)), 1);
    addParameter(&tune, "Tune", &NamedDescriptors::trackTune(), ParameterValue(int32_t(0)), 1);
    addParameter(&vectorEGOutput, "Vector EG Volume Control Output", &NamedDescriptors::vegOutputSelect(),
                 ParameterValue(int32_t(VectorEGOff)), 1);
    registerParameters(true);
    // The gate LED only shows a state: writeToMessage() does not store it.
    addParameter(&gateLed, "Gate Led", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 0);
    programContainer.attachFirstProgram();
    arpeggiator.initialiseType();
}

InstrumentTrack::~InstrumentTrack()
{
    // The progress list belongs to the context and must not keep a reference to a member that is
    // about to go.
    leaveProgressList();
    // Lets go anyone still waiting for this track's samples.
    sampleLoadEvent.set();
    if (activeChange != nullptr)
    {
        // The context of a running change points back to this track. Taking its mutex waits for
        // whoever holds it, and a later reader under the mutex finds null instead of a destroyed
        // track.
        std::lock_guard<std::mutex> guard(activeChange->mutex);
        activeChange->track = nullptr;
    }
    removeAllObjects();
    // The sounding data play the program and use the members below.
    clearSoundingData();
    removeChildren(0, getNumChildren(), false);
}

// --- Track interface ---------------------------------------------------------------------------

int InstrumentTrack::getNumEffects() const
{
    Program* program = getProgram();
    return program != nullptr ? program->getEffectRack().getInsertEffects().getNumChildren() : 0;
}

int InstrumentTrack::getNumPatches() const
{
    const Program* program = getProgram();
    return program != nullptr ? program->getNumPatches() : 0;
}

bool InstrumentTrack::hasFinishedSounding() const
{
    if (arpeggiator.isIdle())
        return true;
    if (arpeggiator.isEngineRunning())
        return false;
    return allSoundingDataFinished();
}

void InstrumentTrack::setGateLed(bool on)
{
    // Set later rather than at once, because soundingStopping() calls this on the engine side.
    gateLed.setValueLater(ParameterValue(int32_t(on ? 1 : 0)), ChangedInternallyDirect);
}

void InstrumentTrack::sendToSoundingData(const uint8_t* bytes, int32_t size)
{
    if (bytes == nullptr || size < 1)
        return;
    // True means the message is still the track's to play. On false nothing is sent here, and
    // whatever the arpeggiator makes of it arrives through receiveArpeggiatorMessage().
    if (arpeggiator.handleMidiEvent(MidiMessage(bytes, size)))
        Track::sendToSoundingData(bytes, size);
}

void InstrumentTrack::updateModulators()
{
    // The arpeggiator goes first, so that notes it sends in this block reach the sounding data
    // before their modulators are updated.
    arpeggiator.processBlock();
    MultiSoundingTrack::updateModulators();
}

void InstrumentTrack::updateEffects()
{
    const auto step = [](SoundingTrackData* data)
    {
        // Called without modulation, so the rack uses its stored parameter values. Inactive data
        // and data without a program are passed over.
        if (data != nullptr && data->isActive())
            if (Program* program = data->getProgram())
                program->getEffectRack().updateSubRate();
    };
    step(getCurrentSoundingData());
    // Earlier sounding data may still be ringing out through the rack of their own program, so
    // they need the step as well.
    for (int i = 0; i < getNumPreviousSoundingData(); ++i)
        step(getPreviousSoundingData(i));
}

void InstrumentTrack::soundingDataInstalled(SoundingTrackData& data)
{
    // Value sets and arpeggiator are made ready before start(), so the data does not begin with
    // values left from an earlier run.
    initialiseValueSets();
    arpeggiator.setRunning(true);
    arpeggiator.startChannelMode();
    data.start(false);
}

void InstrumentTrack::soundingStopping()
{
    arpeggiator.setRunning(false);
    arpeggiator.stopChannelMode();
    // The end of sounding is a moment to take a waiting change, but not while another one is still
    // active.
    if (pendingChange != nullptr && activeChange == nullptr)
    {
        // Posted: this runs on the engine side, which the change must not wait for.
        Context* context = getContext();
        if (EditTransactionFifoSet* queues = context != nullptr ? context->getEditTransactionFifoSet() : nullptr)
            queues->post(this, [this] { takePendingProgramChange(false); });
        else
            takePendingProgramChange(false);
    }
    setGateLed(false);
}

void InstrumentTrack::channelValuesReset(int)
{
    resetValueSets();
    arpeggiator.reset();
}

void InstrumentTrack::notesReleased()
{
    // Pressures and held notes go together; otherwise the arpeggiator would still have the
    // released notes to play.
    clearValueSetPressures();
    arpeggiator.clearHeldNotes();
}

void InstrumentTrack::controllerSwitchesChanged()
{
    refreshValueSetFlags();
    arpeggiator.updateChannelValues();
}

// --- Storage -------------------------------------------------------------------------------------

void InstrumentTrack::writeToMessage(Message& message) const
{
    writeCommonToMessage(*message.mutable_common());
    if (const Program* program = getProgram())
        program->writeToMessage(*message.mutable_program());
    arpeggiator.writeToMessage(*message.mutable_arpeggiator());
    ParameterBase::getIntValueInto(octaveShift, *message.mutable_octave_shift());
    // Tune is a whole number of cents in the parameter but a float in the message; readTune()
    // rounds it back.
    ParameterBase::getFloatValueInto(tune, *message.mutable_tune_cents());
    ParameterBase::getIntValueInto(vectorEGOutput, *message.mutable_vector_eg_volume_control_output_select());
}

void InstrumentTrack::readFromMessage(const Message& message)
{
    // The engine must not see a change half dropped; the dropped job goes
    // here, off the engine side.
    std::unique_ptr<PendingProgramChange> dropped;
    runOnEngineSide(
        [this, &dropped]
        {
            // A waiting change would replace the program read below, so it is taken out of the
            // queue. One that is already active can only be marked as cancelled, since its job may
            // be running.
            dropped = std::move(pendingChange);
            if (activeChange != nullptr)
                activeChange->cancelled.store(true);
        });
    dropped.reset();

    readCommonFromMessage(message.common());
    if (Program* program = getProgram())
        program->readFromMessage(message.program());
    arpeggiator.readFromMessage(message.arpeggiator());
    ParameterBase::setValueFromInt(octaveShift, message.octave_shift());
    readTune(message.tune_cents());
    // A message without this selection leaves the current one in place.
    if (&message != &Message::default_instance() && message.has_vector_eg_volume_control_output_select())
        ParameterBase::setValueFromInt(vectorEGOutput, message.vector_eg_volume_control_output_select());
}

// Limits and rounds the stored cents: 12.6 becomes 13 and -250 becomes -100. NaN is replaced by 0
// beforehand, because clamp would let it through and converting it to an integer is undefined. The
// modulations are read after the value.
void InstrumentTrack::readTune(const ZarvProtocolMessage::FloatParameter& stored)
{
    const float cents = stored.value();
    const float limited = std::isnan(cents) ? 0.0f : std::clamp(cents, -100.0f, 100.0f);
    tune.setValue(ParameterValue(static_cast<int32_t>(std::round(limited))), ChangedInternallyDirect);
    ParameterBase::readModulations(tune, stored.modulation_list());
}

void InstrumentTrack::loadSampleData(bool flag)
{
    // The track passes itself as listener, so results come back through onLoadStatus(),
    // allObjectsLoaded() and objectLoadFailed().
    if (Program* program = getProgram())
        program->loadSampleData(static_cast<PoolObject::LoadStatusListener*>(this), flag);
}

// --- Program changes --------------------------------------------------------------------------

void InstrumentTrack::changeProgramById(int64_t) {}

void InstrumentTrack::changeProgramFromData(const std::string&) {}

void InstrumentTrack::changeProgramToDefault() {}

// Moves the pending change to active and starts its job. With wait the job runs on the calling
// thread before this returns; without it the job goes to the task queue, or runs here if there is
// none.
void InstrumentTrack::takePendingProgramChange(bool wait)
{
    std::unique_ptr<PendingProgramChange> taken;
    // The lambda writes to a local variable by reference, so it must have finished when
    // runOnEngineSide() returns.
    runOnEngineSide(
        [this, &taken]
        {
            // One change at a time: while one is active, the next stays pending. Check and move
            // share one engine-side step, so that two callers cannot take the same change.
            if (activeChange != nullptr || pendingChange == nullptr)
                return;
            taken = std::move(pendingChange);
            activeChange = taken->context;
        });
    if (taken == nullptr || !taken->job)
        return;
    if (wait)
        taken->job();
    else if (Context* context = getContext(); context != nullptr && context->getTaskQueue() != nullptr)
        context->getTaskQueue()->runOrPostTask(taken->job, false);
    else
        taken->job();
}

// --- Load status -----------------------------------------------------------------------------

void InstrumentTrack::allObjectsLoaded()
{
    sampleLoadEvent.set();
}

void InstrumentTrack::objectLoadFailed(PoolObject&, PoolObject::LoadState state)
{
    // Only lack of memory switches the track off; other failures leave it on.
    if (state == PoolObject::OutOfMemory)
        switchOffForInsufficientCost();
}

void InstrumentTrack::onLoadStatus(PoolObject& object)
{
    // The performance hears of the status first, if there is one and it is a listener; the cast
    // gives null otherwise. The track's own handling follows in both cases.
    if (auto* performanceListener = dynamic_cast<PoolObject::LoadStatusListener*>(getPerformance()))
        performanceListener->onLoadStatus(object);
    PoolObject::LoadStatusListener::onLoadStatus(object);
}

// --- Changes -----------------------------------------------------------------------------------

void InstrumentTrack::leaveProgressList()
{
    // Without a parent the cast gives null and nothing happens, so the destructor can call this
    // whether or not the reference is listed.
    if (auto* list = dynamic_cast<ServerObject*>(progressReference.getParent()))
    {
        const int index = list->indexOfChild(&progressReference);
        if (index >= 0)
            list->removeChildren(index, 1, false);
    }
}

void InstrumentTrack::onParameterChanged(ServerObject* child)
{
    if (child == &loadingProgress)
    {
        // Only a crossing of the 100 percent mark changes the list. At 40 and not listed the
        // reference is added, at 70 and listed nothing happens, and at 100 it is removed. Checking
        // the parent keeps it from being added twice.
        const bool listed = progressReference.getParent() != nullptr;
        const int32_t percent = loadingProgress.getStoredValue();
        if (percent >= 100 && listed)
            leaveProgressList();
        else if (percent < 100 && !listed)
        {
            Context* context = getContext();
            if (ProgressManager* list = context != nullptr ? context->getProgressManager() : nullptr)
                list->appendChild(&progressReference);
        }
    }
    else if (child == &octaveShift)
    {
        // No note may keep sounding at its old transposition. An inactive
        // track has no sounding data to release.
        if (isTrackActive())
            runOnEngineSide([this] { releaseAllNotes(); });
    }
    // The base class is told of each change, including those handled above.
    MultiSoundingTrack::onParameterChanged(child);
}

} // namespace Calypter
