/*
 * Holds the object tree of a performance, with its tracks, buses, audio channels, modulators and
 * global parameters, and writes and reads it as one message. Loading replaces that content through
 * runEdit: while blocks run, it releases the notes, waits for the voices to end and suspends
 * processing for the length of the edit. Note releases and the suspend count are changed by steps
 * handed to the processing thread, while the exclusive context lock guards loading and reading.
 * Other methods walk the tracks and channels to add up voices, costs and slots, or to find sources
 * and tracks.
 */
#include "Performance/Performance.h"

#include "Context/Context.h"
#include "Context/EngineServer.h"
#include "Context/SynthLimits.h"
#include "MIDI/MidiMessage.h"
#include "Object/EditResources.h"
#include "Object/SynchronousEditQueue.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/Modulation/PerformanceModulationSource.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ObjectIdParameterDescriptor.h"
#include "Parameter/ProgressResources.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Performance/Mixer/Bus.h"
#include "Performance/Notes/ChannelValuesPrototype.h"
#include "Performance/Oscillators/WaveSequenceResources.h"
#include "Performance/Oscillators/WaveSequencerSubRateParamsPool.h"
#include "Performance/PerformanceResources.h"
#include "Performance/Programs/DynamicProgramPatch.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Scales/ScaleAndKey.h"
#include "Performance/Shared/AudioBusResources.h"
#include "Performance/Shared/PerformanceDescriptorInstances.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/Track.h"
#include "Performance/VectorEG/VectorEGPool.h"
#include "Performance/Voices/SoundingTrackData.h"
#include "Pool/BackgroundLoader.h"
#include "Pool/DynamicObjectPoolBase.h"
#include "Pool/PoolResources.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "Undo/UndoManager.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/UUID.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

