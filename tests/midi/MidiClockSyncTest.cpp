// The receiver of an external MIDI clock: the smoothed phase it hands out
// block by block, the measured rate and shown tempo, stalls, idling,
// realigning clocks and start / continue / stop.
#include "MIDI/MidiClockSync.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Calypter;

namespace
{

constexpr double blockUs = MidiClockSync::blockMicroseconds;

/** Microseconds between clocks at a tempo (24 clocks per beat). */
double intervalOf(double bpm)
{
    return 60.0 * 1000000.0 / (24.0 * bpm);
}

/** Drives a receiver block by block with a clock sent in step with the
    blocks: each block first queues the clocks due by its start. */
struct ClockFeed
{
    explicit ClockFeed(double bpm) : interval(intervalOf(bpm)) {}

    /** One block; with sending false no clock goes out (the sender stopped). */
    MidiClockAccumulator block(bool sending = true)
    {
        now += blockUs;
        while (nextClock <= now)
        {
            if (sending)
            {
                EXPECT_TRUE(receiver.queue(0xF8, static_cast<uint64_t>(nextClock)));
                if (sent++ == 0)
                    firstClock = nextClock;
                lastClock = nextClock;
            }
            nextClock += interval;
        }
        MidiClockAccumulator progress;
        receiver.process(progress);
        counted += progress.count;
        return progress;
    }

    /** Clocks since the first one, by the sender's own time. */
    double truePosition() const { return (now - firstClock) / interval; }

    MidiClockSync receiver;
    double interval;
    double now = 1.0e9;
    double nextClock = 1.0e9 + 500.0;
    double firstClock = 0.0;
    double lastClock = 0.0;
    int sent = 0;
    uint32_t counted = 0;
};

} // namespace

TEST(MidiClockSync, QueuesOnlyClockMessagesOnceProcessingRuns)
{
    MidiClockSync receiver;
    EXPECT_FALSE(receiver.queue(0xF8, 1000)) << "nothing is queued before the first block";
    MidiClockAccumulator progress;
    progress.fraction = -7.0;
    receiver.process(progress);
    EXPECT_EQ(progress.fraction, -7.0) << "idle with nothing queued: nothing written";
    EXPECT_FALSE(receiver.isRunning());

    for (int i = 0; i < MidiClockSync::ringSize - 1; ++i)
        EXPECT_TRUE(receiver.queue(0xF8, 1000 + 20833 * static_cast<uint64_t>(i)));
    EXPECT_FALSE(receiver.queue(0xF8, 500000)) << "9 slots hold 8";
    EXPECT_FALSE(receiver.queue(0x90, 500000)) << "only clock messages";
    receiver.process(progress);
    EXPECT_TRUE(receiver.isRunning());
    EXPECT_EQ(receiver.getNumIntervalsMeasured(), 7);
}

TEST(MidiClockSync, FollowsASteadyClockWithASmoothPhaseAndMeasuresItsTempo)
{
    ClockFeed feed(100.0);
    feed.block(false);
    double last = 0.0;
    double worst = 0.0;
    int shownChangedAt = -1;
    while (feed.sent < 200)
    {
        const int sentBefore = feed.sent;
        const MidiClockAccumulator progress = feed.block();
        if (feed.sent == 1 && sentBefore == 0)
        {
            EXPECT_EQ(progress.count, 0u) << "the first clock realigns and is not counted";
            EXPECT_EQ(progress.fraction, 0.0);
        }
        const double position = feed.counted + progress.fraction;
        // Until the third clock the tempo estimate is the default and the phase realigns.
        if (feed.sent > 3)
        {
            ASSERT_GE(position, last) << "the phase never runs back, clock " << feed.sent;
        }
        last = position;
        if (feed.sent > 30)
            worst = std::max(worst, std::fabs(position - feed.truePosition()));
        if (shownChangedAt < 0 && feed.receiver.getMeasuredTempo() != 120.0)
            shownChangedAt = feed.sent;
    }
    EXPECT_EQ(feed.counted, static_cast<uint32_t>(feed.sent - 1));
    EXPECT_LT(worst, 0.1) << "the phase stays within a tenth of a clock of the sender's";
    EXPECT_NEAR(feed.receiver.getMeasuredRate(), 100.0 / 1875.0, 1e-5);
    EXPECT_LT(feed.receiver.getJitter(), 0.0011);
    // Estimates start at the second clock and count from the fifth; 96 in a row move the shown tempo.
    EXPECT_EQ(shownChangedAt, 100);
    EXPECT_NEAR(feed.receiver.getMeasuredTempo(), 100.0, 0.01);
}

