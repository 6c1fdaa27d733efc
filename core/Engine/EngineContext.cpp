#include "Engine/EngineContext.h"

#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleMemoryPool.h"
#include "Context/SharedTimerThreadManager.h"
#include "Context/ShufflePool.h"
#include "Context/SynthLimits.h"
#include "Engine/AudioDriver.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/ContextManager.h"
#include "Engine/DebugSettings.h"
#include "Engine/Engine.h"
#include "Engine/MidiSyncManager.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/QftManager.h"
#include "Engine/StreamingManager.h"
#include "Engine/SystemCost.h"
#include "Engine/SystemMeters.h"
#include "Engine/SystemPreferences.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "MIDI/MidiCi/MIDI_CI_SubscriptionDeviceManager.h"
#include "MIDI/MidiDeviceManager.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/SynchronousEditQueue.h"
#include "Parameter/IntParameter.h"
#include "Parameter/ProgressItem.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Notes/NoteRecordPool.h"
#include "Performance/PerformancePool.h"
#include "Performance/PerformanceSelect.h"
#include "Performance/Scales/Scale.h"
#include "Performance/VectorEG/VectorEGPool.h"
#include "Performance/Voices/VoiceAllocatorTable.h"
#include "Performance/Oscillators/WaveSequencerSubRateParamsPool.h"
#include "Pool/BackgroundLoader.h"
#include "Pool/DynamicObjectPool.h"
#include "Pool/DynamicObjectPoolManager.h"
#include "Product/ProductBase.h"
#include "SoundLibrary/SoundLibrary.h"
#include "SubRate/Components/Arpeggiator/ArpEventPool.h"
#include "SubRate/Components/Arpeggiator/ArpSharedState.h"
#include "SubRate/Fx/EffectSlotManager.h"
#include "SubRate/Mixer/MixerDsp.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"

#include <algorithm>
#include <stdexcept>

