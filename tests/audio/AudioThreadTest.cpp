// The audio threads of a context driven by the offline driver: modes, work
// lists, phase barriers, vector lists and cycle means. Runs under
// ThreadSanitizer too.
#include "../support/EngineOptions.h"
#include "../support/SlotPerformances.h"
#include "AudioTestSupport.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"

#include "Engine/AudioThreadManager.h"
#include "Engine/BlockMean.h"
#include "Engine/EngineContext.h"
#include "Engine/MixerThread.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/SynthesisThread.h"
#include "Object/SynchronousEditQueue.h"
#include "Performance/Programs/SoundingVoiceVector.h"

#include <gtest/gtest.h>

#include <future>

using namespace Calypter;
using namespace AudioTest;

namespace
{

/** A context with five recording tracks in its current performance slot. */
struct AudioFixture
{
    // Builds the tracks with numbers 1 to 5 and sets numTracks before any block can run, because
    // RecordingTrack multiplies by it to decide whether a phase came too early.
    explicit AudioFixture(bool multiThreaded) : context(audioThreadOptions(multiThreaded))
    {
        std::vector<DynamicTrack*> slot;
        for (int i = 1; i <= 5; ++i)
        {
            tracks.push_back(std::make_unique<RecordingTrack>(context, board, i));
            slot.push_back(tracks.back().get());
        }
        board.numTracks = 5;
        performances.play(slot);
    }

    ~AudioFixture()
    {
        // The driver goes first so that no block runs while the rest is torn down. The other
        // members then go in reverse order of declaration: the performances before the tracks they
        // play, and the tracks before the board and context they refer to.
        driver.reset();
    }

    AudioThreadManager& manager() { return *context.get<EngineResources>().audioThreadManager; }

    EngineContext context;
    PhaseBoard board;
    std::vector<std::unique_ptr<RecordingTrack>> tracks;
    TestSupport::SlotPerformances performances{context};
    std::unique_ptr<OfflineAudioDriver> driver;
};

/** A vector with a cost. */
std::unique_ptr<SoundingVoiceVector> vectorOf(Context& context, int index, int32_t cost)
{
    // The cost is set before the vector joins a thread, since its place in the list and the
    // thread's load are derived from it.
    auto vector = std::make_unique<SoundingVoiceVector>(context, index);
    vector->setCost(cost);
    return vector;
}

// Follows the thread's linked list from its first vector and returns the vector indices, not the
// costs. A thread without vectors gives an empty result.
std::vector<int> orderOf(const SynthesisThread& thread)
{
    std::vector<int> order;
    for (SoundingVoiceVector* v = thread.getFirstVector(); v != nullptr;
         v = v->getNode(SoundingVoiceVector::synthesisThreadNode).next)
        order.push_back(v->getVectorIndex());
    return order;
}

} // namespace

TEST(AudioThreads, SingleThreadedModeRendersOnTheCallbackThreadWithoutAudioThreads)
{
    AudioFixture audio(false);
    audio.driver = std::make_unique<OfflineAudioDriver>(audio.context);
    ASSERT_TRUE(audio.driver->start());
    audio.driver->runBlocks(5);
    EXPECT_EQ(audio.context.getBlockCounter(), 5u);
    EXPECT_FALSE(audio.manager().areThreadsStarted());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(audio.manager().getSynthesisThread(i).isThreadRunning());
    EXPECT_FALSE(audio.manager().getMixerThread().isThreadRunning());
    for (auto& track : audio.tracks)
    {
        EXPECT_EQ(track->prepared.load(), 5);
        EXPECT_EQ(track->preparedOnList.load(), -1) << "prepared on the callback thread";
    }
    // RecordingTrack counts a phase-2 call as early unless all three thread indices have reached
    // (block counter + 1) * 5 phase-1 calls. The one callback thread must therefore work through
    // the indices phase by phase, just as separate threads would.
    EXPECT_EQ(audio.board.phase2TooEarly.load(), 0);
    EXPECT_EQ(audio.board.phase3TooEarly.load(), 0);
    // Five tracks mixed once in each of five blocks.
    EXPECT_EQ(audio.board.mixCalls.load(), 25);
}

