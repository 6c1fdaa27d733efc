/*
 * Checks what the value lanes of a step generator write for a voice: shapes, vector positions,
 * gates, gains, step values and pitches. The fixture gives one lane a parameter block without a
 * context, and the tests set the block's progress and shape fields by hand in place of a timing
 * lane. Starting or applying a step latches its values, a tick recomputes the output from progress
 * and shape, and the end of the gate silences or hands over the output. Further tests cover step
 * lists, lane types and stored messages, and one runs a whole generator so that timing and value
 * lanes work together.
 */
#include "StepGenTestSupport.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModPitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModQuoxPitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModQuoxSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLane.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchLaneScales.h"
#include "SubRate/Components/RhythmicStepGenerator/FixedModulationBlock.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthLane.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeLane.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeTables.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGLane.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeLane.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace Calypter;
using namespace StepGenTest;

namespace
{

// Keeps the loop over a lane's steps going, so that the sequence does not end during a test.
constexpr int endlessRepeats = 101;

/** A lane of n steps, every step in its range, with a block of its own (no context). */
template <class L>
struct LaneFixture
{
    explicit LaneFixture(int steps)
    {
        auto& list = lane.getStepListObject();
        // Some lanes are built with steps already in place, the vector lane with five. They are
        // removed first so that the lane ends up with exactly the requested number, all freshly
        // created.
        if (list.getNumChildren() > 0)
            list.deleteChildren(0, list.getNumChildren(), Object::ChangedInternallyDirect);
        if (steps > 0)
            list.createChildren(0, steps, Object::ChangedInternallyDirect);
        SequenceControl& control = *lane.getSequenceControl();
        set(control.getEndStep(), steps - 1);
        set(control.getLoopEndStep(), steps - 1);
        set(control.getLoopStartStep(), 0);
        set(control.getLoopRepeatCount(), endlessRepeats);
        block.reset(nullptr);
        // The slot memory starts at 1, so that a gate or volume lane that mutes its entry leaves a
        // visible 0, and a neighbouring entry that was wrongly touched would show as well.
        slot.fill(1.0f);
        block.lanes.slotBlocks[0] = slot.data();
    }

    typename L::Step& step(int index) { return *lane.getStep(index); }
    /** The voice starts on its first step. */
    void start() { lane.currentStepForVoice(nullptr, 0, &block); }

    L lane{"Lane", 0, false};
    RhythmicStepGeneratorSubRateParams block;
    std::array<float, 64> slot{};
};

// The index counts from 0, whereas the remarks in the tests count outputs from 1: their output 2
// is index 1 here.
float output(const RhythmicStepGeneratorSubRateParams& block, int index)
{
    return block.outputs[static_cast<size_t>(index)].value[0];
}

} // namespace

// --- Lane family -------------------------------------------------------------------

TEST(ValueLaneFamilyTest, StepListsHoldAtMost64Steps)
{
    StepSeqLane lane("Step Seq Lane", 0, false);
    EXPECT_EQ(0, lane.getNumSteps());
    ZarvProtocolMessage::StepSeqLane message;
    for (int i = 0; i < 70; ++i)
        message.add_steps()->mutable_value_signed_percent()->set_value(static_cast<float>(i - 35));
    ASSERT_TRUE(lane.readFromBuffer(message.SerializeAsString()));
    // The message has 70 steps with values from -35 to 34. The first 64 are kept, so the last one
    // has index 63 and the value 63 - 35 = 28. Creating one more afterwards adds nothing and
    // reports 0.
    ASSERT_EQ(64, lane.getNumSteps());
    EXPECT_EQ(28, lane.getStep(63)->getStepValue().getStoredValue());
    EXPECT_EQ("63", lane.getStepListObject().getChild(63)->getName());
    EXPECT_EQ(0, lane.getStepListObject().createChildren(64, 1, Object::ChangedInternallyDirect));
    EXPECT_EQ(64, lane.getSequenceControl()->stepCount());

    ZarvProtocolMessage::StepSeqLane written;
    lane.writeToMessage(written);
    EXPECT_EQ(64, written.steps_size());
    message.Clear();
    message.add_steps();
    lane.readFromMessage(message);
    EXPECT_EQ(1, lane.getNumSteps());
    EXPECT_EQ(1, lane.getStepListObject().getStepCount());
    // A buffer that cannot be parsed is refused, and the lane keeps the single step it had before.
    // The length is passed explicitly so that the string takes exactly these three bytes.
    EXPECT_FALSE(lane.readFromBuffer(std::string("\x0a\xff\xff", 3)));
    EXPECT_EQ(1, lane.getNumSteps());

    VectorEGLane vector("Vector EG Lane", 0, false);
    ASSERT_EQ(5, vector.getNumSteps());
    EXPECT_EQ("4", vector.getStepListObject().getChild(4)->getName());
}

