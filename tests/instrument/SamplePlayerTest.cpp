// The simulator's sample-playing voice model on the engine's block path: a
// bank written into the storage root opens at start-up into the simulator's
// sample memory, a performance whose track plays the model is stepped by the
// offline driver, its MIDI queued as the engine's input.
#include "Bank/PCM/SampleResources.h"
#include "Engine/EngineResources.h"
#include "SamplePlayerRig.h"

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/MultiSampleKeyZoneBase.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/VoiceAssignmentSettings.h"
#include "Engine/Engine.h"
#include "Engine/StreamingBuffer.h"
#include "Engine/StreamingManager.h"
#include "Engine/SystemPreferences.h"
#include "Performance/Oscillators/MultiSampleSetVelocityZone.h"
#include "Performance/Oscillators/PcmOsc.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "Storage/StoredFile.h"
#include "SubRate/Components/Modulator/DynamicVoiceModulator.h"
#include "SubRate/Components/Modulator/ModulatorBase.h"
#include "SubRate/Components/Modulator/VoiceModulatorList.h"
#include "SubRate/Components/PanOutput/PanOutput.h"
#include "SubRate/Components/VoiceAmp/VoiceAmp.h"
#include "SubRate/VoiceModels/VoiceModulators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

using namespace SamplePlayer;

namespace
{

/** The rig as a test fixture. */
class SamplePlayerTest : public ::testing::Test, public SamplePlayer::SamplePlayerRig
{
protected:
    // A fatal assertion here makes GoogleTest skip the test body, so the tests can take a started
    // rig for granted. The reason reported by start() goes into the failure message.
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(start(why)) << why;
    }
};

/** The rig with its program playing mono. */
class SamplePlayerMonoTest : public ::testing::Test, public SamplePlayer::SamplePlayerRig
{
protected:
    void SetUp() override
    {
        // The hook is assigned before start(), as the mode has to be in place when the rig's
        // program comes into use.
        preparePatch = [](ProgramPatchBase& patch)
        {
            VoiceAssignmentSettings& assign = patch.getProgram()->getVoiceAssignSettings();
            assign.getModeParameter().setValue(ParameterValue(int32_t(VoiceAssignmentSettings::ModeMono)),
                                               Object::ChangedInternallyDirect);
        };
        std::string why;
        ASSERT_TRUE(start(why)) << why;
    }
};

/** The rig, and beside its bank the same collection under index copyIndex
    with a precache file. */
class SamplePlayerPrecacheTest : public ::testing::Test, public SamplePlayer::SamplePlayerRig
{
protected:
    // Both indices differ from the rig's own bank and from each other, so the copy and the single
    // file can stand registered side by side. Both are above 0, which lets callers treat -1 as
    // failure.
    static constexpr uint16_t copyIndex = 8;
    static constexpr uint16_t singleFileIndex = 9;

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(start(why)) << why;
        ASSERT_TRUE(writeSimulatorBank(folder.path, true, copyIndex));
    }

    std::string copyFolder() const
    {
        return folder.path + "/Internal/Collections/Sample/" + collectionFolderName(0, copyIndex);
    }
    std::string filePath(int32_t index) const
    {
        // This bank object is built with a null context and serves just to derive the path of a
        // data file in the copy's folder; nothing is written through it.
        SampleTest::TestBank names(nullptr, copyFolder(), 0, copyIndex, 1);
        return names.dataFilePath(static_cast<uint32_t>(index));
    }
    std::vector<uint8_t> metadata() const
    {
        // The metadata file is named by the collection's UUID, which is built from the same
        // copyIndex as the folder. The two must stay in step or the read looks for a file that is
        // not there.
        const Poco::UUID collection = uuidFromByteArray(builtInUuidBytes(0, 1, copyIndex, 0xFFFFFFFFu));
        const std::string bytes = TestSupport::readWholeFile(copyFolder() + "/" + collection.toString());
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

    /** The copy as a bank that preloads: built so, its precache loaded, registered; its index. */
    int openPreloaded()
    {
        // The predicate answers true for whatever bank it is asked about, which makes this one
        // preload.
        auto bank = std::make_unique<SampleBankFlat>(&context(), metadata(), copyFolder(), false,
                                                     [](const SampleBankFlat&) { return true; });
        const std::atomic<bool> cancel{false};
        // The precache is loaded before the bank is registered, so voices cannot find it half
        // ready. On failure the unique pointer frees the bank, nothing is registered and -1 tells
        // the caller.
        if (!bank->isValidBank() || !bank->loadPrecache(nullptr, cancel))
            return -1;
        // Registering changes the manager that running patches look samples up in, so the caller
        // holds the context's write lock around this method.
        SampleBankManager& banks = *context().get<Calypter::SampleResources>().sampleBankManager;
        banks.registerBank(SampleBankManager::keyOf(bank->getCollectionUuid()), std::move(bank));
        return copyIndex;
    }
    /** The copy's metadata, precache file and PCM image framed as one bank file, opened; its index. */
    int openSingleFile()
    {
        const std::string path = folder.file("simulator.bank");
        const std::vector<uint8_t> bytes = metadata();
        CodedStreamOutput out;
        // The header names the sections in the order in which their bytes are written below:
        // metadata, precache, PCM, object info. Reordering one list without the other would label
        // the wrong bytes.
        ZarvProtocolMessage::FileInfo info = FileInfo::create();
        FileInfo::addPayloadInfo(info, "Metadata", 0, 1);
        FileInfo::addPayloadInfo(info, "Precache", 0, 1);
        FileInfo::addPayloadInfo(info, "PCM", 0, 1);
        FileInfo::addPayloadInfo(info, "ObjectInfo", 0, 1);
        // The chain stops at the first step that fails. Closing is part of it, so a file that
        // could not be finished counts as a failure too and is not opened.
        if (!out.openFile(path, 0, true, false) || !FileInfo::writeTo(info, out)
            || !out.writeBytes(std::string(bytes.begin(), bytes.end()))
            || !out.writeBytes(TestSupport::readWholeFile(filePath(SampleBankBase::precacheFileIndex)))
            || !out.writeBytes(TestSupport::readWholeFile(filePath(0)))
            || !out.writeMessage(ZarvProtocolMessage::ObjectInfo()) || !out.close())
            return -1;
        return context().get<Calypter::SampleResources>().sampleBankManager->openSingleFileBank(path, singleFileIndex,
                                                                                                0)
                       != nullptr
                   ? singleFileIndex
                   : -1;
    }
};

