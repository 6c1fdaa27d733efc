/*
 * Builds the complete run-time side of a context, takes it down again in a fixed order, and
 * answers the questions the Context base asks of its engine. The constructor registers the role
 * structures and lists the context with the ContextManager, then build makes the subsystems one
 * after another and ends by initialising the engine. Teardown runs through the destructor body and
 * the helper members StopPhase, TransitionsAndServer and Registration, whose destructors do the
 * work at their place in the member order. The query methods in the second half reach the
 * subsystems through pointers in the role structures. Those pointers can be null early in build
 * and late in teardown, so each such query has a neutral answer for that case.
 */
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
#include "Product/ProductResources.h"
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

// The order here is fixed: roles first, then the interface pointers, then the entry in the
// ContextManager, then build. Throwing out of this body runs the destructors of the members but
// not ~EngineContext, so cleanup that must also happen after a failed build belongs in a member's
// destructor.
EngineContext::EngineContext(const Options& options)
    : Context(options.localMidi, options.serverPort, options.multiThreadedAudio)
{
    // The roles must be known before build, because the Engine binds references to several of
    // these structures when it is made.
    registerRole(edits);
    registerRole(progress);
    registerRole(midi);
    registerRole(mixer);
    registerRole(components);
    registerRole(pools);
    registerRole(samples);
    registerRole(library);
    registerRole(performances);
    registerRole(voices);
    registerRole(audioBuses);
    registerRole(scales);
    registerRole(programs);
    registerRole(waveSequences);
    registerRole(engineParts);
    // The parts of the installed product, which follow it.
    registerRole(ProductResources::installed());
    // From here the Context's sound transition, sample stream, settings, thread and fixed cost
    // questions reach the overrides below. They can already be asked during build, which is why
    // the overrides test for subsystems that do not exist yet.
    soundTransitions = this;
    sampleStreams = this;
    engineSettings = this;
    engineThreads = this;
    fixedCostBooks = this;
    ContextManager::getInstance().addContext(this, options.sampleMemoryMiB, options.storageRoot, options.clockMHz,
                                             options.numCores, options.createExternal);
    // Set only after addContext has returned. If addContext throws, the flag is not set here and
    // the destructor of registration does not remove a context that was not added.
    registration.added = true;
    // A throw unwinds the members in reverse order, the stop phase among
    // them, and the registration last: a context that failed to build stays
    // in no list.
    build(options);
    // Reached only when build returned normally, so a context whose construction failed is not
    // marked as running.
    running.exchange(true);
}

