// Instrument tracks as they sound: their sounding data (gain, release,
// voice counts, activation), a load failure while the engine runs, and an
// octave change that releases the notes through the engine side.
#include "../support/EngineOptions.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "PerformanceTestHelpers.h"

#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/SystemCost.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiMessage.h"
#include "Object/SynchronousEditQueue.h"
#include "Performance/Performance.h"
#include "Performance/Programs/Program.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Voices/SoundingInstrumentTrackData.h"
#include "Performance/Voices/TimbreVoiceAllocator.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <thread>

using namespace Calypter;

namespace
{

// One voice per note makes voice counts equal note counts in the tests below, so five keys give
// five voices.
void addVoicePatch(Program& program)
{
    ProgramPatchBase& patch = program.addPatch(std::make_unique<ProgramPatchBase>());
    patch.getNoteVoices().voices = 1;
    patch.getNoteVoices().cost = 10;
    patch.setPerVectorBaseCost(100);
    patch.setSameNoteRule(ProgramPatchBase::dampSameNoteOnSingleTrigger);
}

/** A program's sounding data outside a track, in a context whose voices the
    test starts. */
struct LooseData
{
    // Without a patch the program has nothing to start a voice with, so keys can be held while no
    // voice sounds.
    explicit LooseData(bool withPatch = true)
    {
        if (withPatch)
            addVoicePatch(program);
        data = std::make_unique<SoundingInstrumentTrackData>(context, program);
        // No track activates this data, so the allocator is switched on by hand. Until then a note
        // reaches the channel values but allocates no voice.
        data->getVoiceAllocator().setActive();
    }
    void send(uint8_t status, int data1, int data2) { data->receiveMidiMessage(message(status, data1, data2)); }
    void startVoices()
    {
        // With the deadline at the largest value no queued voice is too late to start. The loop
        // repeats until a call starts none, which empties the queue even if one call takes only
        // some of them.
        context.get<EngineResources>().voicePool->setStartDeadline(std::numeric_limits<uint64_t>::max());
        while (context.get<EngineResources>().voicePool->startQueuedVoices() > 0)
        {
        }
    }

    // The order of these members matters: data refers to the program and the context, and members
    // are destroyed in reverse, so it goes first.
    EngineContext context{TestSupport::clockedOptions(4)};
    Program program;
    std::unique_ptr<SoundingInstrumentTrackData> data;
};

/** A performance with one instrument track whose program has one patch. */
class InstrumentTrackSoundingTest : public ::testing::Test
{
protected:
    InstrumentTrackSoundingTest()
    {
        // The free-running driver reports each block's wall time as its load:
        // on a busy machine a late block would steal the voices a test counts.
        context.get<EngineResources>().engine->getSystemCost()->setReactiveStealingEnabled(false);
        performance = std::make_unique<Performance>("Performance", context);
        // The fatal ASSERT macros return from the function and cannot be used in a constructor, so
        // the set-up is checked with EXPECT.
        EXPECT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        // Choosing the type gives the slot its instrument track. It has to come before the first
        // call of track(), which casts whatever the slot holds.
        slot().getTypeParameter().setValue(ParameterValue(int32_t(TrackTypeInstrument)),
                                           Object::ChangedInternallyDirect);
        addVoicePatch(*track().getProgram());
    }
    ~InstrumentTrackSoundingTest() override
    {
        // The performance leaves its slot first and is then destroyed under the context's write
        // lock, while the context still exists.
        performance->deactivateFromSlot();
        Context::WriteLock exclusive(context);
        performance.reset();
    }

    DynamicTrack& slot() { return *performance->getTrackList().getSignal(0); }
    InstrumentTrack& track() { return dynamic_cast<InstrumentTrack&>(*slot().getTrack()); }
    // Brings the track to its active state without a driver. The activation is requested, one
    // block is processed by hand, and the edit transactions are drained; only then is the state
    // checked. Call it before a driver is started, since it processes the slot on the calling
    // thread.
    SoundingInstrumentTrackData& startSounding()
    {
        performance->activateInSlot(0);
        slot().processBlock();
        context.get<EditResources>().editTransactionFifoSet->drainAll();
        EXPECT_EQ(DelayedActivationBase::Active, slot().getActivationState());
        auto* data = dynamic_cast<SoundingInstrumentTrackData*>(slot().getCurrentSoundingData());
        EXPECT_NE(nullptr, data);
        return *data;
    }
    /** Runs job on the engine's processing thread between blocks. */
    void onEngine(const std::function<void()>& job)
    {
        // The call returns after the job has run, so a job may capture the caller's locals by
        // reference and the caller may read them straight afterwards.
        context.get<EditResources>().synchronousEditQueue->callAndWait(job);
    }