namespace Calypter
{
namespace
{

// Used when the product's capabilities give no limit.
constexpr int32_t defaultMaxUndoUnits = 1000;
// Tempo limits in hundredths of a beat per minute: 4000 is 40 BPM and 30000 is 300 BPM.
constexpr int32_t minTempo = 4000;
constexpr int32_t maxTempo = 30000;
// In tenths of a cent, so 500 is 50 cents.
constexpr int32_t maxRandomPitch = 500;

/** A stored float read as absent when NaN and limited to [low, high]
    otherwise (infinities included), so that no conversion overflows. */
ZarvProtocolMessage::FloatParameter boundedFloat(const ZarvProtocolMessage::FloatParameter& stored, float low,
                                                 float high)
{
    // Works on a copy, so whatever else the stored message holds is passed on unchanged.
    ZarvProtocolMessage::FloatParameter bounded(stored);
    const float value = stored.value();
    // NaN needs its own test: comparisons with it are false, so std::max and std::min in this
    // order would hand it through. Other values are limited, so with limits of 40 and 300 a stored
    // 500 becomes 300.
    bounded.set_value(std::isnan(value) ? 0.0f : std::min(std::max(value, low), high));
    return bounded;
}

/** A stored int limited to the parameter's descriptor range. */
ZarvProtocolMessage::IntParameter boundedInt(const ServerObject& parameter,
                                             const ZarvProtocolMessage::IntParameter& stored)
{
    // The parameter must have a descriptor, since its range is read without a test. With a range
    // of -12 to 12, for example, a stored 40 becomes 12.
    ZarvProtocolMessage::IntParameter bounded(stored);
    const ParameterDescriptor* descriptor = parameter.getParameterDescriptor();
    bounded.set_value(std::min(std::max(stored.value(), descriptor->getMinIntValue()), descriptor->getMaxIntValue()));
    return bounded;
}

void collectSampleSelectors(ServerObject& object, const char* typeName, std::vector<ServerObject*>& found)
{
    // Compares the descriptor's name and not its address, because objects such as XR9Step carry a
    // descriptor instance of their own. A match does not end the descent: its children are
    // searched as well, and a parent comes before its children in the result.
    const ParameterDescriptor* descriptor = object.getParameterDescriptor();
    if (descriptor != nullptr && descriptor->getName() != nullptr && std::string(descriptor->getName()) == typeName)
        found.push_back(&object);
    // Through the child interface: a track's "Program" shows its current program's children as its own.
    for (int i = 0; i < object.getNumChildren(); ++i)
        if (auto* child = dynamic_cast<ServerObject*>(object.getChild(i)))
            collectSampleSelectors(*child, typeName, found);
}

} // namespace

// Parts fetched from the context, such as the bus registry, the product's parts and the engine
// server, can be null, so each is tested before it is used.
Performance::Performance(const std::string& objectName, Context& owner)
    : DatabaseObject(objectName), QftStateMachine(owner, 0),
      DynamicModulatorOwner(&owner, nullptr, "Modulation Source Performance", "Modulation Target Performance",
                            firstModulatorSourceId, lastModulatorSourceId, "Performance"),
      context(owner), performanceResources(owner.get<PerformanceResources>()),
      audioBusResources(owner.get<AudioBusResources>()),
      waveSequenceResources(owner.get<WaveSequenceResources>()), editResources(owner.get<EditResources>()),
      poolResources(owner.get<PoolResources>()), productParts(owner.get<ProductResources>()),
      progressResources(owner.get<ProgressResources>()), macroModifiers("Macro Modifiers", this)
{
    addParameter(&name, "Name", &NamedDescriptors::nameString(), ParameterValue(std::string()), 1);
    appendChild(&loadingProgress);
    appendChild(&trackList);
    appendChild(&busList);
    const AudioBusRegistry* registry = audioBusResources.audioBusRegistry;
    audioInputs.fill(registry != nullptr ? &registry->getInputs() : nullptr);
    audioOutputs.fill(registry != nullptr ? &registry->getOutputs() : nullptr);
    appendChild(&audioInputs);
    appendChild(&audioOutputs);
    appendChild(&commonFxLfos);
    appendChild(&vectorEG);
    appendChild(&whirlaPhysics);
    appendChild(&chordProcessor);
    appendChild(&arpeggiator);
    appendChild(&layerRotate);
    appendChild(&getModulatorList());
    appendChild(&getModulationMatrix());
    addParameter(&tempo, "Tempo", &NamedDescriptors::bpm(), ParameterValue(initialTempo), 1);
    addParameter(&octaveShift, "Octave Shift", &NamedDescriptors::keyboardOctaveShift(), ParameterValue(int32_t(0)), 1);
    addParameter(&transpose, "Transpose", &NamedDescriptors::keyboardTranspose(), ParameterValue(int32_t(0)), 1);
    addParameter(&randomPitchRange, "Random Pitch Range", &NamedDescriptors::performanceRandomPitch(),
                 ParameterValue(int32_t(0)), 1);
    appendChild(&macroModifiers);
    addParameter(&useScale, "Use Performance Scale", &NamedDescriptors::boolNonModulatable(),
                 ParameterValue(int32_t(0)), 1);
    // Matches the initial 0 of "Use Performance Scale". From then on onParameterChanged switches
    // both together with that parameter.
    scaleList.setEnabled(false);
    scale.setEnabled(false);
    appendChild(&scaleList);
    scale.enableModulationIntensity();
    appendChild(&scale);
    addParameter(&hold, "Hold", &NamedDescriptors::boolModulatable(), ParameterValue(int32_t(0)), 1);
    for (int i = 0; i < CommonFxLfoGroup::size; ++i)
        commonFxLfos[static_cast<size_t>(i)].initialise(i, this);
    loadStatusListener.setProgressItem(&loadingProgress);
    // Carries the id of loadingProgress and is not a child of the performance.
    // updateProgressReference puts it into the progress manager's list while a load is under way.
    progressReference.initialise(loadingProgress.getName(), &NamedDescriptors::objectId(),
                                 ParameterValue(static_cast<int64_t>(loadingProgress.getId())), 1);

    if (ProductPerformances* product = productParts.performances)
    {
        // The product may return no extension. Writing and reading then skip the product's own
        // data.
        extension = product->createPerformanceExtension(*this, context);
        if (extension)
            appendChild(extension.get());
    }
    const ProductCapabilities* capabilities = productParts.capabilities;
    undoManager = std::make_unique<UndoManager>(
        capabilities != nullptr ? capabilities->getMaxUndoUnits() : defaultMaxUndoUnits, 0);
    undoManager->addChangeListener(&undoWatcher);
    // The publisher, when there is one, hears the same undo changes as undoWatcher.
    if (EngineServer* server = performanceResources.engineServer)
        if (ChangeListener* publisher = server->getUndoNotificationPublisher())
            undoManager->addChangeListener(publisher);
    arpeggiator.initialiseType();
}

Performance::~Performance()
{
    lifeCycle.stopFollowingLists();
    // Loads that end from here on report nowhere.
    loadStatusListener.setProgressItem(nullptr);
    // Done before the wait for the background loader, so that a load ending in the meantime finds
    // no progress item to report to.
    loadStatusListener.removeAllObjects();
    // No load may run on the performance from here on.
    if (BackgroundLoader* loader = poolResources.backgroundLoader)
        loader->cancelAndWait(this);
    // The reference is a member of this object but sits in another object's list, so it has to
    // leave that list before it is destroyed. Without a parent the cast gives null and nothing is
    // removed.
    if (auto* list = dynamic_cast<ServerObject*>(progressReference.getParent()))
        list->removeChildren(list->indexOfChild(&progressReference), 1, false);
    // Cleared while the tracks, buses and channels still exist, since they are deleted next.
    clearModulationMatrix();
    // Tracks go before the buses their selectors may follow.
    trackList.deleteChildren(0, trackList.getNumChildren(), ChangedInternallyDirect);
    busList.deleteChildren(0, busList.getNumChildren(), ChangedInternallyDirect);
    audioInputs.deleteChildren(0, audioInputs.getNumChildren(), ChangedInternallyDirect);
    audioOutputs.deleteChildren(0, audioOutputs.getNumChildren(), ChangedInternallyDirect);
    scaleList.deleteChildren(0, scaleList.getNumChildren(), ChangedInternallyDirect);
    // The children left here belong to members of this object and leave the child list before
    // those members are destroyed.
    removeChildren(0, getNumChildren(), false);
    // Undo managers go only under the exclusive side (their listeners
    // publish from it).
    Context::WriteLock exclusive(context);
    // The watcher is detached first, so the end of the manager does not call back into it.
    undoManager->removeChangeListener(&undoWatcher);
    undoManager.reset();
}

const int32_t* Performance::getDatabaseTypes() const
{
    // The list ends with 0. It is static so that the returned pointer stays valid.
    static const int32_t types[] = {ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PERFORMANCE, 0};
    return types;
}

UndoManagerBase* Performance::getUndoManager()
{
    return undoManager.get();
}

bool Performance::takesUndoableEdits() const
{
    // A performance that nobody uses takes no undo steps.
    return getUseCount() > 0;
}

// Tracks, buses, scales and macros are written in list order, because readFromMessage matches them
// by index. Audio channels are matched by their bus name instead.
void Performance::writeToMessage(Message& message) const
{
    message.set_name(name.getStoredValue());
    for (int i = 0; i < trackList.getNumChildren(); ++i)
        if (const DynamicTrack* track = trackList.getSignal(i))
            track->writeToMessage(*message.add_track());
    getModulatorList().writeToMessages(*message.mutable_modulator());
    commonFxLfos.writeToMessages(*message.mutable_common_fx_lfo());
    for (int i = 0; i < busList.getNumChildren(); ++i)
        if (const Bus* bus = busList.getSignal(i))
            bus->writeToMessage(*message.add_bus());
    for (int i = 0; i < audioInputs.getNumChildren(); ++i)
        if (const AudioInputChannel* channel = audioInputs.getChannel(i))
            channel->writeToMessage(*message.add_audio_input_channel());
    for (int i = 0; i < audioOutputs.getNumChildren(); ++i)
        if (const AudioOutputChannel* channel = audioOutputs.getChannel(i))
            channel->writeToMessage(*message.add_audio_output_channel());
    ParameterBase::getFloatValueInto(tempo, *message.mutable_tempo());
    ParameterBase::getIntValueInto(octaveShift, *message.mutable_octave_shift());
    ParameterBase::getIntValueInto(transpose, *message.mutable_transpose());
    ParameterBase::getBoolValueInto(useScale, *message.mutable_use_scale_selector());
    for (int i = 0; i < scaleList.getNumChildren(); ++i)
        if (const ScaleAndKey* entry = scaleList.getEntry(i))
            entry->writeToMessage(*message.add_scale_and_key());
    ParameterBase::getIntValueInto(scale, *message.mutable_scale_selection());
    ParameterBase::getFloatValueInto(randomPitchRange, *message.mutable_random_pitch_range());
    vectorEG.writeToMessage(*message.mutable_vector_eg());
    for (int i = 0; i < macroModifiers.getNumChildren(); ++i)
        if (const PerformanceAssignableMacroParameterModulation* macro = macroModifiers.getEntry(i))
            macro->writeToMessage(*message.add_assignable_macro_modifier());
    whirlaPhysics.writeToMessage(*message.mutable_whirla_physics());
    ParameterBase::getBoolValueInto(hold, *message.mutable_hold_notes());
    chordProcessor.writeToMessage(*message.mutable_chord_processor());
    layerRotate.writeToMessage(*message.mutable_layer_rotate());
    arpeggiator.writeToMessage(*message.mutable_arpeggiator());
    // The panel state is written only with a panel-state provider, which no
    // engine has yet.
    const ProductIdentity* product = productParts.identity;
    if (extension && product != nullptr)
    {
        // The product code is stored beside the extension's data, so that readFromMessage gives
        // the data back only to an extension of the same product.
        ZarvProtocolMessage::Performance_ProductSpecificParams& params = *message.mutable_product_specific_params();
        params.set_product_id(product->getProductNameCode());
        extension->writeToBuffer(*params.mutable_data());
    }
}

void Performance::readFromMessage(const Message& message)
{
    // Held for the whole read, as lists are resized and their entries replaced step by step, and
    // the tree is incomplete in between.
    Context::WriteLock exclusive(context);
    // Nothing of this performance sounds while it is read.
    for (int i = 0; i < trackList.getNumChildren(); ++i)
        if (DynamicTrack* track = trackList.getSignal(i))
            track->stopSoundingNow(false);

    // The lower of the stored count and the engine's limit, where a negative limit counts as 0.
    // With 20 tracks stored and a limit of 16, the last four are not read.
    const int trackCount = std::min(message.track_size(), std::max(0, SynthLimits::getNominalMaxPerformanceTracks()));
    // Cleared before the lists are resized, so that no connection is left to an object that a
    // resize removes.
    clearModulationMatrix();
    // The three lists get their sizes before any entry is read, because the loops below and in
    // readTracks use these sizes to index the message.
    trackList.resize(trackCount);
    busList.resize(std::min(message.bus_size(), maxBuses));
    macroModifiers.resize(std::min(message.assignable_macro_modifier_size(), MacroList::maxEntries));

    name.setValue(ParameterValue(message.name()), ChangedInternallyDirect);
    for (int i = 0; i < macroModifiers.getNumChildren(); ++i)
        if (PerformanceAssignableMacroParameterModulation* macro = macroModifiers.getEntry(i))
            macro->readFromMessage(message.assignable_macro_modifier(i));
    getModulatorList().readFromMessages(message.modulator());
    readTracks(message, trackCount);
    readChannels(message);
    commonFxLfos.readFromMessages(message.common_fx_lfo());
    if (message.has_vector_eg())
        vectorEG.readFromMessage(message.vector_eg());
    if (message.has_whirla_physics())
        whirlaPhysics.readFromMessage(message.whirla_physics());
    readParameters(message);
    chordProcessor.readFromMessage(message.chord_processor());
    arpeggiator.readFromMessage(message.arpeggiator());
    layerRotate.readFromMessage(message.layer_rotate());

    const ProductIdentity* product = productParts.identity;
    // Data stored under another product's code is skipped, and the extension then keeps the state
    // it had.
    if (extension && product != nullptr && message.product_specific_params().product_id() == product->getProductNameCode())
        extension->readFromBuffer(message.product_specific_params().data());
    // Comes last, so the product sees the performance with all parts of the message read.
    if (ProductPerformances* performances = productParts.performances)
        performances->performanceRead(*this);
}

void Performance::readTracks(const Message& message, int trackCount)
{
    // Runs in three passes: the types of all tracks, then the buses, then the tracks' content.
    // Content is read last so that the tracks and buses its selectors may follow are in place by
    // then.
    for (int i = 0; i < trackCount && i < trackList.getNumChildren(); ++i)
        if (DynamicTrack* track = trackList.getSignal(i))
            track->readTypeFromMessage(message.track(i));
    // The index stays within the message because readFromMessage has limited the bus list to the
    // stored count. readTracks must therefore run after that resize.
    for (int i = 0; i < busList.getNumChildren(); ++i)
        if (Bus* bus = busList.getSignal(i))
            bus->readFromMessage(message.bus(i));
    for (int i = 0; i < trackCount && i < trackList.getNumChildren(); ++i)
        if (DynamicTrack* track = trackList.getSignal(i))
            track->readContentFromMessage(message.track(i));
}

void Performance::readChannels(const Message& message)
{
    const AudioBusRegistry* registry = audioBusResources.audioBusRegistry;
    // A stored channel finds its channel by bus name (letter case and the
    // bus's other names do not matter); one that names no bus is skipped.
    const auto indexOf = [](const auto& list, const std::string& port, int32_t found) {
        // An index from the registry wins and is used directly as a list position, so the channel
        // lists must keep the registry's order.
        if (found >= 0)
            return found;
        // Without an answer from the registry the channels' own names are compared, ignoring case:
        // a stored "MAIN" finds a channel named "Main". The first match counts.
        for (int i = 0; i < list.getNumChildren(); ++i)
            if (const Object* channel = list.getChild(i))
                if (Poco::icompare(channel->getName(), port) == 0)
                    return static_cast<int32_t>(i);
        return int32_t(-1);
    };
    // All channels are reset before the stored ones are read. Otherwise a channel the message does
    // not mention would keep the values of the content before.
    for (int i = 0; i < audioInputs.getNumChildren(); ++i)
        if (AudioInputChannel* channel = audioInputs.getChannel(i))
            channel->resetParameters();
    for (const ZarvProtocolMessage::AudioInputChannel& stored : message.audio_input_channel())
    {
        const int32_t index =
            indexOf(audioInputs, stored.target_port_name(),
                    registry != nullptr ? registry->findInput(stored.target_port_name()) : -1);
        if (AudioInputChannel* channel = index >= 0 ? audioInputs.getChannel(index) : nullptr)
            channel->readFromMessage(stored);
    }
    // The outputs follow the same three steps as the inputs: reset, find, read.
    for (int i = 0; i < audioOutputs.getNumChildren(); ++i)
        if (AudioOutputChannel* channel = audioOutputs.getChannel(i))
            channel->resetParameters();
    for (const ZarvProtocolMessage::AudioOutputChannel& stored : message.audio_output_channel())
    {
        const int32_t index =
            indexOf(audioOutputs, stored.target_port_name(),
                    registry != nullptr ? registry->findOutput(stored.target_port_name()) : -1);
        if (AudioOutputChannel* channel = index >= 0 ? audioOutputs.getChannel(index) : nullptr)
            channel->readFromMessage(stored);
    }
}

void Performance::readParameters(const Message& message)
{
    // Tempo is stored in beats per minute, the random pitch range in cents.
    ParameterBase::setValueFromFloat(tempo, boundedFloat(message.tempo(), minTempo / 100.0f, maxTempo / 100.0f));
    ParameterBase::setValueFromInt(octaveShift, boundedInt(octaveShift, message.octave_shift()));
    ParameterBase::setValueFromInt(transpose, boundedInt(transpose, message.transpose()));
    // The limit is 500 / 10 = 50 cents, so a stored range of 80 is read as 50.
    ParameterBase::setValueFromFloat(randomPitchRange,
                                     boundedFloat(message.random_pitch_range(), 0.0f, maxRandomPitch / 10.0f));
    ParameterBase::setValueFromBool(useScale, message.use_scale_selector());

    const int scaleCount = std::min(message.scale_and_key_size(), maxStoredScaleEntries);
    // Resized first so that each stored entry has an object to go into. The loop tests both
    // counts, which keeps the index within the list and within the message.
    scaleList.resize(scaleCount);
    for (int i = 0; i < scaleList.getNumChildren() && i < scaleCount; ++i)
        if (ScaleAndKey* entry = scaleList.getEntry(i))
            entry->readFromMessage(message.scale_and_key(i));
    // Set after the scale entries, so the selection is made with the stored list in place.
    ParameterBase::setValueFromInt(scale, boundedInt(scale, message.scale_selection()));
    ParameterBase::setValueFromBool(hold, message.hold_notes());
}

bool Performance::recallDefaultSettings()
{
    // When the base class has recalled settings, nothing more is done. Otherwise a minimal
    // performance is built here, with one instrument track holding one program patch.
    if (ServerObject::recallDefaultSettings())
        return true;
    // The tracks are deleted and not just cut down to one, so the track that is left is a new one
    // without earlier settings.
    trackList.deleteChildren(0, trackList.getNumChildren(), ChangedInternallyDirect);
    trackList.resize(1);
    if (DynamicTrack* track = trackList.getSignal(0))
    {
        track->getTypeParameter().setValue(ParameterValue(static_cast<int32_t>(TrackTypeInstrument)),
                                           ChangedInternallyDirect);
        if (Program* program = track->getTrack() != nullptr ? track->getTrack()->getProgram() : nullptr)
        {
            program->getPatchList().resize(1);
            if (DynamicProgramPatch* slot = program->getPatchList().getSlot(0))
            {
                const VoiceModelManager* models = VoiceModelManager::getInstance();
                // The patch slot gets the index of the voice model found for type 2, or index 0
                // when there is no manager.
                const int32_t model = models != nullptr ? models->findVoiceModelIndexByType(2) : 0;
                slot->getTypeParameter().setValue(ParameterValue(model), ChangedInternallyDirect);
            }
        }
    }
    return true;
}

void Performance::fillObjectInfo(ObjectInfo& info)
{
    const ProductIdentity* product = productParts.identity;
    info.set_product(product != nullptr ? product->getProductNameCode() : std::string());
}

void Performance::databaseRowIdChanged(int64_t oldRowId, int64_t newRowId)
{
    // load reads the row that getPoolId names, so the pool id has to follow the database row.
    setPoolId(newRowId);
    // An old id of 0 means that there was no earlier row. Otherwise the pool is asked to preload
    // the old row, which this object no longer stands for.
    if (oldRowId != 0)
        if (DynamicObjectPoolBase* pool = getPool())
            pool->preload(oldRowId);
}

PoolObject::LoadState Performance::load(const std::atomic<bool>* cancel)
{
    // A cancel while waiting gives up: whoever cancels may hold the lock
    // while it waits for this load to end (a destructor does).
    Context::WriteLock exclusive(context, cancel);
    // Both tests are needed: the wait may have ended without the lock, or the cancel may have come
    // just as the lock was taken.
    if (!exclusive.ownsLock() || (cancel != nullptr && cancel->load()))
        return LoadCancelled;
    // The undo steps belong to the content that is about to be replaced.
    undoManager->clearUndoHistory();
    edited.store(false);
    loadingProgress.setTotal(100, true);
    updateProgressReference();
    // Sets the progress to 100 on every way out, failures included. If it stayed below 100,
    // updateProgressReference would keep the load in the manager's list.
    struct Finished
    {
        ~Finished() { progress.setDone(100); }
        ProgressItem& progress;
    } finished{loadingProgress};
    // Pool id 0 stands for no database row, so the defaults are recalled instead.
    const int64_t rowId = getPoolId();
    bool read = false;
    try
    {
        runEdit([&] {
            if (rowId == 0)
                read = recallDefaultSettings();
            else
                read = copyFromDatabaseRow(rowId, true);
        });
    }
    catch (const Poco::Exception&)
    {
        read = false; // no library or a database error: the load fails
    }
    catch (const std::exception&)
    {
        read = false;
    }
    // Cleared a second time, because undo changes during the read can reach undoWatcher and set
    // the flag.
    edited.store(false);
    return read ? Loaded : LoadFailed;
}

void Performance::PerformanceDynamicArpeggiator::receiveArpeggiatorMessage(const MidiMessage& message, uint32_t)
{
    // The context marks the message as generated, which sets it apart from input that arrives with
    // the default context. The velocity is filled in for note messages alone.
    MidiMessageContext generated;
    generated.kind = MidiMessageContext::generated;
    if (message.isNoteOn() || message.isNoteOff())
        generated.velocity = static_cast<uint8_t>(message.velocity());
    performance.dispatchMidiMessage(generated, message);
}

void Performance::receiveMidiMessage(const MidiMessage& message)
{
    receiveMidiMessage(MidiMessageContext(), message, false);
}

void Performance::runEdit(const Job& job)
{
    // Ties the resume to the end of the scope, so processing is also resumed when the job throws.
    // load depends on this, as it catches such exceptions.
    struct Pause
    {
        explicit Pause(Performance& p) : performance(p) { performance.pauseProcessing(); }
        ~Pause() { performance.resumeProcessing(); }
        Performance& performance;
    };
    const SynchronousEditQueue* queue = editResources.synchronousEditQueue;
    // The long way is taken only while blocks run and nothing has suspended them yet. On the audio
    // thread a wait would hold up the very blocks that end the voices. An edit within a suspended
    // edit finds the suspend count above 0 and takes the short way.
    const bool gated = getState() > Idle && getSuspendCount() == 0 && !context.isAudioThread() && queue != nullptr
                       && queue->areBlocksRunning();
    if (!gated)
    {
        Pause pause(*this);
        DatabaseObject::runEdit(job);
        return;
    }
    // Until its voices ended, or the engine stopped running blocks.
    while (!isReplaceable() && queue->areBlocksRunning())
    {
        // Repeated in each round, because new notes can start while the edit waits. The test after
        // it skips the sleep when the release alone was enough.
        runOnProcessingThread([this] { releaseAllNotes(); });
        if (isReplaceable())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(editPollIntervalMs));
    }
    // The count is raised and lowered on the processing thread, in step with its blocks. The
    // destructor lowers it again when the job throws.
    struct Suspension
    {
        explicit Suspension(Performance& p) : performance(p)
        {
            performance.runOnProcessingThread([this] { performance.suspendCount.fetch_add(1); });
        }
        ~Suspension()
        {
            performance.runOnProcessingThread([this] { performance.suspendCount.fetch_sub(1); });
        }
        Performance& performance;
    } suspension(*this);
    // Declared after the suspension and therefore undone before it: the pause is lifted while the
    // performance is still suspended.
    Pause pause(*this);
    DatabaseObject::runEdit(job);
}

