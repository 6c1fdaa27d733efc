/*
 * Checks how the steps of the rhythmic step generator start out, travel through their
 * ZarvProtocolMessage forms, fall back to default settings and react to a damaged buffer. Tests
 * build free-standing steps, change parameters with set(), then read, write or recall and compare
 * getStoredValue() with the expected number. Two number forms meet here: a parameter's stored
 * integer and the message's own value, which can differ in scale or numbering. Steps are local to
 * their test, so no values carry over from one test to another.
 */
#include "StepGenTestSupport.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchSequencerStep.h"
#include "SubRate/Components/RhythmicStepGenerator/PitchStep.h"
#include "SubRate/Components/RhythmicStepGenerator/PulseWidthStep.h"
#include "SubRate/Components/RhythmicStepGenerator/ShapeStep.h"
#include "SubRate/Components/RhythmicStepGenerator/StepGeneratorDescriptorInstances.h"
#include "SubRate/Components/RhythmicStepGenerator/StepSeqStep.h"
#include "SubRate/Components/RhythmicStepGenerator/VectorEGStep.h"
#include "SubRate/Components/RhythmicStepGenerator/VolumeStep.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Calypter;
using namespace StepGenTest;

namespace
{

std::vector<std::unique_ptr<RhythmicStepGeneratorStepBase>> everyStep()
{
    std::vector<std::unique_ptr<RhythmicStepGeneratorStepBase>> steps;
    steps.push_back(std::make_unique<PulseWidthStep>("0"));
    steps.push_back(std::make_unique<StepSeqStep>("0"));
    steps.push_back(std::make_unique<VolumeStep>("0"));
    steps.push_back(std::make_unique<PitchStep>("0"));
    steps.push_back(std::make_unique<PitchSequencerStep>("0"));
    steps.push_back(std::make_unique<ShapeStep>("0"));
    steps.push_back(std::make_unique<VectorEGStep>("0"));
    return steps;
}

/** Gives the parameter one modulation child. */
void addModulation(ServerObject& parameter)
{
    // A fatal assertion in a helper returns only from the helper, so the calling test goes on
    // after a failure here. The child matters later: finding no children after a read or recall
    // shows that the modulation was removed.
    ASSERT_EQ(1, parameter.createChildren(0, 1, Object::ChangedInternallyDirect));
}

} // namespace

TEST(ValueStepTest, ANewStepHasProbability100First)
{
    for (const auto& step : everyStep())
    {
        // Probability must not be the only child, and the fatal check stops the test before
        // getChild(0) is used.
        ASSERT_GT(step->getNumChildren(), 1);
        auto* first = dynamic_cast<IntParameter*>(step->getChild(0));
        ASSERT_NE(nullptr, first);
        EXPECT_EQ("Probability", first->getName());
        EXPECT_EQ(100, first->getStoredValue());
        // Compares addresses: the accessor must return the very object that is child 0, not
        // another parameter with the same value.
        EXPECT_EQ(&step->getProbability(), first);
    }
}

TEST(ValueStepTest, StepSeqValueModeIsStoredAsTheEngineValue)
{
    StepSeqStep step("0");
    set(step.getValueMode(), StepSeqStep::valueRandomUnipolar);
    ZarvProtocolMessage::StepSeqStep message;
    step.writeToMessage(message);
    // The message and the parameter number the modes differently: the message carries 2, which the
    // descriptor converts to storage value 3.
    EXPECT_EQ(2, message.value_mode());
    EXPECT_EQ(3, NamedDescriptors::stepValueMode().convertValueToStorage(ParameterValue(int32_t(2))).toInt());
    EXPECT_EQ("Value * Random +", step.getValueMode().getValueAsText(step.getValueMode().getValue()));

    // The copy's mode is never set by hand, so a match has to come from the serialized bytes.
    StepSeqStep copy("1");
    ASSERT_TRUE(copy.readFromBuffer(message.SerializeAsString()));
    EXPECT_EQ(StepSeqStep::valueRandomUnipolar, copy.getValueMode().getStoredValue());

    // A transition type outside the storage table reads as "Step".
    message.mutable_step_transition_type()->set_value(7);
    set(copy.getStepTransitionType(), 2);
    copy.readFromMessage(message);
    EXPECT_EQ(0, copy.getStepTransitionType().getStoredValue());
}

