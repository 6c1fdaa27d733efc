#include "Context/Context.h"

#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleMemoryPool.h"
#include "Context/SharedTimerThreadManager.h"
#include "Context/ShufflePool.h"
#include "Context/SynthLimits.h"
#include "Engine/AudioDriver.h"
#include "Engine/AudioThreadManager.h"
#include "Engine/ContextManager.h"
#include "Engine/Engine.h"
#include "Engine/MidiSyncManager.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/QftManager.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Engine/StreamingManager.h"
#include "Engine/DebugSettings.h"
#include "Engine/SystemPreferences.h"
#include "Engine/SystemMeters.h"
#include "Engine/VoiceAllocatorTable.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "MIDI/MidiDeviceManager.h"
#include "MIDI/MidiCi/MIDI_CI_SubscriptionDeviceManager.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/SynchronousEditQueue.h"
#include "Parameter/IntParameter.h"
#include "Parameter/ProgressItem.h"
#include "Performance/Mixer/AudioBusRegistry.h"
#include "Performance/Notes/NoteRecordPool.h"
#include "Performance/PerformancePool.h"
#include "Performance/VectorEG/VectorEGPool.h"
#include "Performance/WaveSequencer/WaveSequencerSubRateParamsPool.h"
#include "Performance/Scales/Scale.h"
#include "Pool/DynamicObjectPool.h"
#include "Performance/PerformanceSelect.h"
#include "Pool/BackgroundLoader.h"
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

// --- Scoped holders -----------------------------------------------------------

Context::ReadLock::ReadLock(Context& context) : lock(context.getLock())
{
    lock.lockShared();
}

Context::ReadLock::~ReadLock()
{
    lock.unlockShared();
}

Context::WriteLock::WriteLock(Context& context) : lock(&context.getLock()), owns(false)
{
    lock->lock();
    owns = true;
}

Context::WriteLock::WriteLock(Context* context) : lock(context != nullptr ? &context->getLock() : nullptr), owns(false)
{
    if (lock != nullptr)
    {
        lock->lock();
        owns = true;
    }
}

Context::WriteLock::~WriteLock()
{
    if (owns)
        lock->unlock();
}

void Context::WriteLock::unlock()
{
    if (owns)
    {
        owns = false;
        lock->unlock();
    }
}

// --- Construction and teardown ------------------------------------------------

