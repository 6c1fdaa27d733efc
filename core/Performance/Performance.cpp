#include "Performance/Performance.h"

#include "Context/Context.h"
#include "Context/EngineServer.h"
#include "Context/SynthLimits.h"
#include "MIDI/MidiMessage.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Performance/DynamicTrack.h"
#include "Performance/PerformanceAudioRateParams.h"
#include "Performance/PerformanceSlotAudioState.h"
#include "Performance/Program.h"
#include "Performance/ProgramPatchBase.h"
#include "Performance/SoundingTrackData.h"
#include "Pool/BackgroundLoader.h"
#include "Pool/DynamicObjectPoolBase.h"
#include "Product/ProductBase.h"
#include "Undo/UndoManager.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <exception>

namespace Calypter
{
namespace
{

constexpr int32_t defaultMaxUndoUnits = 1000;
constexpr uint8_t sustainController = 64;

} // namespace

Performance::Performance(const std::string& objectName, Context& owner)
    : DatabaseObject(objectName), QftStateMachine(owner, 0), context(owner)
{
    tracks.reserve(static_cast<size_t>(std::max(0, SynthLimits::getNominalMaxPerformanceTracks())));
    addParameter(&name, "Name", &NamedDescriptors::nameString(), ParameterValue(std::string()), 1);
    appendChild(&trackList);
    appendChild(&busList);
    const AudioBusRegistry* registry = context.getAudioBusRegistry();
    audioInputs.fill(registry != nullptr ? &registry->getInputs() : nullptr);
    audioOutputs.fill(registry != nullptr ? &registry->getOutputs() : nullptr);
    appendChild(&audioInputs);
    appendChild(&audioOutputs);

    const ProductBase* product = ProductBase::instance();
    undoManager = std::make_unique<UndoManager>(product != nullptr ? product->getMaxUndoUnits() : defaultMaxUndoUnits, 0);
    undoManager->addChangeListener(this);
    if (EngineServer* server = context.getEngineServer())
        if (ChangeListener* publisher = server->getUndoNotificationPublisher())
            undoManager->addChangeListener(publisher);
}

Performance::~Performance()
{
    // No load may run on the performance from here on.
    if (BackgroundLoader* loader = context.getBackgroundLoader())
        loader->cancelAndWait(this);
    // Tracks go before the buses their selectors may follow.
    trackList.deleteChildren(0, trackList.getNumChildren(), ChangedInternallyDirect);
    busList.deleteChildren(0, busList.getNumChildren(), ChangedInternallyDirect);
    audioInputs.deleteChildren(0, audioInputs.getNumChildren(), ChangedInternallyDirect);
    audioOutputs.deleteChildren(0, audioOutputs.getNumChildren(), ChangedInternallyDirect);
    removeChildren(0, getNumChildren(), false);
    // Undo managers go only under the exclusive side (their listeners
    // publish from it).
    Context::WriteLock exclusive(context);
    undoManager->removeChangeListener(this);
    undoManager.reset();
}

const int32_t* Performance::getDatabaseTypes() const
{
    static const int32_t types[] = {ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PERFORMANCE, 0};
    return types;
}

UndoManagerBase* Performance::getUndoManager()
{
    return undoManager.get();
}

bool Performance::takesUndoableEdits() const
{
    return getUseCount() > 0;
}

void Performance::writeToMessage(Message& message) const
{
    message.set_name(name.getStoredValue());
}

void Performance::readFromMessage(const Message& message)
{
    Context::WriteLock exclusive(context);
    name.setValue(ParameterValue(message.name()), ChangedInternallyDirect);
}

void Performance::fillObjectInfo(ObjectInfo& info)
{
    const ProductBase* product = ProductBase::instance();
    info.set_product(product != nullptr ? product->getProductNameCode() : std::string());
}

void Performance::databaseRowIdChanged(int64_t oldRowId, int64_t newRowId)
{
    setPoolId(newRowId);
    if (oldRowId != 0)
        if (DynamicObjectPoolBase* pool = getPool())
            pool->preload(oldRowId);
}

PoolObject::LoadState Performance::load(const std::atomic<bool>* cancel)
{
    Context::WriteLock exclusive(context);
    if (cancel != nullptr && cancel->load())
        return LoadCancelled;
    undoManager->clearUndoHistory();
    edited.store(false);
    const int64_t rowId = getPoolId();
    if (rowId == 0)
    {
        recallDefaultSettings();
        return Loaded;
    }
    bool read = false;
    try
    {
        runEdit([&] { read = copyFromDatabaseRow(rowId, true); });
    }
    catch (const Poco::Exception&)
    {
        read = false; // no library or a database error: the load fails
    }
    catch (const std::exception&)
    {
        read = false;
    }
    edited.store(false);
    return read ? Loaded : LoadFailed;
}

void Performance::receiveMidiMessage(const MidiMessage& message)
{
    if (getState() != Active)
        if (const ProductBase* product = ProductBase::instance(); product != nullptr && !product->isReleaseMessage(message))
            return;
    if (message.getSize() >= 3)
    {
        const uint8_t* bytes = message.getData();
        if ((bytes[0] & 0xF0) == 0xB0 && bytes[1] == sustainController)
            heldSustain.store(bytes[2] & 0x7F);
    }
    if (getPendingCount() == 0)
        for (DynamicTrack* track : tracks)
            if (track->isProcessed())
                if (Track* typed = track->getTrack())
                    typed->processMidiMessage(message.getData(), message.getSize());
    if (getState() == Waiting && isReleased())
        beginHold();
}

void Performance::addTrack(DynamicTrack& track)
{
    tracks.push_back(&track);
}

void Performance::runEdit(const Job& job)
{
    struct Pause
    {
        explicit Pause(Performance& p) : performance(p) { performance.pauseProcessing(); }
        ~Pause() { performance.resumeProcessing(); }
        Performance& performance;
    } pause(*this);
    DatabaseObject::runEdit(job);
}

void Performance::resumeProcessing()
{
    int32_t count = pendingCount.load();
    while (count > 0 && !pendingCount.compare_exchange_weak(count, count - 1))
    {
    }
}

void Performance::prepareForSlot()
{
    restart();
}

void Performance::activateInSlot(int32_t slot)
{
    slotIndex.store(slot, std::memory_order_relaxed);
    restart();
    PerformanceAudioRateParams* record = context.getPerformanceAudioRateParams(slot);
    PerformanceSlotAudioState* stage = context.getPerformanceSlotAudioState(slot);
    if (record == nullptr || stage == nullptr)
        return;
    record->cutRequested = false;
    record->gain = PerformanceAudioRateParams::gainOfLevel(getLevel());
    record->lfoRates = {};
    record->inputCount = static_cast<int8_t>(audioInputs.getNumChildren());
    record->outputCount = static_cast<int8_t>(std::min(audioOutputs.getNumChildren(), MixerDsp::maxOutputChannels));
    record->outputParams = {};
    for (int i = 0; i < audioInputs.getNumChildren(); ++i)
        audioInputs.getChannel(i)->activate(slot);
    for (int i = 0; i < record->outputCount; ++i)
        audioOutputs.getChannel(i)->activate(record->outputParams[static_cast<size_t>(i)], slot);
    fillOutputChannelParams(*record);
    stage->start(*record);
}

void Performance::deactivateFromSlot()
{
    const int32_t slot = getSlotIndex();
    if (PerformanceSlotAudioState* stage = slot >= 0 ? context.getPerformanceSlotAudioState(slot) : nullptr)
        stage->stop();
    if (PerformanceAudioRateParams* record = slot >= 0 ? context.getPerformanceAudioRateParams(slot) : nullptr)
        for (int i = 0; i < std::min(audioOutputs.getNumChildren(), MixerDsp::maxOutputChannels); ++i)
            audioOutputs.getChannel(i)->deactivate(record->outputParams[static_cast<size_t>(i)]);
    reset();
}

void Performance::refreshRouting(int32_t)
{
}

void Performance::processBlock()
{
    advanceBlock();
    const int32_t slot = getSlotIndex();
    if (PerformanceAudioRateParams* record = slot >= 0 ? context.getPerformanceAudioRateParams(slot) : nullptr)
    {
        record->gain = PerformanceAudioRateParams::gainOfLevel(getLevel());
        if (isKilled())
            record->cutRequested = true;
    }
}

void Performance::pushParameters()
{
}

void Performance::resetSounding()
{
    heldSustain.store(0);
}

void Performance::releaseAllNotes()
{
    for (DynamicTrack* track : tracks)
        track->releaseAllNotes();
}

void Performance::resetHeldNotes()
{
    for (DynamicTrack* track : tracks)
        track->resetHeldNotes();
}

void Performance::processMixer()
{
    const int32_t slot = getSlotIndex();
    PerformanceAudioRateParams* record = slot >= 0 ? context.getPerformanceAudioRateParams(slot) : nullptr;
    if (getSuspendCount() == 0)
    {
        for (DynamicTrack* track : tracks)
            track->mix();
        if (record != nullptr)
            fillOutputChannelParams(*record);
    }
    PerformanceSlotAudioState* stage = slot >= 0 ? context.getPerformanceSlotAudioState(slot) : nullptr;
    if (record != nullptr && stage != nullptr && stage->isSounding())
        stage->processBlock(*record);
}

void Performance::fillOutputChannelParams(PerformanceAudioRateParams& record)
{
    for (int i = 0; i < std::min(audioOutputs.getNumChildren(), MixerDsp::maxOutputChannels); ++i)
        audioOutputs.getChannel(i)->computeBlock(record.outputParams[static_cast<size_t>(i)]);
}

bool Performance::isReplaceable() const
{
    const auto sounds = [](const SoundingTrackData* data) {
        const Program* program = data != nullptr ? data->getProgram() : nullptr;
        if (program == nullptr)
            return false;
        for (int i = 0; i < program->getNumPatches(); ++i)
            if (program->getPatch(i).allocatedVoices > 0)
                return true;
        return false;
    };
    for (const DynamicTrack* track : tracks)
    {
        if (sounds(track->getCurrentSoundingData()))
            return false;
        for (int i = 0; i < track->getNumPreviousSoundingData(); ++i)
            if (sounds(track->getPreviousSoundingData(i)))
                return false;
    }
    return true;
}

bool Performance::isReleased() const
{
    for (const DynamicTrack* track : tracks)
        if (!track->isReleased())
            return false;
    return true;
}

void Performance::updateProgramsFromLibrary(std::vector<std::string>*, std::vector<std::string>*)
{
    // Programs live in instrument tracks; a performance has none yet.
}

void Performance::changeCallback(ChangeBroadcaster*)
{
    if (undoManager && (undoManager->canUndo() || undoManager->isDirty()))
        edited.store(true);
}

} // namespace Calypter
