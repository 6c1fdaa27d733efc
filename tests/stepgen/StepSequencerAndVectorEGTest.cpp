// The step sequencer and the classic vector EG: their initial lanes and
// steps, lane limits, the vector EG's loop types (quiet, overriding what a
// stored generator brought) and its release jump.
#include "StepGenTestSupport.h"

#include "Engine/EngineContext.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGStep.h"
#include "Undo/UndoManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <utility>
#include <vector>

using namespace StepGenTest;

namespace
{

// Answers -1 for a slot that does not exist, so a missing lane fails a comparison rather than
// crashing the test.
int laneType(RhythmicStepGenerator& generator, int index)
{
    DynamicRhythmicStepGeneratorLane* slot = generator.getLaneList().getSlot(index);
    return slot != nullptr ? slot->getObjectType() : -1;
}

// Relies on the Vector EG lane that a ClassicVectorEG has from its construction, since the found
// lane is dereferenced directly.
SequenceControl& vectorLaneControl(ClassicVectorEG& vectorEG)
{
    return *vectorEG.findLaneByType(ValueLaneType::vectorEG)->getSequenceControl();
}

// The part of a sequence control that the envelope's loop type decides; the repeat count is
// checked separately.
struct Loop
{
    int type;
    int start;
    int end;
};

Loop loopOf(SequenceControl& control)
{
    return {control.getLoopType().getStoredValue(), control.getLoopStartStep().getStoredValue(),
            control.getLoopEndStep().getStoredValue()};
}

// The timing lane and the Vector EG lane each have a sequence control of their own. Both have to
// hold the same loop, or the positions would drift away from the step times.
void expectLoop(ClassicVectorEG& vectorEG, Loop expected)
{
    for (SequenceControl* control : {vectorEG.getTimingLane().getSequenceControl(), &vectorLaneControl(vectorEG)})
    {
        const Loop loop = loopOf(*control);
        EXPECT_EQ(expected.type, loop.type);
        EXPECT_EQ(expected.start, loop.start);
        EXPECT_EQ(expected.end, loop.end);
    }
}

/** A root whose undo manager records its children's user edits. */
struct UndoRoot : ServerObject
{
    // The root registers itself as the context's server and takes itself out again in the
    // destructor, before the context member is destroyed.
    UndoRoot() : ServerObject(std::string()) { context.setServer(this); }
    ~UndoRoot() override { context.clearServer(this); }
    // The context is mutable because this const method hands out a pointer through which it can be
    // changed.
    Context* getContext() const override { return &context; }
    UndoManagerBase* getUndoManager() override { return &undo; }
    bool takesUndoableEdits() const override { return true; }
    // Actions find their objects by path from the context's server.
    mutable EngineContext context;
    UndoManager undo{100, 0};
};

} // namespace

TEST(StepSequencer, StartsWithOneStepSeqLaneAndRefusesASecond)
{
    StepSequencer sequencer;
    ASSERT_EQ(1, sequencer.getLaneList().getNumChildren());
    EXPECT_EQ(storedValueOf(ValueLaneType::stepSeq), laneType(sequencer, 0));
    EXPECT_EQ(0, sequencer.getTimingLane().getStepListObject().getNumChildren());
    EXPECT_EQ(nullptr, sequencer.appendLaneOfType(ValueLaneType::stepSeq));
    // This type is refused although no such lane exists yet, while the second stepSeq lane above
    // is refused because one is already there.
    EXPECT_EQ(nullptr, sequencer.appendLaneOfType(ValueLaneType::vectorEG));
    EXPECT_EQ(1, sequencer.getLaneList().getNumChildren()) << "no Off slot is left behind";
    EXPECT_NE(nullptr, sequencer.appendLaneOfType(ValueLaneType::gate));
    EXPECT_EQ(nullptr, sequencer.appendLaneOfType(ValueLaneType::gate));
    EXPECT_EQ("Step Sequencer", sequencer.getTypeName());
    EXPECT_EQ(RhythmicStepGenerator::kindStepSequencer, sequencer.getGeneratorKind());
    // A step sequencer has its first output but not a second one, unlike the vector envelope,
    // whose four outputs are checked further down.
    EXPECT_TRUE(sequencer.hasOutput(0));
    EXPECT_FALSE(sequencer.hasOutput(1));
}

