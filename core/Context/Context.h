#pragma once

#include "Context/ContextRole.h"
#include "Context/EngineSettings.h"
#include "Context/EngineThreads.h"
#include "Context/ReadWriteLock.h"
#include "Context/SampleStreams.h"
#include "Context/SoundTransitions.h"
#include "Context/SubrateProcessorList.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace Calypter
{

class AudioDriver;
class FixedCostBooks;
class ObjectListener;
class ParameterDescriptorListener;
class ServerObject;
class SharedTimerThreadManager;

/** The root of one instrument's engine as every layer sees it: the
    reader/writer lock under which every service, thread and timer reads
    (ReadLock) or changes (WriteLock) the object tree, the roles through
    which each kind of caller finds the run-time managers it uses (get; the
    engine context, EngineContext in core/Engine/, builds the managers, names
    them in its roles and tears them down), the block counter, the
    notification state and what the layers below the engine ask of it
    (through the interfaces that the engine context sets).
    Only an EngineContext is ever made. Members of subsystems not present yet
    stay empty; every user checks for them. Without the engine's interfaces
    (before they are set) each question gets the answer of a context without
    an engine.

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
        /** Gives up, owning nothing, when cancel (may be null: waits as the
            others do) is set while it waits. */
        WriteLock(Context& context, const std::atomic<bool>* cancel);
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

    virtual ~Context();

    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    ReadWriteLock& getLock() { return lock; }

    /** True from the end of construction to the start of the teardown. */
    bool isRunning() const { return running.load(); }

    int32_t getServerPort() const { return serverPort; }
    int32_t getLocalMidiArgument() const { return localMidi; }
    bool isMultiThreadedAudio() const { return multiThreadedAudio; }

    /** The role object Role (one of the structs that name a ContextRole as
        their role) that the engine context registered at the start of its
        construction: the managers that one kind of caller uses, each null
        before it is made and once torn down. Without one registered it is an
        empty one, as if there were no engine. A caller on the audio side
        takes it once, not per block. */
    template <class Role>
    const Role& get() const
    {
        if (const void* role = roles[static_cast<std::size_t>(Role::role)])
            return *static_cast<const Role*>(role);
        return emptyRole<Role>();
    }
    /** The empty Role that get answers without one registered: what a
        holder made without a context keeps. */
    template <class Role>
    static const Role& emptyRole()
    {
        static const Role none{};
        return none;
    }

    /** Runs job on the calling thread once every edit still queued for the
        engine has run, with nothing else entering the queue meanwhile (the
        queue's runExclusive); at once when the queue is gone. */
    void runAfterQueuedEdits(const std::function<void()>& job)
    {
        if (engineThreads != nullptr)
            engineThreads->runAfterQueuedEdits(job);
        else
            job();
    }
    /** The clocks that tempo clock clockIndex (0 or 1; others read 0)
        advances in this sub-rate block, or in the previous one, 32.32 fixed
        point; 0 without the musical clock. Any thread. */
    int64_t getTempoClockAdvance(int32_t clockIndex, bool previousBlock) const
    {
        return engineSettings != nullptr ? engineSettings->getTempoClockAdvance(clockIndex, previousBlock) : 0;
    }
    /** The tempo clocks as the step generators read them: the musical
        clock, or null once torn down. */
    const TempoClockReader* getTempoClockReader() const
    {
        return engineSettings != nullptr ? engineSettings->getTempoClockReader() : nullptr;
    }
    /** The "SharedThreadTimer" thread of the context's timers (null once torn down). */
    SharedTimerThreadManager* getSharedTimerThreadManager() const { return sharedTimerThreadManager; }
    /** True while the engine context has a sound-transition manager. */
    bool hasSoundTransitionManager() const
    {
        return soundTransitions != nullptr && soundTransitions->hasSoundTransitionManager();
    }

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

    // What lower layers need of the engine, through the interfaces that the
    // engine context sets; each answers as if there were no engine once it
    // is gone.
    /** True once the engine has started its shutdown. */
    bool isEngineShuttingDown() const { return engineThreads != nullptr && engineThreads->isEngineShuttingDown(); }
    /** True while the engine's blocks run: it has processed a block, is not
        shutting down, and its audio driver renders. */
    bool isSynthesizerRunning() const { return engineThreads != nullptr && engineThreads->isSynthesizerRunning(); }
    /** True while the engine runs its "Edit Transaction" thread. */
    bool hasEditTransactionThread() const
    {
        return engineThreads != nullptr && engineThreads->hasEditTransactionThread();
    }
    /** True on the engine's "Edit Transaction" thread. */
    bool isEditTransactionThread() const
    {
        return engineThreads != nullptr && engineThreads->isEditTransactionThread();
    }
    /** True when the product queues parameter changes through the engine's
        smoother. Any thread. */
    bool productQueuesParameterChanges() const
    {
        return engineThreads != nullptr && engineThreads->productQueuesParameterChanges();
    }
    /** The engine's smoother of int value changes, or null without an engine. */
    ParameterSmoother* getParameterSmoother() const
    {
        return engineThreads != nullptr ? engineThreads->getParameterSmoother() : nullptr;
    }
    /** The engine's task queue, or null without an engine. */
    TaskQueue* getTaskQueue() const { return engineThreads != nullptr ? engineThreads->getTaskQueue() : nullptr; }
    /** Ends every sound transition (the sound-transition manager's
        finishAllTransitionsQuietly); false without a manager or when none
        was under way. The caller holds the sound-transition lock. */
    bool finishAllSoundTransitionsQuietly()
    {
        return soundTransitions != nullptr && soundTransitions->finishAllSoundTransitionsQuietly();
    }
    /** Lists a sound in transition with the sound-transition manager (once);
        false without a manager or when its list is full. The caller holds
        the sound-transition lock; allocates nothing. */
    bool addSoundTransition(QftStateMachine& machine)
    {
        return soundTransitions != nullptr && soundTransitions->addSoundTransition(machine);
    }
    /** Takes it out of the manager's list; nothing when it is not listed. */
    void removeSoundTransition(QftStateMachine& machine)
    {
        if (soundTransitions != nullptr)
            soundTransitions->removeSoundTransition(machine);
    }
    /** Has the sound-transition manager end the oldest transitions until
        those ended held the given buses, effect slots and patch slots, or
        none is left; nothing without a manager. The caller holds the
        sound-transition lock. */
    void freeSoundResources(int32_t buses, int32_t effectSlots, int32_t patchSlots)
    {
        if (soundTransitions != nullptr)
            soundTransitions->freeSoundResources(buses, effectSlots, patchSlots);
    }
    /** Hands the performance to the sound-transition manager
        (requestPerformance); nothing without a manager. The caller holds
        the write lock. */
    void requestPerformance(Performance* performance)
    {
        if (soundTransitions != nullptr)
            soundTransitions->requestPerformance(performance);
    }
    /** The patch-slot record's synthesis thread (both bytes); nothing
        without a patch-slot manager or for a slot outside its records. */
    void setPatchSlotThread(int32_t slot, int32_t thread)
    {
        if (soundTransitions != nullptr)
            soundTransitions->setPatchSlotThread(slot, thread);
    }
    /** The output stage and the record of engine slot slot (0 or 1), kept by
        the sound-transition manager; null without a manager. */
    PerformanceSlotAudioState* getPerformanceSlotAudioState(int slot) const
    {
        return soundTransitions != nullptr ? soundTransitions->getPerformanceSlotAudioState(slot) : nullptr;
    }
    PerformanceAudioRateParams* getPerformanceAudioRateParams(int slot) const
    {
        return soundTransitions != nullptr ? soundTransitions->getPerformanceAudioRateParams(slot) : nullptr;
    }
    /** The sound-transition hold in blocks from the system preferences'
        "QFT Hold Time"; 0 without an engine or preferences. */
    int32_t getQftHoldTimeTicks() const
    {
        return engineSettings != nullptr ? engineSettings->getQftHoldTimeTicks() : 0;
    }
    /** The system preferences' "Master Tune" in semitones; 0 without an engine or preferences. Any thread. */
    float getMasterTuneSemitones() const
    {
        return engineSettings != nullptr ? engineSettings->getMasterTuneSemitones() : 0.0f;
    }
    /** Whether a performance's and track's key shifts move the scale with
        the notes ("Transposes Scale"); false without an engine or preferences. */
    bool transposeMovesScale() const { return engineSettings != nullptr && engineSettings->transposeMovesScale(); }
    using GlobalKeyShift = EngineSettings::GlobalKeyShift;
    /** Zeros and releasesNotes without an engine or preferences. */
    GlobalKeyShift getGlobalKeyShift() const
    {
        return engineSettings != nullptr ? engineSettings->getGlobalKeyShift() : GlobalKeyShift();
    }
    /** The system preferences' "Octave Shift" (transpose false) or
        "Transpose"; null without an engine or preferences. */
    Object* getGlobalKeyShiftSetting(bool transpose) const
    {
        return engineSettings != nullptr ? engineSettings->getGlobalKeyShiftSetting(transpose) : nullptr;
    }
    /** The clocks (32.32 fixed point, 24 per quarter) that pass in one
        block on the tempo clock of performance slot slot; 0 without a
        musical clock. */
    int64_t getTempoClockDelta(int32_t slot) const
    {
        return engineSettings != nullptr ? engineSettings->getTempoClockDelta(slot) : 0;
    }
    /** A performance starts in slot (0 or 1) at tempo bpm: that slot's clock
        becomes the current one and runs from then on. Nothing without a
        musical clock. */
    void setPerformanceTempo(int32_t slot, float bpm)
    {
        if (engineSettings != nullptr)
            engineSettings->setPerformanceTempo(slot, bpm);
    }
    /** The tempo of the performance sounding in slot changed to bpm. */
    void setSlotTempo(int32_t slot, float bpm)
    {
        if (engineSettings != nullptr)
            engineSettings->setSlotTempo(slot, bpm);
    }
    /** The sound-transition manager's grid query: the delay in tempo clocks
        that puts a pattern starting now on the grid of clockUnit clocks on
        slot's clock; false (delay unchanged) when no sounding patch supplies one. */
    bool queryGridDelay(int32_t clockUnit, int32_t slot, double& delay) const
    {
        return soundTransitions != nullptr && soundTransitions->queryGridDelay(clockUnit, slot, delay);
    }
    /** (Re)starts the engine's delayed settings write; nothing without an engine. */
    void scheduleGlobalSettingsWrite()
    {
        if (engineSettings != nullptr)
            engineSettings->scheduleGlobalSettingsWrite();
    }
    /** "CMT ID" (0 to 255); 0 without an engine or preferences. */
    int32_t getCmtId() const { return engineSettings != nullptr ? engineSettings->getCmtId() : 0; }
    /** "Global Channel" (0 to 15); 0 without an engine or preferences. */
    int32_t getGlobalMidiChannel() const
    {
        return engineSettings != nullptr ? engineSettings->getGlobalMidiChannel() : 0;
    }
    /** "Aftertouch Source": 0 off, 1 channel, 2 poly, 3 both (also without
        an engine or preferences). Any thread. */
    int32_t getAftertouchSource() const
    {
        return engineSettings != nullptr ? engineSettings->getAftertouchSource() : 3;
    }
    /** log2(tempo / 120 BPM) of tempo slot slot (0 or 1): this block's, or
        the previous block's; 0 without a MIDI sync manager. Any thread. */
    float getLogTempo(int32_t slot, bool previousBlock) const
    {
        return engineSettings != nullptr ? engineSettings->getLogTempo(slot, previousBlock) : 0.0f;
    }
    /** The channel the debug settings force for notes sent to tracks; -1 for none. */
    int32_t getForcedTrackMidiChannel() const
    {
        return engineSettings != nullptr ? engineSettings->getForcedTrackMidiChannel() : -1;
    }
    /** The debug setting "Always Load Original Program"; false without an
        engine or preferences. */
    bool alwaysLoadsOriginalPrograms() const
    {
        return engineSettings != nullptr && engineSettings->alwaysLoadsOriginalPrograms();
    }
    /** The system preference "Whirla Physics CC Assignment" (0 "None" to 5);
        0 without an engine, preferences or the setting. Any thread. */
    int32_t getWhirlaPhysicsMidiProtocol() const
    {
        return engineSettings != nullptr ? engineSettings->getWhirlaPhysicsMidiProtocol() : 0;
    }
    /** The streaming manager's audio side for voices (startStream, consume,
        releaseStream): a stream of the source's frames start to end; null
        without a streaming manager or when none is free. Allocate nothing,
        take no lock. */
    StreamingBuffer* startSampleStream(SampleDataSourceBase& source, int32_t start, int32_t end, bool looping,
                                       int32_t loopStart)
    {
        return sampleStreams != nullptr ? sampleStreams->startSampleStream(source, start, end, looping, loopStart)
                                        : nullptr;
    }
    void consumeSampleStream(StreamingBuffer& stream, int32_t bytes)
    {
        if (sampleStreams != nullptr)
            sampleStreams->consumeSampleStream(stream, bytes);
    }
    void releaseSampleStream(StreamingBuffer& stream)
    {
        if (sampleStreams != nullptr)
            sampleStreams->releaseSampleStream(stream);
    }
    /** Gives the calling thread its own edit FIFO (the shared timer thread
        calls it when it starts). */
    void registerThreadEditFifo()
    {
        if (engineThreads != nullptr)
            engineThreads->registerThreadEditFifo();
    }
    /** The fixed-cost side of the engine's system cost (null without an engine context). */
    FixedCostBooks* getFixedCostBooks() const { return fixedCostBooks; }

    /** True on the engine's own threads ("Engine BG Task", "Edit
        Transaction") while they run. */
    bool isEngineThread() const { return engineThreads != nullptr && engineThreads->isEngineThread(); }
    /** True when the context's audio threads run and the caller is one of them. */
    bool isAudioThread() const { return engineThreads != nullptr && engineThreads->isAudioThread(); }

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

protected:
    /** Made only as the base of the engine context, which then sets the
        engine's interfaces and the manager slots below. */
    Context(int32_t localMidi, int32_t serverPort, bool multiThreadedAudio);

    // What the engine context implements; null before it sets them and
    // after its teardown.
    SoundTransitions* soundTransitions = nullptr;
    SampleStreams* sampleStreams = nullptr;
    EngineSettings* engineSettings = nullptr;
    EngineThreads* engineThreads = nullptr;
    FixedCostBooks* fixedCostBooks = nullptr;

    /** Names role as the answer of get<Role>; the engine context registers
        its roles before it builds anything. */
    template <class Role>
    void registerRole(const Role& role)
    {
        roles[static_cast<std::size_t>(Role::role)] = &role;
    }
    /** get answers empty roles from here on. */
    void clearRoles() { roles.fill(nullptr); }

    // Owned by the engine context, which empties the slot before it deletes
    // what it names; the engine context also makes and drops the block counter.
    SharedTimerThreadManager* sharedTimerThreadManager = nullptr;
    std::unique_ptr<std::atomic<uint32_t>> blockCounter;

    std::atomic<AudioDriver*> audioDriver{nullptr};
    std::atomic<bool> running{false};

private:
    ReadWriteLock lock;

    const int32_t localMidi;
    const int32_t serverPort;
    const bool multiThreadedAudio;

    std::atomic<ServerObject*> server{nullptr};
    std::atomic<ObjectListener*> notificationPublisher{nullptr};
    std::atomic<ParameterDescriptorListener*> descriptorPublisher{nullptr};
    int notificationDepth = 0;
    std::mutex listenerMutex;
    std::set<Object*> pendingListenerCleanups;

    SubrateProcessorList subrateProcessors;
    std::array<const void*, static_cast<std::size_t>(ContextRole::count)> roles{};
};

} // namespace Calypter
