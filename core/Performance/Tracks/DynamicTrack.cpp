/*
 * Holds one track whose kind can change and carries its sound from preparation through activation
 * to the stop. processBlock finds a ready, inactive track and queues prepareSoundingData; that job
 * builds the data and swaps it in on the engine side, after which processBlock updates it and the
 * render passes reach its programs. A stop runs the other way: the engine side gives the data up,
 * then the caller deletes it. jobState ties the two together, so that a stop can cancel a queued
 * preparation. The current and previous data pointers kept here own nothing.
 */
#include "Performance/Tracks/DynamicTrack.h"

#include "Object/EditResources.h"
#include "Performance/Programs/Program.h"
#include "Performance/Voices/SoundingTrackData.h"

#include "Context/Context.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/ParameterSmoother.h"
#include "Performance/Shared/PerformanceDescriptorInstances.h"
#include "Performance/Shared/PerformanceParameterDescriptors.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Performance/Tracks/AudioTrack.h"
#include "Performance/Tracks/AuxTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/OffTrack.h"
#include "Performance/Shared/PerformanceDescriptorInstances.h"
#include "Performance/Shared/PerformanceParameterDescriptors.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Voices/SoundingTrackData.h"

#include <algorithm>

namespace Calypter
{

DynamicTrack::DynamicTrack(const std::string& name, PerformanceServices* owner)
    : TypedStorableObjectBase(name),
      DelayedActivationBase(owner != nullptr ? owner->getContext()->getBlockCounterSource() : nullptr),
      performance(owner)
{
    initialise(&NamedDescriptors::trackType(), TrackTypeOff);
}

Context* DynamicTrack::getContext() const
{
    return performance != nullptr ? performance->getContext() : ServerObject::getContext();
}

void DynamicTrack::runEdit(const Job& job)
{
    if (performance != nullptr)
        performance->runEdit(job);
    else
        NamedDynamicTypedObject::runEdit(job);
}

void DynamicTrack::adjustEditDepth(int delta)
{
    // The pause count adds up over nested edits: after +1, +1 and -1 it is still 1, and
    // processBlock and the render passes stay out until it is back at 0.
    addPauseCount(delta);
    NamedDynamicTypedObject::adjustEditDepth(delta);
}

Track* DynamicTrack::createObjectForType(TrackType type)
{
    // Off and unknown values both give an OffTrack, so the result is never null.
    switch (type)
    {
    case TrackTypeInstrument:
        return new InstrumentTrack(this);
    case TrackTypeAudio:
        return new AudioTrack(this);
    case TrackTypeAux:
        return new AuxTrack(this);
    default:
        return new OffTrack(this);
    }
}

std::string DynamicTrack::getDefaultName() const
{
    const int32_t type = getObjectType();
    // The range check keeps an unknown type from indexing past the names; it reads as "Off".
    std::string name = type >= 0 && type < 4 ? ParameterDescriptorTrackType::names[type] : "Off";
    name += " Track";
    if (auto* list = dynamic_cast<TrackList*>(getParent()))
    {
        // The number is the track's place among those of its own type. With the types instrument,
        // audio, instrument, the third track counts 1, 1, 2 and its name ends in " Track 2".
        // Without a list as parent the name carries no number.
        int count = 0;
        for (int i = 0; i < list->getNumChildren(); ++i)
        {
            const DynamicTrack* track = list->getSignal(i);
            if (track != nullptr && track->getObjectType() == type)
                ++count;
            // Checked after the count, so that the track counts itself and the first of a type
            // gets 1.
            if (track == this)
                break;
        }
        name += " " + std::to_string(count);
    }
    return name;
}

void DynamicTrack::typedObjectInstalled(Track* track)
{
    if (track != nullptr)
    {
        track->getEnable().addListener(&enableListener);
        // Remembers which track carries the listener, so that a replacement or the destructor
        // removes it from that same object.
        listenedTrack = track;
    }
    if (track != nullptr && track->takesMidiInput())
        track->getOutput().getBus().setSignalList(performance);
}

void DynamicTrack::onParameterChanged(ServerObject* child)
{
    // The atomic copy is updated before the base handles the change. The relaxed store orders no
    // other memory: a thread that sees the new type may not conclude from it that the track object
    // has changed too.
    if (child == &typeParameter)
        trackType.store(getObjectType(), std::memory_order_relaxed);
    NamedDynamicTypedObject::onParameterChanged(child);
}

void DynamicTrack::writeToMessage(Message& message) const
{
    const ParameterValue value = nameParameter.getValue();
    message.set_name(value.isText() ? value.toString() : std::string());
    // The one-of case is what stores the type. It is set, with an empty message, even when the
    // object is not of the expected kind, so the type still survives a reload; an off track sets
    // no case, which readTypeFromMessage takes as off.
    switch (getObjectType())
    {
    case TrackTypeInstrument:
        if (const auto* instrument = dynamic_cast<const InstrumentTrack*>(getTrack()))
            instrument->writeToMessage(*message.mutable_instrument_track());
        else
            message.mutable_instrument_track();
        break;
    case TrackTypeAudio:
        if (const auto* audio = dynamic_cast<const AudioTrack*>(getTrack()))
            audio->writeToMessage(*message.mutable_audio_track());
        else
            message.mutable_audio_track();
        break;
    case TrackTypeAux:
        if (const auto* aux = dynamic_cast<const AuxTrack*>(getTrack()))
            aux->writeToMessage(*message.mutable_aux_track());
        else
            message.mutable_aux_track();
        break;
    default:
        break;
    }
}

void DynamicTrack::readFromMessage(const Message& message)
{
    // The stored track replaces the sounding one: its sound stops before
    // its program and settings are read.
    stopSoundingNow(false);
    // The type comes first, because readContentFromMessage chooses its branch by the kind of
    // object getTrack returns.
    readTypeFromMessage(message);
    readContentFromMessage(message);
}

void DynamicTrack::readTypeFromMessage(const Message& message)
{
    TrackType type = TrackTypeOff;
    switch (message.track_type_case())
    {
    case Message::kInstrumentTrack:
        type = TrackTypeInstrument;
        break;
    case Message::kAudioTrack:
        type = TrackTypeAudio;
        break;
    case Message::kAuxTrack:
        type = TrackTypeAux;
        break;
    default:
        break;
    }
    typeParameter.setValue(ParameterValue(static_cast<int32_t>(type)), ChangedInternallyDirect);
}

void DynamicTrack::readContentFromMessage(const Message& message)
{
    nameParameter.setValue(ParameterValue(message.name()), ChangedInternallyDirect);
    // Each kind reads its own case, the empty message of its kind when the
    // one-of holds another.
    if (auto* instrument = dynamic_cast<InstrumentTrack*>(getTrack()))
        instrument->readFromMessage(message.instrument_track());
    else if (auto* audio = dynamic_cast<AudioTrack*>(getTrack()))
        audio->readFromMessage(message.audio_track());
    else if (auto* aux = dynamic_cast<AuxTrack*>(getTrack()))
        aux->readFromMessage(message.aux_track());
}

void DynamicTrack::typedObjectReplaced(Track* oldTrack)
{
    // The old track is still the typed object here.
    stopSoundingNow(false);
    if (oldTrack != nullptr && oldTrack == listenedTrack)
    {
        oldTrack->getEnable().removeListener(&enableListener);
        listenedTrack = nullptr;
    }
}

DynamicTrack::~DynamicTrack()
{
    signalSelectors.detachAll();
    if (listenedTrack != nullptr)
        listenedTrack->getEnable().removeListener(&enableListener);
    // The engine passes no longer reach the track (its performance dropped
    // it before the deletion); its sound stops between two blocks, so that
    // its voices go back to the pool there, and its data is deleted here.
    const Track* track = getTrack();
    // Without sounding data there is nothing to take back from the engine side, so the stop is
    // left out.
    if (isActive() && track != nullptr
        && (track->getCurrentSoundingData() != nullptr || track->getNumPreviousSoundingData() > 0))
        stopSoundingNow(false);
    // Clears the raw pointers; with a count of 0 the null array is not read.
    setSoundingDataView(nullptr, nullptr, 0);
    setActivationState(Inactive);
}

// Hands job to the parameter smoother if the context has one, otherwise to the edit transaction
// queues. False means that nobody took the job and it will not run: the callers then have to put
// jobState back, or it would name a job that does not exist.
bool DynamicTrack::queueJob(std::function<void()> job)
{
    Context* context = getContext();
    if (context == nullptr)
        return false;
    if (ParameterSmoother* smoother = context->getParameterSmoother())
        return smoother->enqueueFromThread(this, std::move(job));
    EditTransactionFifoSet* queues = context->get<EditResources>().editTransactionFifoSet;
    return queues != nullptr && queues->post(this, std::move(job));
}

void DynamicTrack::processBlock()
{
    if (getPauseCount() > 0)
        return;
    update();
    Track* track = getTrack();
    if (track == nullptr)
        return;
    track->postRefusedChanges();
    // What the track's last stop left to post goes before a new preparation.
    const bool stopWorkPosted = isActivated() || track->updateWhileInactive();
    if (stopWorkPosted && getActivationState() == Inactive && track->isReady())
    {
        // PreparationQueued is set before the job is posted, since the job returns at once when it
        // finds another state. It also keeps the following blocks from posting a second job while
        // this one waits.
        int32_t expected = jobState.load();
        if (expected != PreparationQueued && jobState.compare_exchange_strong(expected, PreparationQueued)
            && !queueJob([this] { prepareSoundingData(); }))
        {
            // The queue refused: the earlier state comes back and a later block tries again. The
            // exchange works only from PreparationQueued, so a stop requested in the meantime is
            // not overwritten.
            int32_t queued = PreparationQueued;
            jobState.compare_exchange_strong(queued, expected);
        }
    }
    if (isActivated())
        track->updateSoundingData();
    // Every sounding program steps, the fading ones too, so that their
    // modulators and macros keep following while they fade.
    Program* current = nullptr;
    if (currentSoundingData != nullptr && currentSoundingData->isActive())
        if ((current = currentSoundingData->getProgram()) != nullptr)
            current->updateSubRate();
    for (int i = 0; i < numPreviousSoundingData; ++i)
    {
        SoundingTrackData* data = previousSoundingData[static_cast<std::size_t>(i)];
        // A fading data may share its program with the current one, which has already stepped in
        // this block; a second step would run its modulators too fast.
        if (data != nullptr && data->isActive())
            if (Program* program = data->getProgram(); program != nullptr && program != current)
                program->updateSubRate();
    }
}

void DynamicTrack::prepareSoundingData()
{
    // A stop has replaced or finished the request since it was queued, so there is nothing to
    // prepare.
    if (jobState.load() != PreparationQueued)
        return;
    Track* track = getTrack();
    if (track == nullptr || !track->isReady())
    {
        // Gives up the request so that processBlock can queue a new one once the track is ready; a
        // stop queued meanwhile keeps its state.
        int32_t expected = PreparationQueued;
        jobState.compare_exchange_strong(expected, NoJob);
        return;
    }
    // Built before the handover, so that the engine side has only the exchange and the activation
    // to do.
    std::unique_ptr<SoundingTrackData> data = createSoundingData();
    std::unique_ptr<SoundingTrackData> unused;
    // The lambda writes to locals of this call, so it must have finished when runOnEngineSide
    // returns.
    runOnEngineSide([this, &data, &unused] {
        Track* current = getTrack();
        // Asked again, because building the data takes time. If deactivate set StopQueued
        // meanwhile, the new data is put aside unused and the track stays as it was for the stop
        // to handle.
        if (jobState.load() != PreparationQueued || current == nullptr)
        {
            unused = std::move(data);
            return;
        }
        unused = current->exchangeSoundingData(std::move(data));
        jobState.store(NoJob);
        activateNow();
        if (unused != nullptr)
            unused->leaveEngine();
    });
    // Deleted here, off the processing thread.
    unused.reset();
}

std::unique_ptr<SoundingTrackData> DynamicTrack::createSoundingData()
{
    Track* track = getTrack();
    if (track == nullptr || !track->isReady())
        return nullptr;
    std::unique_ptr<SoundingTrackData> data = track->createSoundingTrackData(true);
    // The program's samples load while the new data wait for their turn.
    if (auto* instrument = dynamic_cast<InstrumentTrack*>(track); instrument != nullptr && data != nullptr)
        instrument->loadSampleData(false);
    return data;
}

// The exchange of prepareSoundingData for a caller that brings its own data, made directly and
// without asking jobState. The replaced data has left the engine when it is returned, and the
// caller decides where it is deleted. Without a track, data itself comes back.
std::unique_ptr<SoundingTrackData> DynamicTrack::activateWithSoundingData(std::unique_ptr<SoundingTrackData> data)
{
    Track* track = getTrack();
    std::unique_ptr<SoundingTrackData> replaced = track != nullptr ? track->exchangeSoundingData(std::move(data))
                                                                    : std::move(data);
    jobState.store(NoJob);
    activateNow();
    if (replaced != nullptr)
        replaced->leaveEngine();
    return replaced;
}

void DynamicTrack::deactivate()
{
    int32_t expected = jobState.load();
    // One queued stop is enough. Otherwise StopQueued takes the place of a waiting preparation,
    // whose job then finds the changed state and returns.
    if (expected == StopQueued || !jobState.compare_exchange_strong(expected, StopQueued))
        return;
    if (!queueJob([this] { stopSoundingNow(false); }))
    {
        // The queue refused the stop, so the request it displaced is valid again:
        // PreparationQueued became StopQueued and now returns to PreparationQueued.
        int32_t queued = StopQueued;
        jobState.compare_exchange_strong(queued, expected);
    }
}

// Runs on the engine side and moves the sounding data into entry for the caller to delete.
// isActive has to be asked before the state is reset at the end, or the performance would keep the
// notes of a stopped track.
void DynamicTrack::stopSounding(Track::SoundingDataList& entry, bool wholeRelease)
{
    // A whole release leaves the remembered notes to the performance.
    if (!wholeRelease && isActive() && performance != nullptr)
        performance->removeTrackNotes(*this);
    if (Track* track = getTrack())
    {
        track->adoptSoundingData(entry);
        // Its voices go back to the pool here, before the data is deleted
        // off the processing thread.
        entry.leaveEngine();
    }
    // The reset happens even without a track. NoJob also cancels a preparation still waiting, and
    // clearing the deactivation request keeps it from striking the next activation.
    setActivationState(Inactive);
    setDeactivateAfterActivation(false);
    jobState.store(NoJob);
}

void DynamicTrack::stopSoundingNow(bool wholeRelease)
{
    // Filled on the engine side but living on this stack, so the handover has to be complete
    // before the list is cleared.
    Track::SoundingDataList stopped;
    runOnEngineSide([this, &stopped, wholeRelease] { stopSounding(stopped, wholeRelease); });
    // Deleted here, off the processing thread.
    stopped.clear();
}

void DynamicTrack::enableChanged()
{
    if (performance == nullptr || performance->getSlotIndex() < 0)
        return;
    runOnEngineSide([this] {
        Track* track = getTrack();
        // A track that has become ready needs no step here: processBlock queues its preparation
        // once it is inactive.
        if (track == nullptr || track->isReady())
            return;
        switch (getActivationState())
        {
        case ActivationPending:
            // The activation is not interrupted; the request is noted and takes effect after it.
            setDeactivateAfterActivation(true);
            break;
        case Active:
            track->stopAllSoundingData();
            // The track stays in DeactivationPending until the due frame instead of stopping at
            // once: switched off at frame 100, it is due at 119.
            setDueFrame(static_cast<int32_t>(getCurrentFrame() + 19));
            changeActivationState(Active, DeactivationPending);
            break;
        case DeactivationPending:
            // The sound is stopped again, but the due frame stays, so repeated changes do not
            // postpone the end.
            track->stopAllSoundingData();
            break;
        default:
            break;
        }
    });
}

void DynamicTrack::setSoundingDataView(SoundingTrackData* current, SoundingTrackData* const* previous, int count)
{
    currentSoundingData = current;
    // A negative count keeps none, and one above maxPreviousSoundingData keeps the first entries
    // that fit. The slots behind them become null, so that no pointer from an earlier view
    // remains.
    const int kept = std::max(0, std::min(count, maxPreviousSoundingData));
    for (int i = 0; i < maxPreviousSoundingData; ++i)
        previousSoundingData[static_cast<std::size_t>(i)] = i < kept ? previous[i] : nullptr;
    numPreviousSoundingData = kept;
}

// Calls work for the program of the current data, then of the previous ones, skipping inactive
// data and data without a program. The three render passes share it, so they choose programs by
// the same rule; a paused, inactive or non-instrument track gives none.
template <typename Work>
void DynamicTrack::forEachSoundingProgram(Work work) const
{
    if (!isProcessed())
        return;
    const auto visit = [&work](SoundingTrackData* data) {
        if (data != nullptr && data->isActive() && data->getProgram() != nullptr)
            work(*data->getProgram());
    };
    visit(currentSoundingData);
    for (int i = 0; i < numPreviousSoundingData; ++i)
        visit(previousSoundingData[static_cast<std::size_t>(i)]);
}

void DynamicTrack::renderPatchesBeforeVoices(int threadIndex)
{
    forEachSoundingProgram([threadIndex](Program& program) { program.runPatchUpdatePass(threadIndex); });
}

void DynamicTrack::renderVoices(int threadIndex)
{
    forEachSoundingProgram([threadIndex](Program& program) { program.runVoicePass(threadIndex); });
}

void DynamicTrack::renderPatchesAfterVoices(int threadIndex)
{
    forEachSoundingProgram([threadIndex](Program& program) { program.runPatchFinishPass(threadIndex); });
}

void DynamicTrack::mix()
{
}

bool DynamicTrack::isReleased() const
{
    const Track* typed = getTrack();
    // Without a track nothing can sound, so it counts as released.
    return typed == nullptr || typed->hasFinishedSounding();
}

bool DynamicTrack::isActive() const
{
    return isActivated();
}

bool DynamicTrack::isProcessed() const
{
    return getTrackType() == TrackTypeInstrument && isActive() && getPauseCount() == 0;
}

bool DynamicTrack::addPreviousSoundingData(SoundingTrackData& data)
{
    // A full list refuses the data and drops no older entry; the caller has to act on false.
    if (numPreviousSoundingData >= maxPreviousSoundingData)
        return false;
    previousSoundingData[static_cast<std::size_t>(numPreviousSoundingData++)] = &data;
    return true;
}

void DynamicTrack::removePreviousSoundingData(SoundingTrackData& data)
{
    const auto begin = previousSoundingData.begin();
    const auto end = begin + numPreviousSoundingData;
    const auto found = std::find(begin, end, &data);
    if (found == end)
        return;
    // Closes the gap and keeps the order, since readers go through the first
    // numPreviousSoundingData slots: removing the first of A, B, C leaves B, C and a null third
    // slot. Data not in the list changes nothing.
    std::copy(found + 1, end, found);
    previousSoundingData[static_cast<std::size_t>(--numPreviousSoundingData)] = nullptr;
}

void DynamicTrack::refreshChannelValues()
{
    if (getPauseCount() > 0 || !isActive())
        return;
    if (Track* track = getTrack())
        track->refreshChannelValues();
}

void DynamicTrack::releaseAllNotes()
{
    // Unlike refreshChannelValues, this and resetHeldNotes reach the track while it is paused or
    // inactive too.
    if (Track* track = getTrack())
        track->releaseAllNotes();
}

void DynamicTrack::resetHeldNotes()
{
    if (Track* track = getTrack())
        track->resetChannelValues();
}

} // namespace Calypter