TEST(ClassicVectorEG, StartsWithAVectorLaneFiveStepsAndTimeMode)
{
    ClassicVectorEG vectorEG;
    ASSERT_EQ(1, vectorEG.getLaneList().getNumChildren());
    EXPECT_EQ(storedValueOf(ValueLaneType::vectorEG), laneType(vectorEG, 0));
    EXPECT_EQ(5, vectorEG.getTimingLane().getStepListObject().getNumChildren());
    EXPECT_EQ(TimingLane::modeTime, vectorEG.getTimingLane().getMode());
    EXPECT_EQ(nullptr, vectorEG.appendLaneOfType(ValueLaneType::stepSeq));
    // The loop covers steps 0 to 3 and leaves out the last of the five steps, index 4, which is
    // the release step and the end of the range.
    expectLoop(vectorEG, {SequenceControl::loopForward, 0, 3});
    EXPECT_EQ(ClassicVectorEG::releaseStep, vectorEG.getTimingLane().getSequenceControl()->getEndStep().getStoredValue());

    // Shape and Gate lanes come after the Vector EG lane in lane order.
    ASSERT_NE(nullptr, vectorEG.appendLaneOfType(ValueLaneType::gate));
    // Gate was appended first, so it sits in slot 1 and Shape in slot 2. The order lists slot
    // numbers by position, which is why 2 comes before 1.
    ASSERT_NE(nullptr, vectorEG.appendLaneOfType(ValueLaneType::shape));
    const RhythmicStepGeneratorLaneList& lanes = vectorEG.getLaneList();
    EXPECT_EQ(0, lanes.getLaneOrder(0));
    EXPECT_EQ(2, lanes.getLaneOrder(1)) << "Shape second";
    EXPECT_EQ(1, lanes.getLaneOrder(2)) << "Gate last";

    set(vectorEG.getTimeTempoMode(), TimingLane::modeTempo);
    // The envelope's own mode parameter is passed on to the timing lane, so the two cannot be set
    // apart from here.
    EXPECT_EQ(TimingLane::modeTempo, vectorEG.getTimingLane().getMode());
}

TEST(ClassicVectorEG, LoopTypesSetBothSequenceControlsWithoutUndo)
{
    // Each entry differs from the loop before it, so that every pass is a real change. The forward
    // loop from 0 comes last because a new envelope already starts with it.
    const struct
    {
        int loopType;
        Loop loop;
    } cases[] = {{ClassicVectorEG::loop1To3, {SequenceControl::loopForward, 1, 3}},
                 {ClassicVectorEG::loop2To3, {SequenceControl::loopForward, 2, 3}},
                 {ClassicVectorEG::loop0To3BackAndForth, {SequenceControl::loopBackwardForward, 0, 3}},
                 {ClassicVectorEG::loop1To3BackAndForth, {SequenceControl::loopBackwardForward, 1, 3}},
                 {ClassicVectorEG::loop0To3, {SequenceControl::loopForward, 0, 3}}};
    UndoRoot root;
    ClassicVectorEG vectorEG;
    // As a child of the root, the envelope records its user edits in the root's undo manager.
    root.appendChild(&vectorEG);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.loopType);
        // A new transaction for each case keeps the actions of earlier cases out of the count
        // below.
        root.undo.beginNewTransaction("Loop Type");
        {
            Context::WriteLock exclusive(root.context);
            // Sent as a user action, unlike set(), because only then is an undo entry expected.
            // The lock is held for the edit alone and released at the closing brace.
            vectorEG.getLoopTypeParameter().setValue(ParameterValue(int32_t(c.loopType)),
                                                     Object::ChangedByUserAction);
        }
        expectLoop(vectorEG, c.loop);
        std::vector<UndoableAction*> actions;
        root.undo.getActionsInCurrentTransaction(actions);
        // The change also rewrites type, start and end in two sequence controls. If those were
        // recorded too, undoing one choice would mean undoing several actions.
        EXPECT_EQ(1u, actions.size()) << "only the Loop Type change itself is recorded";
    }
    // The envelope is a local object that is destroyed before the root, so it is taken out of the
    // root's children first.
    root.removeChildren(0, 1, false);
    set(vectorEG.getLoopRepeatCount(), 5);
    // The repeat count goes the same way as the loop type: one parameter of the envelope sets both
    // sequence controls.
    EXPECT_EQ(5, vectorEG.getTimingLane().getSequenceControl()->getLoopRepeatCount().getStoredValue());
    EXPECT_EQ(5, vectorLaneControl(vectorEG).getLoopRepeatCount().getStoredValue());
}

