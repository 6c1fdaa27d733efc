/*
 * Brings up the synthesizer's engine for a context, drives its work for each audio block and takes
 * it down again. The constructor builds the task queue, thread pool and MIDI groups; initialise
 * adds the preferences, outputs, MIDI devices and server, and starts two threads at the end. One
 * thread runs queued tasks such as loading newly added sound data, the other applies edits posted
 * through FIFOs, while processBlock runs on the audio thread. Objects that other threads can reach
 * are changed under the context's write lock, and atomics carry the thread ids and the shutdown
 * flag. Shutdown stops the sources of work before it deletes what that work uses.
 */
#include "Engine/Engine.h"

#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleResources.h"
#include "Context/Context.h"
#include "Context/EngineServer.h"
#include "Engine/CpuInfo.h"
#include "Engine/DebugSettings.h"
#include "Engine/EngineInternal.h"
#include "Engine/EngineResources.h"
#include "Engine/EventManager.h"
#include "Engine/LocalMidiThru.h"
#include "Engine/MainOutputBase.h"
#include "Engine/MidiSyncManager.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/QftManager.h"
#include "Engine/StreamingManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/SystemCost.h"
#include "Engine/SystemPreferences.h"
#include "Engine/ThreadPool.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiDeviceGroup.h"
#include "MIDI/MidiHandler.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/ParameterSmoother.h"
#include "Object/ServerObject.h"
#include "Object/SynchronousEditQueue.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/ProgressItem.h"
#include "Parameter/StringParameter.h"
#include "Performance/PerformanceResources.h"
#include "Performance/PerformanceSelect.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Shared/AudioBusResources.h"
#include "Performance/Voices/VoiceAllocatorTable.h"
#include "Performance/Voices/VoiceResources.h"
#include "Pool/BackgroundLoader.h"
#include "Pool/PoolResources.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Storage/SafeSave.h"
#include "Thread/CycleCounter.h"
#include "Thread/Thread.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <limits>

namespace Calypter
{
namespace
{

constexpr int threadPoolPriority = 6;
constexpr int threadPoolStartArgument = 3;
constexpr int threadPoolIdleSleepUs = 500;

// A function-local static is built on first use, so it is ready even for a caller that runs during
// static initialisation.
std::mutex& defaultWaitsMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hands out the shared object itself, so the caller must hold defaultWaitsMutex while using the
// reference.
Engine::Waits& defaultWaits()
{
    static Engine::Waits waits;
    return waits;
}

// A null error stands for something thrown that is not a std::exception, which has no text to
// print.
void reportFailure(const std::string& where, const std::exception* error)
{
    std::cerr << where << ": " << (error != nullptr ? error->what() : "unknown exception") << std::endl;
}

} // namespace

// --- Engine threads -------------------------------------------------------------

/** "Engine BG Task": runs the engine's task queue. */
class Engine::BackgroundTaskThread : public Thread
{
public:
    BackgroundTaskThread(Context& owner, TaskQueue& tasks, int stopWaitMs)
        : Thread(backgroundTaskThreadName), editParts(owner.get<EditResources>()), queue(tasks), stopWait(stopWaitMs)
    {
    }

    // Stops here because run() uses this class's members, which are gone by the time the base
    // destructor runs. After an earlier stopAndWait this repeats the request.
    ~BackgroundTaskThread() override { stopAndWait(); }

    void stopAndWait()
    {
        // The request comes before the signal, so a thread woken by the signal finds shouldStop()
        // true at its next check of the loop.
        requestStop();
        queue.signal();
        stop(stopWait);
    }

protected:
    void run() override
    {
        // Registered from the thread itself, before its first task. Without a FIFO set the thread
        // still runs tasks.
        if (EditTransactionFifoSet* queues = editParts.editTransactionFifoSet)
            queues->registerThreadFifo();
        while (!shouldStop())
        {
            // A failed task is reported; the thread goes on with the next.
            try
            {
                if (queue.waitForTask(taskWaitMs))
                    queue.runNextTask();
            }
            catch (const std::exception& error)
            {
                reportFailure(std::string(backgroundTaskThreadName) + ": a task failed", &error);
            }
            catch (...)
            {
                reportFailure(std::string(backgroundTaskThreadName) + ": a task failed", nullptr);
            }
        }
    }

private:
    const EditResources& editParts;
    TaskQueue& queue;
    const int stopWait;
};

/** "Edit Transaction": applies the context's posted edits, each under the
    context's write lock, about every millisecond. */
class Engine::EditTransactionThread : public Thread
{
public:
    /** From a post's wake to the drain. */
    static constexpr int postDelayMs = 1;

