// The simulator's sample-playing voice model on the engine's block path: a
// bank written into the storage root opens at start-up into the simulator's
// sample memory, a performance whose track plays the model is stepped by the
// offline driver, its MIDI queued as the engine's input.
#include "../performance/VoiceTestBank.h"
#include "../support/TempFolder.h"
#include "../support/WaitFor.h"
#include "InstrumentSimulator.h"
#include "SimulatorVoiceModel.h"

#include "Bank/PCM/SampleMemoryPool.h"
#include "Engine/Engine.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/StreamingBuffer.h"
#include "Engine/StreamingManager.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Oscillators/PcmOsc.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Calypter;
using Calypter::Testing::InstrumentSimulator;
using Calypter::Testing::SimulatorVectorProcessor;
using Calypter::Testing::SimulatorVoiceModel;
namespace Meta = Calypter::SampleBankMetadata;

namespace
{

/** Frames of the bank's samples and of their cached starts. */
constexpr uint32_t shortFrames = 64;
constexpr uint32_t loopedFrames = 4000;
constexpr uint32_t longFrames = 200000;
constexpr int32_t cacheFrames = 64;

/** 16-bit little-endian frames: a sine of period 64 frames, or noise. */
std::string pcm(uint32_t frames, bool noise)
{
    std::string bytes(size_t{frames} * 2, '\0');
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < frames; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        const auto value = noise ? static_cast<int16_t>(seed >> 16)
                                 : static_cast<int16_t>(std::lround(20000.0 * std::sin(i * 2.0 * M_PI / 64.0)));
        bytes[2 * i] = static_cast<char>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<char>((value >> 8) & 0xFF);
    }
    return bytes;
}

/** Writes the simulator's collection into root: sample 0 a short one-shot
    sine, 1 looped noise, 2 a long one-shot sine that streams. Multisample 0
    (the low velocity layer) plays sample 0 on keys 0..59 (root 60) and
    sample 2 on keys 61..127 (root 69, tune +50 cents); multisample 1 (the
    high layer) plays sample 1 on every key (root 69). */
void writeSimulatorBank(const std::string& root)
{
    Meta::Bank bank;
    bank.collectionIndex = SimulatorVoiceModel::sampleCollection;
    bank.bankName = "Simulator";
    bank.vendorName = "Zarv";
    const uint32_t loopedOffset = shortFrames * 2;
    const uint32_t longOffset = loopedOffset + loopedFrames * 2;
    Meta::Sample looped = VoiceTest::monoSample(loopedOffset, loopedFrames, {0}, cacheFrames);
    looped.oneShot = false;
    looped.loopStart = 1000;
    bank.samples = {VoiceTest::monoSample(0, shortFrames, {0}, cacheFrames), looped,
                    VoiceTest::monoSample(longOffset, longFrames, {0}, cacheFrames)};
    Meta::KeyZone upper = VoiceTest::keyZone(2, 61, 127, 69);
    upper.tune = 50.0f;
    Meta::MultiSample low;
    low.name = "Low";
    low.keyZones = {VoiceTest::keyZone(0, 0, 59, 60), upper};
    Meta::MultiSample high;
    high.name = "High";
    high.keyZones = {VoiceTest::keyZone(1, 0, 127, 69)};
    bank.multiSamples = {low, high};

    const std::string folder =
        root + "/Internal/Collections/Sample/" + collectionFolderName(0, SimulatorVoiceModel::sampleCollection);
    Poco::File(folder).createDirectories();
    const Poco::UUID collection =
        uuidFromByteArray(builtInUuidBytes(0, 1, SimulatorVoiceModel::sampleCollection, 0xFFFFFFFFu));
    const std::vector<uint8_t> metadata = Meta::build(bank);
    std::ofstream(folder + "/" + collection.toString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(metadata.data()), static_cast<std::streamsize>(metadata.size()));
    SampleTest::TestBank writer(nullptr, folder, 0, SimulatorVoiceModel::sampleCollection, 0);
    ASSERT_TRUE(writer.writeImage(0, pcm(shortFrames, false) + pcm(loopedFrames, true) + pcm(longFrames, false)));
}

/** A simulator over a storage root that holds its collection, and a
    performance whose one instrument track plays the simulator's model. */
class SamplePlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeSimulatorBank(folder.path);
        InstrumentSimulator::Options options;
        options.storageRoot = folder.path;
        simulator = std::make_unique<InstrumentSimulator>(options);
        Context& context = simulator->getContext();
        ASSERT_NE(nullptr, context.getSampleBankManager()->findMultiSample(SimulatorVoiceModel::multiSampleUuid(0)))
            << "the collection opened at start-up";
        idleFreeBytes = context.getSampleMemoryPool()->getFreeBytes();

        performance = std::make_unique<Performance>("Pool Object", context);
        ASSERT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        DynamicTrack& slot = *performance->getTrackList().getSignal(0);
        slot.getTypeParameter().setValue(ParameterValue(int32_t(TrackTypeInstrument)), Object::ChangedInternallyDirect);
        Program& program = *dynamic_cast<InstrumentTrack&>(*slot.getTrack()).getProgram();
        VoiceModelBase& model = VoiceModelManager::getInstance()->findVoiceModelByUuid(SimulatorVoiceModel::typeUuid());
        program.addPatch(std::unique_ptr<ProgramPatchBase>(model.createPatch(&program)));
        performance->addTrack(slot);
        performance->setLoadState(PoolObject::Loaded);
        QftManager& qft = *context.getQftManager();
        qft.requestPerformance(performance.get());
        qft.timerCallback();
        driver = std::make_unique<OfflineAudioDriver>(context);
        ASSERT_TRUE(driver->start());
        ASSERT_TRUE(runUntil([&] { return slot.getTrack()->isTrackActive(); }));
        // The layers' start caches load on the engine's loader.
        ASSERT_TRUE(
            TestSupport::waitFor([&] { return context.getSampleMemoryPool()->getFreeBytes() < idleFreeBytes; }));
        runUntil([] { return false; }, 4);
        startedFreeBytes = context.getSampleMemoryPool()->getFreeBytes();
    }

    void TearDown() override
    {
        driver.reset();
        if (simulator != nullptr)
            simulator->getContext().getQftManager()->releaseAll();
        if (performance != nullptr)
        {
            performance->deactivateFromSlot();
            Context::WriteLock exclusive(simulator->getContext());
            performance.reset();
        }
        simulator.reset();
    }

    Context& context() { return simulator->getContext(); }
    VoicePool& pool() { return *context().getVoicePool(); }

    /** Runs blocks until done answers true, at most limit. */
    bool runUntil(const std::function<bool()>& done, int limit = 5000)
    {
        for (int i = 0; i < limit; ++i)
        {
            if (done())
                return true;
            driver->runBlocks(1);
        }
        return done();
    }
    /** Queues the message as the engine's input and runs blocks until it was taken and its voices started. */
    void send(uint8_t status, int data1, int data2)
    {
        const uint8_t bytes[3] = {status, static_cast<uint8_t>(data1), static_cast<uint8_t>(data2)};
        SubrateEventProcessor& input = *context().getEngine()->getSubrateEventProcessor();
        ASSERT_TRUE(input.queueMidiMessage(nullptr, MidiMessage(bytes, 3)));
        ASSERT_TRUE(runUntil([&] { return input.getNumQueued() == 0 && pool().getNumQueuedStarts() == 0; }));
        driver->runBlocks(1);
    }
    /** A change made on another thread while blocks keep running (it waits for the engine). */
    void changeWhile(const std::function<void()>& change)
    {
        std::atomic<bool> done{false};
        std::thread editor(
            [&]
            {
                change();
                done = true;
            });
        while (!done)
            driver->runBlocks(1);
        editor.join();
        driver->runBlocks(1);
    }
    void noteOn(int key, int velocity) { send(0x90, key, velocity); }
    void noteOff(int key) { send(0x80, key, 0); }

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

    TestSupport::TempFolder folder{"sample-player"};
    std::unique_ptr<InstrumentSimulator> simulator;
    std::unique_ptr<Performance> performance;
    std::unique_ptr<OfflineAudioDriver> driver;
    int32_t idleFreeBytes = 0;
    int32_t startedFreeBytes = 0;
};

/** 6.26 increment of a key against a root key and tune in cents. */
int32_t incrementFor(int key, int root, double cents)
{
    return static_cast<int32_t>(std::ldexp(std::pow(2.0, (key - root + cents / 100.0) / 12.0), 26));
}

} // namespace

