// A track's sounding data claiming its fixed mixer cost and a mixer channel
// of an engine context: at once, after a wait, refused, and with the
// sound-transition lock busy on another thread.
#include "../../audio/AudioTestSupport.h"
#include "../../support/EngineOptions.h"
#include "Engine/EngineResources.h"
#include "Performance/Shared/AudioBusResources.h"

#include "../../support/AllocationCounter.h"
#include "../../support/TestTrackData.h"
#include "../../support/WaitFor.h"

#include "Context/Context.h"
#include "Context/SoundTransitionLock.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/SystemCost.h"
#include "Performance/Performance.h"
#include "Performance/Shared/AudioBusRegistry.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Voices/SoundingTrackData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

// OwnedTestProgram is the first base so that its program is already built when it is passed to the
// SoundingTrackData constructor; the other order would hand over a member not yet constructed.
class Data : private TestSupport::OwnedTestProgram, public SoundingTrackData
{
public:
    Data(Context& context, Track* track) : SoundingTrackData(context, OwnedTestProgram::program, 1, track) {}
    bool isReleased() const override { return false; }
    bool wantsHoldAfterRelease() const override { return false; }
};

class SoundingTrackDataTest : public ::testing::Test
{
protected:
    SoundingTrackDataTest()
    {
        EXPECT_EQ(1, performance->getTrackList().createChildren(-1, 1, Object::ChangedInternallyDirect));
        track = performance->getTrackList().getSignal(0)->getTrack();
    }
    // Hands back the channels the test took, then destroys the performance under the write lock,
    // which the member's own destructor would run without.
    ~SoundingTrackDataTest() override
    {
        for (int32_t channel : taken)
            registry().releaseMixerChannel(channel);
        Context::WriteLock exclusive(context);
        performance.reset();
    }

    AudioBusRegistry& registry() { return *context.get<AudioBusResources>().audioBusRegistry; }
    SystemCost& books() { return *context.get<EngineResources>().engine->getSystemCost(); }
    /** Takes every free channel but keep of them. */
    void occupyChannels(int keep)
    {
        // Each allocation raises the used count by one, so this ends at capacity minus keep; 0
        // leaves no channel free. The channels are remembered so that the destructor can release
        // them.
        while (registry().getNumUsed() < registry().getCapacity() - keep)
            taken.push_back(registry().allocateMixerChannel());
    }
    void freeOneChannel()
    {
        registry().releaseMixerChannel(taken.back());
        // Forgotten as well, or the destructor would release the same channel twice.
        taken.pop_back();
    }
    void nextBlock(SoundingTrackData& data)
    {
        // The counter moves first, so each update runs as part of a new block.
        context.incrementBlockCounter();
        data.updateSubRate();
    }

    AudioTest::AudioTestProduct product;
    EngineContext context{TestSupport::clockedOptions(2)};
    std::unique_ptr<Performance> performance = std::make_unique<Performance>("Performance", context);
    Track* track = nullptr;
    std::vector<int32_t> taken;
};

} // namespace

// The claim succeeds inside start(), with no block run: the channel is held, the cost of 4000 is
// committed and added to the active sum, and the data is no longer pending. deactivate() must undo
// the channel, the bus and the cost.
TEST_F(SoundingTrackDataTest, WithAFreeChannelAndNobodyWaitingItActivatesAtOnce)
{
    const int32_t activeBefore = books().getFixedMixer().active;
    // Clears a routing change left by the set-up, which would otherwise satisfy the check after
    // start().
    performance->takeRoutingChanged();
    Data data(context, track);
    ASSERT_TRUE(data.start(true));
    EXPECT_EQ(DelayedActivationBase::Active, data.getActivationState());
    EXPECT_GE(data.getMixerChannel(), 0);
    EXPECT_EQ(FixedMixerCostAllocationTracker::Committed, data.getCostTracker().getState());
    EXPECT_EQ(4000, data.getResourceCost().fixedMixer);
    EXPECT_EQ(activeBefore + 4000, books().getFixedMixer().active);
    EXPECT_EQ(1, data.getNumBuses());
    EXPECT_EQ(0, registry().getPending()) << "no longer waiting";
    EXPECT_TRUE(performance->takeRoutingChanged());
    EXPECT_TRUE(data.getStartFlag());

    data.deactivate();
    EXPECT_EQ(-1, data.getMixerChannel());
    EXPECT_EQ(0, data.getNumBuses());
    EXPECT_EQ(activeBefore, books().getFixedMixer().active);
    EXPECT_EQ(DelayedActivationBase::Inactive, data.getActivationState());
    EXPECT_TRUE(performance->takeRoutingChanged());
}