    EditTransactionThread(Context& owner, int stopWaitMs, int periodMs)
        : Thread(editTransactionThreadName), context(owner), editParts(owner.get<EditResources>()),
          sampleParts(owner.get<SampleResources>()), stopWait(stopWaitMs), period(periodMs)
    {
    }

    // As with the task thread, the stop must come before the members that run() uses are
    // destroyed.
    ~EditTransactionThread() override { stopNow(); }

    /** Stops the thread; a signal ends its pause at once. */
    void stopNow()
    {
        requestStop();
        if (EditTransactionFifoSet* queues = editParts.editTransactionFifoSet)
            queues->signal();
        stop(stopWait);
    }

protected:
    void run() override
    {
        // Without a FIFO set there is nothing to drain, and the thread ends at once.
        EditTransactionFifoSet* queues = editParts.editTransactionFifoSet;
        if (queues == nullptr)
            return;
        queues->registerThreadFifo();
        while (!shouldStop())
        {
            // Draining before the first wait takes in edits that were posted before the thread
            // came up.
            drain(*queues);
            // A post wakes it; the drain follows a millisecond later and takes
            // the posts of that millisecond too, as when it polled every 1 ms.
            if (queues->waitForSignal(period) && !shouldStop())
                Thread::sleep(postDelayMs);
        }
        // One more drain after the loop, so edits posted just before the stop request are applied
        // instead of staying in the FIFOs.
        drain(*queues);
    }

private:
    void drain(EditTransactionFifoSet& queues)
    {
        // Nothing thrown by an edit leaves the thread. A failure skips the give-back below for
        // this pass, and the loop goes on to its next wait.
        try
        {
            queues.drainAll();
            giveBackDeferredStartCaches(queues);
        }
        catch (const std::exception& error)
        {
            reportFailure(std::string(editTransactionThreadName) + ": an edit failed", &error);
        }
        catch (...)
        {
            reportFailure(std::string(editTransactionThreadName) + ": an edit failed", nullptr);
        }
    }

    /** Start-cache references that voices could not give back through a
        full FIFO go back once every job queued so far (the jobs that took
        them among them) has run. */
    void giveBackDeferredStartCaches(EditTransactionFifoSet& queues)
    {
        SampleBankManager* banks = sampleParts.sampleBankManager;
        if (banks == nullptr || !banks->takeDeferredReleaseNote())
            return;
        // The job captures the context and its sample resources rather than this thread object,
        // which may be gone when the job runs. It also looks the bank manager up again under the
        // lock, since the pointer may have become null by then.
        Context& owner = context;
        const SampleResources& samples = sampleParts;
        queues.postAfterQueued(
            [&owner, &samples]
            {
                Context::WriteLock lock(owner);
                if (SampleBankManager* open = samples.sampleBankManager)
                    open->applyDeferredReleases();
            });
    }