TEST(ClassicVectorEG, ReadingOverridesTheLoopSettingsOfTheGeneratorMessage)
{
    ClassicVectorEG source;
    ClassicVectorEG::Message message;
    // Starting from a complete message means that only the fields changed below can explain a
    // difference.
    source.writeToMessage(message);
    ZarvProtocolMessage::RhythmicStepGenerator& generator = *message.mutable_rhythmic_step_generator();
    // The stored generator says forward from 0, repeat 2; "Loop Type" says 1<->3.
    message.mutable_loop_type()->set_value(ClassicVectorEG::loop1To3BackAndForth);
    // The envelope says 7 repeats and the generator inside it says 2, so the value read back shows
    // which of them wins.
    message.mutable_loop_repeat_count()->set_value(7);
    generator.mutable_timing_lane()->mutable_sequence_control()->mutable_loop_type()->set_value(0);
    generator.mutable_timing_lane()->mutable_sequence_control()->mutable_loop_repeat_count()->set_value(2);
    message.mutable_volume_mode()->set_value(9);

    ClassicVectorEG read;
    read.readFromMessage(message);
    // The loop is checked in both controls although the message was altered for the timing lane
    // only.
    expectLoop(read, {SequenceControl::loopBackwardForward, 1, 3});
    EXPECT_EQ(7, read.getTimingLane().getSequenceControl()->getLoopRepeatCount().getStoredValue());
    EXPECT_EQ(ClassicVectorEG::volumeLoud, read.getVolumeMode()) << "a stored mode outside the table reads as Loud";
    // A new envelope already has five steps, so reading five more has to replace them; adding them
    // would give ten.
    EXPECT_EQ(5, read.getTimingLane().getStepListObject().getNumChildren());
}

TEST(ClassicVectorEG, AReleaseInStepTwoStartsStepFourAndItsGate)
{
    EngineContext context;
    ClassicVectorEG vectorEG;
    TimingStepList& steps = vectorEG.getTimingLane().getStepListObject();
    // Equal, short times for all steps bring the voice to step 2 within the 25 ticks allowed
    // below.
    for (int i = 0; i < steps.getNumChildren(); ++i)
        set(vectorEG.getTimingLane().getStep(i)->getDurationTime(), 10);
    RhythmicStepGeneratorSubRateParams block;
    block.reset(&context);
    // Starts voice 0, the only voice this test follows; its timing record holds the step number
    // read below.
    vectorEG.onTrigger(nullptr, block, 0);
    const auto timingStep = [&] { return block.records[RhythmicStepGeneratorSubRateParams::timingRecord].step; };
    // The limit of 25 ticks ends the loop even if step 2 is not reached, and the check after it
    // then reports the failure.
    for (int tick = 0; tick < 25 && timingStep() != 2; ++tick)
        vectorEG.advanceVoice(nullptr, 0, &block);
    ASSERT_EQ(2, timingStep());
    // One more tick lets step 2 run on before the release, so that the full times found afterwards
    // must come from a new start.
    vectorEG.advanceVoice(nullptr, 0, &block);

    vectorEG.releaseForPerformance(block, 0);
    // The release jumps from step 2 straight to index 4 and passes over step 3, without waiting
    // for the loop or the current step to end.
    EXPECT_EQ(ClassicVectorEG::releaseStep, timingStep());
    EXPECT_EQ(0.0f, block.timing.gateProgress);
    EXPECT_GT(block.timing.gateTimeLeft, 0.0f);
    // The time left equals the whole gate length, so nothing of the gate that ran in step 2 is
    // carried over.
    EXPECT_EQ(block.timing.gateLength, block.timing.gateTimeLeft) << "the gate begins again";
    EXPECT_DOUBLE_EQ(block.timing.stepLength, block.timing.stepTimeLeft) << "step 4 begins at once";
    // Done while the context still exists, because the block was set up against it.
    block.reset(&context);
}