/** A patch without voices that, once armed, holds the thread telling it that
    sample banks close until it is let go: the engine runs on meanwhile. */
class ClosingGatePatch : public ProgramPatchBase
{
public:
    // With no note voices of its own the patch adds nothing to the voice counts that the tests
    // check.
    ClosingGatePatch() { getNoteVoices().voices = 0; }

    // Arming holds for one call: the flag is cleared on the way in, so later closings pass
    // straight through, as do those before arm(). The held thread waits without a time limit, so
    // whoever arms the gate must call open() before joining that thread.
    void sampleBanksClosing() override
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!armed)
            return;
        armed = false;
        reached = true;
        changed.notify_all();
        // Waiting releases the mutex, which lets waitReached() and open() take it meanwhile. The
        // predicate covers spurious wake-ups and an open() that came first.
        changed.wait(guard, [this] { return opened; });
    }
    void arm()
    {
        std::lock_guard<std::mutex> guard(lock);
        armed = true;
    }
    // Returns false when the time limit passes without a closing thread arriving. The flag stays
    // set once reached, so a late call returns true at once.
    bool waitReached()
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(SamplePlayerRig::threadLimitMs),
                                [this] { return reached; });
    }
    // The flag is never reset, so one gate can hold a thread once; arming it again after this
    // would not stop anybody.
    void open()
    {
        std::lock_guard<std::mutex> guard(lock);
        opened = true;
        changed.notify_all();
    }

private:
    // Guards the three flags below, which are shared between the closing thread and the test's
    // thread.
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false;
    bool reached = false;
    bool opened = false;
};

/** The rig with a gate patch ahead of the model's in its program: the
    live patches hear of closing banks in program order. */
class SamplePlayerGateTest : public ::testing::Test, public SamplePlayer::SamplePlayerRig
{
protected:
    void SetUp() override
    {
        // The program owns the patch; the fixture keeps a plain pointer to it, valid as long as
        // the program holds it. The hook has to be set before start().
        prepareProgram = [this](Program& program)
        { gate = &static_cast<ClosingGatePatch&>(program.addPatch(std::make_unique<ClosingGatePatch>())); };
        std::string why;
        ASSERT_TRUE(start(why)) << why;
    }

    ClosingGatePatch* gate = nullptr;
};

/** 6.26 increment of a key against a root key and tune in cents. */
int32_t incrementFor(int key, int root, double cents)
{
    // A ratio of 1.0 is 2^26 = 67108864. Key 71 against root 69 gives 2^(2/12), about 1.1225,
    // hence about 75.3 million. The ratio must stay below 32, five octaves above the root, or the
    // result no longer fits 32 bits.
    return static_cast<int32_t>(std::ldexp(std::pow(2.0, (key - root + cents / 100.0) / 12.0), 26));
}

} // namespace