// Makes the subsystems in dependency order; a later one may use an earlier one as soon as it is
// made. Moving a line therefore needs a look at what the moved subsystem reads while it is being
// made and at who reads it in between. Failures are reported by throwing, and what was made so far
// is then released by the members' destructors.
void EngineContext::build(const Options& options)
{
    const uint32_t sampleMemoryMiB = options.sampleMemoryMiB;
    const int32_t port = options.serverPort;
    // The audio side never grows the pools (growing allocates).
    const auto offAudioSide = [this]
    { return engineParts.audioThreadManager == nullptr || !engineParts.audioThreadManager->isOnAudioSide(); };
    ProductBase* const product = ProductBase::instance();
    const bool withMidiCi = product != nullptr && product->midiCi().hasMidiCiResources();
    blockCounter = std::make_unique<std::atomic<uint32_t>>(0);
    // Made early because offAudioSide asks this manager. The lambda reads the pointer at each
    // call, not when a pool is made, and a missing manager counts as being off the audio side, so
    // growth is also allowed while there is none.
    audioThreadManager.make(*this, options.multiThreadedAudio);
    arpSharedState.make();
    // A post on the audio side that finds no free event has the queued
    // events carried out first.
    arpEventPool.make(offAudioSide);
    // Ahead of its place: the timer thread registers its edit FIFO when it starts.
    editTransactionQueues.make(*this);
    sharedTimerThreadManager.make(*this);
    // Until this queue exists, runAfterQueuedEdits runs its job directly on the caller.
    synchronousEditQueue.make(this);
    if (withMidiCi)
        midiCiDeviceManager.make();
    midiDeviceManager.make();
    // This only constructs the engine. Its preferences, cost books and threads come with
    // engine->initialise near the end of build, so code in between finds an engine whose getters
    // for these still return null.
    engine.make(*this);
    // The pool object is made in any case, but a size of 0 skips its memory. The limit is tested
    // before initializeOwned, so a size that is too large is refused without an attempt to
    // allocate. For example, 1024 MiB asks for 1024 << 20 = 1,073,741,824 bytes, while 2048 MiB
    // would be 2^31 bytes and throws at once.
    sampleMemoryPool.make(this);
    if (sampleMemoryMiB != 0
        && (sampleMemoryMiB >= 2048 || !sampleMemoryPool->initializeOwned(size_t{sampleMemoryMiB} << 20)))
        throw std::runtime_error("The sample memory of " + std::to_string(sampleMemoryMiB)
                                 + " MiB cannot be had (at most 2047 MiB)");
    transitionsAndServer.qftManager.make(*this);
    vectorEGPool.make(*this, offAudioSide);
    waveSequencerPool.make(this, offAudioSide);
    noteRecordPool.make(2 * SynthLimits::getMaxNumVoices(), offAudioSide);
    shufflePool.make(ShufflePool::rowsForVoices(SynthLimits::getMaxNumVoices()));
    voicePool.make(*this);
    voiceAllocatorTable.make(*this);
    streamingManager.make(*this);
    progressManager.make(this);
    patchSlotManager.make(*this);
    audioBusRegistry.make();
    effectSlotManager.make();
    mixerDsp.make(this);
    backgroundLoader.make(*this);
    dynamicObjectPoolManager.make(*this, SoundLibrary::getInstance());
    // The installed sample collections open as banks; their start caches
    // use the loader and the idle list made above.
    sampleBankManager.make(this);
    // The listener is attached before initialize opens the banks; the other way round it could not
    // hear of the banks opened there.
    transitionsAndServer.qftManager->listenToSampleBanks();
    sampleBankManager->initialize();
    // Without a sound library the scale pool and the performance pool are not made, and the build
    // goes on.
    if (SoundLibrary* soundLibrary = SoundLibrary::getInstance())
    {
        soundLibrary->updateCollectionRamSizes(*sampleBankManager);
        scalePool.make("Scales", *this, *soundLibrary);
        performancePool.make(*this, *soundLibrary);
    }
    // Meters are made only for a context with a server port, and only when a creator is
    // registered. A missing creator is no error here, unlike the missing server creator below.
    if (port != 0)
        if (const SystemMeters::Creator createMeters = SystemMeters::getCreator())
            systemMeters.adopt(createMeters(*this));

    // After its place: the server attaches the meters and the progress
    // manager when it is made.
    const EngineServer::Creator create = options.serverCreator ? options.serverCreator : EngineServer::getCreator();
    // A creator given in the options takes precedence over the registered one. The server object
    // is made even for port 0, where it is not started; only a port other than 0 without any
    // creator ends the build.
    if (create)
        transitionsAndServer.engineServer.adopt(create(*this));
    else if (port != 0)
        throw std::runtime_error("No server can be made for port " + std::to_string(port)
                                 + ": the server library is not linked");
    // The dereference of product relies on withMidiCi, which is true only when product is not
    // null.
    if (withMidiCi)
        midiCiSubscriptionManager.make(*this, &product->midiCi());
    midiSyncManager.make(*this);

    // The product and the voice models are told once the subsystems exist but before
    // engine->initialise, so no engine thread runs yet and the system preferences are still null
    // during these calls.
    if (product != nullptr)
        product->contextCreated(*this);
    if (VoiceModelManager* models = VoiceModelManager::getInstance())
        models->contextCreated(*this);

    // An instrument that cannot be reached must not look healthy.
    if (!engine->initialise(port, port != 0, options.localMidi))
        throw std::runtime_error("The server cannot bind port " + std::to_string(port));

    // Reached only after engine->initialise returned true. With port 0 it was told not to start a
    // server, so a context without one gets here too.
    audioThreadManager->createBarriers();
}

