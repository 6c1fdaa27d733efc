#pragma once

#include "Context/EngineServer.h"
#include "Context/ReadWriteLock.h"
#include "Context/SubrateProcessorList.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class ArpEventPool;
class ArpSharedState;

namespace Calypter
{

class AudioBusRegistry;
class AudioDriver;
class AudioThreadManager;
class BackgroundLoader;
class DynamicObjectPoolManager;
class EditTransactionFifoSet;
class EffectSlotManager;
class Engine;
class MidiDeviceManager;
class MidiSyncManager;
class MixerDsp;
class NoteRecordPool;
class Object;
class ObjectListener;
class ParameterDescriptorListener;
class ParameterSmoother;
class PatchSlotManager;
class Performance;
class PerformancePool;
class Scale;
class TempoClockReader;
template <class T>
class DynamicObjectPoolListeningToSoundLibrary;
class PerformanceSlotAudioState;
struct PerformanceAudioRateParams;
class VectorEGPool;
class WaveSequencerSubRateParamsPool;
class VoiceAllocatorTable;
class VoicePool;
class QftManager;
class QftStateMachine;
class SampleBankManager;
class SampleMemoryPool;
class ShufflePool;
class StreamingManager;
class ProgressManager;
class SampleDataSourceBase;
class ServerObject;
class SharedTimerThreadManager;
class StoredPerformanceUpdater;
class StreamingBuffer;
class SynchronousEditQueue;
class SystemMeters;
class TaskQueue;

namespace Midi::MidiCi
{
class MIDI_CI_DeviceManager;
class MIDI_CI_SubscriptionDeviceManager;
}

/** The root of one instrument's engine: it owns the instrument's run-time
    managers and queues and the reader/writer lock under which every service,
    thread and timer reads (ReadLock) or changes (WriteLock) the object tree.

    Construction registers the context with the ContextManager (the first
    registration runs the global one-time set-up) and builds the members in a
    fixed order; the destructor tears them down in the reverse order described
    in Context.cpp and unregisters (the last removal deletes the shut-down
    singletons). Members of subsystems not present yet stay empty; every user
    checks for them.

    Lock order: the context's lock first, then the CurrentObjectMap's mutex,
    then the undo-manager registry or an object's own locks.
*/
class Context
{
public:
    /** Shared side of the context's lock for the scope. */
    class ReadLock
    {
    public:
        explicit ReadLock(Context& context);
        ~ReadLock();
        ReadLock(const ReadLock&) = delete;
        ReadLock& operator=(const ReadLock&) = delete;

    private:
        ReadWriteLock& lock;
    };

    /** Exclusive side of the context's lock (recursive for its holder). A
        WriteLock made from a null context owns nothing; the destructor releases
        only what the holder owns. */
    class WriteLock
    {
    public:
        explicit WriteLock(Context& context);
        explicit WriteLock(Context* context);
        ~WriteLock();
        WriteLock(const WriteLock&) = delete;
        WriteLock& operator=(const WriteLock&) = delete;

        bool ownsLock() const { return owns; }
        /** Releases early; the destructor then does nothing. */
        void unlock();

    private:
        ReadWriteLock* lock;
        bool owns;
    };

    /** @param sampleMemoryMiB   size of the sample memory pool (0 = no pool memory)
        @param storageRoot       root folder of the instrument's storage
        @param localMidi         local-MIDI argument of the engine
        @param serverPort        RPC port of the server; 0 = no server
        @param clockMHz          processor clock
        @param numCores          processor core count
        @param createExternal    create the external storage location
        @param multiThreadedAudio run the synthesis on several audio threads
        @param serverCreator     makes the context's server; empty: the one
                                 that the server library installed
        The server is made when a creation function is known; the engine's
        initialisation starts it when serverPort is not 0.
        @throws std::runtime_error when serverPort is not 0 and no creation
                function is known, or when the server cannot bind serverPort
                (the text names the port). Any failure unwinds what was built
                and unregisters the context. */
    Context(uint32_t sampleMemoryMiB = 0, const std::string& storageRoot = std::string(), int32_t localMidi = 0,
            int32_t serverPort = 0, double clockMHz = 0.0, int32_t numCores = 1, bool createExternal = false,
            bool multiThreadedAudio = false, const EngineServer::Creator& serverCreator = EngineServer::Creator());
    virtual ~Context();

    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    ReadWriteLock& getLock() { return lock; }