// Each case strikes one key, reads the lane its voice was given and lets the voice end before the
// next. Expected pitches come from incrementFor(), so they do not depend on the engine's own
// arithmetic.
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
    // The rows sit on the edges of the map: velocities 63 and 64 part the two layers, and keys 59
    // and 61 enclose the gap at 60. In the third row the key lies 7.5 semitones below the tuned
    // root, a ratio of about 0.648 and an increment of about 43.5 million.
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
        ASSERT_TRUE(noteOn(c.key, c.velocity));
        Voice* voice = voiceOf(c.key);
        ASSERT_NE(nullptr, voice);
        // A voice's playing state lies in one lane of a vector processor, so the processor and the
        // lane index are needed together to read it.
        SimulatorVectorProcessor& processor = processorOf(*voice);
        const size_t lane = laneOf(*voice);
        // A short one-shot may have run out already: it played when it is playing or finished.
        const bool played = ((processor.playing | processor.finished) & (1u << lane)) != 0;
        if (c.layer < 0)
        {
            // A voice is handed out even when no zone matches; its silence shows in the null data
            // pointer and in the two clear mask bits.
            EXPECT_EQ(nullptr, processor.render.dataPointer[lane]);
            EXPECT_FALSE(played);
        }
        else
        {
            EXPECT_EQ(c.layer, processor.osc.zoneIndex[lane]);
            EXPECT_TRUE(played);
            EXPECT_EQ(c.oneShot ? 1 : 0, processor.render.oneShot[lane]);
            // The tolerance of 64 is about one millionth of the 1.0 ratio, room for rounding but
            // far less than a cent.
            EXPECT_NEAR(incrementFor(c.key, c.root, c.cents), processor.render.increment[lane], 64);
        }
        // The voice is gone before the next case starts, so voiceOf() cannot find a leftover.
        ASSERT_TRUE(noteOff(c.key));
        ASSERT_TRUE(runUntil([&] { return voiceCount() == 0; }));
    }
}

// The bend goes into the engine's queue as raw MIDI, and the held voice's increment is watched
// until it has moved by two semitones.
TEST_F(SamplePlayerTest, PitchBendMovesTheIncrement)
{
    ASSERT_TRUE(noteOn(69, 100));
    Voice* voice = voiceOf(69);
    ASSERT_NE(nullptr, voice);
    SimulatorVectorProcessor& processor = processorOf(*voice);
    const size_t lane = laneOf(*voice);
    EXPECT_NEAR(incrementFor(69, 69, 0.0), processor.render.increment[lane], 64);
    SubrateEventProcessor& input = *context().get<Calypter::EngineResources>().engine->getSubrateEventProcessor();
    // Status 0xE0 is pitch bend on the first channel, and two data bytes of 0x7F make 16383, the
    // highest value, where 8192 is the centre. The temporary vector lives until the end of the
    // full expression, so its data stays valid during the call.
    ASSERT_TRUE(input.queueMidiMessage(nullptr, MidiMessage(std::vector<uint8_t>{0xE0, 0x7F, 0x7F}.data(), 3)));
    // However many blocks the bend waits for a budget, it reaches the
    // increment, and the smoothed bend then settles on +2.
    const int32_t plain = processor.render.increment[lane];
    // The first wait only asks that the bend has begun: 1000 is well above the tolerance of 64 and
    // tiny against the roughly 8.2 million that two semitones add. The second then limits the
    // settling time alone.
    ASSERT_TRUE(runUntil([&] { return processor.render.increment[lane] > plain + 1000; }));
    EXPECT_TRUE(
        runUntil([&] { return std::abs(processor.render.increment[lane] - incrementFor(71, 69, 0.0)) <= 64; }, 100))
        << "a full bend up: +2 semitones, " << processor.render.increment[lane];
    // The same single voice carries the bend; no second one was started for it.
    EXPECT_EQ(1, voiceCount());
}

// The tuning is changed under a held note, and the increment must follow both absolutely and
// relative to the value measured before the first change.
TEST_F(SamplePlayerTest, MasterTuneMovesAHeldVoicesIncrement)
{
    ASSERT_TRUE(noteOn(69, 100)); // the looped noise, at its root key
    Voice* voice = voiceOf(69);
    ASSERT_NE(nullptr, voice);
    const SimulatorVectorProcessor& processor = processorOf(*voice);
    const size_t lane = laneOf(*voice);
    const double plain = processor.render.increment[lane];
    EXPECT_NEAR(incrementFor(69, 69, 0.0), plain, 64);
    IntParameter& masterTune =
        context().get<Calypter::EngineResources>().engine->getSystemPreferences()->getMasterTune();
    // The final 0 checks that the voice comes back to its untuned pitch, so no offset is left over
    // from the earlier steps.
    for (const int cents : {50, -50, 0})
    {
        SCOPED_TRACE("\"Master Tune\" " + std::to_string(cents));
        changeWhile([&] { masterTune.setValue(ParameterValue(int32_t(cents)), Object::ChangedInternallyDirect); });
        EXPECT_TRUE(runUntil(
            [&] { return std::abs(processor.render.increment[lane] - incrementFor(69, 69, cents)) <= 64; }, 100))
            << processor.render.increment[lane];
        // For 50 cents the ratio is 2^(50/1200), about 1.0293. It is taken against the measured
        // start, so a small error common to both values cancels out.
        EXPECT_NEAR(std::pow(2.0, cents / 1200.0), processor.render.increment[lane] / plain, 1e-5);
    }
    EXPECT_EQ(voice, voiceOf(69)) << "the held voice sounds on";
}