TEST(ValueStepTest, AbsentFieldsReadAsZeroOrKeepTheLaterOnes)
{
    PulseWidthStep step("0");
    set(step.getProbability(), 40);
    addModulation(step.getStepValue());
    // Only the step value is present: 30 replaces it and its modulation child goes, while the
    // absent probability keeps its 40.
    ZarvProtocolMessage::PulseWidthStep withOther;
    withOther.mutable_value_unsigned_percent()->set_value(30.0f);
    step.readFromMessage(withOther);
    EXPECT_EQ(30, step.getStepValue().getStoredValue());
    EXPECT_EQ(0, step.getStepValue().getNumChildren());
    EXPECT_EQ(40, step.getProbability().getStoredValue());

    // The previous read removed the child, so it is added again to show that an absent step value
    // also clears modulation, besides reading as 0.
    addModulation(step.getStepValue());
    ZarvProtocolMessage::PulseWidthStep onlyProbability;
    onlyProbability.mutable_probability_unsigned_percent()->set_value(70.0f);
    step.readFromMessage(onlyProbability);
    EXPECT_EQ(0, step.getStepValue().getStoredValue());
    EXPECT_EQ(0, step.getStepValue().getNumChildren());
    EXPECT_EQ(70, step.getProbability().getStoredValue());

    ShapeStep shape("0");
    set(shape.getShape(), 10);
    set(shape.getScaleByGate(), 0);
    ZarvProtocolMessage::ShapeStep noShape;
    noShape.mutable_level()->set_value(0.5f);
    shape.readFromMessage(noShape);
    EXPECT_EQ(1, shape.getShape().getStoredValue()) << "an absent shape is stored 0, \"Triangle\"";
    EXPECT_EQ(50, shape.getLevel().getStoredValue());
    EXPECT_EQ(0, shape.getScaleByGate().getStoredValue());

    VectorEGStep point("0");
    set(point.getYPosition(), 90);
    // Starting from 90 shows that the empty message really overwrites the position.
    point.readFromMessage(ZarvProtocolMessage::VectorEGStep());
    EXPECT_EQ(0, point.getYPosition().getStoredValue());
}

TEST(ValueStepTest, RecallWithoutAStoredDefault)
{
    StepSeqStep step("0");
    set(step.getStepValue(), -20);
    set(step.getValueMode(), 3);
    set(step.getStepTransitionType(), 2);
    set(step.getProbability(), 10);
    addModulation(step.getStepValue());
    addModulation(step.getProbability());
    EXPECT_TRUE(step.recallDefaultSettings());
    EXPECT_EQ(100, step.getStepValue().getStoredValue());
    EXPECT_EQ(0, step.getValueMode().getStoredValue());
    EXPECT_EQ(0, step.getStepTransitionType().getStoredValue());
    EXPECT_EQ(100, step.getProbability().getStoredValue());
    EXPECT_EQ(0, step.getStepValue().getNumChildren());
    EXPECT_EQ(0, step.getProbability().getNumChildren());

    PulseWidthStep gate("0");
    set(gate.getStepValue(), 30);
    // False means that nothing was recalled, so the 30 set above has to survive.
    EXPECT_FALSE(gate.recallDefaultSettings());
    EXPECT_EQ(30, gate.getStepValue().getStoredValue());

    ShapeStep shape("0");
    set(shape.getShape(), 7);
    set(shape.getLevel(), -200);
    set(shape.getScaleByGate(), 0);
    EXPECT_TRUE(shape.recallDefaultSettings());
    // Recall gives stored shape 0, unlike a message without a shape, which reads as stored 1.
    EXPECT_EQ(0, shape.getShape().getStoredValue());
    EXPECT_EQ(100, shape.getLevel().getStoredValue());
    EXPECT_EQ(1, shape.getScaleByGate().getStoredValue());
}

TEST(ValueStepTest, ANewShapeStepsStoredForm)
{
    ShapeStep step("0");
    ZarvProtocolMessage::ShapeStep message;
    step.writeToMessage(message);
    EXPECT_EQ(4, message.shape().value());
    EXPECT_FLOAT_EQ(0.0f, message.offset().value());
    EXPECT_FLOAT_EQ(1.0f, message.level().value());
    EXPECT_FLOAT_EQ(0.0f, message.start_phase_degrees().value());
    EXPECT_TRUE(message.scale_by_gate().value());

    // The message keeps its other fields, so only the shape varies between the reads. Neither
    // number is copied as it stands: 99 becomes stored 55 and 26 becomes stored 1.
    message.mutable_shape()->set_value(99);
    step.readFromMessage(message);
    EXPECT_EQ(55, step.getShape().getStoredValue());
    message.mutable_shape()->set_value(26);
    step.readFromMessage(message);
    EXPECT_EQ(1, step.getShape().getStoredValue());

    set(step.getLevel(), -200);
    step.writeToMessage(message);
    // Stored level is a hundred times the message value, and negative levels beyond -100 pass
    // through: -200 / 100 = -2.0.
    EXPECT_FLOAT_EQ(-2.0f, message.level().value());
}

TEST(ValueStepTest, ADamagedBufferChangesNothing)
{
    VolumeStep step("0");
    set(step.getVolume(), -120);
    // A failed read must leave the step untouched, so the volume set before it is still -120.
    EXPECT_FALSE(step.readFromBuffer(std::string("\x0a\xff\xff", 3)));
    EXPECT_EQ(-120, step.getVolume().getStoredValue());
    // Near zero the float comparison tolerates next to nothing, so subtracting 1 demands a gain of
    // exactly 1 from a new step.
    EXPECT_FLOAT_EQ(0.0f, VolumeStep("1").getLinearGain(nullptr, 0) - 1.0f);
    set(step.getVolume(), -850);
    // At -850 the gain has to be zero; a merely small gain would fail.
    EXPECT_FLOAT_EQ(0.0f, step.getLinearGain(nullptr, 0));
}