    /** True from the end of construction to the start of the teardown. */
    bool isRunning() const { return running.load(); }

    int32_t getServerPort() const { return serverPort; }
    int32_t getLocalMidiArgument() const { return localMidi; }
    bool isMultiThreadedAudio() const { return multiThreadedAudio; }

    /** The edit-transaction FIFOs (null once torn down). */
    EditTransactionFifoSet* getEditTransactionFifoSet() const { return editTransactionQueues.get(); }
    /** The synchronous edit queue (null once torn down). */
    SynchronousEditQueue* getSynchronousEditQueue() const { return synchronousEditQueue.get(); }
    /** Runs job on the calling thread once every edit still queued for the
        engine has run, with nothing else entering the queue meanwhile (the
        queue's runExclusive); at once when the queue is gone. */
    void runAfterQueuedEdits(const std::function<void()>& job);
    /** The MIDI-CI device manager, present only when the product offered
        MIDI-CI resources when the context was made (null otherwise and once
        torn down). */
    Midi::MidiCi::MIDI_CI_DeviceManager* getMidiCiDeviceManager() const { return midiCiDeviceManager.get(); }
    /** Made with the device manager; null when the product has no MIDI-CI resources. */
    Midi::MidiCi::MIDI_CI_SubscriptionDeviceManager* getMidiCiSubscriptionManager() const
    {
        return midiCiSubscriptionManager.get();
    }
    /** The server object "Progress" under which global progress items appear
        (null once torn down). */
    ProgressManager* getProgressManager() const { return progressManager.get(); }
    /** The musical clock (null once torn down; deleted first in the teardown). */
    MidiSyncManager* getMidiSyncManager() const { return midiSyncManager.get(); }
    /** The clocks that tempo clock clockIndex (0 or 1; others read 0)
        advances in this sub-rate block, or in the previous one, 32.32 fixed
        point; 0 without the musical clock. Any thread. */
    int64_t getTempoClockAdvance(int32_t clockIndex, bool previousBlock) const;
    /** The tempo clocks as the step generators read them: the musical
        clock, or null once torn down. */
    const TempoClockReader* getTempoClockReader() const;
    /** The MIDI device types of the context (made before the engine, gone after it). */
    MidiDeviceManager* getMidiDeviceManager() const { return midiDeviceManager.get(); }
    /** The engine (built with the context), or null once torn down. */
    Engine* getEngine() const { return engine.get(); }
    /** The server that the context made and owns (the engine starts and
        stops it), or null when none was made. */
    EngineServer* getEngineServer() const { return engineServer.get(); }
    /** The "Background Loader" thread of the pooled objects; the engine's
        shutdown stops it (null once torn down). */
    BackgroundLoader* getBackgroundLoader() const { return backgroundLoader.get(); }
    /** The idle list of the context's object pools (null once torn down). */
    DynamicObjectPoolManager* getDynamicObjectPoolManager() const { return dynamicObjectPoolManager.get(); }
    /** The pool of performances ("Performances"); null while the process
        has no sound library and once torn down. */
    PerformancePool* getPerformancePool() const { return performancePool.get(); }
    /** The performance pool as the sound library's maintenance reaches it;
        null like getPerformancePool. */
    StoredPerformanceUpdater* getStoredPerformanceUpdater() const;
    /** The pool of scales ("Scales"), following the sound library; null
        without a library. A scale loads from its row: state 2 when that
        succeeded, else 4. */
    DynamicObjectPoolListeningToSoundLibrary<Scale>* getScalePool() const { return scalePool.get(); }
    /** The "SharedThreadTimer" thread of the context's timers (null once torn down). */
    SharedTimerThreadManager* getSharedTimerThreadManager() const { return sharedTimerThreadManager.get(); }
    /** The audio blocks and their threads (null once torn down). */
    AudioThreadManager* getAudioThreadManager() const { return audioThreadManager.get(); }
    /** The sound-transition manager with the playing performances (null once torn down). */
    QftManager* getQftManager() const { return qftManager.get(); }
    /** The sample memory (null once torn down). */
    SampleMemoryPool* getSampleMemoryPool() const { return sampleMemoryPool.get(); }
    /** The open sample banks (null once torn down). */
    SampleBankManager* getSampleBankManager() const { return sampleBankManager.get(); }
    /** The streaming buffers and their thread (null once torn down). */
    StreamingManager* getStreamingManager() const { return streamingManager.get(); }
    /** The mixer's state (null once torn down). */
    MixerDsp* getMixerDsp() const { return mixerDsp.get(); }
    /** The patch slots of the playing performances (null once torn down). */
    PatchSlotManager* getPatchSlotManager() const { return patchSlotManager.get(); }
    /** The mixer channels of the sounding tracks (null once torn down). */
    AudioBusRegistry* getAudioBusRegistry() const { return audioBusRegistry.get(); }
    /** The effect processing slots (null once torn down). */
    EffectSlotManager* getEffectSlotManager() const { return effectSlotManager.get(); }
    /** The note records of the voices (null once torn down). */
    NoteRecordPool* getNoteRecordPool() const { return noteRecordPool.get(); }
    /** The voices, vectors and clusters (null once torn down). */
    VoicePool* getVoicePool() const { return voicePool.get(); }
    /** The performances' vector-envelope runs (null once torn down). */
    VectorEGPool* getVectorEGPool() const { return vectorEGPool.get(); }
    /** The wave sequencers' run-time blocks; null in a context without an engine part. */
    WaveSequencerSubRateParamsPool* getWaveSequencerPool() const { return waveSequencerPool.get(); }
    /** The shuffled step orders of the step generators (null once torn down). */
    ShufflePool* getShufflePool() const { return shufflePool.get(); }
    /** The "Meters" object, present only with a server port (null
        otherwise and once torn down). Producers on any thread check for it. */
    SystemMeters* getSystemMeters() const { return systemMeters.get(); }
    /** The voice allocators of the sounding tracks (null once torn down). */
    VoiceAllocatorTable* getVoiceAllocatorTable() const { return voiceAllocatorTable.get(); }
    /** The events of the context's arpeggiators (null once torn down). */
    ArpEventPool* getArpEventPool() const { return arpEventPool.get(); }
    /** The arpeggiators' division table and random register (null once torn down). */
    ArpSharedState* getArpSharedState() const { return arpSharedState.get(); }