void Performance::adjustEditDepth(int delta)
{
    // A delta of 2 pauses twice and a delta of -2 resumes twice, so callers have to give back what
    // they added. With 0 neither loop runs.
    for (; delta > 0; --delta)
        pauseProcessing();
    for (; delta < 0; ++delta)
        resumeProcessing();
}

bool Performance::canModifyDirectly() const
{
    // The counterpart of the first three tests in runEdit: whatever is true here also lets an edit
    // run there without waiting for voices.
    return getState() <= Idle || getSuspendCount() > 0 || context.isAudioThread();
}

void Performance::runOnProcessingThread(const std::function<void()>& step)
{
    // On the audio thread the queue would be waiting for its own thread, so the step runs at once,
    // as it does without a queue. Callers pass lambdas that refer to their local variables, so the
    // step must have ended when this returns.
    if (SynchronousEditQueue* queue = editResources.synchronousEditQueue; queue != nullptr && !context.isAudioThread())
        queue->callAndWait(step);
    else
        step();
}

void Performance::resumeProcessing()
{
    // A failed exchange loads the current count, and the test against 0 is then made again. An
    // extra resume therefore leaves the count at 0 and does not make it negative, even with
    // several threads resuming together.
    int32_t count = pendingCount.load();
    while (count > 0 && !pendingCount.compare_exchange_weak(count, count - 1))
    {
    }
}

