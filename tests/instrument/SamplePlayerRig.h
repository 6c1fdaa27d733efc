#pragma once
// The simulator's sample-playing voice model on the engine's block path, for
// tests and benchmarks: a bank written into the storage root opens at
// start-up into the simulator's sample memory, a performance whose track
// plays the model is stepped by the offline driver, its MIDI queued as the
// engine's input.
#include "../support/ChangeWhileStepping.h"
#include "../support/TempFolder.h"
#include "../support/WaitFor.h"
#include "Bank/PCM/SampleResources.h"
#include "Engine/EngineResources.h"
#include "InstrumentSimulator.h"
#include "SimulatorBank.h"
#include "SimulatorVoiceModel.h"

#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleCodec.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleMemoryPool.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Engine/Engine.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/StreamingBuffer.h"
#include "Engine/StreamingManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/SystemCost.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramVoiceModel.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"

#include <Poco/File.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace SamplePlayer
{

using namespace Calypter;
using Calypter::Testing::InstrumentSimulator;
using Calypter::Testing::SimulatorVectorProcessor;
using Calypter::Testing::SimulatorVoiceModel;

/** A simulator over a storage root that holds its collection, and a
    performance whose one instrument track plays the simulator's model,
    stepped by the offline driver. */
class SamplePlayerRig
{
public:
    /** How long a wait for the loader or the streaming thread may take on a
        busy, sanitized build before the rig gives up. */
    static constexpr int threadLimitMs = 60000;

    /** False (with the reason) when any step failed. */
    bool start(std::string& why)
    {
        why = "the bank could not be written";
        if (!writeSimulatorBank(folder.path))
            return false;
        InstrumentSimulator::Options options;
        options.storageRoot = folder.path;
        simulator = std::make_unique<InstrumentSimulator>(options);
        Context& context = simulator->getContext();
        // Stepped blocks take what wall time the machine gives them: that is no load to steal voices for.
        context.get<EngineResources>().engine->getSystemCost()->setReactiveStealingEnabled(false);
        why = "the collection did not open at start-up";
        if (context.get<SampleResources>().sampleBankManager->findMultiSample(SimulatorVoiceModel::multiSampleUuid(0))
            == nullptr)
            return false;

        performance = std::make_unique<Performance>("Pool Object", context);
        why = "the performance could not be built";
        if (performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect) != 1)
            return false;
        DynamicTrack& slot = *performance->getTrackList().getSignal(0);
        slot.getTypeParameter().setValue(ParameterValue(int32_t(TrackTypeInstrument)), Object::ChangedInternallyDirect);
        Program& program = *dynamic_cast<InstrumentTrack&>(*slot.getTrack()).getProgram();
        if (prepareProgram)
            prepareProgram(program);
        VoiceModelBase& model = VoiceModelManager::getInstance()->findVoiceModelByUuid(SimulatorVoiceModel::typeUuid());
        patch = &program.addPatch(std::unique_ptr<ProgramPatchBase>(ProgramVoiceModel::createPatchOf(model, &program)));
        if (preparePatch)
            preparePatch(*patch);
        performance->addTrack(slot);
        performance->setLoadState(PoolObject::Loaded);
        QftManager& qft = *context.get<EngineResources>().qftManager;
        qft.requestPerformance(performance.get());
        qft.timerCallback();
        driver = std::make_unique<OfflineAudioDriver>(context);
        why = "the track did not sound";
        if (!driver->start() || !runUntil([&] { return slot.getTrack()->isTrackActive(); }))
            return false;
        // The layers' (and sequence steps') start caches load on the engine's loader.
        if (!runUntilStartsCached())
        {
            why = "the start caches did not load: " + startCacheStates();
            return false;
        }
        run(4);
        startedFreeBytes = context.get<SampleResources>().sampleMemoryPool->getFreeBytes();
        return true;
    }

    ~SamplePlayerRig()
    {
        driver.reset();
        if (simulator != nullptr)
            simulator->getContext().get<EngineResources>().qftManager->releaseAll();
        if (performance != nullptr)
        {
            performance->deactivateFromSlot();
            Context::WriteLock exclusive(simulator->getContext());
            performance.reset();
        }
        simulator.reset();
    }

    Context& context() { return simulator->getContext(); }
    VoicePool& pool() { return *context().get<EngineResources>().voicePool; }

    /** Whether the streaming thread is done with what the blocks so far
        asked of it, as it is in real time before the next block: no fill
        runs and every stream with more to read has less than one fill's
        room left. */
    bool streamsServed()
    {
        StreamingManager& streaming = *context().get<EngineResources>().streamingManager;
        for (int i = 0; i < streaming.getNumBuffers(); ++i)
        {
            const StreamingBuffer& buffer = streaming.getBuffer(i);
            const int32_t state = buffer.getState();
            if (state == StreamingBuffer::stateFilling)
                return false;
            if (state == StreamingBuffer::stateStreaming && buffer.hasMoreToRead()
                && buffer.getCapacity() - buffer.getFilledBytes()
                       >= StreamingBuffer::maxFillFrames * buffer.getFrameSize())
                return false;
        }
        return true;
    }
    /** Calls visit(sample index, cache index, cache) for every start cache
        of the simulator's bank; false when the bank is not open. Edit side,
        while the bank stays open. */
    template <class Visit>
    bool forEachStartCache(Visit visit)
    {
        const SampleBankBase* bank = context().get<SampleResources>().sampleBankManager->findBank(
            SampleBankManager::collectionUuidOf(SimulatorVoiceModel::multiSampleUuid(0)));
        if (bank == nullptr)
            return false;
        for (int32_t i = 0; i < bank->getNumSamples(); ++i)
        {
            const SampleBase* sample = bank->getSample(i);
            const SampleDataSourceBase* source = sample != nullptr ? sample->getDataSource() : nullptr;
            for (int32_t c = 0; source != nullptr && c < source->getNumStartCaches(); ++c)
                visit(i, c, source->getStartCache(c));
        }
        return true;
    }
    /** Whether the start caches of the simulator's bank that anything holds
        (the layers and sequence steps of the patch, voices) are all loaded,
        and there are some: a note may then start any of them. */
    bool startsCached()
    {
        int held = 0;
        bool loaded = true;
        const bool open = forEachStartCache(
            [&](int32_t, int32_t, const SampleStartCache& cache)
            {
                if (cache.getUseCount() == 0)
                    return;
                loaded = loaded && cache.getLoadState() == PoolObject::Loaded;
                ++held;
            });
        return open && loaded && held > 0;
    }
    /** Each start cache as "sample/cache:uses:state", for a failure's text. */
    std::string startCacheStates()
    {
        std::string text;
        const bool open = forEachStartCache(
            [&](int32_t i, int32_t c, const SampleStartCache& cache)
            {
                text += std::to_string(i) + "/" + std::to_string(c) + ":" + std::to_string(cache.getUseCount()) + ":"
                        + std::to_string(static_cast<int>(cache.getLoadState())) + " ";
            });
        if (!open)
            return "no bank";
        return text.empty() ? "no start cache" : text;
    }
    /** Runs blocks about one a millisecond, as real time gives them while
        the loader works, until startsCached; false when that took longer
        than threadLimitMs. */
    bool runUntilStartsCached()
    {
        return TestSupport::waitFor(
            [&]
            {
                if (startsCached())
                    return true;
                run(1);
                return false;
            },
            threadLimitMs);
    }
    /** Runs n blocks, each once the streams are served. A stream opened
        after the block's wake-up call to the streaming thread (a sequence
        step's restart) is woken here, as the next block would wake it. */
    void run(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            context().get<EngineResources>().streamingManager->wakeIfRequested();
            TestSupport::waitFor([&] { return streamsServed(); }, threadLimitMs);
            driver->runBlocks(1);
        }
    }
    /** Runs blocks until done answers true, at most limit. */
    bool runUntil(const std::function<bool()>& done, int limit = 5000)
    {
        for (int i = 0; i < limit; ++i)
        {
            if (done())
                return true;
            run(1);
        }
        return done();
    }
    /** Queues the message as the engine's input and runs blocks until it was
        taken and its voices started; false when it was not. */
    bool send(uint8_t status, int data1, int data2)
    {
        const uint8_t bytes[3] = {status, static_cast<uint8_t>(data1), static_cast<uint8_t>(data2)};
        SubrateEventProcessor& input = *context().get<EngineResources>().engine->getSubrateEventProcessor();
        if (!input.queueMidiMessage(nullptr, MidiMessage(bytes, 3))
            || !runUntil([&] { return input.getNumQueued() == 0 && pool().getNumQueuedStarts() == 0; }))
            return false;
        run(1);
        return true;
    }
    /** A change made on another thread while blocks keep running (it waits for the engine). */
    void changeWhile(const std::function<void()>& change)
    {
        TestSupport::changeWhileStepping([&] { run(1); }, change);
        run(1);
    }
    bool noteOn(int key, int velocity) { return send(0x90, key, velocity); }
    bool noteOff(int key) { return send(0x80, key, 0); }

    int32_t voiceCount() { return pool().getVoices(VoicePool::Active).size(); }
    /** The sounding voice of key; null when none. */
    Voice* voiceOf(int key)
    {
        LinkedList<Voice>& voices = pool().getVoices(VoicePool::Active);
        for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
            if (voice->getNote() == key)
                return voice;
        return nullptr;
    }
    static SimulatorVectorProcessor& processorOf(const Voice& voice)
    {
        return *static_cast<SimulatorVectorProcessor*>(voice.getVector().getModelProcessor());
    }
    static size_t laneOf(const Voice& voice) { return static_cast<size_t>(voice.getLane()); }
    /** The patch's part of the name ("Oscillator", "Pitch", "Amp", "Output"). */
    template <class Part>
    Part& part(const std::string& name)
    {
        return dynamic_cast<Part&>(*patch->getChild(patch->indexOfChildByName(name)));
    }

    TestSupport::TempFolder folder{"sample-player"};
    std::unique_ptr<InstrumentSimulator> simulator;
    std::unique_ptr<Performance> performance;
    ProgramPatchBase* patch = nullptr;
    /** Called with the program before the model's patch joins it. */
    std::function<void(Program&)> prepareProgram;
    /** Called with the new patch before its performance sounds. */
    std::function<void(ProgramPatchBase&)> preparePatch;
    std::unique_ptr<OfflineAudioDriver> driver;
    int32_t startedFreeBytes = 0;
};

} // namespace SamplePlayer