// start() also returns true when the data has to wait. The data then counts a bus and a pending
// claim but has channel -1, and its blocks try again; the first block after a channel is freed
// completes the claim.
TEST_F(SoundingTrackDataTest, WithoutAFreeChannelItWaitsAndActivatesOnTheFirstBlockWithOne)
{
    occupyChannels(0);
    Data data(context, track);
    ASSERT_TRUE(data.start(false));
    EXPECT_EQ(DelayedActivationBase::ActivationPending, data.getActivationState());
    EXPECT_EQ(-1, data.getMixerChannel());
    EXPECT_EQ(1, data.getNumBuses()) << "a waiting data counts its channel";
    EXPECT_EQ(1, registry().getPending());

    nextBlock(data);
    nextBlock(data);
    EXPECT_EQ(DelayedActivationBase::ActivationPending, data.getActivationState()) << "still none free";

    freeOneChannel();
    nextBlock(data);
    EXPECT_EQ(DelayedActivationBase::Active, data.getActivationState());
    EXPECT_GE(data.getMixerChannel(), 0);
    EXPECT_EQ(FixedMixerCostAllocationTracker::Committed, data.getCostTracker().getState());
    EXPECT_EQ(0, registry().getPending());
    EXPECT_EQ(1, data.getNumBuses());
}

// Giving up while waiting must take back what the claim had counted: one pending, one reserved
// channel and 4000 of requested mixer cost.
TEST_F(SoundingTrackDataTest, ReleasedWhileWaitingItLowersTheCounts)
{
    occupyChannels(0);
    registry().getChannelAllocator().addReserved(1); // a forced transition frees one soon
    const int32_t requestedBefore = books().getFixedMixer().requested;
    auto data = std::make_unique<Data>(context, track);
    ASSERT_TRUE(data->start(false));
    ASSERT_EQ(1, registry().getPending());
    EXPECT_EQ(requestedBefore + 4000, books().getFixedMixer().requested);

    data->deactivate();
    EXPECT_EQ(0, registry().getPending());
    EXPECT_EQ(0, registry().getReserved());
    EXPECT_EQ(0, data->getNumBuses());
    EXPECT_EQ(requestedBefore, books().getFixedMixer().requested) << "the reservation is cancelled";
    // With the reserved count already 0, a second call that lowered it again would make it -1.
    data->deactivate();
    EXPECT_EQ(0, registry().getReserved()) << "never below 0";

    // A waiting data whose sound is switched away gives up on its next block.
    data = std::make_unique<Data>(context, track);
    ASSERT_TRUE(data->start(false));
    // Release alone leaves the data waiting in its state machine; the next block notices and
    // deactivates it.
    data->release();
    ASSERT_EQ(QftStateMachine::Waiting, data->getState());
    nextBlock(*data);
    EXPECT_EQ(DelayedActivationBase::Inactive, data->getActivationState());
    EXPECT_EQ(0, registry().getPending());
}

// The whole fixed mixer budget is booked as active first, so the extra 4000 cannot fit. A refused
// start() returns false, turns the track's enable to 0 and leaves no cost, bus or pending claim
// behind.
TEST_F(SoundingTrackDataTest, ARefusedBudgetSwitchesTheTrackOffHoldingNothing)
{
    books().setFixedCostStealingEnabled(true);
    books().activateFixedMixerCost(books().getBudgets().fixedMixer, false);
    Data data(context, track);
    EXPECT_FALSE(data.start(false));
    EXPECT_EQ(0, track->getEnable().getStoredValue());
    EXPECT_EQ(DelayedActivationBase::Inactive, data.getActivationState());
    EXPECT_EQ(FixedMixerCostAllocationTracker::None, data.getCostTracker().getState());
    EXPECT_EQ(0, data.getResourceCost().fixedMixer);
    EXPECT_EQ(0, data.getNumBuses());
    EXPECT_EQ(0, registry().getPending()) << "not counted as waiting";
    books().releaseFixedMixerCost(books().getBudgets().fixedMixer);
}

// The block must try the lock and go on when it is busy. If it waited, this test would hang: the
// holder lets go only after the five blocks have returned.
TEST_F(SoundingTrackDataTest, WithTheLockHeldElsewhereBlocksRunOnAndActivateAfterwards)
{
    occupyChannels(0);
    Data data(context, track);
    ASSERT_TRUE(data.start(false));
    freeOneChannel();

    std::atomic<bool> holding{false};
    std::atomic<bool> letGo{false};
    // The lock is recursive, so holding it on the test's own thread would not keep nextBlock()
    // out; it takes another thread.
    std::thread other([&] {
        std::lock_guard<std::recursive_mutex> guard(getSoundTransitionLock());
        holding.store(true);
        while (!letGo.load())
            std::this_thread::yield();
    });
    ASSERT_TRUE(TestSupport::waitFor([&] { return holding.load(); }));
    {
        TestSupport::AllocationCounter counter;
        for (int i = 0; i < 5; ++i)
            nextBlock(data);
        EXPECT_EQ(0u, counter.getCount());
    }
    EXPECT_EQ(DelayedActivationBase::ActivationPending, data.getActivationState());
    EXPECT_EQ(-1, data.getMixerChannel());
    letGo.store(true);
    // Joined before the next block, so the lock is certainly free when the claim is tried again.
    other.join();

    nextBlock(data);
    EXPECT_EQ(DelayedActivationBase::Active, data.getActivationState());
    EXPECT_GE(data.getMixerChannel(), 0);
}
