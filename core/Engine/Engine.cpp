#include "Engine/Engine.h"

#include "Engine/Context.h"
#include "Engine/EngineServer.h"
#include "Engine/CpuInfo.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/SharedThreadTimer.h"
#include "Engine/StreamingManager.h"
#include "Engine/VoiceAllocatorTable.h"
#include "Engine/VoicePool.h"
#include "Engine/SystemCost.h"
#include "Engine/ThreadPool.h"
#include "FileSystem/FileSystem.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/ParameterSmoother.h"
#include "Object/ServerObject.h"
#include "Object/SynchronousEditQueue.h"
#include "Product/ProductBase.h"
#include "SoundLibrary/BackgroundLoader.h"
#include "Storage/SafeSave.h"
#include "Thread/CycleCounter.h"
#include "Thread/Thread.h"

#include <Poco/Path.h>

#include <exception>
#include <iostream>

namespace Calypter
{
namespace
{

constexpr int threadPoolPriority = 6;
constexpr int threadPoolStartArgument = 3;
constexpr int threadPoolIdleSleepUs = 500;

std::mutex& defaultWaitsMutex()
{
    static std::mutex mutex;
    return mutex;
}

Engine::Waits& defaultWaits()
{
    static Engine::Waits waits;
    return waits;
}

void reportFailure(const std::string& where, const std::exception* error)
{
    std::cerr << where << ": " << (error != nullptr ? error->what() : "unknown exception") << std::endl;
}

} // namespace

// --- Engine threads and timer ---------------------------------------------------

/** "Engine BG Task": runs the engine's task queue. */
class Engine::BackgroundTaskThread : public Thread
{
public:
    BackgroundTaskThread(Context& owner, TaskQueue& tasks, int stopWaitMs)
        : Thread(backgroundTaskThreadName), context(owner), queue(tasks), stopWait(stopWaitMs)
    {
    }

    ~BackgroundTaskThread() override { stopAndWait(); }

    void stopAndWait()
    {
        requestStop();
        queue.signal();
        stop(stopWait);
    }

protected:
    void run() override
    {
        if (EditTransactionFifoSet* queues = context.getEditTransactionFifoSet())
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
    Context& context;
    TaskQueue& queue;
    const int stopWait;
};

/** "Edit Transaction": applies the context's posted edits, each under the
    context's write lock, about every millisecond. */
class Engine::EditTransactionThread : public Thread
{
public:
    EditTransactionThread(Context& owner, int stopWaitMs)
        : Thread(editTransactionThreadName), context(owner), stopWait(stopWaitMs)
    {
    }

