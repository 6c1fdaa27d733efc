#include "Engine/Engine.h"

#include "Engine/Context.h"
#include "Engine/EngineServer.h"
#include "Engine/CpuInfo.h"
#include "Engine/EventManager.h"
#include "Engine/LocalMidiThru.h"
#include "Engine/MidiCiDeviceInfo.h"
#include "MIDI/MidiClockBroadcaster.h"
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "MIDI/MidiCi/MIDI_CI_SubscriptionDeviceManager.h"
#include "MIDI/MidiCi/MidiCiHandler.h"
#include "MIDI/MidiHandler.h"
#include "Engine/MidiSyncManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "Bank/PCM/QftManager.h"
#include "MIDI/MidiDeviceGroup.h"
#include "MIDI/MidiMessage.h"
#include "Engine/MainOutputBase.h"
#include "Engine/PatchSlotManager.h"
#include "Engine/SharedThreadTimer.h"
#include "Engine/StreamingManager.h"
#include "Engine/VoiceAllocatorTable.h"
#include "Engine/VoicePool.h"
#include "Engine/DebugSettings.h"
#include "Engine/SystemCost.h"
#include "Engine/SystemPreferences.h"
#include "Engine/TestSignalGenerator.h"
#include "Engine/ThreadPool.h"
#include "FileSystem/FileSystem.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/ParameterSmoother.h"
#include "Object/ServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/StringParameter.h"
#include "Object/SynchronousEditQueue.h"
#include "Product/ProductBase.h"
#include "SoundLibrary/BackgroundLoader.h"
#include "Storage/SafeSave.h"
#include "Thread/CycleCounter.h"
#include "Thread/Thread.h"

#include <Poco/Path.h>

#include <algorithm>
#include <array>
#include <exception>
#include <vector>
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

Engine::Engine(Context& owner) : MidiInputDevice::Listener("Engine"), context(owner), waits(getDefaultWaits())
{
    taskQueue = std::make_unique<TaskQueue>(*this);
    threadPool = std::make_unique<ThreadPool>(context, threadPoolName, threadPoolPriority, threadPoolStartArgument,
                                              threadPoolIdleSleepUs);
    internalMidiGroup = std::make_unique<MidiDeviceGroup>(&context, internalMidiGroupName);
    externalMidiGroup = std::make_unique<MidiDeviceGroup>(&context, externalMidiGroupName);
    settingsWriteTimer = std::make_unique<GlobalSettingsWriteTimer>(*this);
}

