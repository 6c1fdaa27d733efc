// The tracks that the engine passes reach in a performance loaded from the
// pool and selected: those of its track list, in list order, kept in step
// while the list changes as it plays; a track that stops or goes, and the
// performance leaving its slot, give the tracks' voices back between blocks.

#include "../support/EngineOptions.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "Performance/Performance.h"
#include "Performance/PerformancePool.h"
#include "Performance/PerformanceResources.h"

#include "../support/TestProductBase.h"
#include "../support/WaitFor.h"
#include "Context/SoundTransitionLock.h"
#include "Engine/Engine.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/SystemCost.h"
#include "Engine/VoicePool.h"
#include "LibraryFixture.h"
#include "MIDI/MidiMessage.h"
#include "Object/SynchronousEditQueue.h"
#include "Performance/Programs/Program.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/InstrumentTrack.h"
#include "Performance/Tracks/Track.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Voices/SoundingInstrumentTrackData.h"
#include "Performance/Voices/TimbreVoiceAllocator.h"
#include "Pool/BackgroundLoader.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

using namespace Calypter;
using TestSupport::waitFor;

namespace
{

class PlainProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
};

MidiMessage noteMessage(uint8_t status, int note)
{
    const uint8_t bytes[3] = {status, static_cast<uint8_t>(note), static_cast<uint8_t>(status >= 0x90 ? 100 : 0)};
    return MidiMessage(bytes, 3);
}

/** A patch that gives each note one voice. */
void addVoicePatch(Program& program)
{
    ProgramPatchBase& patch = program.addPatch(std::make_unique<ProgramPatchBase>());
    patch.getNoteVoices().voices = 1;
    patch.getNoteVoices().cost = 10;
    patch.setPerVectorBaseCost(100);
    patch.setSameNoteRule(ProgramPatchBase::dampSameNoteOnSingleTrigger);
}

/** A performance with two instrument tracks, stored in the library, taken
    from the pool and selected while the engine runs blocks on its own; each
    track's program gives a note one voice, in a context with room for
    voices. */
class PerformanceTracksTest : public TestSupport::LibraryFixture
{
protected:
    PerformanceTracksTest() : LibraryFixture(TestSupport::clockedOptions(2)) {}

    void SetUp() override
    {
        LibraryFixture::SetUp();
        PerformancePool& pool = *context.get<PerformanceResources>().performancePool;
        long long row = 0;
        {
            Performance* made = pool.acquireObject(0, BackgroundLoader::Immediate);
            ASSERT_NE(made, nullptr);
            TrackList& list = made->getTrackList();
            ASSERT_EQ(1, list.createChildren(-1, 1, Object::ChangedInternallyDirect));
            list.getSignal(1)->getTypeParameter().setValue(ParameterValue(int32_t(TrackTypeInstrument)),
                                                           Object::ChangedInternallyDirect);
            row = made->writeToDatabase(0, nullptr);
            made->release(true);
        }
        ASSERT_GT(row, 0);
        performance = pool.acquireObject(row, BackgroundLoader::Immediate);
        ASSERT_NE(performance, nullptr);
        ASSERT_EQ(PoolObject::Loaded, performance->getLoadState());
        ASSERT_EQ(2, performance->countTracksOfType(TrackTypeInstrument));
        ASSERT_EQ(0, performance->getNumTracks()) << "no track is reached before the selection";
        // The first track's default program has a patch already.
        for (DynamicTrack* track : listed())
            if (Program& program = *track->getTrack()->getProgram(); program.getNumPatches() == 0)
                addVoicePatch(program);

        // The free-running driver reports each block's wall time as its load:
        // on a busy machine that would steal the voices these tests count.
        context.get<EngineResources>().engine->getSystemCost()->setReactiveStealingEnabled(false);
        ASSERT_TRUE(driver.start());
        QftManager& qft = *context.get<EngineResources>().qftManager;
        qft.stopTimer();
        qft.requestPerformance(performance);
        qft.timerCallback();
        ASSERT_EQ(performance, qft.getCurrentPerformance());
    }
    void TearDown() override
    {
        driver.stop();
        if (context.get<EngineResources>().qftManager != nullptr)
            context.get<EngineResources>().qftManager->releaseAll();
        if (performance != nullptr)
            performance->release(true);
    }

