// A performance's note processors and its voices' vector envelopes as the
// engine plays them, loaded from the messages they stored: the arpeggiator's
// settings and the chord processor's "Fixed Velocity" follow their
// modulations, a burst of events larger than the arpeggiator's event pool
// still ends every note without allocating on the engine side, the layer
// rotate's reset trigger chooses among the performance's sources, a voice's
// vector envelope follows the voice's X/Y controls, stored voice LFOs, step
// sequencers and vector envelopes start at a voice's note-on, and a voice
// vector answers its track's channel state.
#include "../support/AllocationCounter.h"
#include "../support/EngineOptions.h"
#include "../support/WaitFor.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "PerformanceTestHelpers.h"
#include "SubRate/Components/ComponentResources.h"

#include "Bank/ChordProcessor.h"
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/SystemCost.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiMessageContext.h"
#include "Object/SynchronousEditQueue.h"
#include "Parameter/Modulation/Modulation.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/Modulation/VoiceParameterBlock.h"
#include "Performance/Arpeggiator/ArpeggiatorSlot.h"
#include "Performance/Arpeggiator/DynamicArpeggiator.h"
#include "Performance/LayerRotate.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchWithModulators.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "SubRate/Components/Arpeggiator/ArpEventPool.h"
#include "SubRate/Components/Modulator/DynamicVoiceModulator.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqStep.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGStep.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "SubRate/VoiceModels/VoiceModulators.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Calypter;
using TestSupport::waitFor;

namespace
{

/** A product whose block step samples whether track 0 holds a key, once per
    block, and can watch the allocations of the thread that runs the blocks. */
class SamplingProduct : public AudioTest::AudioTestProduct
{
public:
    static constexpr int capacity = 4096;

    void processBlock(Context& context, ProductEngineData* data) override
    {
        AudioTest::AudioTestProduct::processBlock(context, data);
        const ChannelValues* values = watched.load();
        const int at = count.load();
        if (values != nullptr && at < capacity)
        {
            held[static_cast<size_t>(at)] = values->getNumHeldKeys() > 0 ? 1 : 0;
            count.store(at + 1);
        }
    }
    /** Samples from the next block on into an empty record; called between
        two blocks. */
    void sample(const ChannelValues* values)
    {
        watched.store(nullptr);
        count.store(0);
        watched.store(values);
    }
    /** The length in blocks of the first whole note (held from its first to its last block). */
    int firstNoteLength() const
    {
        const int n = count.load();
        int start = -1;
        for (int i = 1; i < n; ++i)
        {
            if (held[static_cast<size_t>(i)] == 1 && held[static_cast<size_t>(i - 1)] == 0)
                start = i;
            else if (held[static_cast<size_t>(i)] == 0 && held[static_cast<size_t>(i - 1)] == 1 && start >= 0)
                return i - start;
        }
        return -1;
    }

    std::array<uint8_t, capacity> held{};
    std::atomic<int> count{0};
    std::atomic<const ChannelValues*> watched{nullptr};
};

/** A patch with voice modulators whose voices keep one parameter block,
    the vector X/Y controls the test sets. */
class VectorControlPatch : public ProgramPatchWithModulators
{
public:
    VectorControlPatch() : ProgramPatchWithModulators(VoiceModelManager::getInstance()->getVoiceModel(0), nullptr)
    {
        getNoteVoices().voices = 1;
        getNoteVoices().cost = 10;
        setPerVectorBaseCost(100);
        setSameNoteRule(ProgramPatchBase::dampSameNoteOnSingleTrigger);
    }
    ~VectorControlPatch() override
    {
        for (const auto& reader : readers)
            getVoiceModulators()->removeChildren(getVoiceModulators()->indexOfChild(reader.get()), 1, false);
    }
    const VoiceParameterBlock* getVoiceParameters(const SoundingVoiceVector&) const override { return &parameters; }
    /** A selector of the source id in the voice scope, so that its slot is computed. */
    void readSource(int32_t sourceId) { readSources(sourceId, 1); }
    /** Selectors of the first output of count slots from the one of firstId on. */
    void readSources(int32_t firstId, int count)
    {
        VoiceModulators& scope = *getVoiceModulators();
        for (int i = 0; i < count; ++i)
        {
            readers.push_back(std::make_unique<ModulationSourceSelector>("Reader " + std::to_string(i),
                                                                         scope.getModulationScope(), -1));
            scope.appendChild(readers.back().get());
            readers.back()->setValue(ParameterValue(int32_t(firstId + 4 * i)), Object::ChangedInternallyDirect);
        }
    }