    /** The processors that get a turn in every sub-rate block; none unless
        registered. */
    SubrateProcessorList& getSubrateProcessors() { return subrateProcessors; }

    /** The audio blocks processed so far: the time base of voice starts and
        countdowns. Any thread. */
    uint32_t getBlockCounter() const { return blockCounter ? blockCounter->load() : 0; }
    /** The counter itself, for readers that keep a pointer to it (null without one). */
    const std::atomic<uint32_t>* getBlockCounterSource() const { return blockCounter.get(); }
    /** Once per block, by the audio thread manager. */
    void incrementBlockCounter()
    {
        if (blockCounter)
            blockCounter->fetch_add(1);
    }

    /** The driver that runs the context's blocks (not owned); the teardown
        stops it first. One at a time; a driver detaches itself before it goes. */
    void attachAudioDriver(AudioDriver* driver) { audioDriver.store(driver); }
    /** Forgets the driver when it is the attached one. */
    void detachAudioDriver(AudioDriver* driver)
    {
        AudioDriver* expected = driver;
        audioDriver.compare_exchange_strong(expected, nullptr);
    }
    AudioDriver* getAudioDriver() const { return audioDriver.load(); }

    /** The root of the context's object tree: the instrument's server, through
        which objects are found again by path. Null while there is none. Not
        owned; the server enters and clears itself. */
    ServerObject* getServer() const { return server.load(); }
    void setServer(ServerObject* root) { server.store(root); }
    /** Clears the entry only while it still names root. */
    void clearServer(ServerObject* root)
    {
        ServerObject* expected = root;
        server.compare_exchange_strong(expected, nullptr);
    }