TEST_F(SamplePlayerTest, ANotePlaysTheZoneOfItsVelocityAndKeyAtItsPitch)
{
    struct Case
    {
        int key;
        int velocity;
        int layer; // -1: nothing plays
        int root;
        double cents;
        bool oneShot;
    };
    const Case cases[] = {
        {59, 1, 0, 60, 0.0, true},    // lowest velocity, top key of the lower key zone
        {48, 63, 0, 60, 0.0, true},   // top of the low layer
        {61, 30, 0, 69, 50.0, true},  // bottom key of the upper key zone, its tune
        {60, 30, -1, 0, 0.0, true},   // key 60 lies in no key zone of the low layer
        {72, 64, 1, 69, 0.0, false},  // bottom of the high layer: the looped sample
        {30, 127, 1, 69, 0.0, false}, // top velocity
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("key " + std::to_string(c.key) + " velocity " + std::to_string(c.velocity));
        noteOn(c.key, c.velocity);
        Voice* voice = voiceOf(c.key);
        ASSERT_NE(nullptr, voice);
        SimulatorVectorProcessor& processor = processorOf(*voice);
        const size_t lane = laneOf(*voice);
        if (c.layer < 0)
        {
            EXPECT_EQ(nullptr, processor.render.dataPointer[lane]);
            EXPECT_EQ(0u, processor.playing & (1u << lane));
        }
        else
        {
            EXPECT_EQ(c.layer, processor.osc.zoneIndex[lane]);
            EXPECT_NE(nullptr, processor.render.dataPointer[lane]);
            EXPECT_EQ(c.oneShot ? 1 : 0, processor.render.oneShot[lane]);
            EXPECT_NEAR(incrementFor(c.key, c.root, c.cents), processor.render.increment[lane], 64);
        }
        noteOff(c.key);
        ASSERT_TRUE(runUntil([&] { return voiceCount() == 0; }));
    }
}

TEST_F(SamplePlayerTest, PitchBendMovesTheIncrementInTheNextBlock)
{
    noteOn(69, 100);
    Voice* voice = voiceOf(69);
    ASSERT_NE(nullptr, voice);
    SimulatorVectorProcessor& processor = processorOf(*voice);
    const size_t lane = laneOf(*voice);
    const int32_t plain = processor.render.increment[lane];
    EXPECT_NEAR(incrementFor(69, 69, 0.0), plain, 64);
    ASSERT_TRUE(context().getEngine()->getSubrateEventProcessor()->queueMidiMessage(
        nullptr, MidiMessage(std::vector<uint8_t>{0xE0, 0x7F, 0x7F}.data(), 3)));
    ASSERT_TRUE(runUntil([&] { return processor.render.increment[lane] > plain; }, 4))
        << "the bend reaches the increment within a block or two";
    EXPECT_EQ(1, voiceCount());
}

TEST_F(SamplePlayerTest, AOneShotEndsItsVoiceWhileHeldAndALoopSoundsUntilReleased)
{
    noteOn(50, 30); // the 64-frame one-shot sine, an octave below its root: 128 frames to play
    ASSERT_EQ(1, voiceCount());
    EXPECT_TRUE(runUntil([&] { return voiceCount() == 0; }, 10)) << "the key is still held";

    noteOn(69, 100); // the looped noise
    driver->runBlocks(500);
    Voice* voice = voiceOf(69);
    ASSERT_NE(nullptr, voice);
    const SimulatorVectorProcessor& processor = processorOf(*voice);
    EXPECT_GT(processor.position[laneOf(*voice)] >> 26, int64_t{loopedFrames}) << "it played past its end";
    EXPECT_NE(nullptr, processor.render.stream[laneOf(*voice)]) << "the loop streams beyond its cached start";
    noteOff(69);
    EXPECT_TRUE(runUntil([&] { return voiceCount() == 0; }, SimulatorVoiceModel::releaseBlocks + 4));
}