TEST(AudioThreads, StartingTwiceStartsOnceAndStoppingUnstartedDoesNothing)
{
    AudioFixture audio(true);
    AudioThreadManager& manager = audio.manager();
    manager.stopThreads();
    EXPECT_FALSE(manager.areThreadsStarted());

    // This thread takes the audio callback thread's place.
    manager.registerAudioCallbackThread();
    manager.startThreads();
    // The second start must leave the running threads as they are.
    manager.startThreads();
    EXPECT_TRUE(manager.areThreadsStarted());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(manager.getSynthesisThread(i).isThreadRunning());
        EXPECT_EQ(manager.getSynthesisThread(i).getThreadIndex(), i);
        EXPECT_EQ(manager.getSynthesisThread(i).getWorkListIndex(), i);
    }
    // The mixer thread takes the work list after those of the three synthesis threads, while its
    // thread index counts separately and starts at 0.
    EXPECT_EQ(manager.getMixerThread().getWorkListIndex(), 3);
    EXPECT_EQ(manager.getMixerThread().getThreadIndex(), 0);
    EXPECT_TRUE(manager.isAudioThread());
    EXPECT_TRUE(ContextManager::getInstance().isAudioThread());

    // Stopping also ends the registration of this thread, so the check by ContextManager that held
    // above fails afterwards.
    manager.stopThreads();
    EXPECT_FALSE(manager.areThreadsStarted());
    EXPECT_FALSE(manager.getSynthesisThread(0).isThreadRunning());
    EXPECT_FALSE(ContextManager::getInstance().isAudioThread());
    manager.stopThreads();
}

TEST(AudioThreads, MultiThreadedBlocksDealTheTracksAndKeepThePhasesApart)
{
    AudioFixture audio(true);
    // checkAudioThread is a plain bool that the audio threads read, so it is set before the driver
    // starts them.
    for (auto& track : audio.tracks)
        track->checkAudioThread = true;
    audio.driver = std::make_unique<OfflineAudioDriver>(audio.context);
    ASSERT_TRUE(audio.driver->start());
    audio.driver->runBlocks(5);
    EXPECT_EQ(audio.context.getBlockCounter(), 5u) << "five stepped blocks";
    EXPECT_TRUE(audio.manager().areThreadsStarted());

    audio.driver->runBlocks(95);
    EXPECT_EQ(audio.context.getBlockCounter(), 100u);
    // Lists 0 to 3 receive tracks 1 and 5, 2, 3 and 4.
    const int expectedList[5] = {0, 1, 2, 3, 0};
    for (size_t i = 0; i < audio.tracks.size(); ++i)
    {
        EXPECT_EQ(audio.tracks[i]->prepared.load(), 100) << "track " << i + 1 << " is prepared once per block";
        EXPECT_EQ(audio.tracks[i]->preparedOnList.load(), expectedList[i]) << "track " << i + 1;
    }
    EXPECT_EQ(audio.board.phase2TooEarly.load(), 0) << "a phase 2 began before every phase 1 had ended";
    EXPECT_EQ(audio.board.phase3TooEarly.load(), 0) << "a phase 3 began before every phase 2 had ended";
    // Each synthesis thread renders each track in each block, so 100 blocks of 5 tracks give 500
    // calls per thread. Only processBlock is divided among the work lists.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(audio.board.phase3Calls[static_cast<size_t>(i)].load(), 500);
    EXPECT_EQ(audio.board.mixCalls.load(), 500) << "the mixer thread mixes every track once per block";
    EXPECT_EQ(audio.board.notOnAudioThread.load(), 0);

    audio.driver->stop();
    EXPECT_FALSE(audio.manager().areThreadsStarted()) << "the driver stops the threads after its last block";
    EXPECT_FALSE(audio.manager().getMixerThread().isThreadRunning());
}

TEST(AudioThreads, TheWorkListsGetTheTracksInTurn)
{
    EngineContext context;
    PhaseBoard board;
    std::vector<std::unique_ptr<RecordingTrack>> tracks;
    // Despite its name, fading holds the two tracks played second. The slot that fades out is the
    // first one, with the five tracks of current.
    std::vector<DynamicTrack*> current, fading;
    for (int i = 0; i < 7; ++i)
    {
        tracks.push_back(std::make_unique<RecordingTrack>(context, board, i));
        (i < 5 ? current : fading).push_back(tracks.back().get());
    }
    QftManager& qft = *context.get<EngineResources>().qftManager;
    QftManager::WorkLists lists;
    lists[2].push_back(tracks[6].get()); // emptied first

    TestSupport::SlotPerformances performances(context);
    performances.play(current);
    qft.collectTrackWork(lists);
    // Tracks are dealt by position modulo 4, so the fifth one wraps round to list 0. List 2 no
    // longer holds the track put there beforehand.
    EXPECT_EQ(lists[0], (QftManager::WorkList{tracks[0].get(), tracks[4].get()}));
    EXPECT_EQ(lists[1], (QftManager::WorkList{tracks[1].get()}));
    EXPECT_EQ(lists[2], (QftManager::WorkList{tracks[2].get()}));
    EXPECT_EQ(lists[3], (QftManager::WorkList{tracks[3].get()}));

    // The tracks of the slot after it follow in turn, also while the first one fades out.
    performances.play(fading);
    ASSERT_EQ(qft.getCurrentSlot(), 1);
    ASSERT_EQ(qft.getSlotPerformance(0)->getState(), QftStateMachine::FadingOut);
    // The dealing goes on across the slots instead of starting again: the sixth and seventh tracks
    // have positions 5 and 6 and land on lists 1 and 2. The lists are emptied again first, or the
    // earlier tracks would appear twice.
    qft.collectTrackWork(lists);
    EXPECT_EQ(lists[1], (QftManager::WorkList{tracks[1].get(), tracks[5].get()}));
    EXPECT_EQ(lists[2], (QftManager::WorkList{tracks[2].get(), tracks[6].get()}));
}

