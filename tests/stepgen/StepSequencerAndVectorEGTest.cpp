// The step sequencer and the classic vector EG: their initial lanes and
// steps, lane limits, the vector EG's loop types (quiet, overriding what a
// stored generator brought) and its release jump.
#include "StepGenTestSupport.h"

#include "Engine/EngineContext.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGStep.h"
#include "Undo/UndoManager.h"

#include <gtest/gtest.h>

using namespace StepGenTest;

namespace
{

int laneType(RhythmicStepGenerator& generator, int index)
{
    DynamicRhythmicStepGeneratorLane* slot = generator.getLaneList().getSlot(index);
    return slot != nullptr ? slot->getObjectType() : -1;
}

SequenceControl& vectorLaneControl(ClassicVectorEG& vectorEG)
{
    return *vectorEG.findLaneByType(ValueLaneType::vectorEG)->getSequenceControl();
}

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
    UndoRoot() : ServerObject(std::string()) { context.setServer(this); }
    ~UndoRoot() override { context.clearServer(this); }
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
    EXPECT_EQ(nullptr, sequencer.appendLaneOfType(ValueLaneType::vectorEG));
    EXPECT_EQ(1, sequencer.getLaneList().getNumChildren()) << "no Off slot is left behind";
    EXPECT_NE(nullptr, sequencer.appendLaneOfType(ValueLaneType::gate));
    EXPECT_EQ(nullptr, sequencer.appendLaneOfType(ValueLaneType::gate));
    EXPECT_EQ("Step Sequencer", sequencer.getTypeName());
    EXPECT_EQ(RhythmicStepGenerator::kindStepSequencer, sequencer.getGeneratorKind());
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
    expectLoop(vectorEG, {SequenceControl::loopForward, 0, 3});
    EXPECT_EQ(ClassicVectorEG::releaseStep, vectorEG.getTimingLane().getSequenceControl()->getEndStep().getStoredValue());

    // Shape and Gate lanes come after the Vector EG lane in lane order.
    ASSERT_NE(nullptr, vectorEG.appendLaneOfType(ValueLaneType::gate));
    ASSERT_NE(nullptr, vectorEG.appendLaneOfType(ValueLaneType::shape));
    const RhythmicStepGeneratorLaneList& lanes = vectorEG.getLaneList();
    EXPECT_EQ(0, lanes.getLaneOrder(0));
    EXPECT_EQ(2, lanes.getLaneOrder(1)) << "Shape second";
    EXPECT_EQ(1, lanes.getLaneOrder(2)) << "Gate last";

    set(vectorEG.getTimeTempoMode(), TimingLane::modeTempo);
    EXPECT_EQ(TimingLane::modeTempo, vectorEG.getTimingLane().getMode());
}

TEST(ClassicVectorEG, LoopTypesSetBothSequenceControlsWithoutUndo)
{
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
    root.appendChild(&vectorEG);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.loopType);
        root.undo.beginNewTransaction("Loop Type");
        {
            Context::WriteLock exclusive(root.context);
            vectorEG.getLoopTypeParameter().setValue(ParameterValue(int32_t(c.loopType)),
                                                     Object::ChangedByUserAction);
        }
        expectLoop(vectorEG, c.loop);
        std::vector<UndoableAction*> actions;
        root.undo.getActionsInCurrentTransaction(actions);
        EXPECT_EQ(1u, actions.size()) << "only the Loop Type change itself is recorded";
    }
    root.removeChildren(0, 1, false);
    set(vectorEG.getLoopRepeatCount(), 5);
    EXPECT_EQ(5, vectorEG.getTimingLane().getSequenceControl()->getLoopRepeatCount().getStoredValue());
    EXPECT_EQ(5, vectorLaneControl(vectorEG).getLoopRepeatCount().getStoredValue());
}

TEST(ClassicVectorEG, ReadingOverridesTheLoopSettingsOfTheGeneratorMessage)
{
    ClassicVectorEG source;
    ClassicVectorEG::Message message;
    source.writeToMessage(message);
    ZarvProtocolMessage::RhythmicStepGenerator& generator = *message.mutable_rhythmic_step_generator();
    // The stored generator says forward from 0, repeat 2; "Loop Type" says 1<->3.
    message.mutable_loop_type()->set_value(ClassicVectorEG::loop1To3BackAndForth);
    message.mutable_loop_repeat_count()->set_value(7);
    generator.mutable_timing_lane()->mutable_sequence_control()->mutable_loop_type()->set_value(0);
    generator.mutable_timing_lane()->mutable_sequence_control()->mutable_loop_repeat_count()->set_value(2);
    message.mutable_volume_mode()->set_value(9);

    ClassicVectorEG read;
    read.readFromMessage(message);
    expectLoop(read, {SequenceControl::loopBackwardForward, 1, 3});
    EXPECT_EQ(7, read.getTimingLane().getSequenceControl()->getLoopRepeatCount().getStoredValue());
    EXPECT_EQ(ClassicVectorEG::volumeLoud, read.getVolumeMode()) << "a stored mode outside the table reads as Loud";
    EXPECT_EQ(5, read.getTimingLane().getStepListObject().getNumChildren());
}

TEST(ClassicVectorEG, AReleaseInStepTwoStartsStepFourAndItsGate)
{
    EngineContext context;
    ClassicVectorEG vectorEG;
    TimingStepList& steps = vectorEG.getTimingLane().getStepListObject();
    for (int i = 0; i < steps.getNumChildren(); ++i)
        set(vectorEG.getTimingLane().getStep(i)->getDurationTime(), 10);
    RhythmicStepGeneratorSubRateParams block;
    block.reset(&context);
    vectorEG.onTrigger(nullptr, block, 0);
    const auto timingStep = [&] { return block.records[RhythmicStepGeneratorSubRateParams::timingRecord].step; };
    for (int tick = 0; tick < 25 && timingStep() != 2; ++tick)
        vectorEG.advanceVoice(nullptr, 0, &block);
    ASSERT_EQ(2, timingStep());
    vectorEG.advanceVoice(nullptr, 0, &block);

    vectorEG.releaseForPerformance(block, 0);
    EXPECT_EQ(ClassicVectorEG::releaseStep, timingStep());
    EXPECT_EQ(0.0f, block.timing.gateProgress);
    EXPECT_GT(block.timing.gateTimeLeft, 0.0f);
    EXPECT_EQ(block.timing.gateLength, block.timing.gateTimeLeft) << "the gate begins again";
    EXPECT_DOUBLE_EQ(block.timing.stepLength, block.timing.stepTimeLeft) << "step 4 begins at once";
    block.reset(&context);
}

TEST(ClassicVectorEG, TheVectorLaneSetsTheStartPositionOfANewVoice)
{
    EngineContext context;
    ClassicVectorEG vectorEG;
    auto& lane = dynamic_cast<VectorEGLane&>(*vectorEG.findLaneByType(ValueLaneType::vectorEG));
    set(lane.getStep(0)->getXPosition(), 127);
    set(lane.getStep(0)->getYPosition(), -127);
    RhythmicStepGeneratorSubRateParams block;
    block.reset(&context);
    vectorEG.startVectorEGLane(nullptr, 0, block);
    EXPECT_FLOAT_EQ(1.0f, block.outputs[0].value[0]);
    EXPECT_FLOAT_EQ(-1.0f, block.outputs[1].value[0]);
    EXPECT_FLOAT_EQ(-1.0f, block.outputs[2].value[0]);
    EXPECT_FLOAT_EQ(1.0f, block.outputs[3].value[0]);
    block.reset(&context);
}