TEST(MidiClockSync, AClockFasterThan500BpmIsMeasuredAs500)
{
    ClockFeed feed(1200.0);
    feed.block(false);
    for (int block = 0; block < 300; ++block)
        feed.block();
    EXPECT_EQ(feed.receiver.getMeasuredRate(), MidiClockSync::maxClocksPerBlock);
    EXPECT_NEAR(feed.receiver.getMeasuredTempo(), 500.0, 1e-9);
}

TEST(MidiClockSync, AStalledClockHoldsAtTheNextClockThenGoesIdle)
{
    ClockFeed feed(100.0);
    feed.block(false);
    while (feed.sent < 40)
        feed.block();
    // The clock stops right after the block that took the fortieth.
    int64_t heldFrom = -1;
    for (uint32_t silent = 1; silent < MidiClockSync::idleBlocks; ++silent)
    {
        const MidiClockAccumulator progress = feed.block(false);
        EXPECT_EQ(progress.count, 0u);
        if (heldFrom < 0 && feed.receiver.isLost())
            heldFrom = silent;
        if (heldFrom > 0)
        {
            ASSERT_EQ(progress.fraction, 1.0) << "held at the next clock, block " << silent;
        }
    }
    // Lost once the expected phase passed 1 plus twice the jitter: about 19 + 2 blocks at 100 BPM.
    EXPECT_GT(heldFrom, 15);
    EXPECT_LT(heldFrom, 30);
    EXPECT_TRUE(feed.receiver.isRunning());

    // The last clock was queued in the block before the silence: 105 blocks since.
    MidiClockAccumulator progress;
    progress.fraction = -3.0;
    feed.receiver.process(progress);
    EXPECT_FALSE(feed.receiver.isRunning());
    feed.receiver.process(progress);
    EXPECT_EQ(progress.fraction, -3.0) << "idle: nothing written";

    // Clocks return: a fresh start that realigns on the first.
    feed.sent = 0;
    feed.counted = 0;
    while (feed.sent < 30)
        feed.block();
    EXPECT_EQ(feed.counted, 29u);
    EXPECT_FALSE(feed.receiver.isLost());
}

TEST(MidiClockSync, AClockFarTooEarlyRealignsThePhase)
{
    ClockFeed feed(100.0);
    feed.block(false);
    while (feed.sent < 60)
        feed.block();
    // Half a clock after the last one (t = -0.5, beyond three blocks early).
    while (feed.now < feed.lastClock + feed.interval * 0.5)
        feed.block();
    ASSERT_TRUE(feed.receiver.queue(0xF8, static_cast<uint64_t>(feed.now)));
    MidiClockAccumulator progress;
    feed.receiver.process(progress);
    EXPECT_EQ(progress.count, 1u) << "counted";
    EXPECT_EQ(progress.fraction, 0.0) << "the phase restarts at the clock";
}

TEST(MidiClockSync, StartContinueAndStopMeasureThePredictedIntervalAtTheNextClock)
{
    for (const uint8_t status : {uint8_t(0xFA), uint8_t(0xFB), uint8_t(0xFC)})
    {
        ClockFeed feed(100.0);
        feed.block(false);
        while (feed.sent < 60)
            feed.block();
        const double rate = feed.receiver.getMeasuredRate();
        ASSERT_NEAR(rate, 100.0 / 1875.0, 1e-5);

        ASSERT_TRUE(feed.receiver.queue(status, static_cast<uint64_t>(feed.now)));
        feed.block(false);
        EXPECT_EQ(feed.receiver.getState(), MidiClockSync::realign) << int(status);
        // A 60 ms pause (within the 140 ms before idling), then the clock goes on.
        for (int block = 0; block < 45; ++block)
            feed.block(false);
        feed.nextClock = feed.now + 100.0;
        while (feed.receiver.getState() != MidiClockSync::running)
            feed.block();
        EXPECT_NEAR(feed.receiver.getMeasuredRate(), rate, 1e-5) << "the pause is not an interval, " << int(status);
        const uint32_t before = feed.counted;
        const int sentBefore = feed.sent;
        while (feed.sent < 100)
            feed.block();
        EXPECT_EQ(feed.counted - before, static_cast<uint32_t>(feed.sent - sentBefore)) << int(status);
    }
}