TEST(ValueLaneFamilyTest, LaneTypesAndDefaultNames)
{
    // A field number that belongs to no lane type gives type 0. With no types selectable, 0 is
    // still a valid value, while the others tried, below, inside and above the table of 14, are
    // refused.
    EXPECT_EQ(0, ValueLaneTypeParameterDescriptor::typeOfFieldNumber(52));
    ValueLaneTypeParameterDescriptor types;
    types.setSelectableTypes(0);
    EXPECT_TRUE(types.isValidValue(ParameterValue(int32_t(0))));
    for (int32_t type : {-1, 1, 5, 13, 14})
        EXPECT_FALSE(types.isValidValue(ParameterValue(type))) << type;

    // The limits are indexed by stored lane type. Here six lanes of type 7 and one of type 9 are
    // allowed, and the six slots created next come out as volume lanes, the type with room for
    // them.
    std::array<int32_t, 14> limits{};
    limits[7] = 6;
    limits[9] = 1;
    RhythmicStepGeneratorLaneList lanes(false);
    lanes.setLaneTypeLimits(limits);
    ASSERT_EQ(6, lanes.createChildren(0, 6, Object::ChangedInternallyDirect));
    EXPECT_EQ("Volume Lane 6", lanes.getSlot(5)->getNameParameter().getStoredValue());
    set(lanes.getSlot(5)->getTypeParameter(), 9);
    // Changing the type replaces the typed lane behind the slot and renews the default name. The
    // number in the name is the slot's position counted from 1, so slot 5 stays number 6.
    EXPECT_EQ("Shape Lane 6", lanes.getSlot(5)->getNameParameter().getStoredValue());
    ASSERT_NE(nullptr, dynamic_cast<ShapeLane*>(lanes.getSlot(5)->getTypedObject()));

    // The slot stores the typed lane's member.
    auto* shape = dynamic_cast<ShapeLane*>(lanes.getSlot(5)->getTypedObject());
    shape->getStepListObject().createChildren(0, 2, Object::ChangedInternallyDirect);
    ZarvProtocolMessage::RhythmicStepGeneratorLane message;
    lanes.getSlot(5)->writeToMessage(message);
    EXPECT_EQ(2, message.shape().steps_size());
}

/** A parent that counts the structural edits its descendants run (an edit
    within an edit is part of it, as under a sub-rate pause). */
class EditScope : public ServerObject
{
public:
    using ServerObject::ServerObject;
    ~EditScope() override { removeChildren(0, getNumChildren(), false); }
    void runEdit(const Job& job) override
    {
        // Only the outermost call counts. An edit started from within a job finds the depth above
        // 0 and just runs, so a resize made of several nested changes adds one to the count.
        if (depth++ == 0)
            ++edits;
        job();
        --depth;
    }
    int edits = 0;
    int depth = 0;
};