    /** Between two blocks, as the engine passes see the performance. */
    void onEngine(const std::function<void()>& job)
    {
        context.get<EditResources>().synchronousEditQueue->callAndWait(job);
    }
    void send(uint8_t status, int note)
    {
        onEngine([&] { performance->receiveMidiMessage(MidiMessageContext(), noteMessage(status, note), false); });
    }
    /** The tracks the engine passes reach, and those of the list. */
    std::vector<DynamicTrack*> reached()
    {
        std::vector<DynamicTrack*> tracks;
        onEngine([&] {
            for (int i = 0; i < performance->getNumTracks(); ++i)
                tracks.push_back(performance->getTrack(i));
        });
        return tracks;
    }
    std::vector<DynamicTrack*> listed()
    {
        Context::WriteLock exclusive(context);
        std::vector<DynamicTrack*> tracks;
        for (int i = 0; i < performance->getTrackList().getNumChildren(); ++i)
            tracks.push_back(performance->getTrackList().getSignal(i));
        return tracks;
    }
    /** Whether track's sounding data holds key (between two blocks). */
    bool holds(DynamicTrack* track, int key)
    {
        bool held = false;
        onEngine([&] {
            const auto* data = dynamic_cast<const SoundingInstrumentTrackData*>(track->getCurrentSoundingData());
            held = data != nullptr && data->isKeyHeld(key);
        });
        return held;
    }
    /** The voices of track's current sounding data (between two blocks). */
    int voicesOf(DynamicTrack* track)
    {
        int count = 0;
        onEngine([&] {
            if (const auto* data = dynamic_cast<const SoundingInstrumentTrackData*>(track->getCurrentSoundingData()))
                count = data->getVoiceAllocator().getVoiceCount();
        });
        return count;
    }
    /** The voices the engine's voice pool has handed out (between two blocks). */
    int poolVoices()
    {
        int count = 0;
        onEngine(
            [&] {
                count = static_cast<int>(context.get<EngineResources>().voicePool->getVoices(VoicePool::Active).size());
            });
        return count;
    }
    /** A note-on for every track, and its voice on each. */
    void soundNote(int note, const std::vector<DynamicTrack*>& tracks)
    {
        send(0x90, note);
        ASSERT_TRUE(waitFor([&] {
            for (DynamicTrack* track : tracks)
                if (voicesOf(track) != 1)
                    return false;
            return true;
        }));
        ASSERT_EQ(static_cast<int>(tracks.size()), poolVoices());
    }
    /** How many remembered notes name track (compared, not followed). */
    int notesOf(const DynamicTrack* track)
    {
        int count = 0;
        onEngine([&] {
            for (const auto& entry : performance->getActiveNotes())
                count += entry.second.target == track ? 1 : 0;
        });
        return count;
    }

    PlainProduct product;
    OfflineAudioDriver driver{context, OfflineAudioDriver::Mode::freeRunning};
    Performance* performance = nullptr;
};

} // namespace

TEST_F(PerformanceTracksTest, ASelectedPerformanceSoundsANoteOnEachInstrumentTrack)
{
    const std::vector<DynamicTrack*> tracks = listed();
    ASSERT_EQ(tracks, reached()) << "the list's tracks, in its order";
    for (DynamicTrack* track : tracks)
        EXPECT_TRUE(track->getTrack()->isTrackActive()) << "activated with the performance";

    send(0x90, 60);
    for (DynamicTrack* track : tracks)
    {
        EXPECT_TRUE(holds(track, 60));
        EXPECT_EQ(1, notesOf(track));
    }
    send(0x80, 60);
    for (DynamicTrack* track : tracks)
    {
        EXPECT_FALSE(holds(track, 60)) << "the note-off reached it";
        EXPECT_EQ(0, notesOf(track));
    }
}