    VoiceParameterBlock parameters;

private:
    std::vector<std::unique_ptr<ModulationSourceSelector>> readers;
};

/** A performance with one instrument track, taken into engine slot 0 by the
    sound-transition manager while the offline driver runs blocks. */
class PerformanceNoteModulationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        context.get<EngineResources>().qftManager->stopTimer();
        // The free-running driver reports each block's wall time as its load:
        // on a busy machine that would steal the voices these tests count.
        context.get<EngineResources>().engine->getSystemCost()->setReactiveStealingEnabled(false);
        performance = std::make_unique<Performance>("Performance", context);
        ASSERT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        setDirect(slot().getTypeParameter(), TrackTypeInstrument);
        performance->addTrack(slot());
        performance->setLoadState(PoolObject::Loaded);
    }
    void TearDown() override
    {
        driver.stop();
        product.sample(nullptr);
        if (QftManager* qft = context.get<EngineResources>().qftManager)
            qft->releaseAll();
        Context::WriteLock exclusive(context);
        performance.reset();
    }

    DynamicTrack& slot() { return *performance->getTrackList().getSignal(0); }
    InstrumentTrack& track() { return dynamic_cast<InstrumentTrack&>(*slot().getTrack()); }
    Program& program() { return *track().getProgram(); }
    void addVoicePatch()
    {
        ProgramPatchBase& patch = program().addPatch(std::make_unique<ProgramPatchBase>());
        patch.getNoteVoices().voices = 1;
        patch.getNoteVoices().cost = 10;
        patch.setPerVectorBaseCost(100);
        patch.setSameNoteRule(ProgramPatchBase::dampSameNoteOnSingleTrigger);
    }

    /** The performance's arpeggiator as configure sets it, stored, read back
        from what it wrote, and playing: the performance is selected and the
        driver runs blocks until the arpeggiator's engine runs. */
    ArpeggiatorSlot& playArpeggiator(const std::function<void(ArpeggiatorSlot&)>& configure)
    {
        DynamicArpeggiator& arpeggiator = performance->getArpeggiator();
        setDirect(arpeggiator.getTypeParameter(), DynamicArpeggiatorTypeStandard);
        configure(dynamic_cast<ArpeggiatorSlot&>(*arpeggiator.getSlot()));
        std::string stored;
        EXPECT_TRUE(arpeggiator.writeToBuffer(stored));
        setDirect(arpeggiator.getTypeParameter(), DynamicArpeggiatorTypeOff);
        EXPECT_TRUE(arpeggiator.readFromBuffer(stored));
        auto* read = dynamic_cast<ArpeggiatorSlot*>(arpeggiator.getSlot());
        EXPECT_NE(nullptr, read);
        play();
        EXPECT_TRUE(waitFor([&] { return onEngine<bool>([&] { return read->isEngineRunning(); }); }));
        return *read;
    }
    void play()
    {
        QftManager& qft = *context.get<EngineResources>().qftManager;
        qft.requestPerformance(performance.get());
        qft.timerCallback();
        ASSERT_TRUE(driver.start());
    }
    /** job's answer, run between two blocks on the engine side. */
    template <class T>
    T onEngine(const std::function<T()>& job)
    {
        T result{};
        context.get<EditResources>().synchronousEditQueue->callAndWait([&] { result = job(); });
        return result;
    }
    void onEngine(const std::function<void()>& job)
    {
        context.get<EditResources>().synchronousEditQueue->callAndWait(job);
    }
    /** Waits until the pool has an active voice and gives its first one. */
    bool waitForActiveVoice(Voice*& voice)
    {
        return waitFor(
            [&]
            {
                voice = onEngine<Voice*>(
                    [&] { return context.get<EngineResources>().voicePool->getVoices(VoicePool::Active).head(); });
                return voice != nullptr;
            });
    }
    void send(const MidiMessage& message)
    {
        onEngine([&] { performance->receiveMidiMessage(MidiMessageContext(), message, false); });
    }
    int heldKeys()
    {
        return onEngine<int>([&] { return track().getChannelValues()->getNumHeldKeys(); });
    }
    /** The length in blocks of the first whole arpeggiated note from the next block on. */
    int sampledNoteLength()
    {
        // Between two blocks: a block step must not finish a sample it began
        // before the record was emptied.
        const ChannelValues* values = track().getChannelValues();
        onEngine([&] { product.sample(values); });
        EXPECT_TRUE(waitFor([&] { return product.firstNoteLength() > 0; }));
        return product.firstNoteLength();
    }

    SamplingProduct product;
    EngineContext context{TestSupport::clockedOptions(2)};
    std::unique_ptr<Performance> performance;
    OfflineAudioDriver driver{context, OfflineAudioDriver::Mode::freeRunning};
};

} // namespace