void Performance::resetSounding()
{
    notePath.resetHeldSustain();
    notePath.clearSuppressedEvents();
    // Without default values the controllers keep their state, while the rest is still reset.
    const ChannelValuesPrototype* prototype = ChannelValues::getDefaultValues();
    if (prototype != nullptr)
    {
        inputValues.loadControllerState(*prototype);
        processingValues.loadControllerState(*prototype);
    }
    arpeggiator.reset();
    physicsBlock.reset();
    for (DynamicTrack* track : getTracks())
        track->resetHeldNotes();
    forEachAudioChannelValues(
        [prototype](ChannelValues& values)
        {
            if (prototype != nullptr)
                values.loadControllerState(*prototype);
        });
}

// runEdit and releaseSoundingNotes both call this through runOnProcessingThread, because it
// changes note state that the processing side works with.
void Performance::releaseAllNotes()
{
    // The keys' note-offs no longer reach the arpeggiator: it lets them go.
    arpeggiator.clearHeldNotes();
    arpeggiator.resetEngine();
    notePath.forgetActiveNotes();
    for (DynamicTrack* track : getTracks())
        track->releaseAllNotes();
    forEachAudioChannelValues([](ChannelValues& values) { values.resetNoteState(); });
}

template <typename Work>
void Performance::forEachAudioChannelValues(Work work)
{
    // Each channel has two sets of values and both are visited, so 2 inputs and 4 outputs make 12
    // calls. A reset of just one set would leave old controller or note state in the other.
    for (int i = 0; i < audioInputs.getNumChildren(); ++i)
        if (AudioInputChannel* channel = audioInputs.getChannel(i))
            for (int set = 0; set < 2; ++set)
                work(channel->getChannelValues(set));
    for (int i = 0; i < audioOutputs.getNumChildren(); ++i)
        if (AudioOutputChannel* channel = audioOutputs.getChannel(i))
            for (int set = 0; set < 2; ++set)
                work(channel->getChannelValues(set));
}