// Runs only for a context whose constructor completed. The body comes before all member
// destructors, so every subsystem still exists while the driver is stopped.
EngineContext::~EngineContext()
{
    running.exchange(false);

    // No block runs from here on.
    if (AudioDriver* driver = audioDriver.exchange(nullptr))
    {
        // The exchange above took the pointer out first, so other readers of audioDriver find null
        // and no second caller can stop the same driver through it. The driver stops before it
        // hears that the context is torn down.
        driver->stop();
        driver->contextTornDown();
    }

    // The members go now, in reverse order of their declaration: the
    // musical clock and the MIDI-CI subscriptions, then the stop phase.
}

// Brings everything that runs to a halt while the subsystems are still there for it to use. It
// also runs when build threw halfway, so each step first tests whether its subsystem was made. The
// order matters: callers waiting on the edit queue are let go first, then the engine's threads
// end, then the timer thread, and only then does the current performance change.
EngineContext::StopPhase::~StopPhase()
{
    // Jobs still waiting for the engine run now, in their callers' threads.
    if (owner.synchronousEditQueue)
        owner.synchronousEditQueue->close();
    // Stops the engine's threads and timer, writes the settings files and
    // stops the server; the loader stops with it.
    if (owner.engine)
        owner.engine->shutdown();
    // The timer thread registers its edit FIFO when it starts (maybe only
    // now) and its callbacks post edits: it ends before the FIFOs go. The
    // manager itself stays until its timers' owners are gone.
    if (owner.sharedTimerThreadManager)
        owner.sharedTimerThreadManager->stopThread();
    // The server's current performance goes back to the pool before the pool goes.
    if (EngineServer* server = owner.transitionsAndServer.engineServer)
        if (PerformanceSelect* selection = server->getPerformanceSelect())
            selection->setCurrentPerformance(nullptr);
}

// Ties the two holders to the role entries that other code reads. Both sit in one object so that a
// single destructor can remove them together.
EngineContext::TransitionsAndServer::TransitionsAndServer(EngineContext& context, EngineResources& engineParts,
                                                          PerformanceResources& performances)
    : owner(context), qftManager(engineParts.qftManager), engineServer(performances.engineServer)
{
}

// Removes the transition manager and then the server under one hold of the context's write lock,
// so a thread holding the shared lock does not see either of them disappear.
EngineContext::TransitionsAndServer::~TransitionsAndServer()
{
    // The resets must be explicit. Members left to their own destructors would go after this body,
    // when the lock has already been released.
    WriteLock exclusive(owner);
    qftManager.reset();
    engineServer.reset();
}

EngineContext::Registration::~Registration()
{
    // The removal below depends on the added flag, so a context that addContext did not accept is
    // not taken out of the list.
    owner.blockCounter.reset();
    if (added)
        ContextManager::getInstance().removeContext(&owner);
    // The Context's questions get the answers of a context without an engine.
    owner.soundTransitions = nullptr;
    owner.sampleStreams = nullptr;
    owner.engineSettings = nullptr;
    owner.engineThreads = nullptr;
    owner.fixedCostBooks = nullptr;
    owner.clearRoles();
}

// --- What the Context asks of the engine --------------------------------------

void EngineContext::runAfterQueuedEdits(const std::function<void()>& job)
{
    // With a queue the job goes through runExclusive; without one there are no queued edits to
    // wait for, so it runs at once on the calling thread. Either way the job is not dropped here.
    if (SynchronousEditQueue* queue = edits.synchronousEditQueue)
        queue->runExclusive(job);
    else
        job();
}

bool EngineContext::isEngineThread() const
{
    // True on the engine's background task and edit transaction threads; a context without an
    // engine has no such threads and answers false.
    return engineParts.engine != nullptr && engineParts.engine->isEngineThread();
}

bool EngineContext::isAudioThread() const
{
    return engineParts.audioThreadManager != nullptr && engineParts.audioThreadManager->isAudioThread();
}

bool EngineContext::isEngineShuttingDown() const
{
    return engineParts.engine != nullptr && engineParts.engine->isShuttingDown();
}

bool EngineContext::isSynthesizerRunning() const
{
    // All conditions must hold: an engine that has processed its first block and is not shutting
    // down, and an audio side that is rendering. Right after build the answer is therefore false
    // until the first block arrives. The null tests come first because the later terms dereference
    // the pointers.
    return engineParts.engine != nullptr && !engineParts.engine->isNotYetProcessing()
           && !engineParts.engine->isShuttingDown() && engineParts.audioThreadManager != nullptr
           && engineParts.audioThreadManager->isRendering();
}