Context::Context(uint32_t sampleMemoryMiB, const std::string& storageRoot, int32_t localMidiArgument,
                 int32_t port, double clockMHz, int32_t numCores, bool createExternal, bool multiThreaded,
                 const EngineServer::Creator& serverCreator)
    : localMidi(localMidiArgument), serverPort(port), multiThreadedAudio(multiThreaded)
{
    ContextManager::getInstance().addContext(this, sampleMemoryMiB, storageRoot, clockMHz, numCores, createExternal);
    try
    {
        blockCounter = std::make_unique<std::atomic<uint32_t>>(0);
        audioThreadManager = std::make_unique<AudioThreadManager>(*this, multiThreadedAudio);
        sampleMemoryPool = std::make_unique<SampleMemoryPool>(this);
        if (sampleMemoryMiB != 0 && (sampleMemoryMiB >= 2048 || !sampleMemoryPool->initializeOwned(size_t{sampleMemoryMiB} << 20)))
            throw std::runtime_error("The sample memory of " + std::to_string(sampleMemoryMiB)
                                     + " MiB cannot be had (at most 2047 MiB)");
        editTransactionQueues = std::make_unique<EditTransactionFifoSet>(*this);
        mixerDsp = std::make_unique<MixerDsp>(this);
        patchSlotManager = std::make_unique<PatchSlotManager>(*this);
        audioBusRegistry = std::make_unique<AudioBusRegistry>();
        effectSlotManager = std::make_unique<EffectSlotManager>();
        progressManager = std::make_unique<ProgressManager>(this);
        sharedTimerThreadManager = std::make_unique<SharedTimerThreadManager>(*this);
        qftManager = std::make_unique<QftManager>(*this);
        streamingManager = std::make_unique<StreamingManager>(*this);
        backgroundLoader = std::make_unique<BackgroundLoader>(*this);
        dynamicObjectPoolManager = std::make_unique<DynamicObjectPoolManager>(*this, SoundLibrary::getInstance());
        if (SoundLibrary* library = SoundLibrary::getInstance())
        {
            performancePool = std::make_unique<PerformancePool>(*this, *library);
            scalePool = std::make_unique<DynamicObjectPoolListeningToSoundLibrary<Scale>>("Scales", *this, *library);
        }
        // The installed sample collections open as banks; their start caches
        // use the loader and the idle list made above.
        sampleBankManager = std::make_unique<SampleBankManager>(this);
        qftManager->listenToSampleBanks();
        sampleBankManager->initialize();
        if (SoundLibrary* library = SoundLibrary::getInstance())
            library->updateCollectionRamSizes(*sampleBankManager);
        synchronousEditQueue = std::make_unique<SynchronousEditQueue>(this);
        voiceAllocatorTable = std::make_unique<VoiceAllocatorTable>(*this);
        // The audio side never grows the pool (growing allocates).
        noteRecordPool = std::make_unique<NoteRecordPool>(2 * SynthLimits::getMaxNumVoices(), [this] {
            return audioThreadManager == nullptr || !audioThreadManager->isOnAudioSide();
        });
        voicePool = std::make_unique<VoicePool>(*this);
        shufflePool = std::make_unique<ShufflePool>(ShufflePool::rowsForVoices(SynthLimits::getMaxNumVoices()));
        // The audio side never grows the pool (growing allocates).
        vectorEGPool = std::make_unique<VectorEGPool>(*this, [this] {
            return audioThreadManager == nullptr || !audioThreadManager->isOnAudioSide();
        });
        // The audio side never grows the pool (growing allocates).
        waveSequencerPool = std::make_unique<WaveSequencerSubRateParamsPool>(this, [this] {
            return audioThreadManager == nullptr || !audioThreadManager->isOnAudioSide();
        });
        arpSharedState = std::make_unique<ArpSharedState>();
        // The audio side never grows the pool (growing allocates): a post there finds an event or is dropped.
        arpEventPool = std::make_unique<ArpEventPool>([this] {
            return audioThreadManager == nullptr || !audioThreadManager->isOnAudioSide();
        });
        if (serverPort != 0)
            if (const SystemMeters::Creator createMeters = SystemMeters::getCreator())
                systemMeters = createMeters(*this);
        if (ProductBase* product = ProductBase::instance(); product != nullptr && product->hasMidiCiResources())
        {
            midiCiDeviceManager = std::make_unique<Midi::MidiCi::MIDI_CI_DeviceManager>();
            midiCiSubscriptionManager = std::make_unique<Midi::MidiCi::MIDI_CI_SubscriptionDeviceManager>(*this, product);
        }

        const EngineServer::Creator create = serverCreator ? serverCreator : EngineServer::getCreator();
        if (create)
            engineServer = create(*this);
        else if (serverPort != 0)
            throw std::runtime_error("No server can be made for port " + std::to_string(serverPort)
                                     + ": the server library is not linked");
        midiDeviceManager = std::make_unique<MidiDeviceManager>();
        engine = std::make_unique<Engine>(*this);
        midiSyncManager = std::make_unique<MidiSyncManager>(*this);

        if (ProductBase* product = ProductBase::instance())
            product->contextCreated(*this);
        if (VoiceModelManager* models = VoiceModelManager::getInstance())
            models->contextCreated(*this);

        // An instrument that cannot be reached must not look healthy.
        if (!engine->initialise(serverPort, serverPort != 0, localMidi))
            throw std::runtime_error("The server cannot bind port " + std::to_string(serverPort));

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

Context::~Context()
{
    tearDown();
}

StoredPerformanceUpdater* Context::getStoredPerformanceUpdater() const
{
    return performancePool.get();
}

void Context::unwindConstruction()
{
    midiSyncManager.reset();
    midiCiSubscriptionManager.reset();
    engine.reset();
    midiDeviceManager.reset();
    engineServer.reset();
    midiCiDeviceManager.reset();
    systemMeters.reset();
    voiceAllocatorTable.reset();
    voicePool.reset();
    shufflePool.reset();
    noteRecordPool.reset();
    // After the voices and their note records, which point into it.
    waveSequencerPool.reset();
    vectorEGPool.reset();
    synchronousEditQueue.reset();
    streamingManager.reset();
    sampleBankManager.reset();
    performancePool.reset();
    scalePool.reset();
    dynamicObjectPoolManager.reset();
    backgroundLoader.reset();
    qftManager.reset();
    sharedTimerThreadManager.reset();
    progressManager.reset();
    effectSlotManager.reset();
    audioBusRegistry.reset();
    patchSlotManager.reset();
    mixerDsp.reset();
    editTransactionQueues.reset();
    sampleMemoryPool.reset();
    arpEventPool.reset();
    arpSharedState.reset();
    audioThreadManager.reset();
    blockCounter.reset();
}

void Context::tearDown()
{
    running.exchange(false);

    // No block runs from here on.
    if (AudioDriver* driver = audioDriver.exchange(nullptr))
    {
        driver->stop();
        driver->contextTornDown();
    }

    midiSyncManager.reset();
    // Before the engine and the server: it listens to a server object and sends through the engine.
    midiCiSubscriptionManager.reset();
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

    // unique_ptr::reset clears the slot before deleting, so a member that looks
    // at the context during another's destruction finds the slot empty. The
    // loader stopped in the engine's shutdown. The meters go first: they read the managers below at their ticks.
    systemMeters.reset();
    // The server's current performance goes back to the pool, and the pool
    // goes, before the loader and the idle list.
    if (engineServer)
        if (PerformanceSelect* selection = engineServer->getPerformanceSelect())
            selection->setCurrentPerformance(nullptr);
    performancePool.reset();
    scalePool.reset();
    // Then the banks: their start caches leave the idle list.
    sampleBankManager.reset();
    dynamicObjectPoolManager.reset();
    backgroundLoader.reset();
    editTransactionQueues.reset();
    mixerDsp.reset();
    effectSlotManager.reset();
    audioBusRegistry.reset();
    patchSlotManager.reset();
    progressManager.reset();
    streamingManager.reset();
    voiceAllocatorTable.reset();
    voicePool.reset();
    shufflePool.reset();
    noteRecordPool.reset();
    // After the voices and their note records, which point into it.
    waveSequencerPool.reset();
    vectorEGPool.reset();

    {
        WriteLock exclusive(*this);
        qftManager.reset();
        engineServer.reset();
    }

    sampleMemoryPool.reset();
    engine.reset();
    midiDeviceManager.reset();
    midiCiDeviceManager.reset();
    synchronousEditQueue.reset();
    sharedTimerThreadManager.reset();
    arpEventPool.reset();
    arpSharedState.reset();
    audioThreadManager.reset();
    blockCounter.reset();

    ContextManager::getInstance().removeContext(this);
}

void Context::runAfterQueuedEdits(const std::function<void()>& job)
{
    if (SynchronousEditQueue* queue = getSynchronousEditQueue())
        queue->runExclusive(job);
    else
        job();
}

bool Context::isEngineThread() const
{
    return engine != nullptr && engine->isEngineThread();
}

bool Context::isAudioThread() const
{
    return audioThreadManager != nullptr && audioThreadManager->isAudioThread();
}


bool Context::isEngineShuttingDown() const
{
    return engine != nullptr && engine->isShuttingDown();
}

bool Context::hasEditTransactionThread() const
{
    return engine != nullptr && engine->hasEditTransactionThread();
}

bool Context::isEditTransactionThread() const
{
    return engine != nullptr && engine->isEditTransactionThread();
}

bool Context::productQueuesParameterChanges()
{
    const ProductBase* product = ProductBase::instance();
    return product != nullptr && product->queuesParameterChanges();
}

ParameterSmoother* Context::getParameterSmoother() const
{
    return engine != nullptr ? engine->getParameterSmoother() : nullptr;
}

TaskQueue* Context::getTaskQueue() const
{
    return engine != nullptr ? &engine->getTaskQueue() : nullptr;
}

bool Context::finishAllSoundTransitionsQuietly()
{
    return qftManager != nullptr && qftManager->finishAllTransitionsQuietly();
}

bool Context::addSoundTransition(QftStateMachine& machine)
{
    return qftManager != nullptr && qftManager->addStateMachine(&machine);
}

void Context::freeSoundResources(int32_t buses, int32_t effectSlots, int32_t patchSlots)
{
    if (qftManager != nullptr)
        qftManager->freeResources(buses, effectSlots, patchSlots);
}

void Context::removeSoundTransition(QftStateMachine& machine)
{
    if (qftManager != nullptr)
        qftManager->removeStateMachine(&machine);
}

void Context::requestPerformance(Performance* performance)
{
    if (qftManager != nullptr)
        qftManager->requestPerformance(performance);
}

void Context::setPatchSlotThread(int32_t slot, int32_t thread)
{
    if (patchSlotManager != nullptr)
        patchSlotManager->setSlotThread(slot, thread);
}

PerformanceSlotAudioState* Context::getPerformanceSlotAudioState(int slot) const
{
    return qftManager != nullptr ? &qftManager->getSlotAudioState(slot) : nullptr;
}

PerformanceAudioRateParams* Context::getPerformanceAudioRateParams(int slot) const
{
    return qftManager != nullptr ? &qftManager->getSlotRecord(slot) : nullptr;
}

int32_t Context::getQftHoldTimeTicks() const
{
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    return preferences != nullptr ? preferences->getQftHoldTimeTicks() : 0;
}

Context::GlobalKeyShift Context::getGlobalKeyShift() const
{
    GlobalKeyShift shift;
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    if (preferences == nullptr)
        return shift;
    shift.octaves = preferences->getOctaveShift().getStoredValue();
    shift.semitones = preferences->getTranspose().getStoredValue();
    const IntParameter* convert = preferences->getConvertPosition();
    shift.releasesNotes = convert == nullptr || convert->getStoredValue() == 1;
    return shift;
}

const TempoClockReader* Context::getTempoClockReader() const
{
    return midiSyncManager.get();
}

int64_t Context::getTempoClockDelta(int32_t slot) const
{
    return midiSyncManager != nullptr ? midiSyncManager->getSlotClock(slot).delta : 0;
}

bool Context::queryGridDelay(int32_t clockUnit, int32_t slot, double& delay) const
{
    return qftManager != nullptr && qftManager->queryGridDelay(clockUnit, slot, delay);
}

int32_t Context::getGlobalMidiChannel() const
{
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    return preferences != nullptr ? std::min(std::max(preferences->getGlobalChannel().getStoredValue(), 0), 15) : 0;
}

int32_t Context::getAftertouchSource() const
{
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    if (preferences == nullptr)
        return 3;
    const int32_t mode = preferences->getAftertouchSource().getStoredValue();
    return mode >= 0 && mode <= 3 ? mode : 3;
}

float Context::getLogTempo(int32_t slot, bool previousBlock) const
{
    const MidiSyncManager* sync = midiSyncManager.get();
    if (sync == nullptr)
        return 0.0f;
    return previousBlock ? sync->getPreviousState(slot).logTempo : sync->getSlotClock(slot).logTempo;
}

int32_t Context::getForcedTrackMidiChannel() const
{
    return DebugSettings::getForcedInTrackMidiChannel();
}

bool Context::alwaysLoadsOriginalPrograms() const
{
    const SystemPreferences* preferences = engine != nullptr ? engine->getSystemPreferences() : nullptr;
    return preferences != nullptr && preferences->getDebugSettings().getAlwaysLoadOriginalProgram().isOn();
}

StreamingBuffer* Context::startSampleStream(SampleDataSourceBase& source, int32_t start, int32_t end, bool looping,
                                            int32_t loopStart)
{
    StreamingManager* streaming = streamingManager.get();
    return streaming != nullptr ? streaming->startStream(source, start, end, looping, loopStart, source.getFlag() == 1)
                                : nullptr;
}

void Context::consumeSampleStream(StreamingBuffer& stream, int32_t bytes)
{
    if (StreamingManager* streaming = streamingManager.get())
        streaming->consume(stream, bytes);
}

void Context::releaseSampleStream(StreamingBuffer& stream)
{
    if (StreamingManager* streaming = streamingManager.get())
        streaming->releaseStream(stream);
}

void Context::registerThreadEditFifo()
{
    if (EditTransactionFifoSet* queues = getEditTransactionFifoSet())
        queues->registerThreadFifo();
}

int64_t Context::getTempoClockAdvance(int32_t clockIndex, bool previousBlock) const
{
    const MidiSyncManager* sync = midiSyncManager.get();
    if (sync == nullptr)
        return 0;
    return previousBlock ? sync->getPreviousState(clockIndex).delta : sync->getSlotClock(clockIndex).delta;
}

} // namespace Calypter
