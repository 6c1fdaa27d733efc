/*
 * Runs an instrument track: MIDI passes its arpeggiator on the way to the sounding data, and the
 * program they play can be replaced while the track sounds. A change waits in pendingChange,
 * becomes activeChange when takePendingProgramChange runs its load job, gets its program built in
 * applyNewProgram and ends in finishProgramChange, which installs or drops it and starts the next.
 * Both slots are modified inside runOnEngineSide, while programs and sounding data are made and
 * deleted outside it. A shared ProgramChangeContext lets a job outlive the track.
 */
#include "Performance/Tracks/InstrumentTrack.h"

#include "Context/Context.h"
#include "Context/TaskQueue.h"
#include "Database/SoundDatabase.h"
#include "MIDI/MidiMessage.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ObjectIdParameterDescriptor.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Parameter/ProgressResources.h"
#include "Performance/Effects/TrackEffectRack.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Programs/Program.h"
#include "Performance/Shared/PerformanceDescriptorInstances.h"
#include "Performance/Shared/PerformanceParameterDescriptors.h"
#include "Performance/Shared/PerformanceServices.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Voices/SoundingInstrumentTrackData.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "Pool/BackgroundLoader.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "SoundLibrary/LibraryResources.h"
#include "SoundLibrary/SoundLibrary.h"
#include "SoundLibrary/StoredPerformanceUpdater.h"
#include "Utility/ObjectUuid.h"