    AudioTest::AudioTestProduct product;
    EngineContext context{TestSupport::clockedOptions(2)};
    std::unique_ptr<Performance> performance;
};

} // namespace

TEST(SoundingInstrumentTrackData, TheProgramVolumeGivesTheGain)
{
    LooseData loose;
    struct Case
    {
        int32_t tenths;
        float gain;
    };
    // The parameter counts tenths of a decibel: -60 is -6 dB, and 10^(-6/20) is 0.501187. At -849
    // the gain is still about 5.7e-5, but from -850 down it is zero. The tolerance of 1e-5 is
    // small enough to tell those two apart.
    for (const Case& c : {Case{0, 1.0f}, Case{-60, 0.501187f}, Case{-849, 5.6e-5f}, Case{-850, 0.0f}, Case{-900, 0.0f}})
    {
        loose.program.getVolumeParameter().setValue(ParameterValue(c.tenths), Object::ChangedInternallyDirect);
        EXPECT_NEAR(c.gain, loose.data->getVolumeGain(), 1e-5f) << c.tenths;
    }
}

TEST(SoundingInstrumentTrackData, ReleasedWhenNothingHoldsTheVoicesOrNoVoiceSounds)
{
    {
        LooseData loose;
        // Both pedals are sent just below the values at which they hold: the damper holds from 80
        // and the sostenuto from 64. So 79 and 63 leave the key as the one thing that holds the
        // voice.
        loose.send(0xB0, 64, 79);
        loose.send(0xB0, 66, 63);
        loose.send(0x90, 60, 100);
        loose.startVoices();
        EXPECT_FALSE(loose.data->isReleased()) << "a key holds it";
        loose.send(0x80, 60, 64);
        // The voice still sounds in its release, so the answer below comes from nothing holding it
        // and not from an empty voice list.
        ASSERT_EQ(1, loose.data->countSoundingVoices(true));
        EXPECT_TRUE(loose.data->isReleased());
        loose.send(0xB0, 64, 80);
        EXPECT_FALSE(loose.data->isReleased());
        // The damper goes up before the sostenuto value arrives, so the sostenuto alone has to
        // account for the result.
        loose.send(0xB0, 64, 0);
        loose.send(0xB0, 66, 64);
        EXPECT_FALSE(loose.data->isReleased());
    }
    {
        LooseData silent(false);
        // The opposite case: a key is held, but the program has no patch and so no voice.
        silent.send(0x90, 60, 100);
        ASSERT_EQ(0, silent.data->countSoundingVoices(true));
        ASSERT_EQ(1, silent.data->getPrimaryChannelValues()->getNumHeldKeys());
        EXPECT_TRUE(silent.data->isReleased()) << "no voice sounds";
    }
}

TEST(SoundingInstrumentTrackData, CountsItsVoicesWithOrWithoutTheReleasedOnes)
{
    LooseData loose;
    for (int note = 60; note < 65; ++note)
        loose.send(0x90, note, 100);
    loose.startVoices();
    // Two of the five keys go up. Their voices stay in the pool while they release, so the counts
    // differ: 3 without the released ones, 5 with them.
    loose.send(0x80, 61, 64);
    loose.send(0x80, 63, 64);
    EXPECT_EQ(3, loose.data->countSoundingVoices(false));
    EXPECT_EQ(5, loose.data->countSoundingVoices(true));
    EXPECT_EQ(3, loose.data->getPrimaryChannelValues()->getProgramVoiceCount());

    // This also empties the key-down clusters, although no note-off came for 60, 62 and 64.
    loose.data->releaseAllVoices();
    EXPECT_EQ(0, loose.data->countSoundingVoices(false));
    EXPECT_EQ(0, loose.data->getVoiceAllocator().getClusters(TimbreVoiceAllocator::KeyDown).size());
}

TEST_F(InstrumentTrackSoundingTest, AMessageBeforeActivationReachesTheInputSetOnly)
{
    // The data is made directly and never activated, so it stays inactive for the whole test.
    std::unique_ptr<SoundingTrackData> made = track().createSoundingTrackData(false);
    auto& data = dynamic_cast<SoundingInstrumentTrackData&>(*made);
    ASSERT_EQ(DelayedActivationBase::Inactive, data.getActivationState());
    EXPECT_EQ(track().getProgram(), data.getProgram());
    EXPECT_EQ(&track(), data.getTrack());

    data.receiveMidiMessage(message(0x90, 60, 100));
    // The held key is recorded in the primary values at once, while the secondary values and the
    // allocator stay untouched.
    EXPECT_EQ(1, data.getPrimaryChannelValues()->getNumHeldKeys());
    EXPECT_EQ(0, data.getSecondaryChannelValues()->getNumHeldKeys());
    EXPECT_EQ(0, data.getVoiceAllocator().getVoiceCount());
    EXPECT_EQ(0, data.getVoiceAllocator().getClusters(TimbreVoiceAllocator::KeyDown).size());
    EXPECT_EQ(performance.get(), data.getPrimaryChannelValues()->getOwner());
    EXPECT_EQ(&data, data.getPrimaryChannelValues()->getSoundingTrackData());
}