    Context& context;
    const EditResources& editParts;
    const SampleResources& sampleParts;
    const int stopWait;
    const int period;
};

// --- Construction -----------------------------------------------------------------

void Engine::setDefaultWaits(const Waits& defaults)
{
    // An engine copies the defaults in its constructor, so a change reaches engines built
    // afterwards and leaves running ones as they are.
    std::lock_guard<std::mutex> guard(defaultWaitsMutex());
    defaultWaits() = defaults;
}

Engine::Waits Engine::getDefaultWaits()
{
    // Returns a copy made under the lock, so a concurrent setDefaultWaits cannot be seen half
    // done.
    std::lock_guard<std::mutex> guard(defaultWaitsMutex());
    return defaultWaits();
}

// The task queue, the two MIDI groups and midi are built here and stay until destruction, which is
// why the other methods use them without a null check. What initialise creates may be missing and
// is checked first. The task and edit threads do not run yet.
Engine::Engine(Context& owner)
    : context(owner), audioBusParts(owner.get<AudioBusResources>()), editParts(owner.get<EditResources>()),
      engineParts(owner.get<EngineResources>()), performanceParts(owner.get<PerformanceResources>()),
      poolParts(owner.get<PoolResources>()), productParts(owner.get<ProductResources>()),
      sampleParts(owner.get<SampleResources>()), voiceParts(owner.get<VoiceResources>()), waits(getDefaultWaits())
{
    taskQueue = std::make_unique<TaskQueue>(*this);
    threadPool = std::make_unique<ThreadPool>(context, threadPoolName, threadPoolPriority, threadPoolStartArgument,
                                              threadPoolIdleSleepUs);
    internalMidiGroup = std::make_unique<MidiDeviceGroup>(&context, internalMidiGroupName);
    externalMidiGroup = std::make_unique<MidiDeviceGroup>(&context, externalMidiGroupName);
    midi = std::make_unique<EngineMidi>(*this);
    settingsWriteTimer = std::make_unique<GlobalSettingsWriteTimer>(*this);
}

// Works after shutdown, without it, and after an initialise that failed: the stop and delete
// helpers check for what is already gone. The order matters. The threads end before the task queue
// they refer to is deleted, the event manager leaves the external MIDI group while that group
// still exists, and midi is taken off both groups before they go.
Engine::~Engine()
{
    setShuttingDown();
    stopListeningToLibrary();
    stopSettingsWriteTimer();
    stopBackgroundTaskThread();
    stopEditTransactionThread();
    midi->detachMidiSettings();
    deleteLocalMidiDevice();
    deleteEventManager();
    midiHandler.reset();
    internalMidiGroup->removeListener(midi.get());
    externalMidiGroup->removeListener(midi.get());
    productSettings.reset();
    if (systemPreferences)
        systemPreferences->stopTimers();
    systemPreferences.reset();
    mainOutput.reset();
    productEngineData.reset();
    parameterSmoother.reset();
    systemCost.reset();
    subrateEventProcessor.reset();
    settingsWriteTimer.reset();
    externalMidiGroup.reset();
    internalMidiGroup.reset();
    taskQueue.reset();
    threadPool.reset();
}

// Returns false when the server was to be started and could not be. The threads are then not
// running and initialised stays false, so a later shutdown leaves the preferences file unwritten.
// With startServerNow false the server is skipped and the rest goes on.
bool Engine::initialise(int32_t serverPort, bool startServerNow, int32_t localMidi)
{
    systemCost = std::make_unique<SystemCost>(context);
    systemCost->setVoicePool(engineParts.voicePool);
    subrateEventProcessor = std::make_unique<SubrateEventProcessor>(context);
    eventManager = std::make_unique<EventManager>(context);
    // Published once the object is complete. Other threads read this atomic instead of the owning
    // pointer, and deleteEventManager clears it before deleting.
    eventManagerPointer.store(eventManager.get());
    parameterSmoother = std::make_unique<ParameterSmoother>(context);
    ProductEngine* product = productParts.engine;
    if (product != nullptr)
        productEngineData = product->createEngineData();
    systemPreferences = std::make_unique<SystemPreferences>(context);
    systemPreferences->getDebugSettings().applyStealingSettings();
    if (SoundLibraryBase* local = SoundLibraryBase::getExistingLocal())
    {
        // Added before libraryMutex is taken, because the library may call soundLibraryDeleted,
        // which takes that mutex; nesting the two locks in opposite orders could deadlock.
        local->addListener(this);
        std::lock_guard<std::mutex> guard(libraryMutex);
        listenedLibrary = local;
    }

    // An engine without a product uses the settings files; a product can decline them, and the
    // preferences then keep their built-in values.
    const bool usesSettingsFiles = product == nullptr || product->usesSettingsFiles();
    if (usesSettingsFiles)
    {
        Context::WriteLock lock(context);
        // Marks the span of the load, so changes that come from the file can be told apart from
        // later ones. An empty path means that nothing is read.
        readingPreferences.store(true);
        const std::string path = getPreferencesPath();
        if (!path.empty())
            loadWithBackup(*systemPreferences, path);
        readingPreferences.store(false);
    }
    // Comes after the load on purpose: whatever the file held for this setting, it is 1 after
    // every start.
    systemPreferences->getDebugSettings().getEnableProgress().setValue(ParameterValue(int32_t(1)),
                                                                       Object::ChangedInternallyDirect);

    EngineServer* server = performanceParts.engineServer;
    if (product != nullptr)
        mainOutput = product->createMainOutput();
    if (mainOutput)
        mainOutput->createOutput();
    if (server != nullptr)
    {
        // The server's object tree is changed under the write lock, and shutdown deletes the same
        // objects under that lock too.
        Context::WriteLock lock(context);
        if (mainOutput)
            server->getRootObject().appendChild(mainOutput.get());
        server->getRootObject().appendChild(systemPreferences.get());
    }

    if (product != nullptr)
    {
        Context::WriteLock lock(context);
        productSettings = product->createProductSettings(context);
        if (productSettings && server != nullptr)
            server->getRootObject().appendChild(productSettings.get());
    }
    if (ProductMidi* productMidi = productParts.midi)
    {
        midiHandler = productMidi->createMidiHandler(context);
        localMidiDevice = productMidi->createLocalMidiDevice(context, localMidi);
        if (localMidiDevice)
        {
            // The local device feeds the internal group as an input, while the thru object, built
            // on the external group, listens to the device directly. deleteLocalMidiDevice undoes
            // both links.
            internalMidiGroup->addInput(localMidiDevice.get());
            localMidiThru = std::make_unique<LocalMidiThru>(*externalMidiGroup);
            localMidiDevice->addListener(localMidiThru.get());
        }
    }
    readProductSettings();

    if (StreamingManager* streaming = engineParts.streamingManager)
        streaming->numberBuffers();
    internalMidiGroup->addListener(midi.get());
    externalMidiGroup->addListener(midi.get());
    externalMidiGroup->enableActiveSensing();
    if (MidiSyncManager* sync = engineParts.midiSyncManager)
        sync->initialise();
    if (AudioBusRegistry* buses = audioBusParts.audioBusRegistry; product != nullptr && buses != nullptr)
        product->setUpAudioBuses(*buses);
    if (VoicePool* pool = engineParts.voicePool)
        pool->prepareVectors();
    if (PatchSlotManager* slots = engineParts.patchSlotManager)
        slots->prepareSlotBuffers();

    // The product's hook finds its settings, MIDI objects and audio buses in place, but the server
    // has not been started by this method yet and neither engine thread runs.
    if (product != nullptr)
        product->engineInitialised(context);

    if (startServerNow && !startServer(serverPort))
        return false;
    systemPreferences->onEngineInitialised();

    midi->attachMidiSettings();
    if (const CpuInfo* cpu = CpuInfo::getInstance())
    {
        // With 1000000 cycles per block the three budgets are 850000, 500000 and 1000000. Without
        // CPU information the processor keeps the budgets it was built with.
        const double cycles = cpu->getCyclesPerBlock();
        subrateEventProcessor->setCycleBudgets({static_cast<uint32_t>(cycles * 0.85),
                                                static_cast<uint32_t>(cycles * 0.5), static_cast<uint32_t>(cycles)});
    }
    midi->installMidiCiDeviceInfo();
    // The meters appear under the server once it runs.
    if (MidiSyncManager* sync = engineParts.midiSyncManager)
        sync->resolveMeters();

    // Started last, since tasks and edits may reach anything set up above. The import follows, so
    // sound data it reports through soundDataAdded finds a running task thread.
    startThreads();
    runAutoImport();
    initialised = true;
    return true;
}

// A missing library, database or import folder is a normal case and does nothing. A std::exception
// from the import is logged and does not make initialise fail.
void Engine::runAutoImport()
{
    SoundLibrary* library = SoundLibrary::getInstance();
    if (library == nullptr || library->getDatabase() == nullptr || !library->hasAutoImportFolder())
        return;
    try
    {
        library->autoImport(&context, false);
    }
    catch (const std::exception& error)
    {
        std::cerr << "Auto import failed: " << error.what() << std::endl;
    }
}

// The id is stored before taskThreadExists is set, so a caller that sees hasTaskThread() true can
// already rely on isTaskThread(). stopBackgroundTaskThread goes the opposite way.
void Engine::startThreads()
{
    backgroundTaskThread = std::make_unique<BackgroundTaskThread>(context, *taskQueue, waits.threadStopMs);
    backgroundTaskThread->start(threadPriority);
    taskThreadId.store(backgroundTaskThread->getThreadId());
    taskThreadExists.store(true);

    editTransactionThread = std::make_unique<EditTransactionThread>(context, waits.threadStopMs, waits.editPeriodMs);
    editTransactionThread->start(threadPriority);
    editThreadId.store(editTransactionThread->getThreadId());
}

// False when the context has no server or the server refuses to start. Without system preferences
// the server gets an empty name.
bool Engine::startServer(int port)
{
    EngineServer* server = performanceParts.engineServer;
    if (server == nullptr)
        return false;
    const std::string name = systemPreferences ? systemPreferences->getServerName().getStoredValue() : std::string();
    return server->start(port, name, true);
}

// --- Shutdown -----------------------------------------------------------------------

void Engine::shutdown()
{
    // Guarded so that a second call does nothing. The shutting-down flag goes up before the waits
    // below, because loadSoundData hands it to the bank loader as its cancel flag and a long load
    // on the task thread can then end early.
    if (shutDown)
        return;
    shutDown = true;
    setShuttingDown();
    stopListeningToLibrary();

    deleteLocalMidiDevice();

    taskQueue->stop(waits.taskQueueStopMs);
    stopBackgroundTaskThread();
    // Before the pools go: no load runs once the owners delete them.
    if (BackgroundLoader* loader = poolParts.backgroundLoader)
        loader->stop();

    // An engine that never started its threads (its context failed to
    // build) has no edit thread to let drain.
    if (editTransactionThread)
        Thread::sleep(waits.shutdownPauseMs);

    stopEditTransactionThread();

    // The sounding performances go back before the pools; a tick that waits
    // for the lock meanwhile finds the slots empty.
    if (QftManager* qft = engineParts.qftManager)
    {
        {
            Context::WriteLock lock(context);
            qft->releaseAll();
        }
        // Outside the scope of the lock: a tick waiting for the write lock could never finish if
        // this thread held the lock while waiting for the timer to stop.
        qft->stopTimer();
    }

    // Written after the edit thread's last drain, so the file includes those edits, and before the
    // preferences are deleted below. An engine that did not finish initialise writes nothing here,
    // which keeps a partly set up state out of the file.
    stopSettingsWriteTimer();
    if (initialised)
        writePreferencesShared();

    if (productSettings)
    {
        Context::WriteLock lock(context);
        productSettings.reset();
    }
    midiHandler.reset();
    midi->detachMidiSettings();
    // The groups are emptied but kept, as deleteEventManager below and the destructor still call
    // them.
    internalMidiGroup->removeListener(midi.get());
    internalMidiGroup->clear();
    externalMidiGroup->removeListener(midi.get());
    externalMidiGroup->clear();
    externalMidiGroup->disableActiveSensing();

    if (EngineServer* server = performanceParts.engineServer)
        server->stop();
    // Only once the server stopped: its workers may still be handing a
    // client's notes to the event manager until then.
    deleteEventManager();

    if (systemPreferences)
    {
        // The timers stop before the lock is taken, so a timer callback that needs the lock is not
        // blocked by this thread.
        systemPreferences->stopTimers();
        Context::WriteLock lock(context);
        systemPreferences.reset();
    }
    if (mainOutput)
    {
        Context::WriteLock lock(context);
        mainOutput.reset();
    }
}

// The exists flag falls first, so hasTaskThread() already answers false while the thread winds
// down. The id is cleared after the stop, so a task still finishing is recognised by
// isTaskThread().
void Engine::stopBackgroundTaskThread()
{
    if (!backgroundTaskThread)
        return;
    taskThreadExists.store(false);
    backgroundTaskThread->stopAndWait();
    taskThreadId.store(0);
    backgroundTaskThread.reset();
}

// Stopping lets run() make its final drain. The id stays set until then, so edits applied in that
// drain still see isEditTransactionThread() true.
void Engine::stopEditTransactionThread()
{
    if (!editTransactionThread)
        return;
    editTransactionThread->stopNow();
    editThreadId.store(0);
    editTransactionThread.reset();
}

// --- Processing -------------------------------------------------------------------

void Engine::processBlock(float blockLoad)
{
    // Read before any other work, so the voice-start deadline below counts from the start of the
    // block and includes the time spent on edits and events.
    const uint64_t blockStart = readCycleCounter();
    setProcessing();
    // Tried in every block until the post succeeds, then not again.
    if (!blocksAnnounced)
        blocksAnnounced = postBlocksRunning();
    try
    {
        if (MidiSyncManager* sync = engineParts.midiSyncManager)
            sync->processBlock();
        VoicePool* pool = engineParts.voicePool;
        if (pool != nullptr)
        {
            // Done ahead of the allocators and the queued starts, so voices that ended are back in
            // the pool before this block asks for new ones.
            pool->retireStolenClusters();
            pool->freeEndedVoices();
        }
        // The flag is true only for a load above 1.0; a load of exactly 1.0 does not count.
        if (subrateEventProcessor)
            subrateEventProcessor->process(blockLoad > 1.0f);
        if (SynchronousEditQueue* queue = editParts.synchronousEditQueue)
            queue->runPending();
        // The block's control work within the block's time; arming the
        // deadline of deferred work hands it to the queued voice starts.
        if (pool != nullptr)
        {
            const CpuInfo* cpu = CpuInfo::getInstance();
            const uint32_t cyclesPerBlock = cpu != nullptr ? cpu->getCyclesPerBlock() : 0;
            // A block that starts at cycle 5000000 with 1000000 cycles per block gets the deadline
            // 6000000. When the cycle count is unknown or 0, the largest 64-bit value serves as a
            // deadline that is never reached in practice.
            pool->setStartDeadline(cyclesPerBlock != 0 ? blockStart + cyclesPerBlock
                                                       : std::numeric_limits<uint64_t>::max());
            if (VoiceAllocatorTable* allocators = voiceParts.voiceAllocatorTable)
                allocators->processBlock();
        }
        if (subrateEventProcessor)
            subrateEventProcessor->armDeadline();
        if (pool != nullptr)
            pool->startQueuedVoices();
        if (parameterSmoother)
            parameterSmoother->process();
        // Comes last, after the block's edits, events and voice starts. The product gets back the
        // data object it made in createEngineData, or null if it made none.
        if (ProductEngine* product = productParts.engine)
            product->processBlock(context, productEngineData.get());
    }
    catch (...)
    {
        // The block's engine work ends here; the audio thread goes on.
    }
}

// True means that there is nothing left to try: the job was posted, or there is no FIFO set to
// post to. False keeps blocksAnnounced false.
bool Engine::postBlocksRunning()
{
    EditTransactionFifoSet* queues = editParts.editTransactionFifoSet;
    if (queues == nullptr)
        return true;
    // Announced off the audio thread; a full FIFO is tried again next block.
    // The job holds the context, which owns the FIFOs, not the engine.
    const PerformanceResources& performances = performanceParts;
    return queues->post(nullptr,
                        [&performances]
                        {
                            if (EngineServer* server = performances.engineServer)
                                if (PerformanceSelect* selection = server->getPerformanceSelect())
                                    selection->announceSynthesizerIfRunning();
                        });
}

// Runs the product's preload on the calling thread. The preloading flag is lowered on both ways
// out; an exception goes on to the caller, and the server is then not told of a completed preload.
void Engine::preloadSoundData(const std::atomic<bool>& cancel)
{
    preloading.store(true);
    try
    {
        if (ProductSoundData* soundData = productParts.soundData)
            soundData->preloadSoundData(context, cancel);
    }
    catch (...)
    {
        preloading.store(false);
        throw;
    }
    preloading.store(false);
    if (EngineServer* server = performanceParts.engineServer)
        server->notifyPreloadCompleted();
}

// --- Sound data the library takes in ---------------------------------------------------

void Engine::stopListeningToLibrary()
{
    // Swapping the pointer out under the mutex means one caller at most removes the listener; a
    // later call finds null and does nothing.
    SoundLibraryBase* listened = nullptr;
    {
        std::lock_guard<std::mutex> guard(libraryMutex);
        std::swap(listened, listenedLibrary);
    }
    // The library's own lock is not taken under libraryMutex.
    if (listened != nullptr)
        listened->removeListener(this);
}

// Drops the pointer when the library goes away first, so stopListeningToLibrary does not call into
// a deleted object. Another library's deletion changes nothing.
void Engine::soundLibraryDeleted(SoundLibraryBase& deleted)
{
    std::lock_guard<std::mutex> guard(libraryMutex);
    if (listenedLibrary == &deleted)
        listenedLibrary = nullptr;
}

// Adds up the RAM sizes of the collections marked for preload as progress units, then hands the
// loading to the task queue. Sizes are capped one by one and again as a sum: two collections of
// 3000000000 bytes count 2147483647 each, 4294967294 together, and are passed on as 2147483647.
void Engine::soundDataAdded(SoundLibraryBase& from, const SoundLibraryBase::UuidNameMap& collections)
{
    if (shuttingDown.load() || collections.empty())
        return;
    int64_t total = 0;
    for (const auto& entry : collections)
    {
        SoundLibraryBase::SampleCollectionInfo info;
        if (from.getSampleCollection(entry.first, info) && info.preload)
            total += static_cast<int64_t>(std::min<uint64_t>(info.ramSizeBytes, std::numeric_limits<int32_t>::max()));
    }
    // Also without start data to load: the sounding patches look the new banks up.
    const int32_t units = static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
    // The map is captured by value because the task may run after the caller's map is gone.
    taskQueue->runOrPostTask([this, collections, units] { loadSoundData(collections, units); }, false);
}

// Switching preload on is treated like adding that one collection. Switching it off unloads
// nothing here, and a collection the library does not know is ignored.
void Engine::sampleCollectionPreloadChanged(SoundLibraryBase& from, const Poco::UUID& collection, bool preload)
{
    if (!preload)
        return;
    SoundLibraryBase::SampleCollectionInfo info;
    if (from.getSampleCollection(collection, info))
        soundDataAdded(from, SoundLibraryBase::UuidNameMap{{collection, info.name}});
}

// The write lock is held to create the progress item and again for the final refresh, but not
// during the loading, which can take long. Loading stops at the first bank that reports false, and
// a total of 0 gives no progress item although the banks are still visited.
void Engine::loadSoundData(const SoundLibraryBase::UuidNameMap& collections, int32_t total)
{
    SampleBankManager* banks = sampleParts.sampleBankManager;
    if (banks == nullptr)
        return;
    std::unique_ptr<GlobalProgressItem> progress;
    if (total > 0)
    {
        Context::WriteLock lock(context);
        progress = std::make_unique<GlobalProgressItem>(context, "Loading Sound Data", total);
    }
    // Each bank loads what its collection's preload flag asks for by now.
    for (const auto& entry : collections)
        if (!banks->loadCollection(entry.first, progress.get(), shuttingDown))
            break;
    Context::WriteLock lock(context);
    // The sounding patches find the new banks and their start data.
    if (QftManager* qft = engineParts.qftManager; qft != nullptr && !shuttingDown.load())
        qft->refreshSamplesInUse([] {}, [] { return true; });
    // Deleted explicitly while the lock is held: the lock is declared later than progress, so at
    // the end of the scope it would be released before the item was destroyed.
    progress.reset();
}

// --- MIDI ---------------------------------------------------------------------------

void Engine::deleteLocalMidiDevice()
{
    // Both links to the device are cut before it is deleted, and the thru object goes after the
    // device it listened to. Without a device this does nothing, so shutdown and the destructor
    // can both call it.
    if (localMidiDevice)
    {
        if (localMidiThru)
            localMidiDevice->removeListener(localMidiThru.get());
        internalMidiGroup->removeInput(localMidiDevice.get());
    }
    localMidiDevice.reset();
    localMidiThru.reset();
}

void Engine::deleteEventManager()
{
    // Cleared first, so a thread that asks for the event manager from here on gets null rather
    // than an object about to be deleted.
    eventManagerPointer.store(nullptr);
    // Leaves the group here: while the context deletes the engine, the
    // manager no longer finds the engine to leave it by itself.
    if (eventManager)
        externalMidiGroup->removeInput(eventManager.get());
    eventManager.reset();
}

// --- Threads ----------------------------------------------------------------------

bool Engine::hasTaskThread(const TaskQueue&) const
{
    // The engine answers for the one queue it owns, so the argument is not looked at.
    return taskThreadExists.load();
}

bool Engine::isTaskThread(const TaskQueue&) const
{
    // An id of 0 stands for no running task thread and matches no caller.
    const uint32_t id = taskThreadId.load();
    return id != 0 && id == Thread::getCurrentThreadId();
}

bool Engine::isEngineThread() const
{
    // Each id is loaded once, so the test against 0 and the comparison use the same value even if
    // a stop clears the id in between.
    const uint32_t self = Thread::getCurrentThreadId();
    const uint32_t task = taskThreadId.load();
    const uint32_t edit = editThreadId.load();
    return (task != 0 && task == self) || (edit != 0 && edit == self);
}

bool Engine::isEditTransactionThread() const
{
    // False before startThreads and again once stopEditTransactionThread has cleared the id.
    const uint32_t edit = editThreadId.load();
    return edit != 0 && edit == Thread::getCurrentThreadId();
}

} // namespace Calypter
