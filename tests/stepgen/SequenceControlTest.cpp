/*
 * Checks how a SequenceControl chooses the steps a voice plays: range, loops and their directions,
 * note-on advance, shuffling, solo step and probability, and how messages and edits are kept in
 * range. Many tests build a Sequence, set its range and compare the steps from play() with a
 * written-out list; others call advance() or resolveStep() on the block's first record to watch
 * its counter and flags. That record lives in the block and carries over from call to call, so a
 * second play on one Sequence goes on from the state the first one left.
 */
#include "StepGenTestSupport.h"
#include "SubRate/Components/ComponentResources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace Calypter;
using namespace StepGenTest;

namespace
{

// A repeat count of 101 is the one the loop cases expect to stay in the loop, while 1 or 2 repeats
// run out.
constexpr int endless = 101;

TEST(SequenceControlTest, ARangeOfOneStepAnswersZeroAndCountsTheRepeatsDown)
{
    Sequence sequence(1);
    sequence.range(0, 0, 0, 0, 2);
    SequenceControlState& record = sequence.record();
    // The record is filled in by hand because no voice start has run here to arm the loop.
    record.repeatsLeft = 2;
    record.loopArmed = 1;
    record.inLoop = 1;
    EXPECT_EQ(0, sequence.control.currentStep(nullptr, 0, &sequence.block, nullptr, true));
    EXPECT_EQ(0, sequence.control.resolveStep(0, nullptr, 0, &sequence.block, nullptr, record));
    // The step cannot move in a range of one, yet an advance still uses up a repeat: 2 becomes 1
    // with the loop still armed, then 1 becomes 0, and only then are both loop flags cleared.
    EXPECT_EQ(0, sequence.control.advance(nullptr, 0, &sequence.block, record, nullptr));
    EXPECT_EQ(1, record.repeatsLeft);
    EXPECT_TRUE(record.loopArmed);
    EXPECT_EQ(0, sequence.control.advance(nullptr, 0, &sequence.block, record, nullptr));
    EXPECT_EQ(0, record.repeatsLeft);
    EXPECT_FALSE(record.loopArmed);
    EXPECT_FALSE(record.inLoop);
}

TEST(SequenceControlTest, LoopRepeatsAndDirections)
{
    struct Case
    {
        const char* what;
        int steps, start, end, loopStart, loopEnd, repeats, type;
        // Its size also sets how many steps are played, so a longer list checks longer holding or
        // looping.
        std::vector<int> expected;
    };
    // One forward repeat over 1 to 2 plays 0, 1, 2, jumps back for 1, 2 and leaves to 3, where it
    // stays. A backward/forward repeat is one way down and up without doubling the turning steps:
    // two repeats over 1 to 3 give 2, 1, 2, 3 twice after the first pass, then 4.
    const std::vector<Case> cases = {
        {"Off plays once and holds the end", 4, 0, 3, 1, 2, 0, SequenceControl::loopForward, {0, 1, 2, 3, 3, 3}},
        {"one repeat of a forward loop", 4, 0, 3, 1, 2, 1, SequenceControl::loopForward, {0, 1, 2, 1, 2, 3, 3}},
        {"Inf never leaves a forward loop", 4, 0, 3, 1, 2, endless, SequenceControl::loopForward,
         {0, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2}},
        {"Backward runs down the loop, then past its end", 5, 0, 4, 1, 3, 1, SequenceControl::loopBackward,
         {0, 1, 2, 3, 2, 1, 4, 4}},
        {"Backward/Forward turns at both ends", 5, 0, 4, 1, 3, 2, SequenceControl::loopBackwardForward,
         {0, 1, 2, 3, 2, 1, 2, 3, 2, 1, 2, 3, 4}},
        {"Inf never leaves a backward/forward loop", 5, 0, 4, 1, 3, endless, SequenceControl::loopBackwardForward,
         {0, 1, 2, 3, 2, 1, 2, 3, 2, 1, 2, 3, 2, 1}},
        {"a loop end beyond the end step is the end step", 4, 0, 2, 1, 3, 1, SequenceControl::loopForward,
         {0, 1, 2, 1, 2, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Sequence sequence(c.steps);
        sequence.range(c.start, c.end, c.loopStart, c.loopEnd, c.repeats, c.type);
        EXPECT_EQ(c.expected, sequence.play(static_cast<int>(c.expected.size())));
    }
}

// A control of the loop range alone starts at the loop start and ends at
// the loop end: its end and start steps are not its own.
TEST(SequenceControlTest, ALoopRangeOnlyControlPlaysItsLoopRange)
{
    Sequence sequence(8, true);
    // The 0 and 7 have no effect, since range() leaves out start and end for a control of the loop
    // range alone.
    sequence.range(0, 7, 2, 5, 1);
    EXPECT_EQ((std::vector<int>{2, 3, 4, 5, 2, 3, 4, 5, 5, 5}), sequence.play(10));
}

TEST(SequenceControlTest, NoteOnAdvanceStartsSuccessiveNotesOnSuccessiveStepsAndStartsOverAfterTheEnd)
{
    Sequence sequence(4);
    sequence.range(0, 3, 0, 0, 0);
    set(sequence.control.getNoteOnAdvance(), 1);
    std::vector<int> starts;
    for (int note = 0; note < 6; ++note)
    {
        // This moves the position shared by the notes and has to run before each reading; the
        // first call yields step 0, not step 1.
        sequence.control.nextStepForVoice(nullptr, 0, &sequence.block);
        starts.push_back(sequence.control.currentStep(nullptr, 0, &sequence.block, nullptr, false));
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 0, 1}), starts);

    // Changing the repeat count starts the shared position over.
    set(sequence.control.getLoopRepeatCount(), 1);
    // The last note began on step 1, so without the restart this one would begin on step 2.
    sequence.control.nextStepForVoice(nullptr, 0, &sequence.block);
    EXPECT_EQ(0, sequence.control.currentStep(nullptr, 0, &sequence.block, nullptr, false));
}

TEST(SequenceControlTest, AVectorEnvelopeWithItsRepeatsSpentStaysOnStepThree)
{
    Sequence sequence(5);
    sequence.range(0, 4, 1, 3, 0);
    // The two owners differ only in their kind, which is what decides whether the spent loop is
    // left.
    KindGenerator envelope(RhythmicStepGenerator::kindVectorEnvelope);
    KindGenerator stepSequencer(RhythmicStepGenerator::kindStepSequencer);
    SequenceControlState& record = sequence.record();

    sequence.block.owner = &envelope;
    // Step 3 is the loop end, and with no repeats left a plain sequence would move on to 4.
    record.step = 3;
    record.repeatsLeft = 0;
    EXPECT_EQ(3, sequence.control.advance(nullptr, 0, &sequence.block, record, nullptr));
    EXPECT_EQ(3, sequence.control.advance(nullptr, 0, &sequence.block, record, nullptr));
    EXPECT_EQ(3, sequence.control.resolveStep(3, nullptr, 0, &sequence.block, nullptr, record));

    // The record is untouched and still on step 3; only the owner changes, and the advance now
    // reaches the end step.
    sequence.block.owner = &stepSequencer;
    EXPECT_EQ(4, sequence.control.advance(nullptr, 0, &sequence.block, record, nullptr));
}

TEST(SequenceControlTest, ShuffledRangesAreOrdersOfTheirStepsAndAnEmptyPoolPlaysInOrder)
{
    Sequence shuffled(8);
    shuffled.range(0, 7, 0, 7, 0);
    set(shuffled.control.getRandomization(), 1);
    const std::vector<int> played = shuffled.play(8);
    // Eight plays that fill a set of eight values mean that each step came exactly once, whatever
    // the order.
    EXPECT_EQ((std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}), std::set<int>(played.begin(), played.end()));
    // The row number has to be read before the reset, which puts it back to -1.
    const int32_t row = shuffled.record().shuffleRow;
    ASSERT_GE(row, 0);
    // The reset gives the row back.
    shuffled.block.reset(&shuffled.context);
    EXPECT_EQ(-1, shuffled.record().shuffleRow);