TEST(ClassicVectorEG, TheVectorLaneSetsTheStartPositionOfANewVoice)
{
    EngineContext context;
    ClassicVectorEG vectorEG;
    // A cast to a reference throws for a lane of another type, so the test stops here instead of
    // using a null pointer.
    auto& lane = dynamic_cast<VectorEGLane&>(*vectorEG.findLaneByType(ValueLaneType::vectorEG));
    set(lane.getStep(0)->getXPosition(), 127);
    set(lane.getStep(0)->getYPosition(), -127);
    RhythmicStepGeneratorSubRateParams block;
    block.reset(&context);
    vectorEG.startVectorEGLane(nullptr, 0, block);
    // The position range of -127 to 127 maps to -1 to 1, so this corner puts each of the four
    // outputs at one end of its range. Index 0 is the voice that was started.
    EXPECT_FLOAT_EQ(1.0f, block.outputs[0].value[0]);
    EXPECT_FLOAT_EQ(-1.0f, block.outputs[1].value[0]);
    EXPECT_FLOAT_EQ(-1.0f, block.outputs[2].value[0]);
    EXPECT_FLOAT_EQ(1.0f, block.outputs[3].value[0]);
    block.reset(&context);
}

namespace
{

/** Steps 0 to steps - 1, looped without end. */
void loopEndlessly(SequenceControl& control, int steps)
{
    set(control.getEndStep(), steps - 1);
    set(control.getLoopEndStep(), steps - 1);
    set(control.getLoopStartStep(), 0);
    set(control.getLoopRepeatCount(), 101);
}

/** A step sequencer whose timing runs every crossfade, as for a lane that reads the fade levels. */
class FadingStepSequencer : public StepSequencer
{
public:
    // The only thing in which this class differs from its base, so any difference between the
    // twins comes from running the fades.
    bool readsFadeLevels() const override { return true; }
};

} // namespace