TEST_F(PerformanceNoteModulationTest, AControllerModulatingTheGateLengthensTheNotes)
{
    addVoicePatch();
    constexpr int32_t controller = 20;
    playArpeggiator(
        [&](ArpeggiatorSlot& arp)
        {
            setDirect(arp.getEnable(), 1);
            setDirect(arp.getSyncNotes(), 0);
            setDirect(arp.getGate(), 20);
            arp.getGate().createChildren(-1, 1, Object::ChangedInternallyDirect);
            auto& modulation = dynamic_cast<Modulation&>(*arp.getGate().getChild(0));
            setDirect(modulation.getSourceSelector(), 6 + controller - 1); // "CC 20 (+)"
            setDirect(modulation.getIntensityParameter(), 60);
        });
    send(message(0x90, 60, 100));
    const int resting = sampledNoteLength();
    ASSERT_GT(resting, 0);

    send(message(0xB0, controller, 127));
    const int modulated = sampledNoteLength();
    // Gate 20 of a "1/16" step against about 80: four times as long.
    EXPECT_GT(modulated, 3 * resting) << resting << " blocks, then " << modulated;
    EXPECT_LT(modulated, 5 * resting) << resting << " blocks, then " << modulated;
}

TEST_F(PerformanceNoteModulationTest, MoreEventsThanThePoolHoldsStillEndEveryNoteWithoutAllocating)
{
    addVoicePatch();
    ArpeggiatorSlot& arp = playArpeggiator(
        [](ArpeggiatorSlot& written)
        {
            setDirect(written.getEnable(), 1);
            setDirect(written.getSyncNotes(), 0);
        });
    ArpEventPool& pool = *context.get<ComponentResources>().arpEventPool;
    const int32_t events = pool.getNumEvents();

    // One call on the engine side posts notes that do not end by themselves,
    // more than the pool holds, and then the release of all of them.
    size_t allocations = 1;
    product.watchAllocations = true;
    onEngine(
        [&]
        {
            TestSupport::AllocationCounter counter;
            TestSupport::AllocationCounter::resetWatchedCount();
            ArpEngine& engine = arp.getEngine().getEngine();
            ArpNoteRecord record;
            record.offTime = engine.step.position + 1000000u;
            for (int key = 0; key < events + 6; ++key)
            {
                record.key = static_cast<int8_t>(key);
                engine.postNote(record, engine.step.position, 1, 0, 1, 100, 0);
            }
            engine.postReleaseAll(1);
            allocations = counter.getCount();
        });
    EXPECT_EQ(0u, allocations);
    EXPECT_TRUE(waitFor([&] { return onEngine<int>([&] { return pool.getNumQueued(); }) == 0; }))
        << "the engine dispatched the rest";
    EXPECT_EQ(0, heldKeys()) << "the release reached every note";
    EXPECT_EQ(0, onEngine<int>([&] { return arp.getEngine().getSoundingNotes().getCount(); }));
    EXPECT_EQ(events, pool.getNumEvents()) << "the pool did not grow";
    product.watchAllocations = false;
    EXPECT_EQ(0u, TestSupport::AllocationCounter::getWatchedCount());
}