bool EngineContext::hasEditTransactionThread() const
{
    return engineParts.engine != nullptr && engineParts.engine->hasEditTransactionThread();
}

bool EngineContext::isEditTransactionThread() const
{
    return engineParts.engine != nullptr && engineParts.engine->isEditTransactionThread();
}

bool EngineContext::productQueuesParameterChanges() const
{
    // Asks the installed product, not the engine, so the answer does not depend on how far build
    // has come. A product without capabilities counts as one that does not queue.
    const ProductCapabilities* capabilities = get<ProductResources>().capabilities;
    return capabilities != nullptr && capabilities->queuesParameterChanges();
}

ParameterSmoother* EngineContext::getParameterSmoother() const
{
    // Null also while the engine exists but is not initialised yet. Once made, the smoother stays
    // until the engine goes, so it can still be used during the shutdown.
    return engineParts.engine != nullptr ? engineParts.engine->getParameterSmoother() : nullptr;
}

TaskQueue* EngineContext::getTaskQueue() const
{
    return engineParts.engine != nullptr ? &engineParts.engine->getTaskQueue() : nullptr;
}

bool EngineContext::hasSoundTransitionManager() const
{
    return engineParts.qftManager != nullptr;
}

bool EngineContext::finishAllSoundTransitionsQuietly()
{
    // False can mean that there is no transition manager or that the manager itself answered
    // false; hasSoundTransitionManager tells the two apart.
    return engineParts.qftManager != nullptr && engineParts.qftManager->finishAllTransitionsQuietly();
}

bool EngineContext::addSoundTransition(QftStateMachine& machine)
{
    // On false the machine was not taken up, which includes the case without a manager, so the
    // caller must not wait for it to be run.
    return engineParts.qftManager != nullptr && engineParts.qftManager->addStateMachine(&machine);
}

void EngineContext::freeSoundResources(int32_t buses, int32_t effectSlots, int32_t patchSlots)
{
    if (engineParts.qftManager != nullptr)
        engineParts.qftManager->freeResources(buses, effectSlots, patchSlots);
}

void EngineContext::removeSoundTransition(QftStateMachine& machine)
{
    if (engineParts.qftManager != nullptr)
        engineParts.qftManager->removeStateMachine(&machine);
}

void EngineContext::requestPerformance(Performance* performance)
{
    if (engineParts.qftManager != nullptr)
        engineParts.qftManager->requestPerformance(performance);
}

void EngineContext::setPatchSlotThread(int32_t slot, int32_t thread)
{
    if (engineParts.patchSlotManager != nullptr)
        engineParts.patchSlotManager->setSlotThread(slot, thread);
}

PerformanceSlotAudioState* EngineContext::getPerformanceSlotAudioState(int slot) const
{
    // The address comes from the transition manager, so it should be fetched again rather than
    // kept beyond the manager's removal in ~TransitionsAndServer. The slot number is passed on as
    // given.
    return engineParts.qftManager != nullptr ? &engineParts.qftManager->getSlotAudioState(slot) : nullptr;
}

PerformanceAudioRateParams* EngineContext::getPerformanceAudioRateParams(int slot) const
{
    return engineParts.qftManager != nullptr ? &engineParts.qftManager->getSlotRecord(slot) : nullptr;
}

int32_t EngineContext::getQftHoldTimeTicks() const
{
    // The preferences are null before engine->initialise and again after the engine's shutdown,
    // even while the engine object exists. This and the other preference queries therefore need
    // both null tests, and their fallback values are in use during most of build.
    const SystemPreferences* preferences =
        engineParts.engine != nullptr ? engineParts.engine->getSystemPreferences() : nullptr;
    return preferences != nullptr ? preferences->getQftHoldTimeTicks() : 0;
}

float EngineContext::getMasterTuneSemitones() const
{
    const SystemPreferences* preferences =
        engineParts.engine != nullptr ? engineParts.engine->getSystemPreferences() : nullptr;
    return preferences != nullptr ? preferences->getMasterTuneSemitones() : 0.0f;
}