// A step sequencer's lanes read the step and gate progress of its timing,
// not the fade levels: its timing runs no crossfade, and every block gives
// the outputs, lane state, step records and timing of the same sequencer
// whose timing runs each crossfade, in both modes and crossfade types,
// through rests, probabilities and edits made while the voices run (step
// values, probabilities, crossfade lengths and shapes, the crossfade type,
// a lane slot switched off and back to a lane).
TEST(StepSequencer, RunsNoCrossfadeAndPlaysAsWithEveryCrossfade)
{
    struct Case
    {
        int32_t mode;
        int32_t crossfadeType;
    };
    // Each pass builds its own context, sequencers and blocks, so no combination of mode and
    // crossfade type inherits state from another.
    for (const Case& c :
         {Case{TimingLane::modeTime, TimingLane::xFadeTime}, Case{TimingLane::modeTime, TimingLane::xFadeTempo},
          Case{TimingLane::modeTempo, TimingLane::xFadeTime}, Case{TimingLane::modeTempo, TimingLane::xFadeTempo}})
    {
        SCOPED_TRACE(c.mode);
        SCOPED_TRACE(c.crossfadeType);
        EngineContext context;
        StepSequencer plain;
        FadingStepSequencer fading;
        // One function prepares both sequencers, because a single setting that differed would make
        // the outputs differ for a reason unrelated to fades.
        const auto setUp = [&](StepSequencer& sequencer)
        {
            TimingLane& timing = sequencer.getTimingLane();
            set(timing.getModeParameter(), c.mode);
            set(timing.getCrossfadeTypeParameter(), c.crossfadeType);
            timing.getStepListObject().createChildren(0, 4, Object::ChangedInternallyDirect);
            // Each step gets its own lengths: times of 18, 25, 32 and 39, crossfade times of 4, 7,
            // 10 and 13, and fade-in shapes from -40 to 50. Both the time and the note values are
            // set, so this setup serves either mode.
            for (int i = 0; i < 4; ++i)
            {
                set(timing.getStep(i)->getDurationTime(), 18 + 7 * i);
                set(timing.getStep(i)->getDurationNote(), 2 + i);
                set(timing.getStep(i)->getCrossfadeTime(), 4 + 3 * i);
                set(timing.getStep(i)->getCrossfadeNote(), 1 + i % 2);
                set(timing.getStep(i)->getFadeInShape(), 30 * i - 40);
            }
            set(timing.getStep(2)->getStepType(), TimingStep::stepRest);
            set(timing.getStep(1)->getProbability(), 60);
            loopEndlessly(*timing.getSequenceControl(), 4);
            // The step sequencer brings its first lane along, so Shape lands in slot 1 and Gate in
            // slot 2; the edits below count on slot 1.
            ASSERT_NE(nullptr, sequencer.appendLaneOfType(ValueLaneType::shape));
            ASSERT_NE(nullptr, sequencer.appendLaneOfType(ValueLaneType::gate));
            auto* values = dynamic_cast<StepSeqLane*>(sequencer.findLaneByType(ValueLaneType::stepSeq));
            auto* shapes = dynamic_cast<ShapeLane*>(sequencer.findLaneByType(ValueLaneType::shape));
            auto* gates = dynamic_cast<PulseWidthLane*>(sequencer.findLaneByType(ValueLaneType::gate));
            ASSERT_TRUE(values && shapes && gates);
            // Lists of five and three steps beside four timing steps keep the lanes shifting
            // against each other, so many combinations of steps come up during the run.
            values->getStepListObject().createChildren(0, 5, Object::ChangedInternallyDirect);
            shapes->getStepListObject().createChildren(0, 3, Object::ChangedInternallyDirect);
            gates->getStepListObject().createChildren(0, 3, Object::ChangedInternallyDirect);
            set(values->getUseShape(), 1);
            // The step values are -25, -13, -1, 11 and 23, so both signs occur.
            for (int i = 0; i < 5; ++i)
                set(values->getStep(i)->getStepValue(), 12 * i - 25);
            set(values->getStep(3)->getValueMode(), StepSeqStep::valueRandomUnipolar);
            set(values->getStep(4)->getProbability(), 30);
            for (int i = 0; i < 3; ++i)
            {
                set(shapes->getStep(i)->getShape(), i + 1);
                set(shapes->getStep(i)->getStartPhase(), 40 * i);
                set(shapes->getStep(i)->getScaleByGate(), i % 2);
                set(gates->getStep(i)->getStepValue(), 50 + 25 * i);
            }
            // Each lane loops over its own number of steps, read from its list, rather than over
            // the length of the timing list.
            for (RhythmicStepGeneratorLaneBase* lane :
                 std::initializer_list<RhythmicStepGeneratorLaneBase*>{values, shapes, gates})
                loopEndlessly(*lane->getSequenceControl(), lane->getStepList()->getStepCount());
        };
        setUp(plain);
        setUp(fading);
        // An ASSERT inside the setup leaves only that function, so the failure has to be asked for
        // here before the lanes are used.
        if (HasFatalFailure())
            return;

        struct Edit
        {
            // The block before which the edit is made. The entries have to be in rising order,
            // because the loop below looks only at the next one.
            int run;
            std::function<void(StepSequencer&)> apply;
        };
        const std::vector<Edit> edits{
            {60,
             [](StepSequencer& s) {
                 set(dynamic_cast<StepSeqLane*>(s.findLaneByType(ValueLaneType::stepSeq))->getStep(1)->getStepValue(),
                     77);
             }},
            {110, [](StepSequencer& s) { set(s.getTimingLane().getStep(0)->getCrossfadeTime(), 15); }},
            {150, [](StepSequencer& s) { set(s.getTimingLane().getStep(3)->getProbability(), 0); }},
            {190, [](StepSequencer& s) { set(s.getTimingLane().getStep(1)->getFadeOutShape(), 70); }},
            {230, [](StepSequencer& s) { set(s.getLaneList().getSlot(1)->getTypeParameter(), 0); }},
            {270,
             [](StepSequencer& s)
             {
                 // Slot 1 was switched off at block 230. Here it gets its type back, and its lane
                 // is then given two steps and an endless loop over them.
                 DynamicRhythmicStepGeneratorLane* slot = s.getLaneList().getSlot(1);
                 set(slot->getTypeParameter(), storedValueOf(ValueLaneType::shape));
                 // The typed object is fetched after the type is set, since it depends on the
                 // slot's current type.
                 auto* lane = dynamic_cast<ShapeLane*>(slot->getTypedObject());
                 ASSERT_NE(nullptr, lane);
                 lane->getStepListObject().createChildren(0, 2, Object::ChangedInternallyDirect);
                 set(lane->getStep(1)->getShape(), 3);
                 loopEndlessly(*lane->getSequenceControl(), 2);
             }},
            {320, [](StepSequencer& s) { set(s.getTimingLane().getCrossfadeTypeParameter(), TimingLane::xFadeOff); }},
            {360, [&](StepSequencer& s) { set(s.getTimingLane().getCrossfadeTypeParameter(), c.crossfadeType); }},
            {400,
             [](StepSequencer& s) {
                 set(dynamic_cast<PulseWidthLane*>(s.findLaneByType(ValueLaneType::gate))->getStep(0)->getStepValue(),
                     100);
             }},
        };

        // Both blocks read this one clock, so the twins see the same tempo position in each block.
        SteppedClock clock(advanceAt120);
        RhythmicStepGeneratorSubRateParams withoutFades;
        RhythmicStepGeneratorSubRateParams withFades;
        // Both resets come before the seeds are copied and the voices start; a later reset would
        // undo that preparation.
        withoutFades.reset(&context);
        withFades.reset(&context);
        // The twins draw alike.
        withFades.laneSeeds = withoutFades.laneSeeds;
        for (auto [generator, block] :
             {std::pair<StepSequencer*, RhythmicStepGeneratorSubRateParams*>{&plain, &withoutFades},
              std::pair<StepSequencer*, RhythmicStepGeneratorSubRateParams*>{&fading, &withFades}})
        {
            // The clock is attached before the voices start, so the start can already read the
            // tempo position.
            block->clocks = &clock;
            for (int voice = 0; voice < 4; ++voice)
                generator->startVoice(nullptr, *block, voice);
        }
        // All bits are set for each of the four voices, so none is left out of the processing.
        const FourInts mask{-1, -1, -1, -1};
        size_t next = 0;
        // These two counters guard against an empty success: the twins would also agree if no
        // crossfade ever ran or no step ever changed.
        int crossfading = 0;
        int stepChanges = 0;
        int32_t lastCounter = withFades.timing.stepCounter;
        // The last edit is made at block 400, which leaves some 50 blocks for its effect to show.
        for (int run = 1; run <= 450; ++run)
        {
            // Edits go to both sequencers before either one processes the block, so the change
            // falls on the same moment for both.
            for (; next < edits.size() && edits[next].run == run; ++next)
            {
                edits[next].apply(plain);
                edits[next].apply(fading);
            }
            if (HasFatalFailure())
                return;
            // The clock moves on only after both have run; a tick in between would give the second
            // one a later position.
            plain.processSubRateBlock(nullptr, withoutFades, mask);
            fading.processSubRateBlock(nullptr, withFades, mask);
            clock.tick();
            SCOPED_TRACE(run);
            // Gathers the timing values that must agree. The crossfade flag is left out because it
            // is meant to differ and is checked on its own below.
            const auto timingFields = [](const TimingLaneState& t)
            {
                return std::make_tuple(t.stepCounter, t.soundingStep, t.stepTimeLeft, t.stepLength, t.stepProgress,
                                       t.gateTimeLeft, t.gateLength, t.gateProgress, t.masterTimeLeft,
                                       t.crossfadeInLength, t.crossfadeOutLength);
            };
            // The comparison is exact, without a tolerance, and stops at the first block that
            // differs, before later differences hide the cause.
            ASSERT_EQ(timingFields(withFades.timing), timingFields(withoutFades.timing));
            for (size_t r = 0; r < withFades.records.size(); ++r)
                ASSERT_EQ(withFades.records[r].step, withoutFades.records[r].step) << r;
            // The deltas are compared as well as the values, so a different slope is found even
            // where the two values happen to meet.
            for (size_t output = 0; output < withFades.outputs.size(); ++output)
            {
                ASSERT_EQ(withFades.outputs[output].value, withoutFades.outputs[output].value) << output;
                ASSERT_EQ(withFades.outputs[output].delta, withoutFades.outputs[output].delta) << output;
            }
            ASSERT_EQ(withFades.lanes.shapeValue, withoutFades.lanes.shapeValue);
            // The step memory outlives a single block, so a difference here would surface in the
            // outputs only later.
            ASSERT_EQ(withFades.lanes.stepMemory, withoutFades.lanes.stepMemory);
            ASSERT_FALSE(withoutFades.timing.crossfadeActive);
            crossfading += withFades.timing.crossfadeActive ? 1 : 0;
            stepChanges += withFades.timing.stepCounter != lastCounter ? 1 : 0;
            lastCounter = withFades.timing.stepCounter;
        }
        // Shows that the whole list was applied; an edit out of order would hold up all those
        // after it.
        EXPECT_EQ(edits.size(), next);
        EXPECT_GT(crossfading, 20) << "the twin's crossfades ran";
        EXPECT_GT(stepChanges, 15);
        // The blocks are reset inside the pass, before its context is destroyed.
        withoutFades.reset(&context);
        withFades.reset(&context);
    }
}