    ~EditTransactionThread() override { stop(stopWait); }

protected:
    void run() override
    {
        EditTransactionFifoSet* queues = context.getEditTransactionFifoSet();
        if (queues == nullptr)
            return;
        queues->registerThreadFifo();
        while (!shouldStop())
        {
            drain(*queues);
            Thread::sleep(1);
        }
        drain(*queues);
    }

private:
    void drain(EditTransactionFifoSet& queues)
    {
        try
        {
            queues.drainAll();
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

    Context& context;
    const int stopWait;
};

/** Writes the settings files once, on the shared timer thread. */
class Engine::GlobalSettingsWriteTimer : public SharedThreadTimer
{
public:
    explicit GlobalSettingsWriteTimer(Engine& owner) : engine(owner) {}
    ~GlobalSettingsWriteTimer() override { stopTimer(engine.getContext(), true); }

    void timerCallback() override
    {
        // Stopped first: a change made during the write schedules another.
        stopTimer(engine.getContext(), false);
        engine.writePreferencesShared();
    }

private:
    Engine& engine;
};

// --- Construction -----------------------------------------------------------------

void Engine::setDefaultWaits(const Waits& defaults)
{
    std::lock_guard<std::mutex> guard(defaultWaitsMutex());
    defaultWaits() = defaults;
}

Engine::Waits Engine::getDefaultWaits()
{
    std::lock_guard<std::mutex> guard(defaultWaitsMutex());
    return defaultWaits();
}

Engine::Engine(Context& owner) : context(owner), waits(getDefaultWaits())
{
    taskQueue = std::make_unique<TaskQueue>(*this);
    threadPool = std::make_unique<ThreadPool>(context, threadPoolName, threadPoolPriority, threadPoolStartArgument,
                                              threadPoolIdleSleepUs);
    settingsWriteTimer = std::make_unique<GlobalSettingsWriteTimer>(*this);
}

Engine::~Engine()
{
    setShuttingDown();
    stopSettingsWriteTimer();
    stopBackgroundTaskThread();
    stopEditTransactionThread();
    productSettings.reset();
    systemPreferences.reset();
    productEngineData.reset();
    parameterSmoother.reset();
    systemCost.reset();
    settingsWriteTimer.reset();
    taskQueue.reset();
    threadPool.reset();
}

bool Engine::initialise(int32_t serverPort, bool startServerNow, int32_t /*localMidi*/)
{
    systemCost = std::make_unique<SystemCost>(context);
    systemCost->setVoicePool(context.getVoicePool());
    parameterSmoother = std::make_unique<ParameterSmoother>(context);
    ProductBase* product = ProductBase::instance();
    if (product != nullptr)
        productEngineData = product->createEngineData();

    const bool usesSettingsFiles = product == nullptr || product->usesSettingsFiles();
    if (usesSettingsFiles && systemPreferences)
    {
        Context::WriteLock lock(context);
        readingPreferences.store(true);
        loadWithBackup(*systemPreferences, getPreferencesPath());
        readingPreferences.store(false);
    }

    EngineServer* server = context.getEngineServer();
    if (server != nullptr && systemPreferences)
        server->getRootObject().appendChild(systemPreferences.get());

    if (product != nullptr)
    {
        Context::WriteLock lock(context);
        productSettings = product->createProductSettings(context);
        if (productSettings && server != nullptr)
            server->getRootObject().appendChild(productSettings.get());
    }
    readProductSettings();

    if (StreamingManager* streaming = context.getStreamingManager())
        streaming->numberBuffers();
    if (VoicePool* pool = context.getVoicePool())
        pool->prepareVectors();
    if (PatchSlotManager* slots = context.getPatchSlotManager())
        slots->prepareSlotBuffers();

    if (product != nullptr)
        product->engineInitialised(context);

    if (startServerNow && !startServer(serverPort))
        return false;

    startThreads();
    initialised = true;
    return true;
}

void Engine::readProductSettings()
{
    if (!productSettings || !productSettings->isStorable())
        return;
    ProductBase* product = ProductBase::instance();
    Context::WriteLock lock(context);
    bool read = false;
    if (product == nullptr || product->usesSettingsFiles())
    {
        const std::string path = getProductSettingsPath();
        read = !path.empty() && loadWithBackup(*productSettings, path);
    }
    if (!read)
        productSettings->recallDefaultSettings();
}

void Engine::startThreads()
{
    backgroundTaskThread = std::make_unique<BackgroundTaskThread>(context, *taskQueue, waits.threadStopMs);
    backgroundTaskThread->start(threadPriority);
    taskThreadId.store(backgroundTaskThread->getThreadId());
    taskThreadExists.store(true);

    editTransactionThread = std::make_unique<EditTransactionThread>(context, waits.threadStopMs);
    editTransactionThread->start(threadPriority);
    editThreadId.store(editTransactionThread->getThreadId());
}

bool Engine::startServer(int port)
{
    EngineServer* server = context.getEngineServer();
    if (server == nullptr)
        return false;
    // The server name comes with the system preferences.
    return server->start(port, std::string(), true);
}

// --- Shutdown -----------------------------------------------------------------------

void Engine::shutdown()
{
    if (shutDown)
        return;
    shutDown = true;
    setShuttingDown();

    taskQueue->stop(waits.taskQueueStopMs);
    stopBackgroundTaskThread();
    // Before the pools go: no load runs once the owners delete them.
    if (BackgroundLoader* loader = context.getBackgroundLoader())
        loader->stop();

    Thread::sleep(waits.shutdownPauseMs);

    stopEditTransactionThread();

    stopSettingsWriteTimer();
    if (initialised)
        writePreferencesShared();

    if (productSettings)
    {
        Context::WriteLock lock(context);
        productSettings.reset();
    }

    if (EngineServer* server = context.getEngineServer())
        server->stop();

    if (systemPreferences)
    {
        Context::WriteLock lock(context);
        systemPreferences.reset();
    }
}

void Engine::stopBackgroundTaskThread()
{
    if (!backgroundTaskThread)
        return;
    taskThreadExists.store(false);
    backgroundTaskThread->stopAndWait();
    taskThreadId.store(0);
    backgroundTaskThread.reset();
}

void Engine::stopEditTransactionThread()
{
    if (!editTransactionThread)
        return;
    editTransactionThread->stop(waits.threadStopMs);
    editThreadId.store(0);
    editTransactionThread.reset();
}

void Engine::stopSettingsWriteTimer()
{
    {
        std::lock_guard<std::mutex> guard(scheduleMutex);
        if (!writesScheduled)
            return;
        writesScheduled = false;
    }
    // Waits for a write that runs at this moment; the object stays until the
    // engine goes, so late schedule calls find it.
    settingsWriteTimer->stopTimer(context, true);
}

// --- Settings files -------------------------------------------------------------

std::string Engine::internalFilePath(const std::string& relative)
{
    Poco::Path internal = FileSystem::getInstance().getInternalPath();
    if (internal.toString().empty())
        return std::string();
    internal.makeDirectory();
    internal.append(Poco::Path(relative, Poco::Path::PATH_UNIX));
    return internal.toString();
}

std::string Engine::productSettingsFileName() const
{
    return productSettings ? productSettings->getName() + settingsFileExtension : std::string();
}

std::string Engine::getPreferencesPath() const
{
    return internalFilePath(preferencesFileName);
}

std::string Engine::getProductSettingsPath() const
{
    const std::string name = productSettingsFileName();
    return name.empty() ? std::string() : internalFilePath(name);
}

std::string Engine::getFactoryPreferencesPath() const
{
    if (!productSettings)
        return std::string();
    return internalFilePath(productSettings->getName() + "/" + factoryFolderName + "/" + preferencesFileName);
}

std::string Engine::getFactoryProductSettingsPath() const
{
    if (!productSettings)
        return std::string();
    return internalFilePath(productSettings->getName() + "/" + factoryFolderName + "/" + productSettingsFileName());
}

bool Engine::writePreferences()
{
    std::lock_guard<std::mutex> guard(writeMutex);
    ProductBase* product = ProductBase::instance();
    if (product != nullptr && !product->usesSettingsFiles())
        return true;

    bool written = true;
    if (systemPreferences)
    {
        const std::string path = getPreferencesPath();
        written = !path.empty() && saveSafely(*systemPreferences, path);
    }
    if (productSettings && productSettings->isStorable())
    {
        const std::string path = getProductSettingsPath();
        written = !path.empty() && saveSafely(*productSettings, path) && written;
    }
    return written;
}

bool Engine::writePreferencesShared()
{
    Context::ReadLock lock(context);
    return writePreferences();
}

void Engine::scheduleGlobalSettingsWrite()
{
    if (readingPreferences.load())
        return;
    std::lock_guard<std::mutex> guard(scheduleMutex);
    if (writesScheduled)
        settingsWriteTimer->startTimer(context, settingsWriteDelayMs);
}

bool Engine::isSettingsWritePending() const
{
    return settingsWriteTimer->isTimerRunning();
}

void Engine::recallFactorySettings(int32_t first, int32_t second, int32_t third)
{
    recalling.store(true);
    ProductBase* product = ProductBase::instance();
    if (product != nullptr)
        product->factoryRecallStarted(first, second, third);

    if (systemPreferences)
    {
        readingPreferences.store(true);
        systemPreferences->readStoredObjectFromFile(getFactoryPreferencesPath(), nullptr);
        readingPreferences.store(false);
    }
    if (productSettings)
        productSettings->readStoredObjectFromFile(getFactoryProductSettingsPath(), nullptr);
    // The factory sound file is imported by the sound library, when there is one.

    if (product != nullptr)
        product->factoryRecallFinished();
    scheduleGlobalSettingsWrite();
    recalling.store(false);
}

// --- Processing -------------------------------------------------------------------

void Engine::processBlock(float /*blockLoad*/)
{
    const uint64_t blockStart = readCycleCounter();
    setProcessing();
    try
    {
        VoicePool* pool = context.getVoicePool();
        if (pool != nullptr)
            pool->retireStolenClusters();
        if (SynchronousEditQueue* queue = context.getSynchronousEditQueue())
            queue->runPending();
        // The block's control work: voice starts within the block's time.
        if (pool != nullptr)
        {
            const CpuInfo* cpu = CpuInfo::getInstance();
            const uint32_t cyclesPerBlock = cpu != nullptr ? cpu->getCyclesPerBlock() : 0;
            if (cyclesPerBlock != 0)
                pool->setStartDeadline(blockStart + cyclesPerBlock);
            if (VoiceAllocatorTable* allocators = context.getVoiceAllocatorTable())
                allocators->processBlock();
            pool->startQueuedVoices();
        }
        if (parameterSmoother)
            parameterSmoother->process();
        if (ProductBase* product = ProductBase::instance())
            product->processBlock(context, productEngineData.get());
    }
    catch (...)
    {
        // The block's engine work ends here; the audio thread goes on.
    }
}

void Engine::preloadSoundData(const std::atomic<bool>& cancel)
{
    preloading.store(true);
    try
    {
        if (ProductBase* product = ProductBase::instance())
            product->preloadSoundData(context, cancel);
    }
    catch (...)
    {
        preloading.store(false);
        throw;
    }
    preloading.store(false);
    if (EngineServer* server = context.getEngineServer())
        server->notifyPreloadCompleted();
}

// --- Threads ----------------------------------------------------------------------

bool Engine::hasTaskThread(const TaskQueue&) const
{
    return taskThreadExists.load();
}

bool Engine::isTaskThread(const TaskQueue&) const
{
    const uint32_t id = taskThreadId.load();
    return id != 0 && id == Thread::getCurrentThreadId();
}

bool Engine::isEngineThread() const
{
    const uint32_t self = Thread::getCurrentThreadId();
    const uint32_t task = taskThreadId.load();
    const uint32_t edit = editThreadId.load();
    return (task != 0 && task == self) || (edit != 0 && edit == self);
}

bool Engine::isEditTransactionThread() const
{
    const uint32_t edit = editThreadId.load();
    return edit != 0 && edit == Thread::getCurrentThreadId();
}

} // namespace Calypter
