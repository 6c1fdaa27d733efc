#pragma once

#include "Bank/PCM/SampleResources.h"
#include "Context/Context.h"
#include "Context/EngineServer.h"
#include "Context/FixedCostBooks.h"
#include "Engine/EngineResources.h"
#include "MIDI/MidiResources.h"
#include "Object/EditResources.h"
#include "Parameter/ProgressResources.h"
#include "Performance/Oscillators/WaveSequenceResources.h"
#include "Performance/PerformanceResources.h"
#include "Performance/Programs/ProgramResources.h"
#include "Performance/Scales/ScaleResources.h"
#include "Performance/Shared/AudioBusResources.h"
#include "Performance/Voices/VoiceResources.h"
#include "Pool/PoolResources.h"
#include "SoundLibrary/LibraryResources.h"
#include "SubRate/Components/ComponentResources.h"
#include "SubRate/Mixer/MixerResources.h"

#include <memory>
#include <tuple>
#include <utility>

namespace Calypter
{

class SoundLibrary;
class SystemCost;

/** The context of one instrument's engine as it is made: it owns the
    instrument's run-time managers and queues, names them in the roles that
    Context::get answers and answers the Context's questions to the engine.

    Construction registers the roles, then the context with the
    ContextManager (the first registration runs the global one-time set-up),
    and builds the managers in the order of their declaration (the few
    exceptions are named in build). The destructor stops the audio; then the
    members go in reverse order of their declaration, the stop phase among
    them, and last the registration (the last removal deletes the shut-down
    singletons). A construction that fails part-way unwinds the same way. A
    manager is deleted only after the role members that name it are emptied,
    so a member that looks at the context during another's destruction finds
    it empty.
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
    bool hasSoundTransitionManager() const override;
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
    /** Owns one manager and names it in the role members (the views) that
        point to it: they stay empty while it is made, and are emptied before
        it is deleted. (The deleter is taken where the manager is made, so
        this header needs the managers' declarations only.) */
    template <class T, class... Views>
    class Owned
    {
    public:
        explicit Owned(T*& slot, Views*&... views) : names(slot, views...) {}
        ~Owned() { reset(); }
        Owned(const Owned&) = delete;
        Owned& operator=(const Owned&) = delete;

        /** Takes made, then names it. */
        T& adopt(std::unique_ptr<T> made)
        {
            reset();
            destroy = [](T* gone) { delete gone; };
            owned = made.release();
            name(owned);
            return *owned;
        }
        template <class... Args>
        T& make(Args&&... args)
        {
            return adopt(std::make_unique<T>(std::forward<Args>(args)...));
        }
        /** Empties the views, then deletes the manager. */
        void reset()
        {
            name(nullptr);
            if (T* gone = std::exchange(owned, nullptr))
                destroy(gone);
        }
        T* get() const { return owned; }
        operator T*() const { return owned; }
        T* operator->() const { return owned; }

    private:
        void name(T* made)
        {
            std::apply([made](auto&... view) { ((view = made), ...); }, names);
        }

        std::tuple<T*&, Views*&...> names;
        T* owned = nullptr;
        void (*destroy)(T*) = nullptr;
    };

    /** Declared before the managers, so it goes after them: it unregisters
        the context and leaves the Context's questions to the answers of a
        context without an engine. */
    struct Registration
    {
        explicit Registration(EngineContext& context) : owner(context) {}
        ~Registration();
        EngineContext& owner;
        bool added = false;
    };

    /** The sound-transition manager and the server go together under the
        write lock. */
    struct TransitionsAndServer
    {
        TransitionsAndServer(EngineContext& context, EngineResources& engineParts, PerformanceResources& performances);
        ~TransitionsAndServer();
        EngineContext& owner;
        Owned<QftManager> qftManager;
        Owned<EngineServer> engineServer;
    };

    /** Stops what still runs or waits before the managers declared above it
        go; the musical clock and the MIDI-CI subscriptions, declared after
        it, are gone by then. */
    struct StopPhase
    {
        explicit StopPhase(EngineContext& context) : owner(context) {}
        ~StopPhase();
        EngineContext& owner;
    };

    /** The engine's system cost, or null without one. */
    SystemCost* getSystemCost() const;
    void build(const Options& options);