TEST(AudioThreads, VectorListsStaySortedByCostAndLoadsFollowThem)
{
    EngineContext::Options options = TestSupport::clockedOptions(4);
    options.multiThreadedAudio = true;
    EngineContext context(options);
    AudioThreadManager& manager = *context.get<EngineResources>().audioThreadManager;
    auto a = vectorOf(context, 0, 5);
    auto b = vectorOf(context, 1, 5);
    auto c = vectorOf(context, 2, 2);
    auto d = vectorOf(context, 3, 9);
    // Lists run from the cheapest to the dearest vector. The order of indices grows from 0 to 1,0,
    // then 2,1,0 and finally 2,1,0,3, and the load is the sum of the costs, 5 + 5 + 2 + 9 = 21.
    manager.assignVector(*a, 0);
    manager.assignVector(*b, 0); // equal cost: the later stands first
    manager.assignVector(*c, 0);
    manager.assignVector(*d, 0);
    SynthesisThread& thread0 = manager.getSynthesisThread(0);
    EXPECT_EQ(orderOf(thread0), (std::vector<int>{2, 1, 0, 3}));
    EXPECT_EQ(thread0.getNumVectors(), 4);
    EXPECT_EQ(thread0.getLoad(), 21);
    EXPECT_EQ(thread0.getLastVector(), d.get());
    EXPECT_EQ(a->getThreadIndex(), 0);

    // The amount is added to the cost, not put in its place: 2 + 6 = 8 moves the vector behind the
    // fives, raises the load from 21 to 27 and asks for a rebalance.
    manager.addVectorCost(*c, 6); // 8: between the fives and the nine
    EXPECT_EQ(orderOf(thread0), (std::vector<int>{1, 0, 2, 3}));
    EXPECT_EQ(thread0.getLoad(), 27);
    EXPECT_TRUE(manager.getLoadBalancer().isRebalancePending());

    // The move takes the vector's cost along, which leaves 27 - 9 = 18 on thread 0 and puts 9 on
    // thread 2.
    manager.moveVector(*d, 2, 0);
    EXPECT_EQ(orderOf(manager.getSynthesisThread(2)), (std::vector<int>{3}));
    EXPECT_EQ(d->getThreadIndex(), 2);
    EXPECT_EQ(thread0.getLoad(), 18);

    manager.removeVector(*a);
    EXPECT_EQ(orderOf(thread0), (std::vector<int>{1, 2}));
    EXPECT_EQ(thread0.getNumVectors(), 2);
    EXPECT_EQ(thread0.getLoad(), 13);
    EXPECT_EQ(a->getNode(SoundingVoiceVector::synthesisThreadNode).list, nullptr);

    // Loads 13, 0, 9: thread 1 is the least loaded; on ties the first.
    EXPECT_EQ(manager.leastLoadedSynthesisThread(), 1);
    const int32_t loads[3] = {5, 3, 3};
    EXPECT_EQ(AudioThreadManager::indexOfSmallest(loads), 1);
    const int32_t equal[3] = {4, 4, 4};
    EXPECT_EQ(AudioThreadManager::indexOfSmallest(equal), 0);
    // The lists link to vectors owned by this test, which are destroyed before the context, so the
    // remaining ones are taken off first.
    manager.removeVector(*b);
    manager.removeVector(*c);
    manager.removeVector(*d);
}