void Performance::resetHeldNotes()
{
    for (DynamicTrack* track : getTracks())
        track->resetHeldNotes();
}

bool Performance::isReplaceable() const
{
    // A program sounds while at least one of its patches has allocated voices. Missing data or a
    // missing program counts as silent.
    const auto sounds = [](const SoundingTrackData* data) {
        const Program* program = data != nullptr ? data->getProgram() : nullptr;
        if (program == nullptr)
            return false;
        for (int i = 0; i < program->getNumPatches(); ++i)
            if (program->getPatch(i).allocatedVoices > 0)
                return true;
        return false;
    };
    for (const DynamicTrack* track : getTracks())
    {
        if (sounds(track->getCurrentSoundingData()))
            return false;
        // Earlier sounding data is looked at too, since its voices may still be allocated after
        // the track has moved on to another program. runEdit must not replace content under them.
        for (int i = 0; i < track->getNumPreviousSoundingData(); ++i)
            if (sounds(track->getPreviousSoundingData(i)))
                return false;
    }
    return true;
}

int32_t Performance::countPatchesInUse() const
{
    // Counts the patches of the assigned programs whether they sound or not, and takes the
    // programs from the tracks and not from their sounding data.
    int32_t patches = 0;
    for (int i = 0; i < getNumTracks(); ++i)
        if (const DynamicTrack* dynamicTrack = getTrack(i))
            if (const Track* track = dynamicTrack->getTrack())
                if (const Program* program = track->getProgram())
                    patches += program->getNumPatches();
    return patches;
}