TEST_F(PerformanceNoteModulationTest, AVoicesVectorEnvelopeFollowsItsVectorControls)
{
    auto& patch = dynamic_cast<VectorControlPatch&>(program().addPatch(std::make_unique<VectorControlPatch>()));
    VoiceModulatorList& list = patch.getVoiceModulators()->getModulatorList();
    ASSERT_EQ(1, list.createChildren(-1, 1, Object::ChangedInternallyDirect));
    DynamicVoiceModulator& vectorEG = *list.getSlot(0);
    setDirect(vectorEG.getTypeParameter(), 10);
    std::string stored;
    ASSERT_TRUE(vectorEG.writeToBuffer(stored));
    setDirect(vectorEG.getTypeParameter(), 0);
    ASSERT_TRUE(vectorEG.readFromBuffer(stored));
    ASSERT_EQ(10, vectorEG.getStoredType());
    patch.readSource(VoiceModulators::firstSourceId);

    play();
    send(message(0x90, 60, 100));
    Voice* voice = nullptr;
    ASSERT_TRUE(waitForActiveVoice(voice));
    // Outputs X+, X-, Y+, Y- of the voice's lane, as its modulation sources read them.
    const auto outputs = [&]
    {
        return onEngine<std::array<float, 4>>(
            [&]
            {
                std::array<float, 4> values{};
                for (int i = 0; i < 4; ++i)
                    values[static_cast<size_t>(i)] =
                        vectorEG.getValue(&voice->getVector(), i)[static_cast<size_t>(voice->getLane())];
                return values;
            });
    };
    const auto reaches = [&](const std::array<float, 4>& expected)
    {
        return waitFor(
            [&]
            {
                const std::array<float, 4> now = outputs();
                for (size_t i = 0; i < 4; ++i)
                    if (std::abs(now[i] - expected[i]) > 1e-4f)
                        return false;
                return true;
            });
    };
    EXPECT_TRUE(reaches({0.0f, 0.0f, 0.0f, 0.0f})) << "steps at the centre, controls at the centre";

    onEngine([&] { patch.parameters.controls[VoiceParameterBlock::vectorXControl] = 127.0; });
    EXPECT_TRUE(reaches({1.0f, -1.0f, 0.0f, 0.0f})) << "X control at its top";
    onEngine(
        [&]
        {
            patch.parameters.controls[VoiceParameterBlock::vectorXControl] = 64.0;
            patch.parameters.controls[VoiceParameterBlock::vectorYControl] = 0.0;
        });
    EXPECT_TRUE(reaches({0.0f, 0.0f, -1.0f, 1.0f})) << "Y control at its bottom";
}

TEST_F(PerformanceNoteModulationTest, StoredVoiceModulatorsWithoutANoteOnTriggerMoveAfterANoteOn)
{
    // Their triggers have no "Trigger At Note-On": what they store lacks it,
    // and every voice starts them at its note-on.
    const auto set = [](ServerObject& parameter, int32_t value) { setDirect(parameter, value); };
    struct Case
    {
        const char* what;
        int32_t type;
        std::function<void(ModulatorBase&)> configure;
    };
    const Case cases[] = {
        {"LFO", 1, [](ModulatorBase&) {}},
        {"Step Sequencer", 7,
         [&](ModulatorBase& modulator)
         {
             auto& sequencer = dynamic_cast<StepSequencer&>(modulator);
             TimingLane& timing = sequencer.getTimingLane();
             ASSERT_EQ(2, timing.getStepListObject().createChildren(0, 2, Object::ChangedInternallyDirect));
             auto& values = dynamic_cast<StepSeqLane&>(*sequencer.findLaneByType(ValueLaneType::stepSeq));
             ASSERT_EQ(2, values.getStepListObject().createChildren(0, 2, Object::ChangedInternallyDirect));
             for (int i = 0; i < 2; ++i)
             {
                 set(timing.getStep(i)->getDurationTime(), 10);
                 set(values.getStep(i)->getStepValue(), 100);
             }
         }},
        {"Vector EG", 10,
         [&](ModulatorBase& modulator)
         {
             auto& vectorEG = dynamic_cast<ClassicVectorEG&>(modulator);
             TimingLane& timing = vectorEG.getTimingLane();
             for (int i = 0; i < timing.getStepListObject().getNumChildren(); ++i)
                 set(timing.getStep(i)->getDurationTime(), 10);
             auto& lane = dynamic_cast<VectorEGLane&>(*vectorEG.findLaneByType(ValueLaneType::vectorEG));
             for (int i = 1; i < lane.getStepListObject().getNumChildren(); ++i)
                 set(lane.getStep(i)->getXPosition(), 127);
         }},
    };
    auto& patch = dynamic_cast<VectorControlPatch&>(program().addPatch(std::make_unique<VectorControlPatch>()));
    VoiceModulatorList& list = patch.getVoiceModulators()->getModulatorList();
    ASSERT_EQ(3, list.createChildren(-1, 3, Object::ChangedInternallyDirect));
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(cases[i].what);
        DynamicVoiceModulator& slot = *list.getSlot(i);
        setDirect(slot.getTypeParameter(), cases[i].type);
        cases[i].configure(*slot.getModulator());
        std::string stored;
        ASSERT_TRUE(slot.writeToBuffer(stored));
        setDirect(slot.getTypeParameter(), 0);
        ASSERT_TRUE(slot.readFromBuffer(stored));
        ASSERT_EQ(cases[i].type, slot.getStoredType());
    }
    patch.readSources(VoiceModulators::firstSourceId, 3);

    play();
    send(message(0x90, 60, 100));
    Voice* voice = nullptr;
    ASSERT_TRUE(waitForActiveVoice(voice));
    for (int i = 0; i < 3; ++i)
    {
        const DynamicVoiceModulator& slot = *list.getSlot(i);
        float value = 0.0f;
        EXPECT_TRUE(waitFor(
            [&]
            {
                value = onEngine<float>(
                    [&] { return slot.getValue(&voice->getVector(), 0)[static_cast<size_t>(voice->getLane())]; });
                return std::abs(value) > 0.5f;
            }))
            << cases[i].what << " output 0 stays at " << value;
    }
}