// Both settings play the same two overlapping keys. What tells them apart is the sample position:
// it goes on when the voice is kept and starts over when it is not.
TEST_F(SamplePlayerMonoTest, ALegatoKeyMovesTheSoundingVoicesPitchWhileItsSamplePlaysOn)
{
    BoolParameter& legato = patch->getProgram()->getVoiceAssignSettings().getMonoLegatoParameter();
    for (const bool isLegato : {true, false})
    {
        SCOPED_TRACE(isLegato ? "legato" : "not legato");
        changeWhile([&]
                    { legato.setValue(ParameterValue(int32_t(isLegato ? 1 : 0)), Object::ChangedInternallyDirect); });
        ASSERT_TRUE(noteOn(69, 100)); // the looped noise
        Voice* voice = voiceOf(69);
        ASSERT_NE(nullptr, voice);
        // The first key plays long enough to give a position that a restarted sample stays below.
        // In the second pass the new voice runs about 1.12 times as fast, so its pitch must settle
        // within some 44 blocks for the comparison to hold.
        run(50);
        // Copied as a value before the second key, because the lane may be reused or left behind
        // by then.
        const int64_t before = processorOf(*voice).position[laneOf(*voice)];
        ASSERT_TRUE(noteOn(71, 100));
        Voice* moved = voiceOf(71);
        ASSERT_NE(nullptr, moved);
        const SimulatorVectorProcessor& processor = processorOf(*moved);
        const size_t lane = laneOf(*moved);
        EXPECT_TRUE(
            runUntil([&] { return std::abs(processor.render.increment[lane] - incrementFor(71, 69, 0.0)) <= 64; }, 100))
            << processor.render.increment[lane];
        if (isLegato)
        {
            EXPECT_EQ(voice, moved) << "the sounding voice moves to the new key";
            EXPECT_GT(processor.position[lane], before) << "its sample plays on";
        }
        else
            EXPECT_LT(processor.position[lane], before) << "the new key's voice plays its sample from the start";
        // Both keys are still down, so both must come up before the voice count can be expected to
        // reach zero.
        ASSERT_TRUE(noteOff(71));
        ASSERT_TRUE(noteOff(69));
        ASSERT_TRUE(runUntil([&] { return voiceCount() == 0; }));
    }
}

// The low layer is pointed at each bank in turn, and one long note is followed from its cached
// start into the stream. The two cases differ in where the start cache lies and which file the
// stream reads.
TEST_F(SamplePlayerPrecacheTest, APreloadedPrecacheAndASingleFileBankFeedTheVoices)
{
    struct Case
    {
        const char* what;
        bool singleFile;
    };
    const Case cases[] = {{"preloaded: the starts play from the precache block", false},
                          {"one bank file: its PCM section streams", true}};
    auto& layer = dynamic_cast<MultiSampleSetVelocityZone&>(*part<PcmOsc>("Oscillator").getMultiSampleSet().getZone(0));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The bank joins the others; the low layer takes its first multisample.
        int index = -1;
        changeWhile(
            [&]
            {
                // The lock is taken inside the change, while blocks are being run, since both
                // helpers alter the bank manager that the live patches use.
                Context::WriteLock exclusive(context());
                index = c.singleFile ? openSingleFile() : openPreloaded();
            });
        // Rejects the -1 of a failed open before a UUID is derived from it by the cast to an
        // unsigned type.
        ASSERT_GT(index, 0);
        const Poco::UUID uuid = uuidFromByteArray(builtInUuidBytes(0, 2, static_cast<uint16_t>(index), 0));
        changeWhile(
            [&] { layer.getMultiSampleParameter().setValue(ParameterValue(uuid), Object::ChangedInternallyDirect); });
        const MultiSampleBase* chosen =
            context().get<Calypter::SampleResources>().sampleBankManager->findMultiSample(uuid);
        ASSERT_NE(nullptr, chosen);
        const MultiSampleKeyZoneBase* zone = chosen->findKeyZone(72);
        ASSERT_NE(nullptr, zone);
        const SampleDataSourceBase* source = zone->getSample()->getDataSource();
        const SampleStartCache* cache = source->findStartCache(0, false);
        ASSERT_NE(nullptr, cache);
        EXPECT_EQ(c.singleFile, cache->isPooled()) << "a preloaded bank's starts lie in its precache block";
        // Two conditions have to meet: the layer has switched to the new multisample, and the
        // start of its sample is in memory. A note struck earlier could play the old sample or
        // find no start to play.
        ASSERT_TRUE(
            runUntil([&] { return layer.getMultiSample() == chosen && cache->getLoadState() == PoolObject::Loaded; }));
        run(4);

        ASSERT_TRUE(noteOn(72, 30)); // the long one-shot sine
        Voice* voice = voiceOf(72);
        ASSERT_NE(nullptr, voice);
        const SimulatorVectorProcessor& processor = processorOf(*voice);
        const size_t lane = laneOf(*voice);
        // Comparing the data source proves that the voice reads from the newly opened bank, as the
        // rig's own bank holds the same sounds.
        ASSERT_EQ(source, processor.osc.dataSource[lane]);
        EXPECT_EQ(c.singleFile, source->getBank()->isSingleFile());
        EXPECT_NE(nullptr, processor.render.dataPointer[lane]);
        EXPECT_NE(nullptr, processor.render.stream[lane]) << "the rest streams from the PCM data";
        // It plays on from the stream well past its cached start, the renderer never running dry.
        const int64_t underruns = static_cast<SimulatorVoiceModel&>(patch->getVoiceModel()).getStreamUnderruns();
        // The position has 26 fractional bits, so the shift leaves whole frames. Eight times the
        // cached length cannot be reached without streamed data.
        EXPECT_TRUE(runUntil([&] { return (processor.position[lane] >> 26) > 8 * cacheFrames; }, 1000));
        EXPECT_EQ(voice, voiceOf(72));
        EXPECT_EQ(underruns, static_cast<SimulatorVoiceModel&>(patch->getVoiceModel()).getStreamUnderruns());
        ASSERT_TRUE(noteOff(72));
        ASSERT_TRUE(runUntil([&] { return voiceCount() == 0; }));
    }
}