int32_t Performance::countSoundingVoices() const
{
    const auto voicesOf = [](const SoundingTrackData* data) {
        const Program* program = data != nullptr ? data->getProgram() : nullptr;
        int32_t count = 0;
        if (program != nullptr)
            for (int i = 0; i < program->getNumPatches(); ++i)
                count += program->getPatch(i).allocatedVoices;
        return count;
    };
    int32_t count = 0;
    // Covers the same current and previous data as isReplaceable, so a sum of 0 matches the state
    // in which that method answers true.
    for (const DynamicTrack* track : getTracks())
    {
        count += voicesOf(track->getCurrentSoundingData());
        for (int i = 0; i < track->getNumPreviousSoundingData(); ++i)
            count += voicesOf(track->getPreviousSoundingData(i));
    }
    return count;
}

void Performance::releaseVoices(StealRequest& request)
{
    for (DynamicTrack* track : getTracks())
    {
        // Tracks of other types and inactive tracks are passed over. The others all receive the
        // same request by reference, so what one call changes in it is seen by the next.
        if (track->getTrackType() != TrackTypeInstrument || !track->isActive())
            continue;
        if (SoundingTrackData* data = track->getCurrentSoundingData())
            data->releaseVoices(request);
        for (int i = 0; i < track->getNumPreviousSoundingData(); ++i)
            track->getPreviousSoundingData(i)->releaseVoices(request);
    }
}

CostRecord Performance::getResourceCost() const
{
    // Adds up the tracks' current sounding data and the effects of the output channels. Previous
    // sounding data is not part of the sum.
    CostRecord total;
    const auto add = [&total](const CostRecord& cost)
    {
        total.voice += cost.voice;
        total.fixedSynthesis += cost.fixedSynthesis;
        total.fixedMixer += cost.fixedMixer;
    };
    for (const DynamicTrack* track : getTracks())
        if (const SoundingTrackData* data = track->getCurrentSoundingData())
            add(data->getResourceCost());
    for (int i = 0; i < audioOutputs.getNumChildren(); ++i)
        if (AudioOutputChannel* channel = audioOutputs.getChannel(i))
        {
            add(channel->getPreFaderRack().getInsertEffects().getTotalCost());
            add(channel->getPostFaderRack().getInsertEffects().getTotalCost());
            // The EQ contributes to the fixed mixer part alone, and it is read from the pre-fader
            // rack.
            total.fixedMixer += channel->getPreFaderRack().getEQ().getHeldMixerCost();
        }
    return total;
}

int32_t Performance::getNumBuses() const
{
    // Each track whose current data is sounding counts as one, however many voices it has.
    int32_t count = 0;
    for (const DynamicTrack* track : getTracks())
        if (const SoundingTrackData* data = track->getCurrentSoundingData(); data != nullptr && data->isSounding())
            ++count;
    return count;
}

int32_t Performance::getNumEffectSlots() const
{
    // Counts the active effects in both racks of every output channel, then adds the effect slots
    // of the tracks' current data.
    int32_t count = 0;
    for (int i = 0; i < audioOutputs.getNumChildren(); ++i)
        if (AudioOutputChannel* channel = audioOutputs.getChannel(i))
            count += channel->getPreFaderRack().getInsertEffects().countActiveEffects()
                     + channel->getPostFaderRack().getInsertEffects().countActiveEffects();
    for (const DynamicTrack* track : getTracks())
        if (const SoundingTrackData* data = track->getCurrentSoundingData())
            count += data->getNumEffectSlots();
    return count;
}

int32_t Performance::getNumPatchSlots() const
{
    int32_t count = 0;
    for (const DynamicTrack* track : getTracks())
        if (const SoundingTrackData* data = track->getCurrentSoundingData())
            count += data->getNumPatchSlots();
    return count;
}