bool EngineContext::transposeMovesScale() const
{
    const SystemPreferences* preferences =
        engineParts.engine != nullptr ? engineParts.engine->getSystemPreferences() : nullptr;
    // Only the stored value 1 moves the scale; every other value, and missing preferences, answer
    // false.
    return preferences != nullptr && preferences->getPatchProgPerfTranspose().getStoredValue() == 1;
}

int32_t EngineContext::getCmtId() const
{
    const SystemPreferences* preferences =
        engineParts.engine != nullptr ? engineParts.engine->getSystemPreferences() : nullptr;
    return preferences != nullptr ? preferences->getCmtId().getStoredValue() : 0;
}

EngineSettings::GlobalKeyShift EngineContext::getGlobalKeyShift() const
{
    // Without preferences the default-constructed shift goes back unchanged.
    EngineSettings::GlobalKeyShift shift;
    const SystemPreferences* preferences =
        engineParts.engine != nullptr ? engineParts.engine->getSystemPreferences() : nullptr;
    if (preferences == nullptr)
        return shift;
    shift.octaves = preferences->getOctaveShift().getStoredValue();
    shift.semitones = preferences->getTranspose().getStoredValue();
    const IntParameter* convert = preferences->getConvertPosition();
    // A product may lack the convert position parameter, and notes are then released. With the
    // parameter, only the stored value 1 releases them.
    shift.releasesNotes = convert == nullptr || convert->getStoredValue() == 1;
    return shift;
}

Object* EngineContext::getGlobalKeyShiftSetting(bool transpose) const
{
    SystemPreferences* preferences =
        engineParts.engine != nullptr ? engineParts.engine->getSystemPreferences() : nullptr;
    if (preferences == nullptr)
        return nullptr;
    // Gives the setting object itself, not its value, so the caller can watch or change it. It
    // belongs to the system preferences and goes with them.
    return transpose ? &preferences->getTranspose() : &preferences->getOctaveShift();
}

const TempoClockReader* EngineContext::getTempoClockReader() const
{
    return engineParts.midiSyncManager;
}

int64_t EngineContext::getTempoClockDelta(int32_t slot) const
{
    // Reads the slot's current clock. getTempoClockAdvance gives the same value when its
    // previousBlock is false.
    return engineParts.midiSyncManager != nullptr ? engineParts.midiSyncManager->getSlotClock(slot).delta : 0;
}

void EngineContext::setPerformanceTempo(int32_t slot, float bpm)
{
    if (engineParts.midiSyncManager != nullptr)
        engineParts.midiSyncManager->setPerformanceTempo(slot, bpm);
}

void EngineContext::setSlotTempo(int32_t slot, float bpm)
{
    if (engineParts.midiSyncManager != nullptr)
        engineParts.midiSyncManager->setSlotTempo(slot, bpm);
}

void EngineContext::scheduleGlobalSettingsWrite()
{
    if (engineParts.engine != nullptr)
        engineParts.engine->scheduleGlobalSettingsWrite();
}

bool EngineContext::queryGridDelay(int32_t clockUnit, int32_t slot, double& delay) const
{
    return engineParts.qftManager != nullptr && engineParts.qftManager->queryGridDelay(clockUnit, slot, delay);
}

int32_t EngineContext::getGlobalMidiChannel() const
{
    const SystemPreferences* preferences =
        engineParts.engine != nullptr ? engineParts.engine->getSystemPreferences() : nullptr;
    // Clamps the stored value into 0 to 15, so callers can use it as a zero-based channel number
    // without a test: 20 gives 15 and -1 gives 0. Missing preferences give 0 as well.
    return preferences != nullptr ? std::min(std::max(preferences->getGlobalChannel().getStoredValue(), 0), 15) : 0;
}

int32_t EngineContext::getAftertouchSource() const
{
    const SystemPreferences* preferences =
        engineParts.engine != nullptr ? engineParts.engine->getSystemPreferences() : nullptr;
    if (preferences == nullptr)
        return 3;
    const int32_t mode = preferences->getAftertouchSource().getStoredValue();
    // Modes outside 0 to 3 are replaced by 3 rather than clamped, so -1 and 7 both give 3, the
    // same answer as without preferences.
    return mode >= 0 && mode <= 3 ? mode : 3;
}