TEST(ValueLaneFamilyTest, StepListChangesAreStructuralEditsOfTheLane)
{
    EditScope scope("Scope");
    StepSeqLane lane("Step Seq Lane", 0, false);
    scope.appendChild(&lane);
    StepSeqStepList& steps = lane.getStepListObject();
    ASSERT_EQ(3, steps.createChildren(0, 3, Object::ChangedInternallyDirect));
    EXPECT_EQ(1, scope.edits);
    EXPECT_EQ(3, steps.getStepCount());
    // Removes two steps from index 1 on, which leaves one of three. The cached step count and the
    // lookup by index must both follow, so index 1 now gives null.
    EXPECT_TRUE(steps.deleteChildren(1, 2, Object::ChangedInternallyDirect));
    EXPECT_EQ(2, scope.edits);
    EXPECT_EQ(1, steps.getStepCount());
    EXPECT_EQ(nullptr, steps.getStep(1));

    ZarvProtocolMessage::StepSeqLane message;
    message.add_steps();
    message.add_steps();
    lane.readFromMessage(message);
    EXPECT_EQ(3, scope.edits) << "a resize from a message is one edit";
    EXPECT_EQ(2, steps.getStepCount());
    // The lane is a local object declared after the scope and is destroyed before it. It is taken
    // out of the scope first, so that the scope's destructor does not meet a child that no longer
    // exists.
    scope.removeChildren(0, 1, false);
}

// --- Shape, vector, gate and volume lanes --------------------------------------------