TEST_F(SamplePlayerTest, AOneShotEndsItsVoiceWhileHeldAndALoopSoundsUntilReleased)
{
    ASSERT_TRUE(noteOn(50, 30)); // the 64-frame one-shot sine, an octave below its root: 128 frames to play
    ASSERT_EQ(1, voiceCount());
    // With no note-off sent, the end can only come from the sample running out.
    EXPECT_TRUE(runUntil([&] { return voiceCount() == 0; }, 10)) << "the key is still held";

    ASSERT_TRUE(noteOn(69, 100)); // the looped noise
    run(500);
    Voice* voice = voiceOf(69);
    ASSERT_NE(nullptr, voice);
    const SimulatorVectorProcessor& processor = processorOf(*voice);
    // The position keeps counting through the loop and is not wrapped back, which is why a value
    // beyond the sample's length shows that the loop was taken.
    EXPECT_GT(processor.position[laneOf(*voice)] >> 26, int64_t{loopedFrames}) << "it played past its end";
    EXPECT_NE(nullptr, processor.render.stream[laneOf(*voice)]) << "the loop streams beyond its cached start";
    ASSERT_TRUE(noteOff(69));
    EXPECT_TRUE(runUntil([&] { return voiceCount() == 0; }));
}

// The voice is brought to a steady gain twice and ended in two ways, by note-off and by All Sound
// Off. The number of blocks each fade takes is then compared.
TEST_F(SamplePlayerTest, TheEnvelopeAndTheAmplifiersFadesShapeAVoiceUntilItEnds)
{
    ModulatorBase* envelope = patch->getVoiceModulators()->getModulatorList().getSlot(1)->getModulator();
    ASSERT_NE(nullptr, envelope);
    // The parameter is found by its name, and the cast to a reference throws if the child is of
    // another type.
    auto& sustain = dynamic_cast<IntParameter&>(*envelope->getChild(envelope->indexOfChildByName("Sustain Level")));
    changeWhile([&] { sustain.setValue(ParameterValue(int32_t(50)), Object::ChangedInternallyDirect); });

    /** Plays the looped noise at full velocity until the envelope sustains; its lane's gain, null without a voice. */
    const auto sustained = [&]() -> const float*
    {
        if (!noteOn(69, 127) || voiceOf(69) == nullptr)
            return nullptr;
        // Points straight into the processor's lane, so later blocks change the value behind it.
        // It speaks for this voice only while the voice lives, hence the voice count is checked
        // before each later read.
        const float* gain = &processorOf(*voiceOf(69)).ampGain[laneOf(*voiceOf(69))];
        return runUntil([&] { return std::abs(*gain - 0.5f) < 1e-3f; }, 1000) ? gain : nullptr;
    };
    /** Runs blocks until no voice is left, each gain at most the one before; the blocks run, -1 when one rose. */
    const auto blocksToEnd = [&](const float* gain)
    {
        int blocks = 0;
        // A return of 5000 means that the cap was hit with the voice still alive, and -1 that the
        // gain rose; the bounds checked below turn both into failures.
        for (float last = *gain; voiceCount() != 0 && blocks < 5000; ++blocks)
        {
            run(1);
            if (voiceCount() != 0 && *gain > last)
                return -1;
            // Once the voice has ended its lane is no longer read, and zero stands in for the
            // gain.
            last = voiceCount() != 0 ? *gain : 0.0f;
        }
        return blocks;
    };

    const float* gain = sustained();
    ASSERT_NE(nullptr, gain) << "the envelope's sustain level is the voice's gain";
    ASSERT_TRUE(noteOff(69));
    const int released = blocksToEnd(gain);
    EXPECT_GT(released, 10) << "a released voice fades out";

    gain = sustained();
    ASSERT_NE(nullptr, gain);
    ASSERT_TRUE(send(0xB0, 120, 0)); // All Sound Off damps the voice
    const int damped = blocksToEnd(gain);
    EXPECT_GT(damped, 1) << "a damped voice fades out";
    EXPECT_LT(damped, released) << "faster than a released one";
    EXPECT_LT(released, 5000);
}

