/*
 * Runs a timing lane tick by tick and checks at which ticks its steps begin, how long they last
 * and which levels they sound at. The fixture ties together a real engine context, a generator,
 * the lane, a clock stepped by hand and one parameter block, which holds the voice's timing state
 * between calls. A voice must be prepared, then started, then advanced once per tick after the
 * clock has moved. The remaining tests check speed limits and the conversion of stored messages,
 * where 750 ticks make one second.
 */
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "Engine/EngineContext.h"
#include "Engine/EngineResources.h"
#include "Engine/MidiSyncManager.h"
#include "StepGenTestSupport.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorMasterControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <functional>
#include <vector>

using namespace Calypter;
using namespace StepGenTest;

namespace
{

// Repeat count given to the loop over the whole lane, so that a run does not come to the end of
// the sequence while step starts are being collected.
constexpr int endlessRepeatCount = 101;

// One observed step start. The tick counts from 1 at the first advance after the voice start, and
// the position is the clock's reading just after that tick, so it can lie up to one tick past the
// exact boundary.
struct Begin
{
    int tick;
    int step;
    double position;
};

/** A timing lane of a step sequencer with a block in a real context. */
struct Lane
{
    Lane(int numSteps, int32_t mode, int32_t crossfadeType)
    {
        set(lane.getModeParameter(), mode);
        set(lane.getCrossfadeTypeParameter(), crossfadeType);
        lane.getStepListObject().createChildren(0, numSteps, Object::ChangedInternallyDirect);
        SequenceControl& control = *lane.getSequenceControl();
        set(control.getEndStep(), numSteps - 1);
        set(control.getLoopEndStep(), numSteps - 1);
        set(control.getLoopStartStep(), 0);
        set(control.getLoopRepeatCount(), endlessRepeatCount);
        // The reset has to come first: it points the block's clock at the context's sync manager,
        // as a later test asserts. Assigning the hand-stepped clock before it would be undone, and
        // the lane would then follow a clock that these runs do not move.
        block.reset(&context);
        block.owner = &generator;
        block.clocks = &clock;
        block.started = 1;
    }
    // Runs before the members are destroyed, while the context is still alive. The reset turns the
    // block away from the fixture's own clock, which is declared last and is therefore destroyed
    // before the block.
    ~Lane() { block.reset(&context); }

    TimingStep& step(int index) { return *lane.getStep(index); }

    /** Starts the voice, then runs ticks; answers every step begun after the start. */
    std::vector<Begin> run(int ticks, const std::function<void(int)>& eachTick = {})
    {
        // Preparing comes before starting, and both happen before the first counter reading. The
        // step sounding from the start is therefore not in the result; the first entry is the step
        // that follows it.
        lane.prepareVoice(nullptr, 0, &block);
        lane.startVoice(nullptr, 0, &block, true);
        std::vector<Begin> begins;
        for (int tick = 1; tick <= ticks; ++tick)
        {
            // A begin is recognised by a change of the step counter, not of the step index. In a
            // lane with a single step the index stays 0, yet each new pass must still be recorded.
            const int counter = block.timing.stepCounter;
            // The clock moves before the lane is advanced, so the lane works with this tick's
            // position, and the position recorded below belongs to the same tick.
            clock.tick();
            lane.advanceVoice(nullptr, 0, &block);
            if (block.timing.stepCounter != counter)
                begins.push_back({tick, block.timing.soundingStep, clock.clocks()});
            if (eachTick)
                eachTick(tick);
        }
        return begins;
    }