TEST(ShapeLaneTest, StartPhaseAndWholeStepPhase)
{
    LaneFixture<ShapeLane> f(1);
    set(f.step(0).getShape(), ShapeTables::sine);
    set(f.step(0).getStartPhase(), 90);
    set(f.step(0).getScaleByGate(), 0);
    f.start();
    // Starting latches the start phase in the block, while the shape value still equals the
    // table's entry at position 0. The phase enters the value with the tick further down.
    EXPECT_FLOAT_EQ(90.0f, f.block.lanes.shapeStartPhase[0]);
    EXPECT_NEAR(ShapeTables::lookup(ShapeTables::sine, 0.0f), f.block.lanes.shapeValue[0], 1e-6);

    f.block.timing.stepProgress = 0.9f;
    f.block.timing.gateProgress = 0.1f;
    // The position is progress times 359 plus the start phase, wrapped at 360: 0.9 * 359 + 90 =
    // 413.1, which becomes 53.1. As scaling by gate is off, the step's progress of 0.9 is used and
    // the gate's 0.1 is ignored.
    EXPECT_NEAR(53.1f, ShapeLane::curvePosition(0.9f, 90.0f), 1e-4);
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(ShapeTables::lookup(ShapeTables::sine, ShapeLane::curvePosition(0.9f, 90.0f)),
                    f.block.lanes.shapeValue[0]);
    EXPECT_FLOAT_EQ(359.0f, ShapeLane::curvePosition(1.0f, 0.0f));

    // Offset is added before the level scales.
    set(f.step(0).getOffset(), 50);
    set(f.step(0).getLevel(), 200);
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ((0.5f + ShapeTables::lookup(ShapeTables::sine, 53.1f)) * 2.0f, f.block.lanes.shapeValue[0]);

    set(f.step(0).getStartPhase(), -90);
    // A changed start phase reaches the block when the step is applied, not with a tick. Negative
    // phases are wrapped into the circle, so -90 is kept as 270.
    f.lane.applyStep(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(270.0f, f.block.lanes.shapeStartPhase[0]);
    f.lane.endGate(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(0.0f, f.block.lanes.shapeValue[0]);
}

TEST(VectorEGLaneTest, OutputsFollowThePositionAndTheVectorControls)
{
    RhythmicStepGeneratorSubRateParams block;
    VectorEGLane::writeOutputs(block, 0, 20.0f, 0.0f, nullptr);
    EXPECT_FLOAT_EQ(20.0f / 127.0f, output(block, 0)) << "centred without a parameter block";
    VoiceParameterBlock parameters;
    // Control 1 drives output 0 over its whole range: 127 gives 1 here, and 0 gives -1 in the last
    // case. Adding a position of 100 to the full control leaves the output at 1, since it is
    // clamped.
    parameters.controls = {0.0, 127.0, 64.0, 0.0};
    VectorEGLane::writeOutputs(block, 0, 0.0f, 0.0f, &parameters);
    EXPECT_FLOAT_EQ(1.0f, output(block, 0));
    EXPECT_FLOAT_EQ(-1.0f, output(block, 1));
    EXPECT_FLOAT_EQ(0.0f, output(block, 2));
    EXPECT_FLOAT_EQ(0.0f, output(block, 3));
    VectorEGLane::writeOutputs(block, 0, 100.0f, 0.0f, &parameters);
    EXPECT_FLOAT_EQ(1.0f, output(block, 0));

    parameters.controls = {0.0, 0.0, 64.0, 0.0};
    VectorEGLane::writeOutputs(block, 0, 0.0f, 0.0f, &parameters);
    EXPECT_NEAR(-127.0f / 127.0f, output(block, 0), 1e-6);
}

TEST(VectorEGLaneTest, AJumpToTheLastStepGlidesFromThePresentPosition)
{
    LaneFixture<VectorEGLane> f(5);
    const int xs[5] = {0, 10, 20, 30, 100};
    for (int i = 0; i < 5; ++i)
        set(f.step(i).getXPosition(), xs[i]);
    f.start();
    EXPECT_EQ(0, f.block.lanes.vectorX[0]);
    // Between steps the position glides with the gate's progress towards the next step: halfway
    // from 0 to 10 is 5, and outputs are scaled by 127.
    f.block.timing.gateProgress = 0.5f;
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(5.0f / 127.0f, output(f.block, 0));

    // Step 4 is the last one and is treated as a target. The block takes the present position, 5,
    // as the new starting point, so the output does not leap. At half progress it has reached (5 +
    // 100) / 2 = 52.5.
    f.lane.setVoiceStep(nullptr, 0, &f.block, 4);
    EXPECT_EQ(5, f.block.lanes.vectorX[0]);
    EXPECT_FLOAT_EQ(5.0f / 127.0f, output(f.block, 0)) << "nothing is written until the next tick";
    f.block.timing.gateProgress = 0.0f;
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(5.0f / 127.0f, output(f.block, 0));
    f.block.timing.gateProgress = 0.5f;
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(52.5f / 127.0f, output(f.block, 0));

    // Any other jump takes the step at once.
    f.lane.setVoiceStep(nullptr, 0, &f.block, 2);
    EXPECT_EQ(20, f.block.lanes.vectorX[0]);
    // The gate's progress is still 0.5 here, yet the output is exactly step 2's position: this
    // kind of jump writes the step itself, without mixing in the following one.
    EXPECT_FLOAT_EQ(20.0f / 127.0f, output(f.block, 0));
}

TEST(GateLaneTest, AGateValueOfZeroMutesTheActiveSlot)
{
    LaneFixture<PulseWidthLane> f(1);
    set(f.step(0).getStepValue(), 1);
    f.start();
    // The gate lane's entries begin at index 40 of the slot memory, with the voice index added.
    // Voice 0 uses 40, its neighbour 41 must stay untouched, and voice 2 below mutes entry 42.
    EXPECT_FLOAT_EQ(1.0f, f.slot[40]);
    EXPECT_EQ(1, f.lane.gateValueForVoice(nullptr, 0, &f.block));
    set(f.step(0).getStepValue(), 0);
    f.lane.applyStep(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(0.0f, f.slot[40]);
    EXPECT_FLOAT_EQ(1.0f, f.slot[41]);

    std::array<float, 64> own{};
    own.fill(1.0f);
    // A voice being set up can pass its own memory. The mute then goes there instead of to the
    // slot memory registered in the block.
    f.lane.initVoice(nullptr, 2, &f.block, own.data());
    EXPECT_FLOAT_EQ(0.0f, own[42]);
}

TEST(GateLaneTest, AGateOf60FadesTheTimingLevelsAfter60PercentOfTheStep)
{
    KindGenerator generator(RhythmicStepGenerator::kindStepSequencer);
    std::array<int32_t, 14> limits{};
    limits[storedValueOf(ValueLaneType::gate)] = 1;
    limits[5] = 1;
    // The limits are set before any lane is appended, because they decide how many lanes of each
    // type the generator may hold. The assertions after appending stop the test if a lane did not
    // come back.
    generator.getLaneList().setLaneTypeLimits(limits);
    TimingLane& timing = generator.getTimingLane();
    set(timing.getModeParameter(), TimingLane::modeTime);
    set(timing.getCrossfadeTypeParameter(), TimingLane::xFadeOff);
    timing.getStepListObject().createChildren(0, 1, Object::ChangedInternallyDirect);
    set(timing.getStep(0)->getDurationTime(), 10);
    auto* gate = dynamic_cast<PulseWidthLane*>(generator.appendLaneOfType(ValueLaneType::gate));
    auto* values = dynamic_cast<StepSeqLane*>(generator.appendLaneOfType(ValueLaneType::stepSeq));
    ASSERT_NE(nullptr, gate);
    ASSERT_NE(nullptr, values);
    gate->getStepListObject().createChildren(0, 1, Object::ChangedInternallyDirect);
    set(gate->getStep(0)->getStepValue(), 60);
    values->getStepListObject().createChildren(0, 1, Object::ChangedInternallyDirect);
    set(values->getStep(0)->getStepValue(), 50);

    RhythmicStepGeneratorSubRateParams block;
    block.owner = &generator;
    // The steps are first put back to the start and then begun; the ticks come last. No clock is
    // assigned to this block, since the timing lane runs in time mode and its 10-tick step needs
    // no tempo.
    generator.restartVoiceSteps(nullptr, 0, &block);
    generator.beginSteps(nullptr, 0, &block, false);
    EXPECT_EQ(60, generator.gateLaneValue(nullptr, 0, &block));
    std::vector<float> levels;
    for (int tick = 1; tick <= 8; ++tick)
    {
        generator.advanceVoice(nullptr, 0, &block);
        levels.push_back(block.timing.fadeInLevel);
    }
    // A gate of 60 on a 10-tick step ends after 6 ticks. Tick 5 is still at full level, tick 6
    // falls to 0.67, tick 7 to 0.67 * 0.33, and tick 8 is silent. With crossfades off, this fade
    // comes from the gate alone.
    EXPECT_FLOAT_EQ(1.0f, levels[4]);
    EXPECT_FLOAT_EQ(0.67f, levels[5]);
    EXPECT_FLOAT_EQ(0.67f * 0.33f, levels[6]);
    EXPECT_FLOAT_EQ(0.0f, levels[7]);
    // The gate's end reached the step-sequence lane: output 2 took its value.
    EXPECT_FLOAT_EQ(0.5f, output(block, 1));
}

TEST(VolumeLaneTest, TheStepGainFollowsTheShapeOnlyWithUseShape)
{
    LaneFixture<VolumeLane> f(1);
    set(f.step(0).getVolume(), -60);
    // The volume is stored in tenths of a decibel: -60 means -6 dB, and 10^(-6/20) is about
    // 0.5012.
    const float gain = f.step(0).getLinearGain(nullptr, 0);
    EXPECT_NEAR(0.5012f, gain, 1e-4);
    f.start();
    EXPECT_FLOAT_EQ(gain, f.slot[40]);
    // The shape value is written by hand, as no shape lane runs here. It must leave the gain alone
    // until the lane's shape switch is on, and then halve it.
    f.block.lanes.shapeValue[0] = 0.5f;
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(gain, f.slot[40]);
    set(f.lane.getUseShape(), 1);
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(gain * 0.5f, f.slot[40]);
    f.lane.endGate(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(0.0f, f.slot[40]);
}

// --- Step-value lanes ----------------------------------------------------------------

TEST(StepSeqLaneTest, ValueModesShapeAndGateEnd)
{
    LaneFixture<StepSeqLane> f(1);
    set(f.step(0).getStepValue(), 50);
    f.start();
    EXPECT_FLOAT_EQ(0.5f, output(f.block, 0));
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(0.5f, output(f.block, 0));
    set(f.lane.getUseShape(), 1);
    f.block.lanes.shapeValue[0] = 0.5f;
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(0.25f, output(f.block, 0));
    set(f.lane.getUseShape(), 0);

    // Sample and hold keeps the value the step started with; mode 0 follows it.
    set(f.step(0).getValueMode(), StepSeqStep::valueSampleAndHold);
    // Applying the step stores the value of 50 in the block. The change to 80 is therefore ignored
    // by the next tick in sample-and-hold mode and picked up as soon as the mode is continuous.
    f.lane.applyStep(nullptr, 0, &f.block);
    set(f.step(0).getStepValue(), 80);
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(0.5f, output(f.block, 0));
    set(f.step(0).getValueMode(), StepSeqStep::valueContinuous);
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(0.8f, output(f.block, 0));

    // The gate's end moves the current value from output 1 to output 2 and then clears output 1.
    // The order matters: clearing first would hand over 0 instead of 0.8.
    f.lane.endGate(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(0.8f, output(f.block, 1));
    EXPECT_FLOAT_EQ(0.0f, output(f.block, 0));
    f.lane.applyStep(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(0.0f, output(f.block, 1)) << "a step start copies output 1 first";
    EXPECT_FLOAT_EQ(0.8f, output(f.block, 0));

    // A random factor is drawn once per step start and scales the live value.
    set(f.step(0).getValueMode(), StepSeqStep::valueRandomUnipolar);
    f.lane.applyStep(nullptr, 0, &f.block);
    // The drawn factor is kept in the block's step memory. It is read before the step value
    // changes to 40, so the tick can be checked against 0.4 times the same factor: a new draw in
    // the tick would break the equality.
    const float factor = f.block.lanes.stepMemory[0];
    EXPECT_GE(factor, 0.0f);
    EXPECT_LE(factor, 1.0f);
    set(f.step(0).getStepValue(), 40);
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(0.4f * factor, output(f.block, 0));
}

TEST(StepSeqLaneTest, QuoxSnapsToTheBlocksScale)
{
    LaneFixture<FixedModQuoxSeqLane> f(1);
    FixedModulationBlock target;
    // Snapping is switched on for target 0 with a scale of 12. The step value 25 is 0.25, and 0.25
    // * 12 gives the whole number 3, which is written to the target.
    target.snap[0] = 1;
    target.snapScale = 12.0f;
    f.block.lanes.fixedModulation = &target;
    set(f.step(0).getStepValue(), 25);
    f.start();
    EXPECT_FLOAT_EQ(3.0f, target.outputs[0][0]);

    // Without a block the lane writes nothing.
    f.block.lanes.fixedModulation = nullptr;
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(3.0f, target.outputs[0][0]);
}

// --- Pitch lanes ---------------------------------------------------------------------

TEST(PitchLaneTest, TransposeTuneAndScales)
{
    LaneFixture<PitchLane> f(1);
    std::array<float, 64> pitch{};
    // The pitch memory has to be attached before the start, because starting already writes to it.
    // Voice 0 uses entry 32, and a transpose of 7 with a tune of 50 hundredths gives 7.5
    // semitones.
    f.block.lanes.pitchBlock = pitch.data();
    set(f.step(0).getTranspose(), 7);
    set(f.step(0).getTune(), 50);
    f.start();
    EXPECT_FLOAT_EQ(7.5f, pitch[32]);

    // Played key 60 (a C).
    EXPECT_FLOAT_EQ(0.0f, PitchLaneScales::semitonesOf(PitchLaneScales::snap(65536.0f, 60, 0, 0)));
    EXPECT_FLOAT_EQ(1.0f, PitchLaneScales::semitonesOf(PitchLaneScales::snap(65536.0f, 60, 1, 0)));
    EXPECT_FLOAT_EQ(-2.0f, PitchLaneScales::semitonesOf(PitchLaneScales::snap(-65536.0f, 60, 0, 1)));
    // Snapping moves the whole semitones and keeps the fraction: 1.3 becomes 0.3, because the 1 is
    // pulled to 0 while the 0.3 remains.
    EXPECT_NEAR(0.3f, PitchLaneScales::semitonesOf(PitchLaneScales::snap(1.3f * 65536.0f, 60, 0, 0)), 1e-4);

    // Without voices the key is 0, also a C: the lane snaps the same way.
    set(f.step(0).getTune(), 0);
    set(f.step(0).getTranspose(), 1);
    set(f.lane.getUseScale(), 1);
    f.lane.applyStep(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(0.0f, pitch[32]);

    // "Use Shape" off: ticks change nothing; on: the offset follows the shape.
    f.block.lanes.shapeValue[0] = 0.5f;
    set(f.lane.getUseScale(), 0);
    set(f.step(0).getTranspose(), 8);
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(0.0f, pitch[32]);
    set(f.lane.getUseShape(), 1);
    // With the shape switch on, a tick reads the step's transpose again and scales it by the shape
    // value: 8 * 0.5 = 4.
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(4.0f, pitch[32]);
}

TEST(PitchLaneTest, StoredScaleSettingsAreAppliedOnlyWhenPresent)
{
    PitchLane lane("Pitch Lane", 0, false);
    set(lane.getUseScale(), 1);
    set(lane.getUseShape(), 1);
    set(lane.getScaleType(), 2);
    ZarvProtocolMessage::PitchLane message;
    message.mutable_base_key()->set_value(4);
    lane.readFromMessage(message);
    // The message holds nothing but a base key. The scale switch and scale type keep what was set
    // before, whereas the shape switch falls back to 0, so absent fields are not all treated
    // alike.
    EXPECT_EQ(1, lane.getUseScale().getStoredValue());
    EXPECT_EQ(0, lane.getUseShape().getStoredValue());
    EXPECT_EQ(2, lane.getScaleType().getStoredValue());
    EXPECT_EQ(4, lane.getBaseKey().getStoredValue());
    ZarvProtocolMessage::PitchLane written;
    lane.writeToMessage(written);
    // Scale types have different numbers in the message than in the parameter: the stored value 2
    // is written as 20.
    EXPECT_EQ(20, written.scale_type().value());
}

TEST(PitchLaneTest, FixedModulationGlidesAlongTheirCurve)
{
    LaneFixture<FixedModPitchLane> f(2);
    std::array<float, 64> pitch{};
    f.block.lanes.pitchBlock = pitch.data();
    set(f.step(1).getTranspose(), 4);
    set(f.lane.getStepSmoothing(), 2);
    f.start();
    EXPECT_FLOAT_EQ(0.0f, pitch[32]);
    f.block.timing.gateProgress = 0.5f;
    // The glide runs from step 0 at 0 to step 1 at 4, following the gate's progress. At half
    // progress the three curves cover 0.25, 0.75 and 0.5 of the way, giving 1, 3 and 2 semitones.
    // Each tick computes the pitch anew, so a changed curve acts at once.
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(1.0f, pitch[32]) << "Exp covers a quarter at half progress";
    set(f.lane.getStepSmoothing(), 3);
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(3.0f, pitch[32]) << "Log covers three quarters";
    set(f.lane.getStepSmoothing(), 1);
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(2.0f, pitch[32]);

    // "Use Step's Setting" with a current step of "Step": no glide.
    set(f.lane.getStepSmoothing(), 4);
    set(f.step(1).getStepTransitionType(), 1);
    f.lane.tick(nullptr, 0, &f.block);
    EXPECT_FLOAT_EQ(0.0f, pitch[32]);

    LaneFixture<FixedModQuoxPitchLane> quox(1);
    // This lane writes to the same memory and entry as the one before. The 0 left there by the
    // last tick is replaced as soon as the voice starts, without a tick.
    quox.block.lanes.pitchBlock = pitch.data();
    set(quox.step(0).getTranspose(), -5);
    quox.start();
    EXPECT_FLOAT_EQ(-5.0f, pitch[32]);
}