// Sixteen notes play the long sample at once while the streaming thread fills their buffers. Every
// eight blocks each stream is checked against the position of its voice.
TEST_F(SamplePlayerTest, SixteenVoicesStreamALongSampleAheadOfTheirPositions)
{
    StreamingManager& streaming = *context().get<Calypter::EngineResources>().streamingManager;
    auto& model = dynamic_cast<SimulatorVoiceModel&>(patch->getVoiceModel());
    const int64_t underruns = model.getStreamUnderruns();
    // Keys 61 to 76 at velocity 30 fall in the upper key zone of the low layer, at sixteen
    // different speeds.
    for (int key = 61; key < 77; ++key)
        ASSERT_TRUE(noteOn(key, 30));
    ASSERT_EQ(16, voiceCount());
    for (int round = 0; round < 40; ++round)
    {
        run(8);
        // The driver steps blocks as fast as it can, not in real time, so the test gives the
        // streaming thread time to catch up before it compares.
        ASSERT_TRUE(TestSupport::waitFor([&] { return streamsServed(); }));
        LinkedList<Voice>& voices = pool().getVoices(VoicePool::Active);
        for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
        {
            const SimulatorVectorProcessor& processor = processorOf(*voice);
            const size_t lane = laneOf(*voice);
            const StreamingBuffer* stream = processor.render.stream[lane];
            ASSERT_NE(nullptr, stream) << "key " << voice->getNote();
            const int64_t played = processor.position[lane] >> 26;
            // The stream counts frames of the sample and the position counts from where the voice
            // began, so the start frame is added to compare like with like.
            EXPECT_GT(stream->getNextFrame(), played + processor.osc.startFrame[lane]) << "the stream keeps ahead";
            // Up to this point the voice still plays from its cached start, so the consumption is
            // compared only beyond it.
            if (played > cacheFrames)
                EXPECT_EQ(played, processor.osc.streamedTo[lane]) << "the consumption follows the position";
        }
    }
    ASSERT_EQ(16, voiceCount());
    EXPECT_EQ(underruns, model.getStreamUnderruns());
    for (int key = 61; key < 77; ++key)
        ASSERT_TRUE(noteOff(key));
    ASSERT_TRUE(runUntil([&] { return voiceCount() == 0; }));
    EXPECT_EQ(0, streaming.getActiveStreams());
}

// Short notes arrive faster than their voices end, and afterwards voices, streams and sample
// memory must all be back where they started.
TEST_F(SamplePlayerTest, ABurstOfNotesLeavesNoVoiceStreamOrSampleMemoryBehind)
{
    SubrateEventProcessor& input = *context().get<Calypter::EngineResources>().engine->getSubrateEventProcessor();
    for (int i = 0; i < 500; ++i)
    {
        // Yields keys 21 to 108. As 37 and 88 share no factor, any 88 notes in a row strike each
        // key once; note 1, for example, is key 58.
        const auto key = static_cast<uint8_t>(21 + (i * 37) % 88);
        // Stays within 1 to 127. Zero must not occur, since MIDI reads a note-on with velocity 0
        // as a note-off.
        const auto velocity = static_cast<uint8_t>(1 + (i * 53) % 127);
        const uint8_t on[3] = {0x90, key, velocity};
        const uint8_t off[3] = {0x80, key, 0};
        // A refused message is tried again after one more block has given the engine a chance to
        // empty its queue, so no note-on or note-off of the burst is lost.
        while (!input.queueMidiMessage(nullptr, MidiMessage(on, 3)))
            driver->runBlocks(1);
        driver->runBlocks(1);
        while (!input.queueMidiMessage(nullptr, MidiMessage(off, 3)))
            driver->runBlocks(1);
    }
    // An empty voice list alone would not do, as queued notes could still start voices after it.
    ASSERT_TRUE(runUntil([&] { return input.getNumQueued() == 0 && voiceCount() == 0; }));
    // A stream released while the streaming thread fills it is freed when that fill ends.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return context().get<Calypter::EngineResources>().streamingManager->getActiveStreams() == 0; }))
        << context().get<Calypter::EngineResources>().streamingManager->getActiveStreams() << " streams left";
    // Memory is given back beside the stepped blocks as well, so the pool is polled until it
    // matches the amount free when the rig started.
    EXPECT_TRUE(TestSupport::waitFor(
        [&]
        { return context().get<Calypter::SampleResources>().sampleMemoryPool->getFreeBytes() == startedFreeBytes; }))
        << context().get<Calypter::SampleResources>().sampleMemoryPool->getFreeBytes() << " free, " << startedFreeBytes
        << " at the start";
}