    // What lower layers need of the engine; each answers as if there were
    // no engine once it is gone.
    /** True once the engine has started its shutdown. */
    bool isEngineShuttingDown() const;
    /** True while the engine runs its "Edit Transaction" thread. */
    bool hasEditTransactionThread() const;
    /** True on the engine's "Edit Transaction" thread. */
    bool isEditTransactionThread() const;
    /** True when the product queues parameter changes through the engine's
        smoother. Any thread; asks no context. */
    static bool productQueuesParameterChanges();
    /** The engine's smoother of int value changes, or null without an engine. */
    ParameterSmoother* getParameterSmoother() const;
    /** The engine's task queue, or null without an engine. */
    TaskQueue* getTaskQueue() const;
    /** Ends every sound transition (the sound-transition manager's
        finishAllTransitionsQuietly); false without a manager or when none
        was under way. The caller holds the sound-transition lock. */
    bool finishAllSoundTransitionsQuietly();
    /** Lists a sound in transition with the sound-transition manager (once);
        false without a manager or when its list is full. The caller holds
        the sound-transition lock; allocates nothing. */
    bool addSoundTransition(QftStateMachine& machine);
    /** Takes it out of the manager's list; nothing when it is not listed. */
    void removeSoundTransition(QftStateMachine& machine);
    /** Has the sound-transition manager end the oldest transitions until
        those ended held the given buses, effect slots and patch slots, or
        none is left; nothing without a manager. The caller holds the
        sound-transition lock. */
    void freeSoundResources(int32_t buses, int32_t effectSlots, int32_t patchSlots);
    /** Hands the performance to the sound-transition manager
        (requestPerformance); nothing without a manager. The caller holds
        the write lock. */
    void requestPerformance(Performance* performance);
    /** The patch-slot record's synthesis thread (both bytes); nothing
        without a patch-slot manager or for a slot outside its records. */
    void setPatchSlotThread(int32_t slot, int32_t thread);
    /** The output stage and the record of engine slot slot (0 or 1), kept by
        the sound-transition manager; null without a manager. */
    PerformanceSlotAudioState* getPerformanceSlotAudioState(int slot) const;
    PerformanceAudioRateParams* getPerformanceAudioRateParams(int slot) const;
    /** The sound-transition hold in blocks from the system preferences'
        "QFT Hold Time"; 0 without an engine or preferences. */
    int32_t getQftHoldTimeTicks() const;
    /** The system preferences' keyboard shift, and whether a change of a
        performance's own shift releases its sounding notes ("Convert
        Position" absent or 1). */
    struct GlobalKeyShift
    {
        int32_t octaves = 0;
        int32_t semitones = 0;
        bool releasesNotes = true;
    };
    /** Zeros and releasesNotes without an engine or preferences. */
    GlobalKeyShift getGlobalKeyShift() const;
    /** The clocks (32.32 fixed point, 24 per quarter) that pass in one
        block on the tempo clock of performance slot slot; 0 without a
        musical clock. */
    int64_t getTempoClockDelta(int32_t slot) const;
    /** The sound-transition manager's grid query: the delay in tempo clocks
        that puts a pattern starting now on the grid of clockUnit clocks on
        slot's clock; false (delay unchanged) when no sounding patch supplies one. */
    bool queryGridDelay(int32_t clockUnit, int32_t slot, double& delay) const;
    /** "Global Channel" (0 to 15); 0 without an engine or preferences. */
    int32_t getGlobalMidiChannel() const;
    /** "Aftertouch Source": 0 off, 1 channel, 2 poly, 3 both (also without
        an engine or preferences). Any thread. */
    int32_t getAftertouchSource() const;
    /** log2(tempo / 120 BPM) of tempo slot slot (0 or 1): this block's, or
        the previous block's; 0 without a MIDI sync manager. Any thread. */
    float getLogTempo(int32_t slot, bool previousBlock) const;
    /** The channel the debug settings force for notes sent to tracks; -1 for none. */
    int32_t getForcedTrackMidiChannel() const;
    /** The debug setting "Always Load Original Program"; false without an
        engine or preferences. */
    bool alwaysLoadsOriginalPrograms() const;
    /** The streaming manager's audio side for voices (startStream, consume,
        releaseStream): a stream of the source's frames start to end; null
        without a streaming manager or when none is free. Allocate nothing,
        take no lock. */
    StreamingBuffer* startSampleStream(SampleDataSourceBase& source, int32_t start, int32_t end, bool looping,
                                       int32_t loopStart);
    void consumeSampleStream(StreamingBuffer& stream, int32_t bytes);
    void releaseSampleStream(StreamingBuffer& stream);
    /** Gives the calling thread its own edit FIFO (the shared timer thread
        calls it when it starts). */
    void registerThreadEditFifo();

    /** True on the engine's own threads ("Engine BG Task", "Edit
        Transaction") while they run. */
    bool isEngineThread() const;
    /** True when the context's audio threads run and the caller is one of them. */
    bool isAudioThread() const;