Engine::~Engine()
{
    setShuttingDown();
    stopSettingsWriteTimer();
    stopBackgroundTaskThread();
    stopEditTransactionThread();
    detachMidiSettings();
    deleteLocalMidiDevice();
    deleteEventManager();
    midiHandler.reset();
    internalMidiGroup->removeListener(this);
    externalMidiGroup->removeListener(this);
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

bool Engine::initialise(int32_t serverPort, bool startServerNow, int32_t localMidi)
{
    systemCost = std::make_unique<SystemCost>(context);
    systemCost->setVoicePool(context.getVoicePool());
    subrateEventProcessor = std::make_unique<SubrateEventProcessor>(context);
    eventManager = std::make_unique<EventManager>(context);
    eventManagerPointer.store(eventManager.get());
    parameterSmoother = std::make_unique<ParameterSmoother>(context);
    ProductBase* product = ProductBase::instance();
    if (product != nullptr)
        productEngineData = product->createEngineData();
    systemPreferences = std::make_unique<SystemPreferences>(context);
    systemPreferences->getDebugSettings().applyStealingSettings();

    const bool usesSettingsFiles = product == nullptr || product->usesSettingsFiles();
    if (usesSettingsFiles)
    {
        Context::WriteLock lock(context);
        readingPreferences.store(true);
        const std::string path = getPreferencesPath();
        if (!path.empty())
            loadWithBackup(*systemPreferences, path);
        readingPreferences.store(false);
    }
    systemPreferences->getDebugSettings().getEnableProgress().setValue(ParameterValue(int32_t(1)),
                                                                       Object::ChangedInternallyDirect);

    EngineServer* server = context.getEngineServer();
    if (product != nullptr)
        mainOutput = product->createMainOutput();
    if (mainOutput)
        mainOutput->createOutput();
    if (server != nullptr)
    {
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
    if (product != nullptr)
    {
        midiHandler = product->createMidiHandler(context);
        localMidiDevice = product->createLocalMidiDevice(context, localMidi);
        if (localMidiDevice)
        {
            internalMidiGroup->addInputDevice(localMidiDevice.get());
            localMidiThru = std::make_unique<LocalMidiThru>(externalMidiGroup->getOutput());
            localMidiDevice->addListener(localMidiThru.get());
        }
    }
    readProductSettings();

    if (StreamingManager* streaming = context.getStreamingManager())
        streaming->numberBuffers();
    internalMidiGroup->addListener(this);
    externalMidiGroup->addListener(this);
    if (MidiSyncManager* sync = context.getMidiSyncManager())
        sync->initialise();
    if (VoicePool* pool = context.getVoicePool())
        pool->prepareVectors();
    if (PatchSlotManager* slots = context.getPatchSlotManager())
        slots->prepareSlotBuffers();

    if (product != nullptr)
        product->engineInitialised(context);

    if (startServerNow && !startServer(serverPort))
        return false;
    systemPreferences->onEngineInitialised();

    attachMidiSettings();
    if (const CpuInfo* cpu = CpuInfo::getInstance())
    {
        const double cycles = cpu->getCyclesPerBlock();
        subrateEventProcessor->setCycleBudgets({static_cast<uint32_t>(cycles * 0.85),
                                                static_cast<uint32_t>(cycles * 0.5), static_cast<uint32_t>(cycles)});
    }
    installMidiCiDeviceInfo();
    // The meters appear under the server once it runs.
    if (MidiSyncManager* sync = context.getMidiSyncManager())
        sync->resolveMeters();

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
    const std::string name = systemPreferences ? systemPreferences->getServerName().getStoredValue() : std::string();
    return server->start(port, name, true);
}

// --- Shutdown -----------------------------------------------------------------------

void Engine::shutdown()
{
    if (shutDown)
        return;
    shutDown = true;
    setShuttingDown();

    deleteLocalMidiDevice();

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
    midiHandler.reset();
    detachMidiSettings();
    internalMidiGroup->removeListener(this);
    internalMidiGroup->resetDevices();
    externalMidiGroup->removeListener(this);
    externalMidiGroup->resetDevices();

    if (EngineServer* server = context.getEngineServer())
        server->stop();
    // Only once the server stopped: its workers may still be handing a
    // client's notes to the event manager until then.
    deleteEventManager();

    if (systemPreferences)
    {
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
    // Without an Internal folder the preferences have nowhere to go.
    const std::string preferencesPath = getPreferencesPath();
    if (systemPreferences && !preferencesPath.empty())
        written = saveSafely(*systemPreferences, preferencesPath);
    if (productSettings && productSettings->isStorable())
    {
        const std::string path = getProductSettingsPath();
        written = !path.empty() && saveSafely(*productSettings, path) && written;
    }
    return written;
}

TestSignalGenerator* Engine::getTestSignalGenerator() const
{
    return systemPreferences ? &systemPreferences->getDebugSettings().getTestSignalGenerator() : nullptr;
}

bool Engine::isReadingPreferences() const
{
    return readingPreferences.load() || (systemPreferences && systemPreferences->isReading());
}

bool Engine::writePreferencesShared()
{
    Context::ReadLock lock(context);
    return writePreferences();
}

void Engine::scheduleGlobalSettingsWrite()
{
    if (isReadingPreferences())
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
    // Unless the preferences are being read.
    scheduleGlobalSettingsWrite();
    recalling.store(false);
}

// --- Processing -------------------------------------------------------------------

void Engine::processBlock(float blockLoad)
{
    const uint64_t blockStart = readCycleCounter();
    setProcessing();
    try
    {
        if (MidiSyncManager* sync = context.getMidiSyncManager())
            sync->processBlock();
        VoicePool* pool = context.getVoicePool();
        if (pool != nullptr)
            pool->retireStolenClusters();
        if (subrateEventProcessor)
            subrateEventProcessor->process(blockLoad > 1.0f);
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
        if (subrateEventProcessor)
            subrateEventProcessor->armDeadline();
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

// --- MIDI ---------------------------------------------------------------------------

namespace
{

constexpr const char* debugSettingsName = "Debug Settings";
constexpr const char* globalChannelName = "Global Channel";
constexpr const char* localControlName = "Local Control";
constexpr const char* convertPositionName = "Convert Position";
constexpr const char* velocityCurveName = "Velocity Curve";
constexpr const char* aftertouchCurveName = "Aftertouch Curve";
constexpr const char* externalInputName = "Enable External MIDI Input";

int32_t clampRow(int32_t row, int32_t rows)
{
    return row < 0 ? 0 : (row >= rows ? rows - 1 : row);
}

} // namespace

Object* Engine::findSystemSetting(const std::string& name) const
{
    if (!systemPreferences)
        return nullptr;
    if (Object* setting = systemPreferences->findChildByName(name))
        return setting;
    Object* debug = systemPreferences->findChildByName(debugSettingsName);
    return debug != nullptr ? debug->findChildByName(name) : nullptr;
}

int32_t Engine::readSetting(const std::atomic<Object*>& setting, int32_t fallback)
{
    Object* object = setting.load();
    return object != nullptr ? object->getValue().toInt() : fallback;
}

void Engine::attachMidiSettings()
{
    globalChannelSetting.store(findSystemSetting(globalChannelName));
    localControlSetting.store(findSystemSetting(localControlName));
    externalInputSetting.store(findSystemSetting(externalInputName));
    velocityCurveSetting.store(findSystemSetting(velocityCurveName));
    aftertouchCurveSetting.store(findSystemSetting(aftertouchCurveName));
    ProductBase* product = ProductBase::instance();
    if (product == nullptr || product->supportsMidiConvertPosition())
        convertPositionSetting.store(findSystemSetting(convertPositionName));
    for (Object* followed : {velocityCurveSetting.load(), aftertouchCurveSetting.load(), convertPositionSetting.load()})
        if (followed != nullptr)
            followed->addListener(this);
    updateVelocityCurve();
    updatePressureCurves();
}

void Engine::detachMidiSettings()
{
    for (std::atomic<Object*>* followed : {&velocityCurveSetting, &aftertouchCurveSetting, &convertPositionSetting})
        if (Object* object = followed->exchange(nullptr))
            object->removeListener(this);
    globalChannelSetting.store(nullptr);
    localControlSetting.store(nullptr);
    externalInputSetting.store(nullptr);
}

void Engine::objectValueChanged(Object* object, int)
{
    if (object == nullptr)
        return;
    const bool convertPosition = object == convertPositionSetting.load();
    if (convertPosition || object == velocityCurveSetting.load())
        updateVelocityCurve();
    if (convertPosition || object == aftertouchCurveSetting.load())
        updatePressureCurves();
}

void Engine::objectDeleted(Object* object)
{
    for (std::atomic<Object*>* setting : {&globalChannelSetting, &localControlSetting, &convertPositionSetting,
                                          &velocityCurveSetting, &aftertouchCurveSetting, &externalInputSetting})
    {
        Object* expected = object;
        setting->compare_exchange_strong(expected, nullptr);
    }
}

void Engine::updateVelocityCurve()
{
    const int32_t convertPosition = readSetting(convertPositionSetting, 1);
    const int32_t row = convertPosition == 1 ? readSetting(velocityCurveSetting, MidiCurveTables::linearVelocityCurve)
                                             : MidiCurveTables::linearVelocityCurve;
    velocityCurveRow.store(clampRow(row, MidiCurveTables::numVelocityCurves));
}

void Engine::updatePressureCurves()
{
    const int32_t convertPosition = readSetting(convertPositionSetting, 1);
    const int32_t aftertouch = readSetting(aftertouchCurveSetting, 2);
    pressureCurveRowA.store(clampRow(convertPosition == 0 ? aftertouch : 2, MidiCurveTables::numPressureCurves));
    pressureCurveRowB.store(clampRow(convertPosition == 1 ? aftertouch : 2, MidiCurveTables::numPressureCurves));
}

MidiMessageDescription Engine::classifyMidiMessage(MidiInputDevice* source, const MidiMessage& message) const
{
    MidiMessageDescription description;
    description.source = source;
    const uint8_t status = message.getSize() > 0 ? message.getData()[0] : 0;
    if (internalMidiGroup->containsInputDevice(source))
    {
        description.kind = MidiMessageDescription::internalSource;
        description.localControlOff = readSetting(localControlSetting, 1) == 0;
    }
    else
    {
        const int32_t channel = status >= 0xF0 ? 255 : (status & 0x0F);
        description.kind = channel == readSetting(globalChannelSetting, 0)
                               ? MidiMessageDescription::externalGlobalChannel
                               : MidiMessageDescription::externalOtherChannel;
    }
    const uint8_t type = status & 0xF0;
    if ((type == 0x80 || type == 0x90) && message.getSize() >= 3)
    {
        const uint8_t velocity = message.getData()[2];
        description.velocity = type == 0x90 && velocity == 0 ? 64 : velocity;
    }
    description.convertPosition = static_cast<uint8_t>(readSetting(convertPositionSetting, 1));
    return description;
}

void Engine::deleteLocalMidiDevice()
{
    if (localMidiDevice)
    {
        if (localMidiThru)
            localMidiDevice->removeListener(localMidiThru.get());
        internalMidiGroup->removeInputDevice(localMidiDevice.get());
    }
    localMidiDevice.reset();
    localMidiThru.reset();
}

void Engine::deleteEventManager()
{
    eventManagerPointer.store(nullptr);
    // Leaves the group here: while the context deletes the engine, the
    // manager no longer finds the engine to leave it by itself.
    if (eventManager)
        externalMidiGroup->removeInputDevice(eventManager.get());
    eventManager.reset();
}

void Engine::midiMessageReceived(MidiInputDevice* source, const MidiMessage& message)
{
    if (preloading.load())
        return;
    const uint8_t status = message.getSize() > 0 ? message.getData()[0] : 0;
    if (status >= 0x80 && status <= 0x9F)
        echoNote(source, message);
    if (status == 0xF0)
    {
        handleSysEx(message);
        return;
    }
    if (subrateEventProcessor)
        subrateEventProcessor->queueMidiMessage(source, message);
}

int32_t Engine::echoedNoteNumber(int32_t note, int32_t transpose)
{
    const int32_t sent = note + transpose;
    if (sent < 0)
        return ((sent % 12) + 12) % 12;
    if (sent >= 128)
        return 116 + (sent - 128) % 12;
    return sent;
}

void Engine::echoNote(MidiInputDevice* source, const MidiMessage& message)
{
    if (message.getSize() < 3)
        return;
    MidiMessageDescription description;
    int32_t globalChannel = 0;
    bool armed = false;
    int32_t transpose = 0;
    {
        Context::WriteLock lock(context);
        description = classifyMidiMessage(source, message);
        globalChannel = readSetting(globalChannelSetting, 0);
        if (QftManager* qft = context.getQftManager())
        {
            const QftManager::PerformanceSlot* slot = qft->getCurrentPerformanceSlot();
            armed = slot != nullptr && slot->state.load() == 1;
            if (slot != nullptr && description.convertPosition == 0)
                transpose = slot->transpose.load();
        }
    }
    if (description.kind != MidiMessageDescription::internalSource)
        return;

    const uint8_t* bytes = message.getData();
    const int32_t received = bytes[1] & 0x7F;
    const bool noteOn = (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0;
    MidiOutputDevice& output = externalMidiGroup->getOutput();
    if (noteOn)
    {
        if (!armed)
            return;
        const int32_t channel = std::clamp(globalChannel, 0, 15);
        const int32_t sent = echoedNoteNumber(received, transpose);
        const uint8_t echo[3] = {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(sent),
                                 static_cast<uint8_t>(std::min<int32_t>(bytes[2], 127))};
        std::lock_guard<std::mutex> guard(notesMutex);
        output.sendMessage(MidiMessage(echo, 3));
        echoedNotes.insert({received, sent, channel});
        return;
    }
    std::lock_guard<std::mutex> guard(notesMutex);
    echoedNotes.release(&output, received, description.velocity);
}

void Engine::handleSysEx(const MidiMessage& message)
{
    if (midiHandler && midiHandler->handleSysEx(message))
        return;
    const uint8_t* bytes = message.getData();
    const int32_t size = message.getSize();
    if (size == 6 && bytes[0] == 0xF0 && bytes[1] == 0x7E && bytes[3] == 0x06 && bytes[4] == 0x01
        && bytes[5] == 0xF7)
    {
        const int32_t device = bytes[2];
        if (device == 0x7F || device == readSetting(globalChannelSetting, 0))
        {
            sendIdentityReply();
            return;
        }
    }

    // Master tuning and transpose, then the master volume.
    if (systemPreferences)
        systemPreferences->handleSysEx(message);
    if (mainOutput)
        mainOutput->handleSysEx(bytes, size, readSetting(globalChannelSetting, 0));

    ProductBase* product = ProductBase::instance();
    if (product == nullptr || !product->hasMidiCiResources() || size < 4 || bytes[0] != 0xF0 || bytes[1] != 0x7E
        || bytes[2] != 0x7F || bytes[3] != 0x0D)
        return;
    const std::vector<MidiMessage> replies = Midi::MidiCi::handlePropertyExchangeMessage(bytes + 1, size - 1, context);
    if (replies.empty())
        return;
    MidiSyncManager* sync = context.getMidiSyncManager();
    MidiClockBroadcaster* clock = sync != nullptr ? sync->getClockBroadcaster() : nullptr;
    if (clock != nullptr)
        clock->hold();
    for (const MidiMessage& reply : replies)
    {
        sendToExternalMidiOutput(reply);
        Thread::sleep(5);
    }
    if (clock != nullptr)
        clock->release();
}

bool Engine::sendIdentityReply()
{
    ProductBase* product = ProductBase::instance();
    std::array<uint8_t, 13> body{};
    if (product == nullptr || !product->buildIdentityReply(context, body))
        return false;
    sendToExternalMidiOutput(MidiMessage::createSysExMessage(body.data(), static_cast<int32_t>(body.size())));
    return true;
}

void Engine::sendToExternalMidi(const MidiMessage& message)
{
    if (message.getSize() > 0 && message.getData()[0] < 0xF0)
    {
        std::vector<uint8_t> bytes(message.getData(), message.getData() + message.getSize());
        bytes[0] = static_cast<uint8_t>((bytes[0] & 0xF0) | (readSetting(globalChannelSetting, 0) & 0x0F));
        sendToExternalMidiOutput(MidiMessage(bytes.data(), static_cast<int32_t>(bytes.size())));
        return;
    }
    sendToExternalMidiOutput(message);
}

void Engine::sendToExternalMidiOutput(const MidiMessage& message)
{
    if (externalMidiGroup)
        externalMidiGroup->getOutput().sendMessage(message);
}

void Engine::sendMidiCiInvalidateMuid()
{
    ProductBase* product = ProductBase::instance();
    Midi::MidiCi::MIDI_CI_DeviceManager* ci = context.getMidiCiDeviceManager();
    if (product == nullptr || !product->hasMidiCiResources() || ci == nullptr)
        return;
    const uint32_t muid = static_cast<uint32_t>(ci->getOwnMuid()) & 0x0FFFFFFFu;
    std::vector<uint8_t> body = {0x7E, 0x7F, 0x0D, 0x7E, 0x01};
    const auto appendMuid = [&body](uint32_t value) {
        for (int i = 0; i < 4; ++i)
            body.push_back(static_cast<uint8_t>((value >> (7 * i)) & 0x7F));
    };
    appendMuid(muid);
    body.insert(body.end(), {0x7F, 0x7F, 0x7F, 0x7F});
    appendMuid(muid);
    sendToExternalMidiOutput(MidiMessage::createSysExMessage(body.data(), static_cast<int32_t>(body.size())));
    product->midiCiMuidInvalidated(context);
}

void Engine::installMidiCiDeviceInfo()
{
    ProductBase* product = ProductBase::instance();
    Midi::MidiCi::MIDI_CI_DeviceManager* ci = context.getMidiCiDeviceManager();
    if (product == nullptr || !product->hasMidiCiResources() || ci == nullptr)
        return;
    ci->setOwnDevice(MidiCiDeviceInfo::fromProduct(*product, context).toCiDevice());
    if (Midi::MidiCi::MIDI_CI_SubscriptionDeviceManager* subscriptions = context.getMidiCiSubscriptionManager())
    {
        subscriptions->start();
        Context* owner = &context;
        subscriptions->setSendFunction(
            [owner](const Midi::MidiCi::MidiCiPropertyExchangeMessagePayloadBase& message,
                    const Midi::MidiCi::SubscriptionParameters&) {
                if (Engine* engine = owner->getEngine())
                    engine->sendToExternalMidiOutput(message.toSysEx());
            });
    }
}

void Engine::processMidiMessage(MidiInputDevice* source, const MidiMessage& received)
{
    const MidiMessageDescription description = classifyMidiMessage(source, received);
    if (description.isExternal() && readSetting(externalInputSetting, 1) == 0
        && (source == nullptr || source != privilegedSource.load()))
        return;

    const int32_t size = received.getSize();
    const uint8_t* bytes = received.getData();
    const uint8_t status = size > 0 ? bytes[0] : 0;
    const uint8_t type = status & 0xF0;
    const uint8_t channel = status & 0x0F;
    uint8_t rewritten[3] = {};
    int32_t rewrittenSize = 0;

    if (type == 0x90 && size >= 3 && bytes[2] > 0)
    {
        const int32_t row = velocityCurveRow.load();
        const uint8_t curved = MidiCurveTables::velocityCurves[row][description.velocity & 0x7F];
        rewritten[0] = status;
        rewritten[1] = bytes[1];
        rewritten[2] = curved > 127 ? 127 : curved;
        rewrittenSize = 3;
    }
    else if ((type == 0x80 || type == 0x90) && size >= 2)
    {
        rewritten[0] = static_cast<uint8_t>(0x80 | channel);
        rewritten[1] = bytes[1] & 0x7F;
        rewritten[2] = description.velocity > 127 ? 127 : description.velocity;
        rewrittenSize = 3;
    }
    else if (type == 0xD0 && size >= 2)
    {
        rewritten[0] = static_cast<uint8_t>(0xD0 | channel);
        rewritten[1] = MidiCurveTables::pressureCurvesB[pressureCurveRowB.load()][bytes[1] & 0x7F] & 0x7F;
        rewrittenSize = 2;
    }
    else if (type == 0xA0 && size >= 3)
    {
        rewritten[0] = static_cast<uint8_t>(0xA0 | channel);
        rewritten[1] = bytes[1] & 0x7F;
        rewritten[2] = MidiCurveTables::pressureCurvesB[pressureCurveRowB.load()][bytes[2] & 0x7F] & 0x7F;
        rewrittenSize = 3;
    }

    // At most 3 bytes: kept inside the message, no allocation.
    const MidiMessage curvedMessage = rewrittenSize > 0 ? MidiMessage(rewritten, rewrittenSize) : MidiMessage();
    const MidiMessage& message = rewrittenSize > 0 ? curvedMessage : received;
    if (QftManager* qft = context.getQftManager())
        qft->processMidiMessage(description, message);
    if (type == 0xC0 && midiHandler)
        midiHandler->programChange(message);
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