    // The order of these members matters: the lane's constructor takes the generator's address, so
    // the generator is built before it, and the context, being first, outlives everything that
    // refers to it.
    EngineContext context;
    KindGenerator generator{RhythmicStepGenerator::kindStepSequencer};
    TimingLane lane{"Timing Lane", &generator, false};
    RhythmicStepGeneratorSubRateParams block;
    SteppedClock clock{advanceAt120};
};

std::vector<int> ticksOf(const std::vector<Begin>& begins)
{
    std::vector<int> ticks;
    for (const Begin& begin : begins)
        ticks.push_back(begin.tick);
    return ticks;
}

// Turns step starts into lengths in clocks by taking differences. The start position stands for
// the unrecorded first step, so begins at 16 and 24 with a start of 0 give the lengths 16 and 8.
std::vector<double> clockLengths(const std::vector<Begin>& begins, double startPosition)
{
    std::vector<double> lengths;
    double previous = startPosition;
    for (const Begin& begin : begins)
    {
        lengths.push_back(begin.position - previous);
        previous = begin.position;
    }
    return lengths;
}

TEST(TimingLaneTest, TempoStepsOfAnEighthAt120BpmCarryTheirOvershoot)
{
    // An eighth lasts 0.25 s, which is 187.5 ticks. The exact boundaries are 187.5, 375, 562.5,
    // 750 and 937.5, each rounded up to the next tick. If the half tick were dropped at every
    // start, the second step would begin at 376 instead of 375.
    Lane lane(1, TimingLane::modeTempo, TimingLane::xFadeOff);
    const std::vector<Begin> begins = lane.run(1000);
    EXPECT_EQ((std::vector<int>{188, 375, 563, 750, 938}), ticksOf(begins));
}

TEST(TimingLaneTest, TheContextsMusicalClockDrivesTempoSteps)
{
    Lane lane(1, TimingLane::modeTempo, TimingLane::xFadeOff);
    MidiSyncManager& sync = *lane.context.get<EngineResources>().midiSyncManager;
    sync.setPerformanceTempo(0, 120.0f);
    sync.processBlock();
    // A block taken into use follows the context's musical clock.
    lane.block.reset(&lane.context);
    // The reset above also replaced the fixture's clock, which is intended here. Owner and started
    // flag are set again after it, as in the fixture's constructor.
    lane.block.owner = &lane.generator;
    lane.block.started = 1;
    ASSERT_EQ(static_cast<const TempoClockReader*>(&sync), lane.block.clocks);
    EXPECT_EQ(advanceAt120, sync.readTempoClock(0).delta);
    EXPECT_EQ(advanceAt120, sync.readTempoClock(5).delta) << "other indexes read clock 0";

    lane.lane.prepareVoice(nullptr, 0, &lane.block);
    lane.lane.startVoice(nullptr, 0, &lane.block, true);
    std::vector<int> begins;
    for (int tick = 1; tick <= 1000; ++tick)
    {
        const int counter = lane.block.timing.stepCounter;
        // Takes the place of the stepped clock's tick: the sync manager is moved on once per tick,
        // before the lane reads it. The expected starts equal those of the previous test, so both
        // clocks must advance alike.
        sync.processBlock();
        lane.lane.advanceVoice(nullptr, 0, &lane.block);
        if (lane.block.timing.stepCounter != counter)
            begins.push_back(tick);
    }
    EXPECT_EQ((std::vector<int>{188, 375, 563, 750, 938}), begins);
}

TEST(TimingLaneTest, SwingMovesTheOffBeatsAndKeepsEveryStepAtLeastOneClock)
{
    Lane swing100(8, TimingLane::modeTempo, TimingLane::xFadeOff);
    set(swing100.lane.getSwing(), 100);
    set(swing100.lane.getSwingResolution(), 5);
    // An even pair of eighths has 12 + 12 clocks. A swing of 100 moves the boundary between them
    // by 4 clocks, giving 16 + 8, and the sum stays 24. The tolerance covers one tick, which is 12
    // / 187.5 = 0.064 clocks.
    const std::vector<double> lengths = clockLengths(swing100.run(1500), 0.0);
    ASSERT_GE(lengths.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(i % 2 == 0 ? 16.0 : 8.0, lengths[i], 0.07) << i;

    Lane swing300(8, TimingLane::modeTempo, TimingLane::xFadeOff);
    set(swing300.lane.getSwing(), 300);
    set(swing300.lane.getSwingResolution(), 5);
    const std::vector<double> lengths300 = clockLengths(swing300.run(2000), 0.0);
    ASSERT_GE(lengths300.size(), 6u);
    // The off-beat is 12 clocks longer; its neighbour would keep none, so it
    // keeps 1 clock and the off-beat gives that clock back.
    EXPECT_NEAR(23.0, lengths300[0], 0.07);
    EXPECT_NEAR(1.0, lengths300[1], 0.07);
    for (double length : lengths300)
        EXPECT_GE(length, 1.0 - 0.07);
    // Together with the loop above this shows that the minimum is really reached: no step is
    // shorter than about 1 clock, and at least one is that short.
    EXPECT_NEAR(1.0, *std::min_element(lengths300.begin(), lengths300.end()), 0.07);
}

TEST(TimingLaneTest, SkippedStepsLendTheirLengthAndTheThirdAtZeroPlays)
{
    Lane oneSkipped(3, TimingLane::modeTime, TimingLane::xFadeOff);
    for (int i : {0, 1, 2})
        set(oneSkipped.step(i).getDurationTime(), i == 1 ? 50 : 100);
    set(oneSkipped.step(1).getProbability(), 0);
    // Step 1 has probability 0, so its 50 ticks are added to the 100 of step 0 and step 2 begins
    // at 150. Step 2 then lasts its own 100 ticks and the loop returns to step 0 at 250.
    const std::vector<Begin> begins = oneSkipped.run(260);
    ASSERT_GE(begins.size(), 2u);
    EXPECT_EQ(150, begins[0].tick);
    EXPECT_EQ(2, begins[0].step);
    EXPECT_EQ(250, begins[1].tick);
    EXPECT_EQ(0, begins[1].step);

    Lane threeSkipped(5, TimingLane::modeTime, TimingLane::xFadeOff);
    for (int i : {0, 1, 2, 3, 4})
        set(threeSkipped.step(i).getDurationTime(), i == 0 || i == 4 ? 100 : 50);
    for (int i : {1, 2, 3})
        set(threeSkipped.step(i).getProbability(), 0);
    // Steps 1 and 2 are skipped and lengthen step 0 to 100 + 50 + 50 = 200 ticks. Step 3 is the
    // third in a row with probability 0 and plays all the same, for 50 ticks, so step 4 begins at
    // 250.
    const std::vector<Begin> played = threeSkipped.run(260);
    ASSERT_GE(played.size(), 2u);
    EXPECT_EQ(200, played[0].tick);
    EXPECT_EQ(3, played[0].step);
    EXPECT_EQ(250, played[1].tick);
    EXPECT_EQ(4, played[1].step);
}

TEST(TimingLaneTest, CrossfadesAreCappedAndRestsStaySilent)
{
    Lane crossfade(2, TimingLane::modeTime, TimingLane::xFadeTime);
    for (int i : {0, 1})
    {
        set(crossfade.step(i).getDurationTime(), 30);
        set(crossfade.step(i).getCrossfadeTime(), 50);
    }
    // The steps last 30 ticks, yet one begins within the first 5, because the requested crossfade
    // is longer than the step and the next step starts early to overlap. The crossfade of 50 is
    // cut to 48.
    const std::vector<Begin> begins = crossfade.run(5);
    ASSERT_EQ(1u, begins.size());
    EXPECT_EQ(48, crossfade.block.timing.crossfadeInLength);
    EXPECT_TRUE(crossfade.block.timing.crossfadeActive);

    Lane rest(2, TimingLane::modeTime, TimingLane::xFadeOff);
    for (int i : {0, 1})
        set(rest.step(i).getDurationTime(), 30);
    set(rest.step(1).getStepType(), TimingStep::stepRest);
    int restTicks = 0;
    int noteTicks = 0;
    // Step 1 is the rest. With crossfades off the level is checked on each tick as exactly 0 or 1;
    // the two counters make sure that both cases really occurred, about 100 ticks each being
    // expected.
    rest.run(200, [&](int) {
        if (rest.block.timing.soundingStep == 1)
        {
            ++restTicks;
            EXPECT_EQ(0.0f, rest.block.timing.fadeInLevel);
        }
        else
        {
            ++noteTicks;
            EXPECT_EQ(1.0f, rest.block.timing.fadeInLevel);
        }
    });
    EXPECT_GT(restTicks, 60);
    EXPECT_GT(noteTicks, 60);
}

// A wave sequencer ticks all its notes' blocks with one read of the lane:
// each block keeps its own step, rest or not.
TEST(TimingLaneTest, OneReadOfTheLaneServesBlocksOnDifferentSteps)
{
    Lane first(2, TimingLane::modeTime, TimingLane::xFadeOff);
    for (int i : {0, 1})
        set(first.step(i).getDurationTime(), 30);
    set(first.step(1).getStepType(), TimingStep::stepRest);
    // The first block gets a lead of 15 ticks, half a step, before the second one starts. With
    // steps of 30 ticks the two then sit on different steps about half of the time, roughly 100 of
    // the 200 ticks.
    first.run(15);
    RhythmicStepGeneratorSubRateParams second;
    second.reset(&first.context);
    second.owner = &first.generator;
    second.clocks = &first.clock;
    second.started = 1;
    first.lane.prepareVoice(nullptr, 0, &second);
    first.lane.startVoice(nullptr, 0, &second, true);

    int apart = 0;
    for (int tick = 1; tick <= 200; ++tick)
    {
        // The reads are taken once per tick and handed to both blocks. Nothing in them may depend
        // on one block's current step, or the note and the rest would receive each other's level.
        TimingLane::BlockReads reads = first.lane.readsForBlock();
        for (RhythmicStepGeneratorSubRateParams* block : {&first.block, &second})
        {
            first.lane.advanceVoice(nullptr, 0, block, reads);
            EXPECT_EQ(block->timing.soundingStep == 1 ? 0.0f : 1.0f, block->timing.fadeInLevel) << "tick " << tick;
        }
        apart += first.block.timing.soundingStep != second.timing.soundingStep ? 1 : 0;
    }
    EXPECT_GT(apart, 60);
    second.reset(&first.context);
}

TEST(TimingLaneTest, SpeedModulationAndLimits)
{
    // A second argument of 1 leaves the speed as it is. The next two cases scale it by 0.25 and by
    // 4. Limiting is a separate function that keeps a speed within 0.01 to 100 and passes values
    // between them unchanged.
    EXPECT_FLOAT_EQ(1.5f, TimingLane::modulateSpeed(1.5f, 1.0f, 0.7f));
    EXPECT_FLOAT_EQ(1.5f * 0.25f, TimingLane::modulateSpeed(1.5f, 0.0f, 0.25f));
    EXPECT_FLOAT_EQ(2.0f * 4.0f, TimingLane::modulateSpeed(2.0f, 2.0f, 2.0f));
    EXPECT_FLOAT_EQ(0.01f, TimingLane::limitSpeed(0.0f));
    EXPECT_FLOAT_EQ(100.0f, TimingLane::limitSpeed(1000.0f));
    EXPECT_FLOAT_EQ(0.5f, TimingLane::limitSpeed(0.5f));

    // Speed 2.00 halves a Time step.
    Lane fast(1, TimingLane::modeTime, TimingLane::xFadeOff);
    set(fast.lane.getSpeed(), 200);
    set(fast.step(0).getDurationTime(), 100);
    EXPECT_EQ((std::vector<int>{50, 100, 150}), ticksOf(fast.run(160)));
}

TEST(TimingLaneTest, AStoppedTempoClockHoldsTheStepWithoutDividingByZero)
{
    Lane stopped(2, TimingLane::modeTempo, TimingLane::xFadeTempo);
    // The clock is stopped before the voice starts, so the lengths worked out at the start already
    // meet a delta of 0. The step must keep some time left, and the crossfade length must not turn
    // negative.
    stopped.clock.delta = 0;
    EXPECT_TRUE(stopped.run(100).empty());
    EXPECT_LT(0.0, stopped.block.timing.stepTimeLeft);
    EXPECT_LE(0, stopped.block.timing.crossfadeOutLength);
}

TEST(TimingLaneTest, StoredForms)
{
    ZarvProtocolMessage::TimingStep older;
    older.mutable_step_time_duration()->set_value(500);
    older.mutable_crossfade_time_duration()->set_value(100);
    older.set_step_type(ZarvProtocolMessage::STEP_TYPE_GATE);
    TimingStep step(nullptr, "0");
    step.readFromMessage(older);
    // The older message holds milliseconds while the parameter holds ticks, so 500 becomes 500 *
    // 0.75 = 375 and 100 becomes 75. Writing uses the seconds field alone: 375 / 750 = 0.5, and
    // the millisecond field stays absent.
    EXPECT_EQ(375, step.getDurationTime().getStoredValue());
    EXPECT_EQ(75, step.getCrossfadeTime().getStoredValue());
    EXPECT_EQ(TimingStep::stepGate, step.stepType());
    ZarvProtocolMessage::TimingStep written;
    step.writeToMessage(written);
    EXPECT_FALSE(written.has_step_time_duration());
    EXPECT_FLOAT_EQ(0.5f, written.step_time_duration_seconds().value());
    EXPECT_EQ(ZarvProtocolMessage::STEP_TYPE_GATE, written.step_type());

    Lane lane(2, TimingLane::modeTempo, TimingLane::xFadeTime);
    set(lane.lane.getSpeedRatio(), 8);
    set(lane.lane.getSwingResolution(), 2);
    ZarvProtocolMessage::TimingLane message;
    message.add_steps()->mutable_step_time_duration()->set_value(500);
    message.add_steps();
    message.add_steps();
    lane.lane.readFromMessage(message);
    // The message carries steps but no lane settings. Reading it therefore replaces the values set
    // before, 8 and 2, by the defaults 5 and 7, resets mode and crossfade type too, and resizes
    // the lane from two steps to three.
    EXPECT_EQ(5, lane.lane.getSpeedRatio().getStoredValue());
    EXPECT_EQ(7, lane.lane.getSwingResolution().getStoredValue());
    EXPECT_EQ(TimingLane::xFadeOff, lane.lane.getCrossfadeType());
    EXPECT_EQ(TimingLane::modeTime, lane.lane.getMode());
    ASSERT_EQ(3, lane.lane.getNumSteps());
    EXPECT_EQ(375, lane.step(0).getDurationTime().getStoredValue());

    ZarvProtocolMessage::TimingLane rewritten;
    lane.lane.writeToMessage(rewritten);
    EXPECT_EQ(3, rewritten.steps_size());
    TimingLane copy("Timing Lane", nullptr, false);
    copy.readFromMessage(rewritten);
    ZarvProtocolMessage::TimingLane again;
    copy.writeToMessage(again);
    // Comparing the serialized bytes after a second pass through a fresh lane catches a field that
    // is lost or altered on reading, without naming each one.
    EXPECT_EQ(rewritten.SerializeAsString(), again.SerializeAsString());
    copy.getStepListObject().deleteChildren(0, copy.getNumSteps(), Object::ChangedInternallyDirect);

    RhythmicStepGeneratorMasterControl master("Master Control", false);
    ZarvProtocolMessage::RhythmicStepGeneratorMasterControl stored;
    stored.mutable_master_mode()->set_value(ZarvProtocolMessage::GENERATOR_MODE_SLAVE_TO_MASTER);
    master.readFromMessage(stored);
    // A message without a duration yields 1500 ticks, which is written as 1500 / 750 = 2 seconds.
    // The stored slave mode is taken in as value 2 and goes out as the loop-duration mode, so this
    // mode does not survive a round trip unchanged.
    EXPECT_EQ(1500, master.getDurationTime().getStoredValue());
    EXPECT_EQ(2, master.getMasterMode().getStoredValue());
    ZarvProtocolMessage::RhythmicStepGeneratorMasterControl out;
    master.writeToMessage(out);
    EXPECT_EQ(ZarvProtocolMessage::GENERATOR_MODE_MASTER_LOOP_DURATION, out.master_mode().value());
    EXPECT_FLOAT_EQ(2.0f, out.master_duration_seconds().value());
}

} // namespace