    Sequence starved(8);
    starved.range(0, 7, 0, 7, 0);
    set(starved.control.getRandomization(), 1);
    ShufflePool& pool = *starved.context.get<ComponentResources>().shufflePool;
    uint32_t seed = 1;
    std::vector<int32_t> taken;
    // Drains the pool so that the play below finds no row; takeRow() answers a negative number
    // once none is left.
    for (int32_t r = pool.takeRow(seed, 0, 0); r >= 0; r = pool.takeRow(seed, 0, 0))
        taken.push_back(r);
    EXPECT_EQ(pool.getNumRows(), static_cast<int32_t>(taken.size()));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}), starved.play(8));
    EXPECT_EQ(-1, starved.record().shuffleRow);
    // These rows were taken by hand, so they are handed back by hand too.
    for (int32_t r : taken)
        pool.releaseRow(r);
}

TEST(SequenceControlTest, SoloStepAndReadingAMessage)
{
    Sequence sequence(4);
    sequence.range(0, 3, 0, 3, 0);
    set(sequence.control.getSoloStepIndex(), 10);
    // A solo step past the end plays as the last step: 10 in a list of four gives 3.
    EXPECT_EQ((std::vector<int>{3, 3, 3}), sequence.play(3));
    set(sequence.control.getSoloStepIndex(), 1);
    // The block is used again without a reset, so the record left by the first play is marked
    // invalid before the second.
    sequence.record().valid = 0;
    EXPECT_EQ((std::vector<int>{1, 1}), sequence.play(2));

    ZarvProtocolMessage::SequenceControlParams message;
    message.mutable_start_step()->set_value(1);
    message.mutable_end_step()->set_value(2);
    message.mutable_loop_start_step()->set_value(3);
    message.mutable_loop_end_step()->set_value(3);
    message.mutable_loop_repeat_count()->set_value(5);
    message.mutable_loop_type()->set_value(2);
    message.mutable_note_on_advance()->set_value(true);
    sequence.control.readFromMessage(message);
    // The message carries no solo step, so reading it replaces the 1 set above with -1.
    EXPECT_EQ(-1, sequence.control.getSoloStepIndex().getStoredValue());
    EXPECT_EQ(1, sequence.control.getStartStep().getStoredValue());
    EXPECT_EQ(2, sequence.control.getEndStep().getStoredValue());
    // Loop steps beyond the end step are brought back to it.
    EXPECT_EQ(2, sequence.control.getLoopStartStep().getStoredValue());
    EXPECT_EQ(2, sequence.control.getLoopEndStep().getStoredValue());
    EXPECT_EQ(5, sequence.control.getLoopRepeatCount().getStoredValue());
    EXPECT_EQ(SequenceControl::loopBackward, sequence.control.getLoopType().getStoredValue());

    ZarvProtocolMessage::SequenceControlParams written;
    sequence.control.writeToMessage(written);
    EXPECT_EQ(1, written.start_step().value());
    EXPECT_EQ(2, written.loop_end_step().value());
    EXPECT_TRUE(written.note_on_advance().value());
    EXPECT_FALSE(written.randomization().value());
}