TEST(AudioThreads, TheReportedMeanIsThePlainAverageFirstAndThenARunningMean)
{
    BlockMean<4> mean;
    EXPECT_EQ(mean.get(), 0u) << "no block counted";
    uint32_t sum = 0;
    for (uint32_t block = 1; block <= 15; ++block)
    {
        mean.add(block * 100);
        sum += block * 100;
        // The division drops the remainder, and the mean has to match it exactly. After 15 blocks
        // the sum is 12000 and the mean 800.
        EXPECT_EQ(mean.get(), sum / block) << "block " << block;
    }
    mean.add(1600);
    sum += 1600;
    EXPECT_EQ(mean.get(), sum / 16) << "the 16th block";
    const uint32_t settled = mean.get();
    mean.add(10000);
    // From the 17th block on, the old mean weighs 15 parts and the new value one: (850 * 15 +
    // 10000) / 16 gives 1421.
    EXPECT_EQ(mean.get(), (settled * 15 + 10000) / 16);

    // A cycle count near 2^32 does not overflow the running mean.
    BlockMean<2> large;
    // Two of these values together already exceed 32 bits, so the summing has to be wider than the
    // result.
    for (int i = 0; i < 6; ++i)
        large.add(0xFFFFFFF0u);
    EXPECT_EQ(large.get(), 0xFFFFFFF0u);
}

TEST(AudioThreads, JobsOfTheSynchronousQueueRunAtTheStartOfABlock)
{
    AudioFixture audio(true);
    SynchronousEditQueue& queue = *audio.context.get<EditResources>().synchronousEditQueue;
    uint32_t ranOn = 0;
    queue.callAndWait([&] { ranOn = Thread::getCurrentThreadId(); });
    EXPECT_EQ(ranOn, Thread::getCurrentThreadId()) << "no driver: at once on the caller";

    audio.driver = std::make_unique<OfflineAudioDriver>(audio.context);
    ASSERT_TRUE(audio.driver->start());
    audio.driver->runBlocks(1);
    std::atomic<uint32_t> jobThread{0};
    std::atomic<uint32_t> jobBlock{0};
    std::atomic<bool> jobRan{false};
    // callAndWait blocks its caller until the job has run, so it needs a thread of its own while
    // this one steps the blocks.
    std::thread caller([&] {
        queue.callAndWait([&] {
            jobThread = Thread::getCurrentThreadId();
            jobBlock = audio.context.getBlockCounter();
            jobRan = true;
        });
    });
    // Other parts of the context queue jobs too: blocks run one at a time
    // until this one has run, each noting the count of blocks before it.
    uint32_t blocksBefore = 0;
    const bool jobDone = waitFor([&] {
        if (!jobRan.load())
        {
            // Noted before each single block. If the counter is 3 here and the job runs in that
            // block, the job must also see 3, because the counter rises only after the block's
            // work. Once the job has run, the value stays put.
            blocksBefore = audio.context.getBlockCounter();
            audio.driver->runBlocks(1);
        }
        return jobRan.load();
    });
    if (!jobDone)
        audio.driver->stop(); // lets the caller go before the test ends
    // Joined before the assertion, since leaving the test with a joinable std::thread would end
    // the program.
    caller.join();
    ASSERT_TRUE(jobDone);
    EXPECT_EQ(jobThread.load(), audio.manager().getAudioCallbackThreadId());
    EXPECT_EQ(jobBlock.load(), blocksBefore) << "before the block's own work";

    // A job still waiting when the driver stops runs then.
    std::atomic<bool> ran{false};
    std::thread late([&] { queue.callAndWait([&] { ran = true; }); });
    // The stop must find the job in the queue. If it came first, the job would run at once on its
    // caller and the test would show nothing about waiting jobs.
    ASSERT_TRUE(waitFor([&] { return queue.hasWaitingRequests(); }));
    audio.driver->stop();
    late.join();
    EXPECT_TRUE(ran.load());
    // With no blocks running, the queue is back in the state where jobs run directly on the
    // caller.
    EXPECT_FALSE(queue.areBlocksRunning());
}

TEST(AudioThreads, TheContextStopsARunningDriverFirst)
{
    EngineContext::Options options = TestSupport::clockedOptions(4);
    options.multiThreadedAudio = true;
    auto context = std::make_unique<EngineContext>(options);
    // In this mode the driver produces blocks by itself, without runBlocks. It is declared after
    // the context pointer but outlives the context, which is destroyed by hand below.
    OfflineAudioDriver driver(*context, OfflineAudioDriver::Mode::freeRunning);
    ASSERT_TRUE(driver.start());
    ASSERT_TRUE(waitFor([&] { return driver.getBlocksRun() > 10; }));
    EXPECT_EQ(context->getAudioDriver(), &driver);
    // Destroying the context has to stop the driver before its engine goes away, or a block could
    // still run on a dead context.
    context.reset();
    EXPECT_FALSE(driver.isRunning());
    EXPECT_FALSE(driver.start()) << "its context is gone";
}