TEST_F(InstrumentTrackSoundingTest, ASoundingTrackPlaysItsProgramThroughTheArpeggiatorSlot)
{
    SoundingInstrumentTrackData& data = startSounding();
    EXPECT_TRUE(track().getProgram()->isActive());
    EXPECT_EQ(&data, track().getProgram()->getTrackData());
    EXPECT_TRUE(track().getArpeggiator().isRunning());

    const MidiMessage on = message(0x90, 60, 100);
    // The message takes the whole way in: the track notes the key in its input values and the
    // running arpeggiator passes the note on to the sounding data.
    track().processMidiMessage(on);
    EXPECT_EQ(1, data.getVoiceAllocator().getVoiceCount());
    EXPECT_EQ(1, track().getInputValues()->getNumHeldKeys());
    EXPECT_FALSE(track().hasFinishedSounding());

    // A note the arpeggiator plays goes straight to the sounding data.
    track().getArpeggiator().receiveArpeggiatorMessage(message(0x90, 64, 90), 0);
    EXPECT_EQ(2, data.getVoiceAllocator().getVoiceCount());
    for (int note : {60, 64})
    {
        // Both note-offs enter through the track, also the one for note 64, which the arpeggiator
        // played and no key did.
        const MidiMessage off = message(0x80, note, 64);
        track().processMidiMessage(off);
    }
    EXPECT_TRUE(track().hasFinishedSounding()) << "no key, damper or sostenuto holds it";
}

TEST_F(InstrumentTrackSoundingTest, ALoadOutOfSampleMemoryWhileTheEngineRunsSwitchesTheTrackOffLater)
{
    OfflineAudioDriver driver(context, OfflineAudioDriver::Mode::freeRunning);
    ASSERT_TRUE(driver.start());
    // A precondition of the test: the failure has to be reported while blocks are being run.
    ASSERT_TRUE(context.get<EditResources>().synchronousEditQueue->areBlocksRunning());
    struct Loading : PoolObject
    {
        LoadState load(const std::atomic<bool>*) override { return OutOfMemory; }
    } object;
    // As the loader reports it, from its own thread.
    std::thread loader([&] { track().objectLoadFailed(object, PoolObject::OutOfMemory); });
    // Joining shows that the report returns to the loader's thread. It also ends the use of the
    // local object that the thread refers to.
    loader.join();
    // The switch may still be on when the report has returned, so the test waits for the change
    // instead of reading it once.
    EXPECT_TRUE(AudioTest::waitFor([&] { return !track().getEnable().isOn(); }));
    driver.stop();
}

TEST_F(InstrumentTrackSoundingTest, AnOctaveChangeReleasesTheSoundingNotesOnTheEngineSide)
{
    // The track is activated before the driver starts, because startSounding processes a block
    // itself and must not run beside the engine's own blocks.
    SoundingInstrumentTrackData& data = startSounding();
    OfflineAudioDriver driver(context, OfflineAudioDriver::Mode::freeRunning);
    ASSERT_TRUE(driver.start());
    // The notes are played and their voices started on the processing thread, between blocks, so
    // that the allocator is not changed while a block uses it.
    onEngine(
        [&]
        {
            for (int note : {60, 64})
            {
                const MidiMessage on = message(0x90, note, 100);
                track().processMidiMessage(on);
            }
            // All of them, however late this block runs.
            context.get<EngineResources>().voicePool->setStartDeadline(std::numeric_limits<uint64_t>::max());
            while (context.get<EngineResources>().voicePool->startQueuedVoices() > 0)
            {
            }
        });
    int keyDown = 0;
    int sounding = 0;
    // Copies both counts into locals from the processing thread. The test thread never reads the
    // allocator itself while the driver runs.
    const auto look = [&]
    {
        onEngine(
            [&]
            {
                keyDown = data.getVoiceAllocator().getClusters(TimbreVoiceAllocator::KeyDown).size();
                sounding = data.countSoundingVoices(false);
            });
    };
    look();
    // Two held and two sounding notes have to be there first, or the zeros after the change would
    // prove nothing.
    ASSERT_EQ(2, keyDown);
    ASSERT_EQ(2, sounding);

    // The change is made on the test's thread while the engine runs. No note-off is sent, so the
    // release can come only from the change of octave.
    track().getOctaveShift().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    look();
    EXPECT_EQ(0, keyDown);
    EXPECT_EQ(0, sounding) << "no note keeps sounding at its old transposition";
    EXPECT_EQ(12, track().getOctaveShiftSemitones());
    driver.stop();
}