TEST(SequenceControlTest, EditsKeepTheLoopInsideTheRange)
{
    Sequence sequence(8);
    sequence.range(0, 6, 2, 5, 0);
    set(sequence.control.getStartStep(), 7);
    // A start beyond the end is cut back to the end, here from 7 to 6.
    EXPECT_EQ(6, sequence.control.getStartStep().getStoredValue());
    set(sequence.control.getStartStep(), 0);
    set(sequence.control.getEndStep(), 4);
    // Lowering the end to 4 pulls the loop end down from 5, while the loop start at 2 still fits
    // and stays.
    EXPECT_EQ(4, sequence.control.getLoopEndStep().getStoredValue());
    EXPECT_EQ(2, sequence.control.getLoopStartStep().getStoredValue());
    set(sequence.control.getLoopEndStep(), 1);
    // The two loop edges behave differently: a loop end below the loop start stops at it, but a
    // loop start above the loop end pushes the end up, here from 2 to 4.
    EXPECT_EQ(2, sequence.control.getLoopEndStep().getStoredValue());
    set(sequence.control.getLoopStartStep(), 4);
    EXPECT_EQ(4, sequence.control.getLoopEndStep().getStoredValue());
}

TEST(SequenceControlTest, ProbabilityTestAndSkippedSteps)
{
    // r = round((u + 1) x 4999.9) <= 100 p; 0 never passes.
    for (float u : {-1.0f, -0.5f, 0.0f, 0.5f, 0.99999994f})
    {
        EXPECT_TRUE(SequenceControlledStepList::passesProbability(u, 100)) << u;
        // At u = -1 the rounded value is 0, and 0 <= 0 would hold, so a probability of 0 has to be
        // refused apart from the formula.
        EXPECT_FALSE(SequenceControlledStepList::passesProbability(u, 0)) << u;
    }
    // At 1 percent the limit is 100: 100.4 rounds to 100 and passes, 100.6 rounds to 101 and
    // fails.
    EXPECT_TRUE(SequenceControlledStepList::passesProbability(-1.0f + 100.4f / 4999.9f, 1));
    EXPECT_FALSE(SequenceControlledStepList::passesProbability(-1.0f + 100.6f / 4999.9f, 1));

    // Of three following steps at 0 the third plays.
    Sequence sequence(6);
    sequence.range(0, 5, 0, 0, 0);
    for (int step : {1, 2, 3})
        set(sequence.steps.getStep(step)->getProbability(), 0);
    // From step 0 the search passes over 1 and 2 and then takes 3 although its probability is 0 as
    // well, so a run of silent steps cannot hold up the advance.
    EXPECT_EQ((std::vector<int>{0, 3, 4}), sequence.play(3));
    // A first step at 0 is passed over when the voice begins.
    Sequence skipFirst(4);
    skipFirst.range(0, 3, 0, 0, 0);
    set(skipFirst.steps.getStep(0)->getProbability(), 0);
    EXPECT_EQ((std::vector<int>{1, 2}), skipFirst.play(2));
}

} // namespace