    // The roles that Context::get answers.
    EditResources edits;
    ProgressResources progress;
    MidiResources midi;
    MixerResources mixer;
    ComponentResources components;
    PoolResources pools;
    SampleResources samples;
    LibraryResources library;
    PerformanceResources performances;
    VoiceResources voices;
    AudioBusResources audioBuses;
    ScaleResources scales;
    ProgramResources programs;
    WaveSequenceResources waveSequences;
    EngineResources engineParts;

    Registration registration{*this};

    // The managers, declared in the order in which build makes them, the
    // reverse of the order in which they go. Last to go: the audio blocks,
    // the arpeggiators' shared state, the timers and the edit queue, which
    // every other member may still use.
    Owned<AudioThreadManager> audioThreadManager{engineParts.audioThreadManager};
    Owned<ArpSharedState> arpSharedState{components.arpSharedState};
    Owned<ArpEventPool> arpEventPool{components.arpEventPool};
    Owned<SharedTimerThreadManager> sharedTimerThreadManager{Context::sharedTimerThreadManager};
    Owned<SynchronousEditQueue> synchronousEditQueue{edits.synchronousEditQueue};
    Owned<Midi::MidiCi::MIDI_CI_DeviceManager> midiCiDeviceManager{midi.midiCiDeviceManager};
    Owned<MidiDeviceManager> midiDeviceManager{midi.midiDeviceManager};
    // The engine outlives everything that listens to its settings and
    // objects (performances, server objects), and the sample memory
    // everything that holds samples.
    Owned<Engine> engine{engineParts.engine};
    Owned<SampleMemoryPool> sampleMemoryPool{samples.sampleMemoryPool};
    // (The server is made after the meters, which it attaches: see build.)
    TransitionsAndServer transitionsAndServer{*this, engineParts, performances};
    // The voices and their note records point into the wave sequencers' and
    // vector envelopes' pools: they go first.
    Owned<VectorEGPool> vectorEGPool{performances.vectorEGPool};
    Owned<WaveSequencerSubRateParamsPool> waveSequencerPool{waveSequences.waveSequencerPool};
    Owned<NoteRecordPool> noteRecordPool{programs.noteRecordPool};
    Owned<ShufflePool> shufflePool{components.shufflePool};
    Owned<VoicePool, VoiceProvider> voicePool{engineParts.voicePool, voices.voiceProvider};
    Owned<VoiceAllocatorTable> voiceAllocatorTable{voices.voiceAllocatorTable};
    Owned<StreamingManager> streamingManager{engineParts.streamingManager};
    Owned<ProgressManager> progressManager{progress.progressManager};
    Owned<PatchSlotManager, PatchSlotPool> patchSlotManager{engineParts.patchSlotManager, programs.patchSlotPool};
    Owned<AudioBusRegistry> audioBusRegistry{audioBuses.audioBusRegistry};
    Owned<EffectSlotManager> effectSlotManager{mixer.effectSlotManager};
    Owned<MixerDsp> mixerDsp{mixer.mixerDsp};
    // (Made before the timers, whose thread takes a FIFO when it starts: see build.)
    Owned<EditTransactionFifoSet> editTransactionQueues{edits.editTransactionFifoSet};
    // The banks' start caches leave the idle list, which the loader serves;
    // the pooled objects leave before the banks.
    Owned<BackgroundLoader> backgroundLoader{pools.backgroundLoader};
    Owned<DynamicObjectPoolManager> dynamicObjectPoolManager{pools.dynamicObjectPoolManager};
    Owned<SampleBankManager> sampleBankManager{samples.sampleBankManager};
    Owned<DynamicObjectPoolListeningToSoundLibrary<Scale>> scalePool{scales.scalePool};
    Owned<PerformancePool, StoredPerformanceUpdater> performancePool{performances.performancePool,
                                                                     library.storedPerformanceUpdater};
    // The meters read the managers above at their ticks: they go after the
    // stop phase, before those.
    Owned<SystemMeters> systemMeters{engineParts.systemMeters};
    StopPhase stopPhase{*this};
    // First to go, before the stop phase: the MIDI-CI subscriptions listen to
    // a server object and send through the engine; the musical clock.
    Owned<Midi::MidiCi::MIDI_CI_SubscriptionDeviceManager> midiCiSubscriptionManager{midi.midiCiSubscriptionManager};
    Owned<MidiSyncManager> midiSyncManager{engineParts.midiSyncManager};
};

} // namespace Calypter
