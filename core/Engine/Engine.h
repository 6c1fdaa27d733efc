#pragma once

#include "Context/TaskQueue.h"
#include "Database/SoundLibraryBase.h"
#include "Engine/EngineMidi.h"
#include "MIDI/MidiInputDevice.h"
#include "MIDI/MidiMessageDescription.h"
#include "Object/Object.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Calypter
{

class Context;
class EventManager;
class EventManagerBase;
class MidiDeviceGroup;
class MidiHandler;
class MidiMessage;
class MainOutputBase;
class ParameterSmoother;
class ProductEngineData;
struct ProductResources;
class ServerObject;
class SubrateEventProcessor;
class SystemCost;
class LocalMidiThru;
class SystemPreferences;
class TestSignalGenerator;
class ThreadPool;
struct EditResources;
struct EngineResources;
struct AudioBusResources;
struct PerformanceResources;
struct PoolResources;
struct SampleResources;
struct VoiceResources;

/** The run-time heart of a context: its task queue with the "Engine BG Task"
    thread, the "Edit Transaction" thread that applies the edits posted from
    any thread, the "High Priority" thread pool, the settings files, the
    engine's part of every audio block, and the start and stop of the
    context's server.

    The context creates the engine, calls initialise at the end of its own
    construction and shutdown first in its teardown. Members that belong to
    subsystems not present yet stay empty and their steps are skipped.

    MIDI: the engine's EngineMidi (getMidi) listens to its two device groups,
    "Internal MIDI" and "External MIDI".

    Settings files (below the storage's "Internal" folder; no paths while it
    has none): "Calypter.preferences" and <product settings name>.settings,
    with factory copies in <product settings name>/FACTORY. They are written
    through a temporary file and a ".bak" backup and read with a fall-back to
    the backup.
*/
class Engine : public TaskQueue::Owner, public SoundLibraryBase::Listener
{
public:
    /** The engine's waits, in milliseconds; tests shorten them. */
    struct Waits
    {
        /** The pause of the shutdown before the edit transaction thread stops. */
        int shutdownPauseMs = 2666;
        /** How long the shutdown lets queued tasks run before dropping them. */
        int taskQueueStopMs = 10000;
        /** The wait for each engine thread when it is stopped. */
        int threadStopMs = 5000;
        /** The longest pause of the edit transaction thread between drains;
            a post ends it (the drain follows 1 ms later). */
        int editPeriodMs = 100;
    };

    static constexpr int settingsWriteDelayMs = 1000;
    static constexpr int taskWaitMs = 1000;
    static constexpr int threadPriority = 5;
    static constexpr const char* preferencesFileName = "Calypter.preferences";
    static constexpr const char* settingsFileExtension = ".settings";
    static constexpr const char* factoryFolderName = "FACTORY";
    static constexpr const char* backgroundTaskThreadName = "Engine BG Task";
    static constexpr const char* editTransactionThreadName = "Edit Transaction";
    static constexpr const char* threadPoolName = "High Priority";
    static constexpr const char* internalMidiGroupName = "Internal MIDI";
    static constexpr const char* externalMidiGroupName = "External MIDI";

    explicit Engine(Context& context);
    /** Stops whatever still runs (when shutdown did not), then deletes the members. */
    ~Engine() override;

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    /** Builds the engine's run-time members, reads the settings files, creates
        the product's settings object, starts the server on serverPort when
        startServer is set, and starts the two engine threads.
        @returns false when the server could not be started (nothing runs then);
                 true otherwise. Owner's thread, once. */
    bool initialise(int32_t serverPort, bool startServer, int32_t localMidi);

    /** Stops the task queue and the engine threads and timer, writes the
        settings files and stops the server. Owner's thread, once. */
    void shutdown();

    /** Writes the preferences and the product settings when the product uses
        settings files; true when every write succeeded (and when there was
        nothing to write). Serialised by its own mutex; any thread but the
        audio thread. The caller holds the context's shared lock. */
    bool writePreferences();

    /** (Re)starts the settings write 1000 ms from now, so that a burst of
        changes gives one write after the last; nothing while the preferences
        are being read. Any thread. */
    void scheduleGlobalSettingsWrite();

    /** Reads the preferences and the product settings from their factory
        copies between the product's factoryRecallStarted and
        factoryRecallFinished, then schedules a settings write. */
    void recallFactorySettings(int32_t first, int32_t second, int32_t third);

    /** Internal/"Calypter.preferences"; "" while there is no Internal folder. */
    std::string getPreferencesPath() const;
    /** Internal/<name>.settings of the product settings object; "" when there
        is no such object or no Internal folder. */
    std::string getProductSettingsPath() const;
    /** The factory copies (Internal/<name>/FACTORY/...); "" as above. */
    std::string getFactoryPreferencesPath() const;
    std::string getFactoryProductSettingsPath() const;

    /** The engine's part of one audio block, on the audio thread: the jobs
        waiting in the context's synchronous edit queue, the parameter
        smoother's step, then the product's block. An exception ends the
        block's engine work silently. Allocates nothing of its own. */
    void processBlock(float blockLoad = 0.0f);

    /** Runs the product's preload of sound data (MIDI input is ignored
        meanwhile), then tells the server that it finished. */
    void preloadSoundData(const std::atomic<bool>& cancel);

    /** Told of sample collections the library took in (on the adding
        thread, which may hold the context's write lock): a task of the
        "Engine BG Task" thread loads the precaches of the banks whose
        collections are marked for preloading when it runs (with progress,
        "Loading Sound Data", when those had bytes to load), then the
        transition manager has the sounding patches look their samples up
        again, so a new bank plays whether it preloads or not. Never runs
        the loading on the caller. */
    void soundDataAdded(SoundLibraryBase& library, const SoundLibraryBase::UuidNameMap& collections);
    void sampleCollectionsAdded(SoundLibraryBase& library, const SoundLibraryBase::UuidNameMap& collections) override
    {
        soundDataAdded(library, collections);
    }
    /** A collection marked for preloading has its bank's start data loaded
        as soundDataAdded does; unmarking changes nothing until the next start. */
    void sampleCollectionPreloadChanged(SoundLibraryBase& library, const Poco::UUID& collection, bool preload) override;
    void soundLibraryDeleted(SoundLibraryBase& library) override;

    /** Starts the context's server on port under the preferences' server
        name; false without a server or when it cannot bind. */
    bool startServer(int port);

    /** The system preferences, made by initialise; null before it and after
        the shutdown. */
    SystemPreferences* getSystemPreferences() const { return systemPreferences.get(); }
    /** The test signal generator of the debug settings; null without
        system preferences. */
    TestSignalGenerator* getTestSignalGenerator() const;

    // --- TaskQueue::Owner --------------------------------------------------
    /** True while the "Engine BG Task" thread exists. */
    bool hasTaskThread(const TaskQueue& queue) const override;
    /** True on the "Engine BG Task" thread. */
    bool isTaskThread(const TaskQueue& queue) const override;

    Context& getContext() const { return context; }
    TaskQueue& getTaskQueue() const { return *taskQueue; }
    ThreadPool& getThreadPool() const { return *threadPool; }
    /** The product's settings object, or null. */
    ServerObject* getProductSettings() const { return productSettings.get(); }
    /** The books of the blocks' processor cycles, made by initialise (null before). */
    SystemCost* getSystemCost() const { return systemCost.get(); }
    /** The product's main output, or null; present from the initialisation
        to the shutdown. The mixer thread runs it once per block. */
    MainOutputBase* getMainOutput() const { return mainOutput.get(); }
    /** The product's per-engine data, or null. */
    ProductEngineData* getProductEngineData() const { return productEngineData.get(); }

    /** True on the "Engine BG Task" and "Edit Transaction" threads while they run. */
    bool isEngineThread() const;
    /** True on the running "Edit Transaction" thread. */
    bool isEditTransactionThread() const;
    /** True while the "Edit Transaction" thread runs. */
    bool hasEditTransactionThread() const { return editThreadId.load() != 0; }
    /** True while the settings write is scheduled and has not yet run. */
    bool isSettingsWritePending() const;

    /** Set when the engine's teardown begins. */
    bool isShuttingDown() const { return shuttingDown.load(); }
    /** True from construction until the first audio block. */
    bool isNotYetProcessing() const { return notYetProcessing.load(); }
    /** True while the sound-data preload runs (MIDI input is ignored). */
    bool isPreloading() const { return preloading.load(); }
    /** True while factory settings are recalled. */
    bool isRecalling() const { return recalling.load(); }
    /** True while the preferences are being read (from a file, or a message
        or the defaults applied to them). */
    bool isReadingPreferences() const;

    /** Replaces the waits; before shutdown. */
    void setWaits(const Waits& newWaits) { waits = newWaits; }
    const Waits& getWaits() const { return waits; }
    /** The waits that engines made from now on start with (the values above
        unless replaced). Any thread. */
    static void setDefaultWaits(const Waits& defaults);
    static Waits getDefaultWaits();

    // --- MIDI ------------------------------------------------------------------
    /** "Internal MIDI" (the instrument's own keys) and "External MIDI" (ports
        and the event manager). */
    MidiDeviceGroup& getInternalMidiGroup() const { return *internalMidiGroup; }
    MidiDeviceGroup& getExternalMidiGroup() const { return *externalMidiGroup; }
    /** The hand-over of received MIDI to the audio thread (made by initialise). */
    SubrateEventProcessor* getSubrateEventProcessor() const { return subrateEventProcessor.get(); }
    /** The MIDI handling: received messages, the echo, SysEx, the curves. */
    EngineMidi& getMidi() const { return *midi; }

    /** A child of the system preferences, or of their "Debug Settings" child,
        by name; null when there is none. */
    Object* findSystemSetting(const std::string& name) const { return midi->findSystemSetting(name); }

    /** The event manager through which clients play the instrument (made by
        initialise, gone after shutdown); null when there is none. Any thread. */
    EventManagerBase* getEventManager() const { return eventManagerPointer.load(); }

    /** The note sent for a received note and a transpose: notes below 0
        fold into 0..11, notes above 127 into 116..127. */
    static int32_t echoedNoteNumber(int32_t note, int32_t transpose)
    {
        return EngineMidi::echoedNoteNumber(note, transpose);
    }

    /** Sends a copy of the message to the external output, a channel message
        on "Global Channel". */
    void sendToExternalMidi(const MidiMessage& message) { midi->sendToExternalMidi(message); }
    /** Sends through group a note off for each note the engine echoed for
        the received key and forgets them (see EngineMidi). */
    int releaseHeldNotes(MidiDeviceGroup& group, int32_t key, int32_t velocity)
    {
        return midi->releaseHeldNotes(group, key, velocity);
    }
    /** Sends the message unchanged to the external output. Any thread. */
    void sendToExternalMidiOutput(const MidiMessage& message) { midi->sendToExternalMidiOutput(message); }
    /** Broadcasts MIDI-CI Invalidate MUID for the own MUID and tells the
        product; nothing when the product has no MIDI-CI. */
    void sendMidiCiInvalidateMuid() { midi->sendMidiCiInvalidateMuid(); }

    /** One queued message on the audio thread: the external-input filter, the
        velocity and pressure curves and the note-off form, then the hand-over
        to the sound-transition manager. Takes no lock, allocates nothing. */
    void processMidiMessage(MidiInputDevice* source, const MidiMessage& message)
    {
        midi->processMidiMessage(source, message);
    }

    /** The smoother of int value changes, made by initialise; it stays until
        the engine goes (the server may still serve during the shutdown). */
    ParameterSmoother* getParameterSmoother() const { return parameterSmoother.get(); }

protected:
    void setShuttingDown() { shuttingDown.store(true); }
    void setProcessing() { notYetProcessing.store(false); }

private:
    friend class EngineMidi;
    class BackgroundTaskThread;
    class EditTransactionThread;
    class GlobalSettingsWriteTimer;

    /** The path of a file below Internal, or "" without an Internal folder. */
    static std::string internalFilePath(const std::string& relative);
    std::string productSettingsFileName() const;
    void readProductSettings();
    void startThreads();
    /** Imports what lies in the sound library's internal drop folder (the
        last step of initialise). */
    void runAutoImport();
    void stopBackgroundTaskThread();
    void stopEditTransactionThread();
    void stopSettingsWriteTimer();
    void deleteEventManager();
    /** The local device leaves the internal group and its thru; both go. */
    void deleteLocalMidiDevice();
    /** Writes under the context's shared lock (the timer and the shutdown). */
    bool writePreferencesShared();
    /** The task of soundDataAdded: total progress units over the collections. */
    void loadSoundData(const SoundLibraryBase::UuidNameMap& collections, int32_t total);
    void stopListeningToLibrary();

    /** Audio thread: posts the news that blocks run to the edit thread,
        where the performance selection announces the synthesizer; false
        when the FIFO is full. */
    bool postBlocksRunning();

    Context& context;
    const AudioBusResources& audioBusParts;
    const EditResources& editParts;
    const EngineResources& engineParts;
    const PerformanceResources& performanceParts;
    const PoolResources& poolParts;
    /** The product's parts, taken when the engine is made. */
    const ProductResources& productParts;
    const SampleResources& sampleParts;
    const VoiceResources& voiceParts;
    std::unique_ptr<ThreadPool> threadPool;
    std::unique_ptr<TaskQueue> taskQueue;
    std::atomic<bool> preloading{false};
    std::unique_ptr<MidiDeviceGroup> internalMidiGroup;
    std::unique_ptr<MidiDeviceGroup> externalMidiGroup;
    std::unique_ptr<EngineMidi> midi;
    std::unique_ptr<EventManager> eventManager;
    std::atomic<EventManagerBase*> eventManagerPointer{nullptr};
    std::unique_ptr<MidiHandler> midiHandler;
    std::unique_ptr<MidiInputDevice> localMidiDevice;
    /** The local device's messages but notes, on to the external output. */
    std::unique_ptr<LocalMidiThru> localMidiThru;
    std::unique_ptr<SubrateEventProcessor> subrateEventProcessor;

    std::unique_ptr<SystemPreferences> systemPreferences;
    std::unique_ptr<ServerObject> productSettings;
    std::unique_ptr<MainOutputBase> mainOutput;
    std::unique_ptr<SystemCost> systemCost;
    std::unique_ptr<ProductEngineData> productEngineData;
    std::unique_ptr<ParameterSmoother> parameterSmoother;

    std::unique_ptr<BackgroundTaskThread> backgroundTaskThread;
    std::unique_ptr<EditTransactionThread> editTransactionThread;
    std::unique_ptr<GlobalSettingsWriteTimer> settingsWriteTimer;
    std::atomic<bool> taskThreadExists{false};
    std::atomic<uint32_t> taskThreadId{0};
    std::atomic<uint32_t> editThreadId{0};

    std::mutex writeMutex;
    /** Guards the start of the settings write against its final stop. */
    std::mutex scheduleMutex;
    bool writesScheduled = true;
    Waits waits;
    std::atomic<bool> recalling{false};
    std::atomic<bool> readingPreferences{false};
    std::atomic<bool> shuttingDown{false};
    /** The library listened to; guarded by libraryMutex. */
    SoundLibraryBase* listenedLibrary = nullptr;
    std::mutex libraryMutex;
    std::atomic<bool> notYetProcessing{true};
    /** Audio thread only: postBlocksRunning succeeded. */
    bool blocksAnnounced = false;
    bool initialised = false;
    bool shutDown = false;
};

} // namespace Calypter