// One voice of each layer sounds when the bank closes. The test then strikes a note without the
// bank and another once it is open again.
TEST_F(SamplePlayerTest, ClosingTheBankStopsItsVoicesAndReopeningPlaysAgain)
{
    ASSERT_TRUE(noteOn(69, 100));
    ASSERT_TRUE(noteOn(70, 30));
    ASSERT_EQ(2, voiceCount());
    SampleBankManager& banks = *context().get<Calypter::SampleResources>().sampleBankManager;
    const Poco::UUID collection = SampleBankManager::collectionUuidOf(SimulatorVoiceModel::multiSampleUuid(0));
    const int32_t key = SampleBankManager::keyOf(collection);
    changeWhile([&] { banks.closeBank(key); });
    // Checked without running further blocks: the voices must be gone by the time closing has
    // returned.
    EXPECT_EQ(0, voiceCount());
    // The keys come up: each note-off ends its own note-on.
    ASSERT_TRUE(noteOff(69));
    ASSERT_TRUE(noteOff(70));
    ASSERT_TRUE(noteOn(69, 100));
    Voice* silent = voiceOf(69);
    ASSERT_NE(nullptr, silent);
    // The note still gets a voice, but one without sample data, so a missing bank leads to
    // silence.
    EXPECT_EQ(nullptr, processorOf(*silent).render.dataPointer[laneOf(*silent)]) << "no bank, no sample";
    ASSERT_TRUE(noteOff(69));
    ASSERT_TRUE(runUntil([&] { return voiceCount() == 0; }));

    // Opened as a sample upload does it: the live patches look their samples up again.
    bool opened = false;
    changeWhile(
        [&]
        {
            // The bank is opened inside the callback, so the patches' samples are refreshed around
            // the opening. Calling openCollection() alone would leave out that step.
            context().get<Calypter::EngineResources>().qftManager->refreshSamplesInUse(
                [&] { opened = banks.openCollection(SimulatorVoiceModel::sampleCollection, 0); }, [] { return true; });
        });
    ASSERT_TRUE(opened);
    ASSERT_TRUE(runUntilStartsCached()) << "the layers' start caches load again";
    run(4);
    ASSERT_TRUE(noteOn(69, 100));
    Voice* voice = voiceOf(69);
    ASSERT_NE(nullptr, voice);
    EXPECT_NE(nullptr, processorOf(*voice).render.dataPointer[laneOf(*voice)]) << "the reopened bank plays";
}

// Gains are read one block after each change, since they are worked out as blocks run.
TEST_F(SamplePlayerTest, TheAmplifiersLevelAndTheOutputsPanReachTheVoicesGains)
{
    ASSERT_TRUE(noteOn(69, 127));
    Voice* voice = voiceOf(69);
    ASSERT_NE(nullptr, voice);
    const SimulatorVectorProcessor& processor = processorOf(*voice);
    const size_t lane = laneOf(*voice);
    run(1);
    // The measured gain serves as the reference, so the check of half level needs no knowledge of
    // the other factors in it.
    const float full = patch->getVoiceOutputGain(*voice);
    EXPECT_GT(full, 0.0f);
    changeWhile(
        [&]
        { part<VoiceAmp>("Amp").getLevel().setValue(ParameterValue(int32_t(50)), Object::ChangedInternallyDirect); });
    run(1);
    EXPECT_NEAR(0.5f * full, patch->getVoiceOutputGain(*voice), 1e-4f) << "\"Level\" 50 halves the voice's output gain";

    IntParameter& pan = part<PanOutput>("Output").getPan();
    changeWhile([&] { pan.setValue(ParameterValue(int32_t(-100)), Object::ChangedInternallyDirect); });
    run(1);
    // Row 0 of the gains is the left side and row 1 the right. The sounding side is checked too,
    // so that a silent voice cannot pass.
    EXPECT_GT(processor.output.gains[0][lane], 0.0f);
    EXPECT_NEAR(0.0f, processor.output.gains[1][lane], 1e-3f) << "hard left";
    changeWhile([&] { pan.setValue(ParameterValue(int32_t(100)), Object::ChangedInternallyDirect); });
    run(1);
    EXPECT_NEAR(0.0f, processor.output.gains[0][lane], 1e-3f) << "hard right";
    EXPECT_GT(processor.output.gains[1][lane], 0.0f);
}