#include <Poco/File.h>
#include <Poco/UUID.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace Calypter
{

std::unique_ptr<SoundingTrackData> InstrumentTrack::createSoundingTrackData(bool start)
{
    return createSoundingTrackDataFor(getProgramContainer().getSharedProgram(), start);
}

// Takes the program explicitly because a program change needs data for a program that is not in
// the container yet. Returns null without channel values or a program, so callers must check the
// result.
std::unique_ptr<SoundingTrackData> InstrumentTrack::createSoundingTrackDataFor(std::shared_ptr<Program> program,
                                                                               bool start)
{
    if (getChannelValues() == nullptr || program == nullptr)
        return nullptr;
    return std::make_unique<SoundingInstrumentTrackData>(*this, std::move(program), start ? 1 : 0);
}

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
    : StorableServerObject(owner), arpeggiator(*this), programContainer(*this),
      loadingProgress("Loading Track Data", 100)
{
    setProgressItem(&loadingProgress);
    appendChild(&loadingProgress);
    appendChild(&programContainer);
    appendChild(&arpeggiator);
    // The reference carries the id of loadingProgress, not the item itself; it is what
    // onParameterChanged puts into the shared progress list.
    progressReference.initialise(loadingProgress.getName(), &NamedDescriptors::objectId(),
                                 ParameterValue(static_cast<int64_t>(loadingProgress.getId())), 1);
    addParameter(&octaveShift, "Octave Shift", &NamedDescriptors::trackOctaveShift(), ParameterValue(int32_t(0)), 1);
    addParameter(&tune, "Tune", &NamedDescriptors::trackTune(), ParameterValue(int32_t(0)), 1);
    addParameter(&vectorEGOutput, "Vector EG Volume Control Output", &NamedDescriptors::vegOutputSelect(),
                 ParameterValue(int32_t(VectorEGOff)), 1);
    registerParameters(true);
    addParameter(&gateLed, "Gate Led", &NamedDescriptors::boolNonModulatable(), ParameterValue(int32_t(0)), 0);
    programContainer.attachFirstProgram();
    arpeggiator.initialiseType();
}

InstrumentTrack::~InstrumentTrack()
{
    // The progress list refers to progressReference, a member of this track, so it must be taken
    // out before the members go.
    leaveProgressList();
    sampleLoadEvent.set();
    // A running change job holds the context, not the track. Clearing the pointer under the mutex
    // makes its later steps find no track, and the wake ends a wait for samples in applyNewProgram
    // that nothing else might end.
    if (activeChange != nullptr)
    {
        std::lock_guard<std::mutex> guard(activeChange->mutex);
        activeChange->track = nullptr;
        activeChange->wake.set();
    }
    {
        std::lock_guard<std::mutex> loading(loadingChangeLock);
        if (loadingChange != nullptr)
            loadingChange->wake.set();
        loadingChange.reset();
    }
    // Ends the track's listening to pool objects that are still loading, so that no load callback
    // is left to reach a destroyed track.
    removeAllObjects();
    // The sounding data play the program and use the members below.
    clearSoundingData();
    // The children are members, so they leave the child list before their own destructors run.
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
    const int32_t value = on ? 1 : 0;
    // Keeps a value that setValueLater refused so that postRefusedChanges can send it again; -1
    // means nothing is outstanding. With a refused "on", 1 is stored here, and the next retry
    // takes it out and calls this again, which stores 1 once more if it is refused again. A newer
    // accepted value clears an older refused one.
    refusedGateLed.store(gateLed.setValueLater(ParameterValue(value), ChangedInternallyDirect) ? -1 : value);
}

void InstrumentTrack::postRefusedChanges()
{
    Track::postRefusedChanges();
    // The exchange empties the slot before the retry, because setGateLed writes its own outcome
    // there.
    const int32_t refused = refusedGateLed.exchange(-1);
    if (refused >= 0)
        setGateLed(refused != 0);
}

void InstrumentTrack::sendToSoundingData(const uint8_t* bytes, int32_t size)
{
    if (bytes == nullptr || size < 1)
        return;
    // The arpeggiator sees each event first, and only those it returns true for go on unchanged.
    // The notes it makes itself arrive through receiveArpeggiatorMessage, which calls the base
    // version directly and so does not come back here.
    if (arpeggiator.handleMidiEvent(MidiMessage(bytes, size)))
        Track::sendToSoundingData(bytes, size);
}

void InstrumentTrack::updateModulators()
{
    // A waiting program change starts once the sound it stopped has ended.
    startPendingProgramChange(isTrackActive());
    arpeggiator.processBlock();
    MultiSoundingTrack::updateModulators();
}

void InstrumentTrack::updateEffects()
{
    // The program's rack is modulated with the block's copy of the channel values.
    const auto step = [this](SoundingTrackData* data)
    {
        if (data != nullptr && data->isActive())
            if (Program* program = data->getProgram())
                program->getEffectRack().updateSubRate(getProcessingValues());
    };
    step(getCurrentSoundingData());
    for (int i = 0; i < getNumPreviousSoundingData(); ++i)
        step(getPreviousSoundingData(i));
}

void InstrumentTrack::soundingDataInstalled(SoundingTrackData& data)
{
    initialiseValueSets();
    arpeggiator.setRunning(true);
    arpeggiator.startChannelMode();
    // A track on its way out keeps the new data without starting it.
    if (!isDeactivationPending())
        data.start(false);
}

void InstrumentTrack::soundingStopping()
{
    arpeggiator.setRunning(false);
    arpeggiator.stopChannelMode();
    // With a change still active nothing needs doing here, as finishProgramChange starts the
    // waiting one. Otherwise it is started now: false states that no sound has to end first.
    if (pendingChange != nullptr && activeChange == nullptr)
    {
        // Posted: this runs on the engine side, which the change must not wait for.
        Context* context = getContext();
        if (context != nullptr && context->get<EditResources>().editTransactionFifoSet != nullptr)
            startPendingProgramChange(false);
        else
            takePendingProgramChange(false);
    }
    setGateLed(false);
}

bool InstrumentTrack::updateWhileInactive()
{
    return startPendingProgramChange(false);
}

void InstrumentTrack::channelValuesReset(int)
{
    resetValueSets();
    arpeggiator.reset();
}

void InstrumentTrack::notesReleased()
{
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
            // The waiting request is dropped and the running one only flagged. finishProgramChange
            // checks the flag before installing, so the change does not replace the program read
            // below.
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
    // Without a stored value the output select keeps its present setting.
    if (&message != &Message::default_instance() && message.has_vector_eg_volume_control_output_select())
        ParameterBase::setValueFromInt(vectorEGOutput, message.vector_eg_volume_control_output_select());
}

// Turns the stored fraction of cents into the whole number the parameter holds, limited to -100 to
// 100: 33.6 becomes 34, -12.5 becomes -13 and 250 becomes 100. NaN is replaced by 0 first, because
// std::clamp would let it through and converting it to an integer is undefined.
void InstrumentTrack::readTune(const ZarvProtocolMessage::FloatParameter& stored)
{
    const float cents = stored.value();
    const float limited = std::isnan(cents) ? 0.0f : std::clamp(cents, -100.0f, 100.0f);
    tune.setValue(ParameterValue(static_cast<int32_t>(std::round(limited))), ChangedInternallyDirect);
    ParameterBase::readModulations(tune, stored.modulation_list());
}

void InstrumentTrack::loadSampleData(bool flag)
{
    if (Program* program = getProgram())
        program->loadSampleData(static_cast<PoolObject::LoadStatusListener*>(this), flag);
}

// --- Program changes --------------------------------------------------------------------------

std::shared_ptr<InstrumentTrack::ProgramChangeContext> InstrumentTrack::makeChangeContext(bool byId)
{
    // The context is shared by the request, its job and the track's change slots. It carries what
    // the job needs once it runs on another thread, and its track pointer is cleared when the
    // track is destroyed.
    auto change = std::make_shared<ProgramChangeContext>();
    change->engineContext = getContext();
    change->byId = byId;
    change->track = this;
    return change;
}

// Marked byId: the present sound plays on while the new program loads, and if loading fails
// nothing changes. The other two kinds of change stop the current sound first.
void InstrumentTrack::changeProgramById(int64_t rowId)
{
    const std::shared_ptr<ProgramChangeContext> change = makeChangeContext(true);
    queueProgramChange(change, [change, rowId] { loadProgramById(change, rowId); });
}

void InstrumentTrack::changeProgramFromData(const std::string& bytes)
{
    const std::shared_ptr<ProgramChangeContext> change = makeChangeContext(false);
    // The job owns a copy of the bytes, as it may run after the caller's string is gone; copies of
    // the job share that one string.
    const auto data = std::make_shared<const std::string>(bytes);
    queueProgramChange(change, [change, data] { loadProgramFromData(change, *data); });
}

void InstrumentTrack::changeProgramToDefault()
{
    const std::shared_ptr<ProgramChangeContext> change = makeChangeContext(false);
    queueProgramChange(change, [change] { loadDefaultProgram(change); });
}

// The latest request wins. If A is running and B waiting when C arrives, A is cancelled and woken,
// the swap moves B into the local request, where it is deleted without having run, and C waits
// until A ends in finishProgramChange.
void InstrumentTrack::queueProgramChange(const std::shared_ptr<ProgramChangeContext>& change, std::function<void()> job)
{
    if (change->engineContext == nullptr)
        return; // no engine: nothing could load or install it
    auto request = std::make_unique<PendingProgramChange>();
    request->context = change;
    request->job = std::move(job);
    runOnEngineSide(
        [this, &request, &change]
        {
            // Stopping the sound here is what lets mayStartPendingProgramChange succeed later,
            // since it waits for the current data to reach Finished.
            if (!change->byId && isTrackActive())
                if (SoundingTrackData* current = getCurrentSoundingData())
                    current->stop();
            if (activeChange != nullptr)
            {
                activeChange->cancelled.store(true);
                activeChange->wake.set();
            }
            std::swap(pendingChange, request);
            startPendingProgramChange(isTrackActive());
        });
    // A request that never started goes here, off the engine side.
    request.reset();
}

// One change runs at a time. A change by id, or one on an inactive track, may start at once;
// otherwise the current sounding data must be finished or absent. It reads both change slots, so a
// result obtained earlier has to be checked again before acting on it.
bool InstrumentTrack::mayStartPendingProgramChange(bool active) const
{
    if (pendingChange == nullptr || activeChange != nullptr)
        return false;
    if (pendingChange->context->byId || !active)
        return true;
    const SoundingTrackData* current = getCurrentSoundingData();
    return current == nullptr || current->getState() == QftStateMachine::Finished;
}

// Posts the start instead of making it, so it can be called from the per-block work. False means
// only that posting failed and a later call should retry; true also covers having nothing to start
// and a start already posted. startPosted keeps repeated blocks from queuing the same start twice.
bool InstrumentTrack::startPendingProgramChange(bool active)
{
    if (!mayStartPendingProgramChange(active) || startPosted.exchange(true))
        return true;
    Context* context = getContext();
    EditTransactionFifoSet* queues =
        context != nullptr ? context->get<EditResources>().editTransactionFifoSet : nullptr;
    if (queues == nullptr || !queues->post(this, [this] {
            // Cleared before the request is taken, so that a request arriving from now on can post
            // its own start.
            startPosted.store(false);
            takePendingProgramChange(false);
        }))
    {
        startPosted.store(false); // tried again in a later block
        return false;
    }
    return true;
}

void InstrumentTrack::takePendingProgramChange(bool wait)
{
    std::unique_ptr<PendingProgramChange> taken;
    runOnEngineSide(
        [this, &taken]
        {
            // Checked again because the request may have been replaced, dropped or already taken
            // between posting and running.
            if (!mayStartPendingProgramChange(isTrackActive()))
                return;
            taken = std::move(pendingChange);
            activeChange = taken->context;
        });
    if (taken == nullptr || !taken->job)
        return;
    // With wait the load runs on the calling thread. Without it the load goes to the task queue,
    // or runs here if the context has none.
    if (wait)
        taken->job();
    else if (Context* context = getContext(); context != nullptr && context->getTaskQueue() != nullptr)
    {
        if (!context->getTaskQueue()->runOrPostTask(taken->job, false))
            finishProgramChange(taken->context, nullptr); // the queue stopped: the change ends unmade
    }
    else
        taken->job();
}

bool InstrumentTrack::isDeactivationPending() const
{
    const DynamicTrack* owner = getOwner();
    return owner != nullptr && owner->getActivationState() == DelayedActivationBase::DeactivationPending;
}

// Turns a database row into a program message. A program row leads through its UUID to a stored
// file; a performance row yields the first instrument program in it. Every other outcome, such as
// a missing row, another data type or an unreadable file, leaves read false and ends the change
// without a new program.
void InstrumentTrack::loadProgramById(const std::shared_ptr<ProgramChangeContext>& change, int64_t rowId)
{
    using ZarvProtocolMessage::SoundDatabase::Record;
    ZarvProtocolMessage::Program message;
    bool read = false;
    try
    {
        SoundLibrary* library = SoundLibrary::getInstance();
        SoundDatabase* database = library != nullptr ? library->getDatabase() : nullptr;
        Record record;
        if (database != nullptr
            && database->selectRecordByRowId(ZarvProtocolMessage::SoundDatabase::COLUMN_ID, rowId, record))
        {
            const std::string& uuidBytes = record.info().uuid();
            if (record.data_type() == ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PROGRAM)
            {
                Poco::UUID uuid;
                // Only a whole 16-byte UUID names a file.
                if (uuidBytes.size() == 16 && uuidFromBytes(uuidBytes, uuid))
                {
                    const std::string path = library->classifyObjectUuid(uuid).toString();
                    // The file is read into a temporary program just to obtain its message; the
                    // program that will play is built from that message in applyNewProgram.
                    Program stored("", change->engineContext);
                    Context::WriteLock exclusive(*change->engineContext);
                    if (!path.empty() && Poco::File(path).exists() && stored.readStoredObjectFromFile(path, nullptr))
                    {
                        stored.writeToMessage(message);
                        message.set_copied_from_uuid(uuidBytes);
                        message.set_name(record.info().name());
                        read = true;
                    }
                }
            }
            else if (record.data_type() == ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PERFORMANCE)
            {
                StoredPerformanceUpdater* performances =
                    change->engineContext->get<LibraryResources>().storedPerformanceUpdater;
                if (performances != nullptr && performances->readFirstInstrumentProgram(rowId, message))
                {
                    // A program taken from a performance keeps its own name and gets the row's
                    // name only if it has none. For a program row the database name replaces the
                    // one in the file.
                    if (message.name().empty())
                        message.set_name(record.info().name());
                    message.set_copied_from_uuid(uuidBytes);
                    read = true;
                }
            }
        }
    }
    catch (const std::exception&)
    {
        read = false; // no library or a database error: the change ends unmade
    }
    // Each load job must end in one of these two calls. finishProgramChange is what empties
    // activeChange, and while that is set no further change can start.
    if (read)
        applyNewProgram(change, message);
    else
        finishProgramChange(change, nullptr);
}

void InstrumentTrack::loadProgramFromData(const std::shared_ptr<ProgramChangeContext>& change, const std::string& bytes)
{
    ZarvProtocolMessage::Program message;
    if (message.ParseFromString(bytes))
        applyNewProgram(change, message);
    else
        finishProgramChange(change, nullptr);
}

void InstrumentTrack::loadDefaultProgram(const std::shared_ptr<ProgramChangeContext>& change)
{
    ZarvProtocolMessage::Program message;
    bool recalled = false;
    {
        // The temporary program exists to recall the stored defaults into a message. If there are
        // none, the change finishes with null, which makes installProgram restart the present
        // program.
        Program defaults("", change->engineContext);
        Context::WriteLock exclusive(*change->engineContext);
        if (defaults.hasDefaultSettings() && defaults.recallDefaultSettings())
        {
            defaults.writeToMessage(message);
            recalled = true;
        }
    }
    if (recalled)
        applyNewProgram(change, message);
    else
        finishProgramChange(change, nullptr);
}

// Builds the new program outside the engine and, for a track that is active, waits until its
// samples are loaded before handing it on. For an inactive track, a cancelled change or a track
// that is gone it goes straight to finishProgramChange.
void InstrumentTrack::applyNewProgram(const std::shared_ptr<ProgramChangeContext>& change,
                                      const ZarvProtocolMessage::Program& message)
{
    Context& context = *change->engineContext;
    auto program = std::make_shared<Program>("new program", &context);
    {
        Context::WriteLock exclusive(context);
        program->readFromMessage(message);
        if (ProductPerformances* product = context.get<ProductResources>().performances)
            product->programLoaded(*program);
    }
    // The exclusive lock before the change's mutex; neither is held while waiting.
    bool waiting = false;
    {
        Context::WriteLock exclusive(context);
        std::lock_guard<std::mutex> guard(change->mutex);
        InstrumentTrack* track = change->track;
        if (track != nullptr && track->isTrackActive() && !change->cancelled.load())
        {
            // The event is reset and loadingChange set before loading starts. allObjectsLoaded may
            // report while loadSampleData is still running, and a reset after that would lose the
            // signal and leave the wait below hanging.
            change->wake.reset();
            {
                std::lock_guard<std::mutex> loading(track->loadingChangeLock);
                track->loadingChange = change;
            }
            program->loadSampleData(static_cast<PoolObject::LoadStatusListener*>(track), false);
            // The track's object list holds what is still loading. If it is empty there is nothing
            // to wait for, and no later signal can be counted on.
            waiting = !track->getObjects().empty();
            if (!waiting)
            {
                std::lock_guard<std::mutex> loading(track->loadingChangeLock);
                track->loadingChange.reset();
            }
        }
    }
    if (waiting)
    {
        // Ends when the samples loaded, a newer request cancelled the
        // change or the track went.
        change->wake.wait();
        Context::WriteLock exclusive(context);
        std::lock_guard<std::mutex> guard(change->mutex);
        // The pointer is read again because the track may have been destroyed during the wait.
        if (InstrumentTrack* track = change->track)
        {
            {
                std::lock_guard<std::mutex> loading(track->loadingChangeLock);
                track->loadingChange.reset();
            }
            // After a cancelled wait some samples may still be listed; the track stops listening
            // for them here.
            track->removeAllObjects();
        }
    }
    finishProgramChange(change, program);
}

// The common end of every change; a null program means none could be made. It frees the active
// slot, installs the result if the change was still the active one and not cancelled, and then
// starts a request that came in meanwhile.
void InstrumentTrack::finishProgramChange(const std::shared_ptr<ProgramChangeContext>& change,
                                          std::shared_ptr<Program> program)
{
    Context& context = *change->engineContext;
    {
        Context::WriteLock exclusive(context);
        std::unique_lock<std::mutex> guard(change->mutex);
        InstrumentTrack* track = change->track;
        guard.unlock();
        if (track != nullptr)
        {
            bool wasActive = false;
            track->runOnEngineSide(
                [track, &change, &wasActive]
                {
                    wasActive = track->activeChange == change;
                    if (wasActive)
                        track->activeChange.reset();
                });
            if (wasActive && !change->cancelled.load())
            {
                track->installProgram(change, program);
                // installProgram has its own reference, so giving this one up marks the program as
                // taken over and skips the release at the end.
                program.reset();
            }
            track->runOnEngineSide([track] { track->startPendingProgramChange(track->isTrackActive()); });
        }
    }
    if (program != nullptr)
    {
        // Not taken over (cancelled, or the track went): its patches stop and it goes.
        Context::WriteLock exclusive(context);
        program->releasePatches();
        program.reset();
    }
}

// Does the slow work first, then swaps within a single engine-side step. A program replaces the
// present one; null after a change that stopped the sound gives the present program new sounding
// data, so the track can play again.
void InstrumentTrack::installProgram(const std::shared_ptr<ProgramChangeContext>& change, std::shared_ptr<Program> program)
{
    if (program == nullptr && change->byId)
        return; // the old sound never stopped
    std::unique_ptr<SoundingTrackData> data;
    if (program != nullptr)
    {
        programContainer.prepareProgram(*program);
        data = createSoundingTrackDataFor(program, !isDeactivationPending());
    }
    else
        data = createSoundingTrackDataFor(programContainer.getSharedProgram(), !isDeactivationPending());
    // swapProgram exchanges through this variable: afterwards it holds the replaced program, which
    // is let go further down, outside the engine-side step.
    std::shared_ptr<Program> exchanged = program;
    std::unique_ptr<SoundingTrackData> old;
    // An older sound that made room for the retired one.
    std::unique_ptr<SoundingTrackData> madeRoom;
    runOnEngineSide(
        [&]
        {
            // An inactive track takes the program but no sounding data. The data made above are
            // moved to old and deleted below.
            if (!isTrackActive())
            {
                if (exchanged != nullptr)
                    programContainer.swapProgram(exchanged);
                old = std::move(data);
                return;
            }
            // A change by id retires the current data so that its notes can ring on beside the new
            // program; any other change has already stopped them, so they are just deactivated.
            if (exchanged != nullptr && change->byId)
                retireSoundingData(&madeRoom);
            else if (SoundingTrackData* current = getCurrentSoundingData())
                current->deactivate();
            if (exchanged != nullptr)
                programContainer.swapProgram(exchanged);
            // At full level, unless the track is on its way out.
            if (data != nullptr)
                data->initialise(isDeactivationPending() ? 0 : 1);
            old = exchangeSoundingData(std::move(data));
        });
    madeRoom.reset();
    // Deletion waits until here to stay off the engine side, with the sounding data going before
    // the replaced program they may have played.
    if (old != nullptr)
    {
        if (Program* played = old->getProgram())
            played->releasePatches();
        old.reset();
    }
    exchanged.reset();
    if (program == nullptr)
        return;
    // Clients hear of the new program (under the context's write lock here).
    programContainer.notifyValueChanged(ChangedInternallyDirect);
    notifyChildChanged(indexOfChild(&programContainer), &programContainer);
    programContainer.notifyDatabaseIdChanged(false);
}

// --- Load status -----------------------------------------------------------------------------

void InstrumentTrack::allObjectsLoaded()
{
    // Wakes waiters on the track's own event as well as a program change in applyNewProgram. The
    // lock keeps loadingChange from being reset by another thread between the test and the call.
    sampleLoadEvent.set();
    std::lock_guard<std::mutex> loading(loadingChangeLock);
    if (loadingChange != nullptr)
        loadingChange->wake.set();
}

void InstrumentTrack::objectLoadFailed(PoolObject&, PoolObject::LoadState state)
{
    // Only running out of memory switches the track off; other load failures are ignored here.
    if (state == PoolObject::OutOfMemory)
        switchOffForInsufficientCost();
}

void InstrumentTrack::onLoadStatus(PoolObject& object)
{
    // The performance's listener is told as well, before the track's own handling, which is what
    // eventually leads to allObjectsLoaded.
    if (PerformanceServices* performance = getPerformanceServices())
        performance->getLoadStatusListener().onLoadStatus(object);
    PoolObject::LoadStatusListener::onLoadStatus(object);
}

// --- Changes -----------------------------------------------------------------------------------

void InstrumentTrack::leaveProgressList()
{
    // Without a parent the cast gives null and nothing happens, so this may be called whether or
    // not the reference is listed.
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
        // The reference is listed only while loading runs: at 40 percent it is added, at 70 it is
        // already there and stays, and at 100 it is removed. Checking listed keeps it from being
        // added twice.
        const bool listed = progressReference.getParent() != nullptr;
        const int32_t percent = loadingProgress.getStoredValue();
        if (percent >= 100 && listed)
            leaveProgressList();
        else if (percent < 100 && !listed)
        {
            Context* context = getContext();
            if (ProgressManager* list =
                    context != nullptr ? context->get<ProgressResources>().progressManager : nullptr)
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
    MultiSoundingTrack::onParameterChanged(child);
}

int32_t InstrumentTrack::getIndexInTracks() const
{
    DynamicTrack* slot = getOwner();
    const auto* list = slot != nullptr ? dynamic_cast<const TrackList*>(slot->getParent()) : nullptr;
    const int index = list != nullptr ? list->indexOfChild(slot) : -1;
    // The first track and a track outside a list both give 0, so the result does not tell them
    // apart.
    return index > 0 ? index : 0;
}

} // namespace Calypter