namespace Calypter
{

// --- Construction and teardown ------------------------------------------------

EngineContext::EngineContext() : EngineContext(Options()) {}

EngineContext::EngineContext(const Options& options)
    : Context(options.localMidi, options.serverPort, options.multiThreadedAudio)
{
    const uint32_t sampleMemoryMiB = options.sampleMemoryMiB;
    const int32_t port = options.serverPort;
    soundTransitions = this;
    sampleStreams = this;
    engineSettings = this;
    engineThreads = this;
    fixedCostBooks = this;
    ContextManager::getInstance().addContext(this, sampleMemoryMiB, options.storageRoot, options.clockMHz,
                                             options.numCores, options.createExternal);
    try
    {
        blockCounter = std::make_unique<std::atomic<uint32_t>>(0);
        build(audioThreadManager, owned.audioThreadManager,
              std::make_unique<AudioThreadManager>(*this, options.multiThreadedAudio));
        build(sampleMemoryPool, owned.sampleMemoryPool, std::make_unique<SampleMemoryPool>(this));
        if (sampleMemoryMiB != 0
            && (sampleMemoryMiB >= 2048 || !sampleMemoryPool->initializeOwned(size_t{sampleMemoryMiB} << 20)))
            throw std::runtime_error("The sample memory of " + std::to_string(sampleMemoryMiB)
                                     + " MiB cannot be had (at most 2047 MiB)");
        build(editTransactionQueues, owned.editTransactionQueues, std::make_unique<EditTransactionFifoSet>(*this));
        build(mixerDsp, owned.mixerDsp, std::make_unique<MixerDsp>(this));
        build(patchSlotManager, owned.patchSlotManager, std::make_unique<PatchSlotManager>(*this));
        patchSlotPool = patchSlotManager;
        build(audioBusRegistry, owned.audioBusRegistry, std::make_unique<AudioBusRegistry>());
        build(effectSlotManager, owned.effectSlotManager, std::make_unique<EffectSlotManager>());
        build(progressManager, owned.progressManager, std::make_unique<ProgressManager>(this));
        build(sharedTimerThreadManager, owned.sharedTimerThreadManager,
              std::make_unique<SharedTimerThreadManager>(*this));
        build(qftManager, owned.qftManager, std::make_unique<QftManager>(*this));
        build(streamingManager, owned.streamingManager, std::make_unique<StreamingManager>(*this));
        build(backgroundLoader, owned.backgroundLoader, std::make_unique<BackgroundLoader>(*this));
        build(dynamicObjectPoolManager, owned.dynamicObjectPoolManager,
              std::make_unique<DynamicObjectPoolManager>(*this, SoundLibrary::getInstance()));
        if (SoundLibrary* library = SoundLibrary::getInstance())
        {
            buildPerformancePool(*library);
            build(scalePool, owned.scalePool,
                  std::make_unique<DynamicObjectPoolListeningToSoundLibrary<Scale>>("Scales", *this, *library));
        }
        // The installed sample collections open as banks; their start caches
        // use the loader and the idle list made above.
        build(sampleBankManager, owned.sampleBankManager, std::make_unique<SampleBankManager>(this));
        qftManager->listenToSampleBanks();
        sampleBankManager->initialize();
        if (SoundLibrary* library = SoundLibrary::getInstance())
            library->updateCollectionRamSizes(*sampleBankManager);
        build(synchronousEditQueue, owned.synchronousEditQueue, std::make_unique<SynchronousEditQueue>(this));
        build(voiceAllocatorTable, owned.voiceAllocatorTable, std::make_unique<VoiceAllocatorTable>(*this));
        // The audio side never grows the pool (growing allocates).
        build(noteRecordPool, owned.noteRecordPool,
              std::make_unique<NoteRecordPool>(
                  2 * SynthLimits::getMaxNumVoices(),
                  [this] { return audioThreadManager == nullptr || !audioThreadManager->isOnAudioSide(); }));
        voiceProvider = &build(voicePool, owned.voicePool, std::make_unique<VoicePool>(*this));
        build(shufflePool, owned.shufflePool,
              std::make_unique<ShufflePool>(ShufflePool::rowsForVoices(SynthLimits::getMaxNumVoices())));
        // The audio side never grows the pool (growing allocates).
        build(vectorEGPool, owned.vectorEGPool,
              std::make_unique<VectorEGPool>(
                  *this, [this] { return audioThreadManager == nullptr || !audioThreadManager->isOnAudioSide(); }));
        // The audio side never grows the pool (growing allocates).
        build(waveSequencerPool, owned.waveSequencerPool,
              std::make_unique<WaveSequencerSubRateParamsPool>(
                  this, [this] { return audioThreadManager == nullptr || !audioThreadManager->isOnAudioSide(); }));
        build(arpSharedState, owned.arpSharedState, std::make_unique<ArpSharedState>());
        // The audio side never grows the pool (growing allocates): a post there that finds no free
        // event has the queued events carried out first.
        build(arpEventPool, owned.arpEventPool,
              std::make_unique<ArpEventPool>(
                  [this] { return audioThreadManager == nullptr || !audioThreadManager->isOnAudioSide(); }));
        if (port != 0)
            if (const SystemMeters::Creator createMeters = SystemMeters::getCreator())
                build(systemMeters, owned.systemMeters, createMeters(*this));
        if (ProductBase* product = ProductBase::instance(); product != nullptr && product->hasMidiCiResources())
        {
            build(midiCiDeviceManager, owned.midiCiDeviceManager,
                  std::make_unique<Midi::MidiCi::MIDI_CI_DeviceManager>());
            build(midiCiSubscriptionManager, owned.midiCiSubscriptionManager,
                  std::make_unique<Midi::MidiCi::MIDI_CI_SubscriptionDeviceManager>(*this, product));
        }

        const EngineServer::Creator create = options.serverCreator ? options.serverCreator : EngineServer::getCreator();
        if (create)
            build(engineServer, owned.engineServer, create(*this));
        else if (port != 0)
            throw std::runtime_error("No server can be made for port " + std::to_string(port)
                                     + ": the server library is not linked");
        build(midiDeviceManager, owned.midiDeviceManager, std::make_unique<MidiDeviceManager>());
        build(engine, owned.engine, std::make_unique<Engine>(*this));
        build(midiSyncManager, owned.midiSyncManager, std::make_unique<MidiSyncManager>(*this));

        if (ProductBase* product = ProductBase::instance())
            product->contextCreated(*this);
        if (VoiceModelManager* models = VoiceModelManager::getInstance())
            models->contextCreated(*this);

        // An instrument that cannot be reached must not look healthy.
        if (!engine->initialise(port, port != 0, options.localMidi))
            throw std::runtime_error("The server cannot bind port " + std::to_string(port));

        audioThreadManager->createBarriers();
    }
    catch (...)
    {
        unwindConstruction();
        // A context that failed to build must not stay in the manager's list,
        // where later walks would find a destroyed object.
        ContextManager::getInstance().removeContext(this);
        throw;
    }
    running.exchange(true);
}

EngineContext::~EngineContext()
{
    tearDown();
}

void EngineContext::buildPerformancePool(SoundLibrary& library)
{
    storedPerformanceUpdater =
        &build(performancePool, owned.performancePool, std::make_unique<PerformancePool>(*this, library));
}

void EngineContext::dropPerformancePool()
{
    storedPerformanceUpdater = nullptr;
    drop(performancePool, owned.performancePool);
}

void EngineContext::unwindConstruction()
{
    drop(midiSyncManager, owned.midiSyncManager);
    drop(midiCiSubscriptionManager, owned.midiCiSubscriptionManager);
    drop(engine, owned.engine);
    drop(midiDeviceManager, owned.midiDeviceManager);
    drop(engineServer, owned.engineServer);
    drop(midiCiDeviceManager, owned.midiCiDeviceManager);
    drop(systemMeters, owned.systemMeters);
    drop(voiceAllocatorTable, owned.voiceAllocatorTable);
    voiceProvider = nullptr;
    drop(voicePool, owned.voicePool);
    drop(shufflePool, owned.shufflePool);
    drop(noteRecordPool, owned.noteRecordPool);
    // After the voices and their note records, which point into it.
    drop(waveSequencerPool, owned.waveSequencerPool);
    drop(vectorEGPool, owned.vectorEGPool);
    drop(synchronousEditQueue, owned.synchronousEditQueue);
    drop(streamingManager, owned.streamingManager);
    drop(sampleBankManager, owned.sampleBankManager);
    dropPerformancePool();
    drop(scalePool, owned.scalePool);
    drop(dynamicObjectPoolManager, owned.dynamicObjectPoolManager);
    drop(backgroundLoader, owned.backgroundLoader);
    drop(qftManager, owned.qftManager);
    drop(sharedTimerThreadManager, owned.sharedTimerThreadManager);
    drop(progressManager, owned.progressManager);
    drop(effectSlotManager, owned.effectSlotManager);
    drop(audioBusRegistry, owned.audioBusRegistry);
    patchSlotPool = nullptr;
    drop(patchSlotManager, owned.patchSlotManager);
    drop(mixerDsp, owned.mixerDsp);
    drop(editTransactionQueues, owned.editTransactionQueues);
    drop(sampleMemoryPool, owned.sampleMemoryPool);
    drop(arpEventPool, owned.arpEventPool);
    drop(arpSharedState, owned.arpSharedState);
    drop(audioThreadManager, owned.audioThreadManager);
    blockCounter.reset();
}

void EngineContext::tearDown()
{
    running.exchange(false);

    // No block runs from here on.
    if (AudioDriver* driver = audioDriver.exchange(nullptr))
    {
        driver->stop();
        driver->contextTornDown();
    }

    drop(midiSyncManager, owned.midiSyncManager);
    // Before the engine and the server: it listens to a server object and sends through the engine.
    drop(midiCiSubscriptionManager, owned.midiCiSubscriptionManager);
    // Jobs still waiting for the engine run now, in their callers' threads.
    if (synchronousEditQueue)
        synchronousEditQueue->close();
    // Stops the engine's threads and timer, writes the settings files and
    // stops the server.
    if (engine)
        engine->shutdown();
    // The timer thread registers its edit FIFO when it starts (maybe only
    // now) and its callbacks post edits: it ends before the FIFOs go. The
    // manager itself stays until its timers' owners are gone.
    if (sharedTimerThreadManager)
        sharedTimerThreadManager->stopThread();

    // drop empties the Context's slot before deleting, so a member that looks
    // at the context during another's destruction finds the slot empty. The
    // loader stopped in the engine's shutdown. The meters go first: they read the managers below at their ticks.
    drop(systemMeters, owned.systemMeters);
    // The server's current performance goes back to the pool, and the pool
    // goes, before the loader and the idle list.
    if (engineServer)
        if (PerformanceSelect* selection = engineServer->getPerformanceSelect())
            selection->setCurrentPerformance(nullptr);
    dropPerformancePool();
    drop(scalePool, owned.scalePool);
    // Then the banks: their start caches leave the idle list.
    drop(sampleBankManager, owned.sampleBankManager);
    drop(dynamicObjectPoolManager, owned.dynamicObjectPoolManager);
    drop(backgroundLoader, owned.backgroundLoader);
    drop(editTransactionQueues, owned.editTransactionQueues);
    drop(mixerDsp, owned.mixerDsp);
    drop(effectSlotManager, owned.effectSlotManager);
    drop(audioBusRegistry, owned.audioBusRegistry);
    patchSlotPool = nullptr;
    drop(patchSlotManager, owned.patchSlotManager);
    drop(progressManager, owned.progressManager);
    drop(streamingManager, owned.streamingManager);
    drop(voiceAllocatorTable, owned.voiceAllocatorTable);
    voiceProvider = nullptr;
    drop(voicePool, owned.voicePool);
    drop(shufflePool, owned.shufflePool);
    drop(noteRecordPool, owned.noteRecordPool);
    // After the voices and their note records, which point into it.
    drop(waveSequencerPool, owned.waveSequencerPool);
    drop(vectorEGPool, owned.vectorEGPool);

    {
        WriteLock exclusive(*this);
        drop(qftManager, owned.qftManager);
        drop(engineServer, owned.engineServer);
    }

    drop(sampleMemoryPool, owned.sampleMemoryPool);
    drop(engine, owned.engine);
    drop(midiDeviceManager, owned.midiDeviceManager);
    drop(midiCiDeviceManager, owned.midiCiDeviceManager);
    drop(synchronousEditQueue, owned.synchronousEditQueue);
    drop(sharedTimerThreadManager, owned.sharedTimerThreadManager);
    drop(arpEventPool, owned.arpEventPool);
    drop(arpSharedState, owned.arpSharedState);
    drop(audioThreadManager, owned.audioThreadManager);
    blockCounter.reset();

    ContextManager::getInstance().removeContext(this);
    // The Context's questions get the answers of a context without an engine.
    soundTransitions = nullptr;
    sampleStreams = nullptr;
    engineSettings = nullptr;
    engineThreads = nullptr;
    fixedCostBooks = nullptr;
}

// --- What the Context asks of the engine --------------------------------------

void EngineContext::runAfterQueuedEdits(const std::function<void()>& job)
{
    if (SynchronousEditQueue* queue = getSynchronousEditQueue())
        queue->runExclusive(job);
    else
        job();
}

bool EngineContext::isEngineThread() const
{
    return engine != nullptr && engine->isEngineThread();
}

bool EngineContext::isAudioThread() const
{
    return audioThreadManager != nullptr && audioThreadManager->isAudioThread();
}

bool EngineContext::isEngineShuttingDown() const
{
    return engine != nullptr && engine->isShuttingDown();
}

bool EngineContext::isSynthesizerRunning() const
{
    return engine != nullptr && !engine->isNotYetProcessing() && !engine->isShuttingDown()
           && audioThreadManager != nullptr && audioThreadManager->isRendering();
}

bool EngineContext::hasEditTransactionThread() const
{
    return engine != nullptr && engine->hasEditTransactionThread();
}

bool EngineContext::isEditTransactionThread() const
{
    return engine != nullptr && engine->isEditTransactionThread();
}

bool EngineContext::productQueuesParameterChanges() const
{
    const ProductBase* product = ProductBase::instance();
    return product != nullptr && product->queuesParameterChanges();
}

ParameterSmoother* EngineContext::getParameterSmoother() const
{
    return engine != nullptr ? engine->getParameterSmoother() : nullptr;
}

TaskQueue* EngineContext::getTaskQueue() const
{
    return engine != nullptr ? &engine->getTaskQueue() : nullptr;
}

bool EngineContext::finishAllSoundTransitionsQuietly()
{
    return qftManager != nullptr && qftManager->finishAllTransitionsQuietly();
}

bool EngineContext::addSoundTransition(QftStateMachine& machine)
{
    return qftManager != nullptr && qftManager->addStateMachine(&machine);
}

void EngineContext::freeSoundResources(int32_t buses, int32_t effectSlots, int32_t patchSlots)
{
    if (qftManager != nullptr)
        qftManager->freeResources(buses, effectSlots, patchSlots);
}

void EngineContext::removeSoundTransition(QftStateMachine& machine)
{
    if (qftManager != nullptr)
        qftManager->removeStateMachine(&machine);
}

void EngineContext::requestPerformance(Performance* performance)
{
    if (qftManager != nullptr)
        qftManager->requestPerformance(performance);
}

void EngineContext::setPatchSlotThread(int32_t slot, int32_t thread)
{
    if (patchSlotManager != nullptr)
        patchSlotManager->setSlotThread(slot, thread);
}

PerformanceSlotAudioState* EngineContext::getPerformanceSlotAudioState(int slot) const
{
    return qftManager != nullptr ? &qftManager->getSlotAudioState(slot) : nullptr;
}

PerformanceAudioRateParams* EngineContext::getPerformanceAudioRateParams(int slot) const
{
    return qftManager != nullptr ? &qftManager->getSlotRecord(slot) : nullptr;
}

int32_t EngineContext::getQftHoldTimeTicks() const
{
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    return preferences != nullptr ? preferences->getQftHoldTimeTicks() : 0;
}

float EngineContext::getMasterTuneSemitones() const
{
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    return preferences != nullptr ? preferences->getMasterTuneSemitones() : 0.0f;
}

bool EngineContext::transposeMovesScale() const
{
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    return preferences != nullptr && preferences->getPatchProgPerfTranspose().getStoredValue() == 1;
}

int32_t EngineContext::getCmtId() const
{
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    return preferences != nullptr ? preferences->getCmtId().getStoredValue() : 0;
}

EngineSettings::GlobalKeyShift EngineContext::getGlobalKeyShift() const
{
    EngineSettings::GlobalKeyShift shift;
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    if (preferences == nullptr)
        return shift;
    shift.octaves = preferences->getOctaveShift().getStoredValue();
    shift.semitones = preferences->getTranspose().getStoredValue();
    const IntParameter* convert = preferences->getConvertPosition();
    shift.releasesNotes = convert == nullptr || convert->getStoredValue() == 1;
    return shift;
}

Object* EngineContext::getGlobalKeyShiftSetting(bool transpose) const
{
    SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    if (preferences == nullptr)
        return nullptr;
    return transpose ? &preferences->getTranspose() : &preferences->getOctaveShift();
}

const TempoClockReader* EngineContext::getTempoClockReader() const
{
    return midiSyncManager;
}

int64_t EngineContext::getTempoClockDelta(int32_t slot) const
{
    return midiSyncManager != nullptr ? midiSyncManager->getSlotClock(slot).delta : 0;
}

void EngineContext::setPerformanceTempo(int32_t slot, float bpm)
{
    if (midiSyncManager != nullptr)
        midiSyncManager->setPerformanceTempo(slot, bpm);
}

void EngineContext::setSlotTempo(int32_t slot, float bpm)
{
    if (midiSyncManager != nullptr)
        midiSyncManager->setSlotTempo(slot, bpm);
}

void EngineContext::scheduleGlobalSettingsWrite()
{
    if (engine != nullptr)
        engine->scheduleGlobalSettingsWrite();
}

bool EngineContext::queryGridDelay(int32_t clockUnit, int32_t slot, double& delay) const
{
    return qftManager != nullptr && qftManager->queryGridDelay(clockUnit, slot, delay);
}

int32_t EngineContext::getGlobalMidiChannel() const
{
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    return preferences != nullptr ? std::min(std::max(preferences->getGlobalChannel().getStoredValue(), 0), 15) : 0;
}

int32_t EngineContext::getAftertouchSource() const
{
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    if (preferences == nullptr)
        return 3;
    const int32_t mode = preferences->getAftertouchSource().getStoredValue();
    return mode >= 0 && mode <= 3 ? mode : 3;
}

float EngineContext::getLogTempo(int32_t slot, bool previousBlock) const
{
    const MidiSyncManager* sync = midiSyncManager;
    if (sync == nullptr)
        return 0.0f;
    return previousBlock ? sync->getPreviousState(slot).logTempo : sync->getSlotClock(slot).logTempo;
}

int32_t EngineContext::getForcedTrackMidiChannel() const
{
    return DebugSettings::getForcedInTrackMidiChannel();
}

bool EngineContext::alwaysLoadsOriginalPrograms() const
{
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    return preferences != nullptr && preferences->getDebugSettings().getAlwaysLoadOriginalProgram().isOn();
}

int32_t EngineContext::getWhirlaPhysicsMidiProtocol() const
{
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    const IntParameter* protocol = preferences != nullptr ? preferences->getWhirlaPhysicsProtocol() : nullptr;
    return protocol != nullptr ? protocol->getStoredValue() : 0;
}

StreamingBuffer* EngineContext::startSampleStream(SampleDataSourceBase& source, int32_t start, int32_t end,
                                                  bool looping, int32_t loopStart)
{
    StreamingManager* streaming = streamingManager;
    return streaming != nullptr ? streaming->startStream(source, start, end, looping, loopStart, source.getFlag() == 1)
                                : nullptr;
}

void EngineContext::consumeSampleStream(StreamingBuffer& stream, int32_t bytes)
{
    if (StreamingManager* streaming = streamingManager)
        streaming->consume(stream, bytes);
}

void EngineContext::releaseSampleStream(StreamingBuffer& stream)
{
    if (StreamingManager* streaming = streamingManager)
        streaming->releaseStream(stream);
}

void EngineContext::registerThreadEditFifo()
{
    if (EditTransactionFifoSet* queues = getEditTransactionFifoSet())
        queues->registerThreadFifo();
}

int64_t EngineContext::getTempoClockAdvance(int32_t clockIndex, bool previousBlock) const
{
    const MidiSyncManager* sync = midiSyncManager;
    if (sync == nullptr)
        return 0;
    return previousBlock ? sync->getPreviousState(clockIndex).delta : sync->getSlotClock(clockIndex).delta;
}

SystemCost* EngineContext::getSystemCost() const
{
    return engine != nullptr ? engine->getSystemCost() : nullptr;
}

bool EngineContext::requestFixedCost(FixedCostKind kind, int32_t amount, bool force, bool& overBudget,
                                     const char* label)
{
    SystemCost* books = getSystemCost();
    return books != nullptr
           && (kind == FixedCostKind::synthesis ? books->requestFixedSynthesisCost(amount, force, overBudget, label)
                                                : books->requestFixedMixerCost(amount, force, overBudget, label));
}

bool EngineContext::hasFixedCostRoom(FixedCostKind kind, int32_t cost) const
{
    const SystemCost* books = getSystemCost();
    if (books == nullptr)
        return false;
    const bool synthesis = kind == FixedCostKind::synthesis;
    const int64_t budget = synthesis ? books->getBudgets().fixedSynthesis : books->getBudgets().fixedMixer;
    const int64_t active = synthesis ? books->getFixedSynthesis().active : books->getFixedMixer().active;
    return budget - active >= cost;
}

void EngineContext::activateFixedCost(FixedCostKind kind, int32_t amount)
{
    if (SystemCost* books = getSystemCost())
        kind == FixedCostKind::synthesis ? books->activateFixedSynthesisCost(amount, true)
                                         : books->activateFixedMixerCost(amount, true);
}

void EngineContext::cancelFixedCost(FixedCostKind kind, int32_t amount)
{
    if (SystemCost* books = getSystemCost())
        kind == FixedCostKind::synthesis ? books->cancelFixedSynthesisCost(amount)
                                         : books->cancelFixedMixerCost(amount);
}

void EngineContext::releaseFixedCost(FixedCostKind kind, int32_t amount)
{
    if (SystemCost* books = getSystemCost())
        kind == FixedCostKind::synthesis ? books->releaseFixedSynthesisCost(amount)
                                         : books->releaseFixedMixerCost(amount);
}

} // namespace Calypter
