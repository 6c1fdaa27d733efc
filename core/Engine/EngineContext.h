#pragma once

#include "Context/Context.h"
#include "Context/FixedCostBooks.h"

#include <memory>

namespace Calypter
{

class SoundLibrary;
class SystemCost;

/** The context of one instrument's engine as it is made: it owns the
    instrument's run-time managers and queues, names them in the Context's
    slots and answers the Context's questions to the engine.

    Construction registers the context with the ContextManager (the first
    registration runs the global one-time set-up) and builds the managers in
    a fixed order; the destructor tears them down in the order described in
    EngineContext.cpp and unregisters (the last removal deletes the shut-down
    singletons). A manager is deleted only after its slot in the Context is
    emptied, so a member that looks at the context during another's
    destruction finds the slot empty.
*/
class EngineContext : public Context,
                      public SoundTransitions,
                      public SampleStreams,
                      public EngineSettings,
                      public EngineThreads,
                      public FixedCostBooks
{
public:
    /** How a context is made; a field left alone keeps its default. */
    struct Options
    {
        /** Size of the sample memory pool in MiB (0 = no pool memory). */
        uint32_t sampleMemoryMiB = 0;
        /** Root folder of the instrument's storage. */
        std::string storageRoot;
        /** Local-MIDI argument of the engine. */
        int32_t localMidi = 0;
        /** RPC port of the server; 0 = no server. */
        int32_t serverPort = 0;
        /** Processor clock in MHz. */
        double clockMHz = 0.0;
        /** Processor core count. */
        int32_t numCores = 1;
        /** Create the external storage location. */
        bool createExternal = false;
        /** Run the synthesis on several audio threads. */
        bool multiThreadedAudio = false;
        /** Makes the context's server; empty: the one that the server library installed. */
        EngineServer::Creator serverCreator;
    };

    /** A context made with the default Options. */
    EngineContext();
    /** The server is made when a creation function is known; the engine's
        initialisation starts it when options.serverPort is not 0.
        @throws std::runtime_error when serverPort is not 0 and no creation
                function is known, or when the server cannot bind serverPort
                (the text names the port). Any failure unwinds what was built
                and unregisters the context. */
    explicit EngineContext(const Options& options);
    ~EngineContext() override;

    // SoundTransitions
    bool finishAllSoundTransitionsQuietly() override;
    bool addSoundTransition(QftStateMachine& machine) override;
    void removeSoundTransition(QftStateMachine& machine) override;
    void freeSoundResources(int32_t buses, int32_t effectSlots, int32_t patchSlots) override;
    void requestPerformance(Performance* performance) override;
    void setPatchSlotThread(int32_t slot, int32_t thread) override;
    PerformanceSlotAudioState* getPerformanceSlotAudioState(int slot) const override;
    PerformanceAudioRateParams* getPerformanceAudioRateParams(int slot) const override;
    bool queryGridDelay(int32_t clockUnit, int32_t slot, double& delay) const override;

    // SampleStreams
    StreamingBuffer* startSampleStream(SampleDataSourceBase& source, int32_t start, int32_t end, bool looping,
                                       int32_t loopStart) override;
    void consumeSampleStream(StreamingBuffer& stream, int32_t bytes) override;
    void releaseSampleStream(StreamingBuffer& stream) override;

    // EngineSettings
    EngineSettings::GlobalKeyShift getGlobalKeyShift() const override;
    Object* getGlobalKeyShiftSetting(bool transpose) const override;
    int32_t getGlobalMidiChannel() const override;
    int32_t getAftertouchSource() const override;
    int32_t getQftHoldTimeTicks() const override;
    float getMasterTuneSemitones() const override;
    bool transposeMovesScale() const override;
    int32_t getCmtId() const override;
    int32_t getForcedTrackMidiChannel() const override;
    bool alwaysLoadsOriginalPrograms() const override;
    int32_t getWhirlaPhysicsMidiProtocol() const override;
    int64_t getTempoClockAdvance(int32_t clockIndex, bool previousBlock) const override;
    int64_t getTempoClockDelta(int32_t slot) const override;
    void setPerformanceTempo(int32_t slot, float bpm) override;
    void setSlotTempo(int32_t slot, float bpm) override;
    void scheduleGlobalSettingsWrite() override;
    float getLogTempo(int32_t slot, bool previousBlock) const override;
    const TempoClockReader* getTempoClockReader() const override;

    // EngineThreads
    bool isEngineShuttingDown() const override;
    bool isSynthesizerRunning() const override;
    bool hasEditTransactionThread() const override;
    bool isEditTransactionThread() const override;
    bool isEngineThread() const override;
    bool isAudioThread() const override;
    bool productQueuesParameterChanges() const override;
    ParameterSmoother* getParameterSmoother() const override;
    TaskQueue* getTaskQueue() const override;
    void runAfterQueuedEdits(const std::function<void()>& job) override;
    void registerThreadEditFifo() override;

    // FixedCostBooks
    bool requestFixedCost(FixedCostKind kind, int32_t amount, bool force, bool& overBudget, const char* label) override;
    bool hasFixedCostRoom(FixedCostKind kind, int32_t cost) const override;
    void activateFixedCost(FixedCostKind kind, int32_t amount) override;
    void cancelFixedCost(FixedCostKind kind, int32_t amount) override;
    void releaseFixedCost(FixedCostKind kind, int32_t amount) override;

private:
    /** The managers that the Context's slots of the same names point to. */
    struct Owned
    {
        std::unique_ptr<AudioThreadManager> audioThreadManager;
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
    };

    /** Takes made into owner, then names it in the Context's slot (empty
        while it was being made). */
    template <class T>
    static T& build(T*& slot, std::unique_ptr<T>& owner, std::unique_ptr<T> made)
    {
        owner = std::move(made);
        slot = owner.get();
        return *slot;
    }
    /** Empties the Context's slot, then deletes what it named. */
    template <class T>
    static void drop(T*& slot, std::unique_ptr<T>& owner)
    {
        slot = nullptr;
        owner.reset();
    }

    void buildPerformancePool(SoundLibrary& library);
    void dropPerformancePool();
    void tearDown();
    /** Deletes what the constructor built, in reverse order. */
    void unwindConstruction();
    /** The engine's system cost, or null without one. */
    SystemCost* getSystemCost() const;

    Owned owned;
};

} // namespace Calypter