// Bit i stands for the i-th instrument track and not for position i in the track list. If the list
// holds another type first and then two instrument tracks, those two get bits 0 and 1.
void Performance::collectTracksWithNotes(std::vector<uint32_t>& bits)
{
    Context::WriteLock exclusive(context);
    std::vector<const DynamicTrack*> instrumentTracks;
    for (int i = 0; i < trackList.getNumChildren(); ++i)
        if (const DynamicTrack* track = trackList.getSignal(i);
            track != nullptr && track->getObjectType() == TrackTypeInstrument)
            instrumentTracks.push_back(track);
    // Rounds up to whole 32-bit words: 32 tracks need one word and 33 need two. The bits are
    // zeroed before the idle test, so an idle performance answers with the right size and no bit
    // set.
    bits.assign((instrumentTracks.size() + 31) / 32, 0u);
    if (getState() == Idle)
        return;
    // The active notes are searched on the processing thread, which works with them. The result
    // and the track list are captured by reference, so the step has to end before this method
    // returns.
    runOnProcessingThread(
        [this, &bits, &instrumentTracks]
        {
            const ActiveNoteList& notes = getActiveNotes();
            for (std::size_t i = 0; i < instrumentTracks.size(); ++i)
            {
                const DynamicTrack* track = instrumentTracks[i];
                const bool hasNote = std::any_of(notes.begin(), notes.end(),
                                                 [track](const auto& entry) { return entry.second.target == track; });
                // Instrument track 37 is bit 5 of word 1, since 37 / 32 is 1 and 37 % 32 is 5.
                if (hasNote)
                    bits[i / 32] |= 1u << (i % 32);
            }
        });
}

bool Performance::isReleased() const
{
    // A track on the global channel is held by "Hold" alone while it is on.
    const bool holdOn = hold.getModulatedIntValues(&inputValues)[0] != 0;
    for (const DynamicTrack* track : getTracks())
    {
        // While "Hold" is on, a track on the global channel cannot make the answer false. The
        // other tracks are still asked, as is one without a typed track.
        const Track* typed = track->getTrack();
        if (holdOn && typed != nullptr && notePath.listensOnGlobalChannel(*typed))
            continue;
        if (!track->isReleased())
            return false;
    }
    return true;
}

// Both name lists get one entry per instrument track that has a program, in track order. When both
// are given, equal positions belong to the same track, and skipped tracks add to neither.
void Performance::updateProgramsFromLibrary(std::vector<std::string>* oldNames, std::vector<std::string>* newNames)
{
    ProductPerformances* product = productParts.performances;
    for (int i = 0; i < trackList.getNumChildren(); ++i)
    {
        DynamicTrack* track = trackList.getSignal(i);
        if (track == nullptr || track->getObjectType() != TrackTypeInstrument || track->getTrack() == nullptr)
            continue;
        Program* program = track->getTrack()->getProgram();
        if (program == nullptr)
            continue;
        // Taken before the reload, which can replace the name.
        if (oldNames != nullptr)
            oldNames->push_back(program->getNameParameter().getStoredValue());
        // A track's program is a copy: its record is the row it was copied from.
        const int64_t copiedFrom = program->getCopiedFromDatabaseRowId();
        // Falls back to the program's own row when it was not copied from one. If that is 0 as
        // well, no reload is tried and the program is reported as missing.
        const int64_t rowId = copiedFrom != 0 ? copiedFrom : program->getDatabaseRowId();
        bool reloaded = false;
        if (rowId != 0)
        {
            // The two product calls come as a pair around the copy. A standard exception is caught
            // in between, so the second call follows a failed copy too.
            if (product != nullptr)
                product->willUpdateProgram(*this, i, *program);
            try
            {
                reloaded = program->copyFromDatabase(rowId, ChangedInternallyDirect);
            }
            catch (const std::exception&)
            {
                reloaded = false; // no library or a database error: reported as missing
            }
            if (product != nullptr)
                product->didUpdateProgram(*this, i, *program);
        }
        if (newNames == nullptr)
            continue;
        if (reloaded)
        {
            newNames->push_back(program->getNameParameter().getStoredValue());
            continue;
        }
        // The UUID in the text tells one missing program from another, since the name in the
        // library could not be read.
        std::string bytes;
        program->getDatabaseUuid(bytes);
        Poco::UUID uuid;
        uuidFromBytes(bytes, uuid);
        newNames->push_back("(!!! missing in database !!! UUID: " + uuid.toString() + ")");
    }
}

// --- Modulation -------------------------------------------------------------------------

ModulationSource* Performance::findLocalSource(int32_t sourceId) const
{
    // Three ranges of ids follow each other in rising order, and each is recognised by where the
    // next one starts, so the tests must stay in this order. An id in this span is settled here:
    // an invalid output gives null and is not passed on to the base class.
    if (sourceId >= ModulationSourcePerformanceVectorEG::firstSourceId && sourceId <= lastSourceId)
    {
        const int32_t output = getSourceOutput(sourceId);
        ModulationSource* source = nullptr;
        if (sourceId < ModulationSourcePerformanceWhirlaPhysics::firstSourceId)
            source = ModulationSourcePerformanceVectorEG::getInstance();
        else if (sourceId < ModulationSourcePerformanceWhirlaPhysicsUnipolarOutputs::firstSourceId)
            source = ModulationSourcePerformanceWhirlaPhysics::getInstance();
        else
            source = ModulationSourcePerformanceWhirlaPhysicsUnipolarOutputs::getInstance();
        return ModulationSourcePerformanceVectorEG::isValidOutput(output) ? source : nullptr;
    }
    // The upper bound is excluded, so the last id of a macro is firstSourceId + maxEntries - 1.
    if (sourceId >= MacroList::firstSourceId && sourceId < MacroList::firstSourceId + MacroList::maxEntries)
        return macroModifiers.findEntryBySourceId(sourceId);
    return DynamicModulatorOwner::findLocalSource(sourceId);
}

// --- Parameters -------------------------------------------------------------------------