TEST_F(PerformanceTracksTest, AddingDeletingAndMovingTracksWhileItPlaysKeepsThePassesInStep)
{
    send(0x90, 60);
    {
        Context::WriteLock exclusive(context);
        TrackList& list = performance->getTrackList();
        // The second one stays Off.
        ASSERT_EQ(2, list.createChildren(-1, 2, Object::ChangedInternallyDirect));
        list.getSignal(2)->getTypeParameter().setValue(ParameterValue(int32_t(TrackTypeInstrument)),
                                                       Object::ChangedInternallyDirect);
    }
    std::vector<DynamicTrack*> tracks = listed();
    ASSERT_EQ(4u, tracks.size());
    EXPECT_EQ(tracks, reached());
    DynamicTrack* added = tracks[2];
    // The new track prepares its own sounding data from its block step.
    ASSERT_TRUE(waitFor([&] { return added->getTrack()->isTrackActive(); }));
    send(0x90, 64);
    EXPECT_TRUE(holds(added, 64));
    EXPECT_FALSE(holds(added, 60)) << "it came after that note";

    // The silent track goes while the others hold their notes.
    {
        Context::WriteLock exclusive(context);
        ASSERT_TRUE(performance->getTrackList().deleteChildren(3, 1, Object::ChangedInternallyDirect));
    }
    tracks = listed();
    ASSERT_EQ(3u, tracks.size());
    EXPECT_EQ(tracks, reached());
    EXPECT_EQ(2, notesOf(tracks[0])) << "the remembered notes stay";
    send(0x80, 60);
    send(0x80, 64);
    EXPECT_FALSE(holds(tracks[0], 60));
    EXPECT_FALSE(holds(tracks[2], 64));
    EXPECT_EQ(0, notesOf(tracks[0]));

    performance->takeRoutingChanged();
    {
        Context::WriteLock exclusive(context);
        performance->getTrackList().rearrangeChildren({2, 0, 1}, Object::ChangedInternallyDirect);
    }
    EXPECT_EQ((std::vector<DynamicTrack*>{tracks[1], tracks[2], tracks[0]}), reached());
    EXPECT_TRUE(performance->takeRoutingChanged()) << "the mixer order is to be rebuilt";
}

TEST_F(PerformanceTracksTest, OutOfItsSlotThePerformanceNoLongerFollowsItsTracks)
{
    driver.stop();
    context.get<EngineResources>().qftManager->releaseAll();
    EXPECT_TRUE(reached().empty());
    {
        Context::WriteLock exclusive(context);
        ASSERT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
    }
    EXPECT_TRUE(reached().empty());
}

TEST_F(PerformanceTracksTest, ATrackThatStopsOrGoesGivesItsVoicesBackBetweenBlocks)
{
    std::vector<DynamicTrack*> tracks = listed();
    soundNote(60, tracks);

    // A stopped track hands its data over with its voices back in the pool
    // already: the data is deleted elsewhere, off the processing thread.
    Track::SoundingDataList handed;
    int handedVoices = -1;
    bool handedActive = true;
    onEngine([&] {
        tracks[1]->stopSounding(handed, false);
        if (const auto* data = dynamic_cast<const SoundingInstrumentTrackData*>(handed.current.get()))
        {
            handedVoices = data->getVoiceAllocator().getVoiceCount();
            handedActive = data->isActive();
        }
    });
    EXPECT_EQ(0, handedVoices);
    EXPECT_FALSE(handedActive);
    EXPECT_EQ(1, poolVoices());
    EXPECT_EQ(0, notesOf(tracks[1])) << "the performance forgot its notes";
    handed.clear();

    // The stopped track prepares new data from its block step; then a track
    // that holds a voice goes while the engine runs blocks.
    ASSERT_TRUE(waitFor([&] { return tracks[1]->getTrack()->isTrackActive(); }));
    {
        Context::WriteLock exclusive(context);
        ASSERT_TRUE(performance->getTrackList().deleteChildren(0, 1, Object::ChangedInternallyDirect));
    }
    tracks = listed();
    ASSERT_EQ(1u, tracks.size());
    EXPECT_EQ(tracks, reached());
    EXPECT_EQ(0, poolVoices()) << "the deleted track's voice went back";
    soundNote(62, tracks);
    send(0x80, 62);
    EXPECT_FALSE(holds(tracks[0], 62));
}

TEST_F(PerformanceTracksTest, LeavingItsSlotWhileBlocksRunStopsEveryTrackWithItsChannelValuesReset)
{
    const std::vector<DynamicTrack*> tracks = listed();
    soundNote(60, tracks);
    for (DynamicTrack* track : tracks)
        ASSERT_EQ(1, track->getTrack()->getChannelValues()->getNumHeldKeys());

    context.get<EngineResources>().qftManager->releaseAll();
    EXPECT_TRUE(reached().empty());
    EXPECT_EQ(0, poolVoices());
    for (DynamicTrack* track : tracks)
    {
        bool hasData = true;
        onEngine([&] { hasData = track->getTrack()->getCurrentSoundingData() != nullptr; });
        EXPECT_FALSE(hasData) << "handed over and deleted";
        EXPECT_FALSE(track->isActive());
        EXPECT_EQ(0, track->getTrack()->getChannelValues()->getNumHeldKeys());
    }
    EXPECT_EQ(QftStateMachine::Idle, performance->getState());
    {
        std::lock_guard<std::recursive_mutex> transitions(getSoundTransitionLock());
        EXPECT_FALSE(performance->isListed());
    }
}