float EngineContext::getLogTempo(int32_t slot, bool previousBlock) const
{
    const MidiSyncManager* sync = engineParts.midiSyncManager;
    if (sync == nullptr)
        return 0.0f;
    // previousBlock selects the state kept from the block before instead of the current one, for
    // callers that need the value the last block worked with.
    return previousBlock ? sync->getPreviousState(slot).logTempo : sync->getSlotClock(slot).logTempo;
}

int32_t EngineContext::getForcedTrackMidiChannel() const
{
    return DebugSettings::getForcedInTrackMidiChannel();
}

bool EngineContext::alwaysLoadsOriginalPrograms() const
{
    const SystemPreferences* preferences =
        engineParts.engine != nullptr ? engineParts.engine->getSystemPreferences() : nullptr;
    return preferences != nullptr && preferences->getDebugSettings().getAlwaysLoadOriginalProgram().isOn();
}

int32_t EngineContext::getWhirlaPhysicsMidiProtocol() const
{
    const SystemPreferences* preferences =
        engineParts.engine != nullptr ? engineParts.engine->getSystemPreferences() : nullptr;
    // There are two separate reasons for 0: no preferences, or preferences without this parameter.
    const IntParameter* protocol = preferences != nullptr ? preferences->getWhirlaPhysicsProtocol() : nullptr;
    return protocol != nullptr ? protocol->getStoredValue() : 0;
}

StreamingBuffer* EngineContext::startSampleStream(SampleDataSourceBase& source, int32_t start, int32_t end,
                                                  bool looping, int32_t loopStart)
{
    StreamingManager* streaming = engineParts.streamingManager;
    // The last argument is true only for a source whose flag is exactly 1. Callers must handle a
    // null result, which is certain when there is no streaming manager.
    return streaming != nullptr ? streaming->startStream(source, start, end, looping, loopStart, source.getFlag() == 1)
                                : nullptr;
}

void EngineContext::consumeSampleStream(StreamingBuffer& stream, int32_t bytes)
{
    if (StreamingManager* streaming = engineParts.streamingManager)
        streaming->consume(stream, bytes);
}

void EngineContext::releaseSampleStream(StreamingBuffer& stream)
{
    if (StreamingManager* streaming = engineParts.streamingManager)
        streaming->releaseStream(stream);
}

void EngineContext::registerThreadEditFifo()
{
    // Registers for the calling thread, so the thread itself has to make this call. If the FIFO
    // set does not exist yet nothing is registered and nothing is remembered for later, which is
    // why build makes the set before the timer thread manager.
    if (EditTransactionFifoSet* queues = edits.editTransactionFifoSet)
        queues->registerThreadFifo();
}

int64_t EngineContext::getTempoClockAdvance(int32_t clockIndex, bool previousBlock) const
{
    const MidiSyncManager* sync = engineParts.midiSyncManager;
    if (sync == nullptr)
        return 0;
    return previousBlock ? sync->getPreviousState(clockIndex).delta : sync->getSlotClock(clockIndex).delta;
}

SystemCost* EngineContext::getSystemCost() const
{
    // Null until engine->initialise has made the books, so fixed costs requested earlier in build
    // are refused.
    return engineParts.engine != nullptr ? engineParts.engine->getSystemCost() : nullptr;
}

bool EngineContext::requestFixedCost(FixedCostKind kind, int32_t amount, bool force, bool& overBudget,
                                     const char* label)
{
    // Without books the request is refused and overBudget keeps the value the caller gave it, so
    // the caller should set it beforehand. Every kind other than synthesis is booked as a mixer
    // cost, here and in the methods below.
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
    // Only the active costs count against the budget. With a budget of 1000 and 900 active, a cost
    // of 100 still fits and 101 does not. The subtraction is done in 64 bits and may go negative
    // when more is active than budgeted, which leaves no room. Nothing is reserved, so a true
    // answer does not replace requestFixedCost.
    return budget - active >= cost;
}

void EngineContext::activateFixedCost(FixedCostKind kind, int32_t amount)
{
    // Without books this does nothing, and so do cancelling and releasing. That matches
    // requestFixedCost, which grants nothing in that state.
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