void Performance::onParameterChanged(ServerObject* child)
{
    if (child == &octaveShift || child == &transpose)
    {
        // The new shift is set before sounding notes are released. Whether they are released at
        // all is up to the global key shift.
        updateNoteShift();
        if (context.getGlobalKeyShift().releasesNotes)
            releaseSoundingNotes();
    }
    else if (child == &useScale)
    {
        scaleList.setEnabled(useScale.isOn());
        scale.setEnabled(useScale.isOn());
    }
    else if (child == &loadingProgress)
        updateProgressReference();
    // The base class hears of every change, including those handled above.
    DatabaseObject::onParameterChanged(child);
}

void Performance::updateNoteShift()
{
    const Context::GlobalKeyShift global = context.getGlobalKeyShift();
    // The sum is in semitones. With a transpose of 3, an octave shift of 1 and a global shift of
    // -2 octaves and 5 semitones it is 3 + 12 x (1 - 2) + 5 = -4.
    notePath.setNoteShift(transpose.getStoredValue() + 12 * (octaveShift.getStoredValue() + global.octaves)
                          + global.semitones);
}

void Performance::SlotHost::slotActivated()
{
    if (ProductPerformances* product = performance.productParts.performances)
        product->performanceActivated(performance);
}

float Performance::getRandomPitchRange() const
{
    // Turns tenths of a cent into semitones: a stored 250 is 25 cents and gives 0.25, and the
    // highest value, 500, gives 0.5.
    return static_cast<float>(randomPitchRange.getStoredValue()) * 0.001f;
}

bool Performance::getOwnScaleOffset(const ModulationSourceData* voices, int note, float& offset) const
{
    // With false the offset is left as it was, so a caller must look at the answer before using
    // it.
    if (!useScale.isOn())
        return false;
    offset = ScaleAndKeyList::getModulatedScaleOffset(scaleList, scale, voices, note);
    return true;
}

VoiceNoteListener* Performance::chooseVectorEG(const ProgramPatchBase& patch)
{
    VectorEGPool* pool = performanceResources.vectorEGPool;
    // Without a pool there is no vector EG to choose, and the answer is null.
    return pool != nullptr ? pool->chooseVectorEG(patch) : nullptr;
}

WaveSequenceBlockLender* Performance::getWaveSequenceBlocks() const
{
    return waveSequenceResources.waveSequencerPool;
}

void Performance::releaseSoundingNotes()
{
    // At or below Idle the method returns before it reaches the processing thread.
    if (getState() <= Idle)
        return;
    // Release and sustain reset go over as one step, so the processing thread does not run a block
    // between them.
    runOnProcessingThread(
        [this]
        {
            releaseAllNotes();
            notePath.resetHeldSustain();
        });
}

void Performance::updateProgressReference()
{
    ProgressManager* list = progressResources.progressManager;
    // The list that holds the reference now decides what to do, so repeated calls neither add it
    // twice nor remove it twice. A progress of 99 puts it into the list, and 100 takes it out.
    auto* holder = dynamic_cast<ServerObject*>(progressReference.getParent());
    if (loadingProgress.getStoredValue() >= 100)
    {
        if (holder != nullptr)
            holder->removeChildren(holder->indexOfChild(&progressReference), 1, false);
    }
    else if (holder == nullptr && list != nullptr)
        list->appendChild(&progressReference);
}

// --- Tracks -----------------------------------------------------------------------------

Track* Performance::findTrackOfType(TrackType type, int n) const
{
    // n counts from 0 among the tracks of this type. For n = 1 the first match compares 0 and goes
    // on, and the second compares 1 and is returned. Too few matches or a negative n give null.
    int seen = 0;
    for (int i = 0; i < trackList.getNumChildren(); ++i)
        if (const DynamicTrack* track = trackList.getSignal(i); track != nullptr && track->getObjectType() == type)
            if (seen++ == n)
                return track->getTrack();
    return nullptr;
}

int Performance::countTracksOfType(TrackType type) const
{
    int count = 0;
    for (int i = 0; i < trackList.getNumChildren(); ++i)
        if (const DynamicTrack* track = trackList.getSignal(i); track != nullptr && track->getObjectType() == type)
            ++count;
    return count;
}

Performance* Performance::findOwningPerformance(const ServerObject* object)
{
    // The search begins at the parent, so a performance passed in does not find itself. A null
    // object gives null.
    for (Object* parent = object != nullptr ? object->getParent() : nullptr; parent != nullptr;
         parent = parent->getParent())
        if (auto* performance = dynamic_cast<Performance*>(parent))
            return performance;
    return nullptr;
}

void Performance::resetSampleSelectorParameters(ServerObject& root, int32_t value)
{
    resetSampleSelectorParameters(root, ParameterValue(value));
}

void Performance::resetSampleSelectorParameters(ServerObject& root, const ParameterValue& value)
{
    // All selectors are collected before the first one is set, because setting a value runs change
    // hooks that could alter the tree during the walk.
    std::vector<ServerObject*> selectors;
    collectSampleSelectors(root, "MultiSampleSelectorParameterDescriptor", selectors);
    for (ServerObject* selector : selectors)
        selector->setValue(value, ChangedInternallyDirect);
    selectors.clear();
    // The tree is searched anew after the multisamples were set. Channel selectors go back to 0
    // whatever value the caller passed for the multisamples.
    collectSampleSelectors(root, "StereoChannelSelectParameterDescriptor", selectors);
    for (ServerObject* selector : selectors)
        selector->setValue(ParameterValue(int32_t(0)), ChangedInternallyDirect);
}

void Performance::UndoWatcher::changeCallback(ChangeBroadcaster*)
{
    const std::unique_ptr<UndoManager>& undoManager = performance.undoManager;
    // This only sets the flag, and load clears it. A manager that has nothing to undo and is not
    // dirty leaves it as it is.
    if (undoManager && (undoManager->canUndo() || undoManager->isDirty()))
        performance.edited.store(true);
}

bool Performance::offersPhysics() const
{
    const ProductCapabilities* product = productParts.capabilities;
    // Without product capabilities the answer is false.
    return product != nullptr && product->supportsWhirlaPhysicsMidi();
}

} // namespace Calypter