TEST_F(SamplePlayerGateTest, ANoteStruckWhileTheBankIsReplacedEndsBeforeTheOldBankGoes)
{
    // The bank opened again in place of itself, under the write lock, as an
    // import and a saved upload's quit do; a key comes down once the voices
    // were stopped and before the patches let go of the old bank.
    SampleBankManager& banks = *context().get<Calypter::SampleResources>().sampleBankManager;
    // Armed before the thread starts; otherwise the closing could run past the gate unheld.
    gate->arm();
    // Atomic because the loop below polls it while the other thread writes it. The plain flag
    // beside it is read only after the join.
    std::atomic<bool> replaced{false};
    bool opened = false;
    std::thread replacer(
        [&]
        {
            Context::WriteLock exclusive(context());
            opened = banks.openCollection(SimulatorVoiceModel::sampleCollection, 0);
            replaced = true;
        });
    bool reached = false;
    // Blocks keep running while this waits, because the closing thread may need them to stop the
    // voices before it reaches the gate.
    TestSupport::changeWhileStepping([&] { run(1); }, [&] { reached = gate->waitReached(); });
    EXPECT_TRUE(reached);
    // The result is kept and asserted after the join. An assertion that returned here would
    // destroy a joinable thread, which ends the whole process, and would leave the gate shut.
    const bool struck = noteOn(69, 100);
    gate->open();
    // Once let go, the replacement may still wait for the engine, so blocks are run until it
    // reports that it is done.
    while (!replaced)
        run(1);
    replacer.join();
    ASSERT_TRUE(struck);
    ASSERT_TRUE(opened);
    // Blocks after the old bank went: nothing reads from it.
    run(8);
    // The key is still held here, so the voice must have been ended by the replacement and not by
    // a release.
    EXPECT_EQ(0, voiceCount()) << "a voice of the replaced bank sounds on";
    ASSERT_TRUE(noteOff(69));
    ASSERT_TRUE(runUntil([&] { return voiceCount() == 0; }));
}

// The high layer is given the low layer's multisample under a sounding note. The old voice must go
// on undisturbed, while the next note already uses the new choice.
TEST_F(SamplePlayerTest, ALayerTakesAnotherMultiSampleWhileItsVoicePlays)
{
    ASSERT_TRUE(noteOn(69, 100)); // the looped noise of the high layer
    Voice* voice = voiceOf(69);
    ASSERT_NE(nullptr, voice);
    auto& layer = dynamic_cast<MultiSampleSetVelocityZone&>(*part<PcmOsc>("Oscillator").getMultiSampleSet().getZone(1));
    // On the edit side while blocks run: giving the old caches back takes the context's write
    // lock, which a tick of the performance manager may hold while it waits for a block.
    changeWhile(
        [&]
        {
            layer.getMultiSampleParameter().setValue(ParameterValue(SimulatorVoiceModel::multiSampleUuid(0)),
                                                     Object::ChangedInternallyDirect);
        });
    const MultiSampleBase* remappedTo = context().get<Calypter::SampleResources>().sampleBankManager->findMultiSample(
        SimulatorVoiceModel::multiSampleUuid(0));
    // Waits until the layer has both switched and acquired its new samples, so the next note finds
    // them.
    ASSERT_TRUE(runUntil([&] { return layer.getMultiSample() == remappedTo && layer.getNumAcquisitions() > 0; }));
    run(100);
    // A hundred blocks on, the same voice still holds the key, although its layer no longer refers
    // to the sample it plays.
    ASSERT_EQ(voice, voiceOf(69)) << "the playing voice sounds on";
    ASSERT_TRUE(noteOn(50, 100)); // now the short one-shot of multisample 0
    Voice* remapped = voiceOf(50);
    ASSERT_NE(nullptr, remapped);
    // The high layer's former sample is looped, so a one-shot flag of 1 at velocity 100 proves
    // that the new multisample was used.
    EXPECT_EQ(1, processorOf(*remapped).render.oneShot[laneOf(*remapped)]);
    ASSERT_TRUE(noteOff(50));
    ASSERT_TRUE(noteOff(69));
    EXPECT_TRUE(runUntil([&] { return voiceCount() == 0; }));
}