    // Notification state shared by the objects of this context.
    ObjectListener* getNotificationPublisher() const { return notificationPublisher.load(); }
    /** Not owned; null for none. */
    void setNotificationPublisher(ObjectListener* publisher) { notificationPublisher.store(publisher); }
    /** The listener that publishes the changes of published server
        descriptors (the server's, while it runs); not owned, null for none.
        The context manager hands descriptor changes to it while the context
        is running. */
    ParameterDescriptorListener* getDescriptorPublisher() const { return descriptorPublisher.load(); }
    void setDescriptorPublisher(ParameterDescriptorListener* publisher) { descriptorPublisher.store(publisher); }
    /** Clears the entry only while it still names publisher. */
    void clearDescriptorPublisher(ParameterDescriptorListener* publisher)
    {
        ParameterDescriptorListener* expected = publisher;
        descriptorPublisher.compare_exchange_strong(expected, nullptr);
    }
    /** The depth is guarded by the listener mutex. */
    void addNotificationDepth(int delta) { notificationDepth += delta; }
    int getNotificationDepth() const { return notificationDepth; }
    std::mutex& getListenerMutex() { return listenerMutex; }
    std::set<Object*>& getPendingListenerCleanups() { return pendingListenerCleanups; }

private:
    void tearDown();
    /** Deletes what the constructor built, in reverse order. */
    void unwindConstruction();

    ReadWriteLock lock;

    const int32_t localMidi;
    const int32_t serverPort;
    const bool multiThreadedAudio;

    std::unique_ptr<AudioThreadManager> audioThreadManager;
    std::unique_ptr<std::atomic<uint32_t>> blockCounter;
    std::unique_ptr<EditTransactionFifoSet> editTransactionQueues;
    std::unique_ptr<BackgroundLoader> backgroundLoader;
    std::unique_ptr<DynamicObjectPoolManager> dynamicObjectPoolManager;
    std::unique_ptr<PerformancePool> performancePool;
    std::unique_ptr<DynamicObjectPoolListeningToSoundLibrary<Scale>> scalePool;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<MidiSyncManager> midiSyncManager;
    std::unique_ptr<MidiDeviceManager> midiDeviceManager;
    std::unique_ptr<MixerDsp> mixerDsp;
    std::unique_ptr<PatchSlotManager> patchSlotManager;
    std::unique_ptr<AudioBusRegistry> audioBusRegistry;
    std::unique_ptr<EffectSlotManager> effectSlotManager;
    std::unique_ptr<ProgressManager> progressManager;
    std::unique_ptr<SharedTimerThreadManager> sharedTimerThreadManager;
    std::unique_ptr<QftManager> qftManager;
    std::unique_ptr<StreamingManager> streamingManager;
    std::unique_ptr<SampleMemoryPool> sampleMemoryPool;
    std::unique_ptr<SampleBankManager> sampleBankManager;
    std::unique_ptr<EngineServer> engineServer;
    std::unique_ptr<SynchronousEditQueue> synchronousEditQueue;
    std::unique_ptr<VoiceAllocatorTable> voiceAllocatorTable;
    std::unique_ptr<NoteRecordPool> noteRecordPool;
    std::unique_ptr<VoicePool> voicePool;
    std::unique_ptr<ShufflePool> shufflePool;
    std::unique_ptr<VectorEGPool> vectorEGPool;
    std::unique_ptr<WaveSequencerSubRateParamsPool> waveSequencerPool;
    std::unique_ptr<Midi::MidiCi::MIDI_CI_DeviceManager> midiCiDeviceManager;
    std::unique_ptr<SystemMeters> systemMeters;
    std::unique_ptr<Midi::MidiCi::MIDI_CI_SubscriptionDeviceManager> midiCiSubscriptionManager;
    std::unique_ptr<ArpSharedState> arpSharedState;
    std::unique_ptr<ArpEventPool> arpEventPool;

    std::atomic<ServerObject*> server{nullptr};
    std::atomic<ObjectListener*> notificationPublisher{nullptr};
    std::atomic<ParameterDescriptorListener*> descriptorPublisher{nullptr};
    int notificationDepth = 0;
    std::mutex listenerMutex;
    std::set<Object*> pendingListenerCleanups;

    std::atomic<AudioDriver*> audioDriver{nullptr};
    std::atomic<bool> running{false};
    SubrateProcessorList subrateProcessors;
};

} // namespace Calypter