TEST_F(SamplePlayerTest, SixteenVoicesStreamALongSampleAheadOfTheirPositions)
{
    StreamingManager& streaming = *context().getStreamingManager();
    for (int key = 61; key < 77; ++key)
        noteOn(key, 30);
    ASSERT_EQ(16, voiceCount());
    for (int round = 0; round < 40; ++round)
    {
        driver->runBlocks(8);
        // The streaming thread catches up with what the voices consumed.
        ASSERT_TRUE(TestSupport::waitFor(
            [&]
            {
                for (int i = 0; i < streaming.getNumBuffers(); ++i)
                {
                    const StreamingBuffer& buffer = streaming.getBuffer(i);
                    if (buffer.getState() != StreamingBuffer::stateFree && buffer.needsData())
                        return false;
                }
                return true;
            }));
        LinkedList<Voice>& voices = pool().getVoices(VoicePool::Active);
        for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
        {
            const SimulatorVectorProcessor& processor = processorOf(*voice);
            const size_t lane = laneOf(*voice);
            const StreamingBuffer* stream = processor.render.stream[lane];
            ASSERT_NE(nullptr, stream) << "key " << voice->getNote();
            const int64_t played = processor.position[lane] >> 26;
            EXPECT_GT(stream->getNextFrame(), played + processor.osc.startFrame[lane]) << "the stream keeps ahead";
            if (played > cacheFrames)
                EXPECT_EQ(played, processor.osc.streamedTo[lane]) << "the consumption follows the position";
        }
    }
    for (int key = 61; key < 77; ++key)
        noteOff(key);
    ASSERT_TRUE(runUntil([&] { return voiceCount() == 0; }));
    EXPECT_EQ(0, streaming.getActiveStreams());
}

TEST_F(SamplePlayerTest, ABurstOfNotesLeavesNoVoiceStreamOrSampleMemoryBehind)
{
    SubrateEventProcessor& input = *context().getEngine()->getSubrateEventProcessor();
    for (int i = 0; i < 500; ++i)
    {
        const auto key = static_cast<uint8_t>(21 + (i * 37) % 88);
        const auto velocity = static_cast<uint8_t>(1 + (i * 53) % 127);
        const uint8_t on[3] = {0x90, key, velocity};
        const uint8_t off[3] = {0x80, key, 0};
        while (!input.queueMidiMessage(nullptr, MidiMessage(on, 3)))
            driver->runBlocks(1);
        driver->runBlocks(1);
        while (!input.queueMidiMessage(nullptr, MidiMessage(off, 3)))
            driver->runBlocks(1);
    }
    ASSERT_TRUE(runUntil([&] { return input.getNumQueued() == 0 && voiceCount() == 0; }));
    // A stream released while the streaming thread fills it is freed when that fill ends.
    EXPECT_TRUE(TestSupport::waitFor([&] { return context().getStreamingManager()->getActiveStreams() == 0; }))
        << context().getStreamingManager()->getActiveStreams() << " streams left";
    EXPECT_TRUE(
        TestSupport::waitFor([&] { return context().getSampleMemoryPool()->getFreeBytes() == startedFreeBytes; }))
        << context().getSampleMemoryPool()->getFreeBytes() << " free, " << startedFreeBytes << " at the start";
}

TEST_F(SamplePlayerTest, ClosingTheBankStopsItsVoicesAndReopeningPlaysAgain)
{
    noteOn(69, 100);
    noteOn(70, 30);
    ASSERT_EQ(2, voiceCount());
    SampleBankManager& banks = *context().getSampleBankManager();
    const Poco::UUID collection = SampleBankManager::collectionUuidOf(SimulatorVoiceModel::multiSampleUuid(0));
    const int32_t key = SampleBankManager::keyOf(collection);
    changeWhile([&] { banks.closeBank(key); });
    EXPECT_EQ(0, voiceCount());
    noteOn(69, 100);
    Voice* silent = voiceOf(69);
    ASSERT_NE(nullptr, silent);
    EXPECT_EQ(nullptr, processorOf(*silent).render.dataPointer[laneOf(*silent)]) << "no bank, no sample";
    noteOff(69);
    ASSERT_TRUE(runUntil([&] { return voiceCount() == 0; }));

    // Opened as a sample upload does it: the live patches look their samples up again.
    bool opened = false;
    changeWhile(
        [&]
        {
            context().getQftManager()->refreshSamplesInUse(
                [&] { opened = banks.openCollection(SimulatorVoiceModel::sampleCollection, 0); }, [] { return true; });
        });
    ASSERT_TRUE(opened);
    ASSERT_TRUE(TestSupport::waitFor([&] { return context().getSampleMemoryPool()->getFreeBytes() < idleFreeBytes; }));
    runUntil([] { return false; }, 4);
    noteOn(69, 100);
    Voice* voice = voiceOf(69);
    ASSERT_NE(nullptr, voice);
    EXPECT_NE(nullptr, processorOf(*voice).render.dataPointer[laneOf(*voice)]) << "the reopened bank plays";
}