TEST_F(PerformanceNoteModulationTest, AControllerModulatingFixedVelocityKeepsTheChordsOwnVelocity)
{
    addVoicePatch();
    constexpr int32_t controller = 21;
    ChordProcessor& chords = performance->getChordProcessor();
    {
        ChordProcessor written;
        ASSERT_EQ(1, written.getChords().createChildren(-1, 1, Object::ChangedInternallyDirect));
        auto& chord = dynamic_cast<ChordWithTrigger&>(*written.getChords().getChild(0));
        setDirect(chord.getTriggerNote(), 60);
        ASSERT_EQ(1, chord.getNotes().createChildren(-1, 1, Object::ChangedInternallyDirect));
        auto& note = dynamic_cast<NoteAndVelocity&>(*chord.getNotes().getChild(0));
        setDirect(note.getNoteParameter(), 64);
        setDirect(note.getVelocityParameter(), 30);
        BoolParameter& fixed = written.getFixedVelocity();
        fixed.createChildren(-1, 1, Object::ChangedInternallyDirect);
        auto& modulation = dynamic_cast<Modulation&>(*fixed.getChild(0));
        setDirect(modulation.getSourceSelector(), 6 + controller - 1); // "CC 21 (+)"
        setDirect(modulation.getIntensityParameter(), 100);
        std::string stored;
        ASSERT_TRUE(written.writeToBuffer(stored));
        ASSERT_TRUE(chords.readFromBuffer(stored));
    }
    play();
    const auto lastVelocity = [&]
    { return onEngine<int>([&] { return track().getChannelValues()->getLastVelocity(); }); };

    send(message(0x90, 60, 127));
    send(message(0x80, 60, 0));
    EXPECT_EQ(30, lastVelocity()) << "scaled by the key's 127";
    send(message(0x90, 60, 64));
    send(message(0x80, 60, 0));
    EXPECT_EQ(15, lastVelocity()) << "30 x 64 / 127, with the controller at rest";

    send(message(0xB0, controller, 127));
    send(message(0x90, 60, 64));
    EXPECT_EQ(30, lastVelocity()) << "the controller turned Fixed Velocity on";
}

TEST_F(PerformanceNoteModulationTest, TheLayerRotatesResetTriggerChoosesAmongThePerformancesSources)
{
    LayerRotate* rotate = performance->getLayerRotate();
    ASSERT_NE(nullptr, rotate);
    const ParameterDescriptor* sources = rotate->getResetTrigger().getSourceSelector().getParameterDescriptor();
    ASSERT_NE(nullptr, sources);
    ASSERT_NE(nullptr, sources->getName());
    EXPECT_EQ(std::string("Modulation Source Performance"), sources->getName());
}

TEST_F(PerformanceNoteModulationTest, AVoiceVectorAnswersItsTracksChannelState)
{
    addVoicePatch();
    play();
    send(message(0xB0, 20, 100));
    send(message(0x90, 60, 100));
    Voice* voice = nullptr;
    ASSERT_TRUE(waitForActiveVoice(voice));
    onEngine(
        [&]
        {
            const SoundingVoiceVector& vector = voice->getVector();
            float value = 0.0f;
            EXPECT_TRUE(vector.getControllerValue(20, value)) << "a controller the track received";
            EXPECT_FLOAT_EQ(100.0f, value);
            EXPECT_EQ(program().getChannelValues(), vector.getChannelValues()) << "its sounding data's";
            EXPECT_EQ(performance.get(), vector.getOwner());
            EXPECT_EQ(1, vector.getHeldNoteCount());
            EXPECT_EQ(1, vector.getProgramVoiceCount());
        });
}
