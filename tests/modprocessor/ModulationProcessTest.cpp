/*
 * Runs the single steps of a modulation chain one at a time, four lanes per call, and compares
 * their output with figures worked out by hand. A step is built together with its state block,
 * gets its parameters as stored integers, and is then fed input values; steps that keep a state
 * are first reset to a known one. Steps that read other modulators hang in a scope node that hands
 * out fixed sources. The last test sends the parameters through their stored messages and checks
 * how missing, older and out-of-range values are read.
 */
#include "ModulationTestHelpers.h"
#include "ParameterTestSupport.h"

#include "Parameter/Modulation/ModulationMatrix.h"

#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcess.pb.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessBaseSubRateParams.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessGate.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessOffset.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessQuantize.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessScale.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessShape.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessStateMemory.h"
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace Calypter;
using ParameterTest::FixedSource;
using ParameterTest::ScopeNode;

namespace
{

// Comparisons with it are false, so it shows which way a step falls when its input is no number.
const float notANumber = std::numeric_limits<float>::quiet_NaN();

/** A process with its state block, run on its own. */
template <class P>
struct Lone
{
    // Passes its arguments on to the process, for example the rate divider of Smooth or the scope
    // of Gate, and then lets the process build its state in memory.
    template <class... Args>
    explicit Lone(Args&&... args) : process(std::forward<Args>(args)...), state(process.createSubRateParams(memory))
    {
    }
    // The state was built inside memory and not by a plain new, so its destructor is called by
    // hand. This runs before the members go, while memory still exists.
    ~Lone() { state->~ModulationProcessBaseSubRateParams(); }

    FourFloats run(const FourFloats& input) { return process.process(input, nullptr, *state, allLanes); }
    // Lanes with -1 in the mask restart from the input; lanes with 0 keep their state.
    void reset(const FourFloats& input, const FourInts& mask = allLanes)
    {
        process.resetLanes(input, nullptr, *state, mask);
    }

    // The order of these members matters: they are constructed from top to bottom, and state is
    // made by process inside memory, so both have to exist before it.
    P process;
    ModulationProcessStateMemory memory;
    ModulationProcessBaseSubRateParams* state;
};

} // namespace

TEST(ModulationProcess, QuantizeCutsZeroToOneIntoStepsPlusOneBands)
{
    Lone<ModulationProcessQuantize> quantize;
    EXPECT_EQ(quantize.process.getSteps().getStoredValue(), 2);
    // With 2 steps the input is multiplied by 3, cut to a whole number, limited to 2 and divided
    // by 2. So 0.4 gives 1.2, then 1, then 0.5, while 1.0 gives 3, is limited to 2 and comes out
    // as 1.
    EXPECT_EQ(quantize.run({0.2f, 0.4f, 0.7f, 1.0f}), (FourFloats{0.0f, 0.5f, 1.0f, 1.0f}));
    // The cut goes towards zero, so negative inputs mirror the positive ones: -0.4 gives -1.2,
    // then -1, then -0.5. Inputs beyond one end at the outermost step.
    EXPECT_EQ(quantize.run({-0.4f, -0.7f, 3.0f, -3.0f}), (FourFloats{-0.5f, -1.0f, 1.0f, -1.0f}));
    // The conversion saturates and NaN gives 0.
    EXPECT_EQ(quantize.run({1e20f, -1e20f, notANumber, -0.0f}), (FourFloats{1.0f, -1.0f, 0.0f, 0.0f}));
    set(quantize.process.getSteps(), 4);
    // Four steps make five bands. 0.19 x 5 = 0.95 is cut to 0, and 0.21 x 5 = 1.05 is cut to 1,
    // which is a quarter.
    EXPECT_EQ(quantize.run({0.19f, 0.21f, 0.5f, -0.99f}), (FourFloats{0.0f, 0.25f, 0.5f, -1.0f}));
}

TEST(ModulationProcess, ShapeBendsSymmetricallyOrMovesZero)
{
    Lone<ModulationProcessShape> shape;
    const FourFloats inputs{-1.0f, -0.3f, 0.0f, 0.8f};
    // Compared exactly: a Shape of 0 may not even round its input.
    EXPECT_EQ(shape.run(inputs), inputs) << "Shape 0 passes its input";
    set(shape.process.getShape(), 10000);
    const FourFloats bent = shape.run({0.5f, -0.5f, 1.0f, 0.0f});
    // The positive side matches 1 - (1 - x)^2, here 1 - 0.25 = 0.75, and the negative side mirrors
    // it. The ends and zero stay in place.
    EXPECT_FLOAT_EQ(bent[0], 0.75f);
    EXPECT_FLOAT_EQ(bent[1], -0.75f);
    EXPECT_FLOAT_EQ(bent[2], 1.0f);
    EXPECT_FLOAT_EQ(bent[3], 0.0f);
    set(shape.process.getShape(), -10000);
    // The opposite setting bends the other way and matches x^2, here 0.25.
    EXPECT_FLOAT_EQ(shape.run({0.5f, 0.0f, 0.0f, 0.0f})[0], 0.25f);

    set(shape.process.getMode(), ModulationProcessShape::asymmetric);
    set(shape.process.getShape(), 10000);
    // The same bend now applies to the whole range from -1 to 1, mapped to 0 to 1 and back. An
    // input of 0 maps to 0.5, bends to 0.75 and returns as 0.5; an input of 0.5 maps to 0.75,
    // bends to 0.9375 and returns as 0.875.
    const FourFloats moved = shape.run({0.0f, 1.0f, -1.0f, 0.5f});
    EXPECT_FLOAT_EQ(moved[0], 0.5f);
    EXPECT_FLOAT_EQ(moved[1], 1.0f);
    EXPECT_FLOAT_EQ(moved[2], -1.0f);
    EXPECT_FLOAT_EQ(moved[3], 0.875f);
    set(shape.process.getShape(), 0);
    EXPECT_EQ(shape.run(inputs), inputs);
}

TEST(ModulationProcess, SmoothFollowsWithSeparateRiseAndFallTimes)
{
    // The argument is the rate divider; 1 means 750 ticks per second.
    Lone<ModulationProcessSmooth> smooth(1);
    EXPECT_EQ(smooth.run({0.3f, -1.0f, 1.0f, 0.0f}), (FourFloats{0.3f, -1.0f, 1.0f, 0.0f})) << "times 0 follow at once";

    set(smooth.process.getAttack(), 750);
    // Starts the state at 0. Without this the ramp would begin at the values of the run above.
    smooth.reset(fourFloats(0.0f));
    FourFloats out{};
    for (int tick = 0; tick < 750; ++tick)
        out = smooth.run(fourFloats(1.0f));
    // Each tick leaves 2^(-4.6051702 / 750) of the distance, so 750 ticks leave 2^(-4.6051702),
    // about 0.0411, and 0.9589 is covered.
    EXPECT_NEAR(out[0], 0.9589f, 2e-4f) << "one second at 750 ticks per second";
    // Falling uses "Decay" (0 here: at once).
    EXPECT_EQ(smooth.run(fourFloats(0.25f)), fourFloats(0.25f));

    set(smooth.process.getDecay(), 75);
    // The first two lanes restart at 1. The others are masked out, so the values given for them
    // are ignored and they stay at the 0.25 of the run before.
    smooth.reset({1.0f, 1.0f, 0.0f, 0.0f}, {-1, -1, 0, 0});
    for (int tick = 0; tick < 75; ++tick)
        out = smooth.run(fourFloats(0.0f));
    // A tenth of the time takes a tenth of the ticks, so the share left after 75 ticks is the same
    // 0.0411 as after 750 ticks above.
    EXPECT_NEAR(out[0], 1.0f - 0.9589f, 2e-4f);
    EXPECT_NEAR(out[2], 0.25f * (1.0f - 0.9589f), 1e-4f) << "a lane not reset falls from where it was";

    // The attack coefficient comes first, then the decay coefficient. A time of 0 gives 1, which
    // moves the state all the way in one tick.
    const FourFloats k = ModulationProcessSmooth::coefficients(750.0f, 0.0f);
    EXPECT_NEAR(k[0], 1.0f - std::exp2(-4.6051702f / 750.0f), 1e-7f);
    EXPECT_EQ(k[1], 1.0f);
}

TEST(ModulationProcess, SmoothTimeDescriptorFollowsTheRateDivider)
{
    ModulationProcessSmooth smooth(1);
    const AttackDecayTimeParameterDescriptor& time = smooth.getTimeDescriptor();
    EXPECT_EQ(std::string(time.getName()), "Time");
    // Times are stored as ticks: 7500 at 750 per second are ten seconds.
    EXPECT_EQ(time.getMaxIntValue(), 7500);
    EXPECT_FALSE(time.canModulate());
    // The cast is to a reference, so a taper of another kind throws and fails the test.
    const auto& points = dynamic_cast<PiecewiseLinearParameterControlTaper&>(*time.getControlTaper()).getBreakPoints();
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(points[1].value.toInt(), 17);
    EXPECT_EQ(points[2].value.toInt(), 146);
    EXPECT_EQ(points[3].value.toInt(), 1177);
    EXPECT_EQ(points[4].value.toInt(), 7500);

    set(smooth.getAttack(), 750);
    ZarvProtocolMessage::ModulationProcess message;
    smooth.writeToMessage(message);
    // The message holds seconds and not ticks, 750 / 750 = 1, so that a stored time means the same
    // at another tick rate.
    EXPECT_FLOAT_EQ(message.smooth().attack_secs(), 1.0f);
    EXPECT_FLOAT_EQ(message.smooth().decay_secs(), 0.0f);

    ModulationProcessSmooth slower(2);
    // Divider 2 halves the rate to 375 ticks per second, so the same ten seconds are 3750 ticks.
    EXPECT_EQ(slower.getTimeDescriptor().getMaxIntValue(), 3750);
    message.mutable_smooth()->set_decay_secs(1e9f);
    slower.readFromMessage(message);
    // The one second written at divider 1 is read back as 375 ticks here.
    EXPECT_EQ(slower.getAttack().getStoredValue(), 375);
    EXPECT_EQ(slower.getDecay().getStoredValue(), 3750) << "beyond the range: the range's end";
}

TEST(ModulationProcess, GateChoosesAboveFromTheThresholdOn)
{
    ScopeNode scope;
    FixedSource control(fourFloats(0.0f));
    FixedSource level(fourFloats(-0.7f));
    scope.sources[sourceId] = &control;
    scope.sources[sourceId + 4] = &level;
    auto owned = std::make_unique<Lone<ModulationProcessGate>>(&scope);
    ModulationProcessGate& gate = owned->process;
    scope.appendChild(&gate);
    // The three selectors are the control source and the sources of the above and below sides.
    EXPECT_EQ(scope.getModulationMatrix().getNumChildren(), 3) << "one source row per selector";

    // Defaults: threshold 0, both sides fixed at 0.
    EXPECT_EQ(owned->run({0.3f, -0.3f, 1.0f, -1.0f}), fourFloats(0.0f));

    set(gate.getControlSource(), sourceId);
    set(gate.getThreshold(), 2500);
    set(gate.getAboveFixedValue(), 10000);
    set(gate.getBelowFixedValue(), -5000);
    // The threshold 2500 stands for 0.25. The second lane lies just under it, and NaN fails the
    // comparison and therefore counts as below.
    control.values = {0.25f, 0.2499f, 1.0f, notANumber};
    EXPECT_EQ(owned->run(fourFloats(0.0f)), (FourFloats{1.0f, -0.5f, 1.0f, -0.5f})) << "at the threshold: above";

    // The other output modes: the step's input and a source.
    set(gate.getAboveMode(), ModulationProcessGate::processInputValue);
    set(gate.getBelowMode(), ModulationProcessGate::sourceValue);
    set(gate.getBelowSource(), sourceId + 4);
    // The control source has not changed, so lanes 0 and 2 are still above and pass the input,
    // while the other two take the -0.7 of the level source.
    EXPECT_EQ(owned->run(fourFloats(0.125f)), (FourFloats{0.125f, -0.7f, 0.125f, -0.7f}));

    // The step's input as control; latched at the lane's start.
    set(gate.getControlSourceMode(), ModulationProcessGate::processInput);
    // Now the input itself is compared with 0.25: 0.3 is above and passes, 0 is below.
    EXPECT_EQ(owned->run({0.3f, 0.0f, 0.3f, 0.0f}), (FourFloats{0.3f, -0.7f, 0.3f, -0.7f}));
    set(gate.getControlAtNoteOnOnly(), 1);
    // The control is latched from the input of the reset, so only lane 0 counts as above. In the
    // next run lane 0 gives its input of 0 although 0 lies below the threshold.
    owned->reset({1.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(owned->run(fourFloats(0.0f)), (FourFloats{0.0f, -0.7f, -0.7f, -0.7f}));
    // All lanes offer 1 but only lane 2 is in the mask, so it turns to above, lane 0 keeps its
    // latch, and lanes 1 and 3 stay below.
    owned->reset(fourFloats(1.0f), {0, 0, -1, 0});
    EXPECT_EQ(owned->run(fourFloats(0.0f)), (FourFloats{0.0f, -0.7f, 0.0f, -0.7f}));
    EXPECT_FALSE(gate.usesVoiceSources());
    // The gate belongs to owned, which is destroyed before the scope. The scope has to let go of
    // it first, and false keeps the scope from deleting it.
    scope.removeChildren(0, scope.getNumChildren(), false);
}

TEST(ModulationProcess, OffsetScaleAndSumWithDefaultsPassTheirInput)
{
    const FourFloats inputs{-1.0f, -0.25f, 0.5f, 1.5f};
    Lone<ModulationProcessOffset> offset;
    EXPECT_EQ(offset.run(inputs), inputs);
    set(offset.process.getLevel(), -10000);
    // Level is a factor stored in steps of 1/10000, so -10000 inverts the input.
    EXPECT_EQ(offset.run(inputs), (FourFloats{1.0f, 0.25f, -0.5f, -1.5f}));
    set(offset.process.getLevel(), 20000);
    set(offset.process.getOffset(), -5000);
    // This is 2x - 0.5: 1.5 gives 2.5. The result may leave the range from -1 to 1.
    EXPECT_EQ(offset.run(inputs), (FourFloats{-2.5f, -1.0f, 0.5f, 2.5f}));

    // Without a scope there is no source to find, and the step must still pass its input.
    Lone<ModulationProcessScale> scale(nullptr);
    EXPECT_EQ(scale.run(inputs), inputs);
    Lone<ModulationProcessSum> sum(nullptr);
    EXPECT_EQ(sum.run(inputs), inputs);
    set(sum.process.getMainInputAmount(), 5000);
    // The main input amount 5000 is a factor of 0.5.
    EXPECT_EQ(sum.run(inputs), (FourFloats{-0.5f, -0.125f, 0.25f, 0.75f}));
}

TEST(ModulationProcess, ScaleAndSumReadTheirSource)
{
    ScopeNode scope;
    FixedSource source({0.5f, -1.0f, 0.0f, 1.0f});
    scope.sources[sourceId] = &source;
    auto scale = std::make_unique<Lone<ModulationProcessScale>>(&scope);
    auto sum = std::make_unique<Lone<ModulationProcessSum>>(&scope);
    scope.appendChild(&scale->process);
    scope.appendChild(&sum->process);
    set(scale->process.getScaleSource(), sourceId);
    set(sum->process.getSumSource(), sourceId);
    set(sum->process.getSumSourceAmount(), -5000);
    // (S + 1) x x and x - S / 2.
    EXPECT_EQ(scale->run(fourFloats(0.5f)), (FourFloats{0.75f, 0.0f, 0.5f, 1.0f}));
    // The amount -5000 is a factor of -0.5, so a source of -1 raises 0.5 to 1 and a source of 1
    // lowers it to 0.
    EXPECT_EQ(sum->run(fourFloats(0.5f)), (FourFloats{0.25f, 1.0f, 0.5f, 0.0f}));
    EXPECT_FALSE(scale->process.usesVoiceSources());
    // Both steps belong to their unique_ptr, so the scope lets them go without deleting them.
    scope.removeChildren(0, scope.getNumChildren(), false);
}

TEST(ModulationProcess, StoredFormsReadBackThroughTheirDescriptors)
{
    ZarvProtocolMessage::ModulationProcess message;
    Lone<ModulationProcessQuantize> quantize;
    message.mutable_quantize()->set_steps(0);
    quantize.process.readFromMessage(message);
    // Values outside 1 to 32 are moved to the nearest end, as the 99 below shows for the upper
    // one.
    EXPECT_EQ(quantize.process.getSteps().getStoredValue(), 1) << "steps 0 reads as 1";
    message.mutable_quantize()->set_steps(99);
    quantize.process.readFromMessage(message);
    EXPECT_EQ(quantize.process.getSteps().getStoredValue(), 32);

    // Shape: the older plain percent, its sign inverted when Symmetric.
    Lone<ModulationProcessShape> shape;
    ZarvProtocolMessage::ModulationProcess old;
    old.mutable_shape()->set_original_shape_signed_percent(40.0f);
    shape.process.readFromMessage(old);
    // No mode is stored, which reads as Symmetric, so 40 percent turns into -4000.
    EXPECT_EQ(shape.process.getShape().getStoredValue(), -4000);
    old.mutable_shape()->set_mode(ZarvProtocolMessage::ModulationProcessShape::ASYMMETRIC);
    shape.process.readFromMessage(old);
    EXPECT_EQ(shape.process.getShape().getStoredValue(), 4000);
    // Writing fills both; the parameter message wins on reading.
    set(shape.process.getMode(), ModulationProcessShape::symmetric);
    set(shape.process.getShape(), 2500);
    ZarvProtocolMessage::ModulationProcess written;
    shape.process.writeToMessage(written);
    // The older field is written with its sign inverted, which undoes the inversion on reading.
    EXPECT_FLOAT_EQ(written.shape().original_shape_signed_percent(), -25.0f);
    EXPECT_FLOAT_EQ(written.shape().shape_signed_percent().value(), 25.0f);
    // Makes the two fields disagree: had the older one been used, the copy would read -9900 and
    // not 2500.
    written.mutable_shape()->set_original_shape_signed_percent(99.0f);
    Lone<ModulationProcessShape> copy;
    copy.process.readFromMessage(written);
    EXPECT_EQ(copy.process.getShape().getStoredValue(), 2500);

    // Gate: a missing threshold side reads as fixed 0 with source Off.
    Lone<ModulationProcessGate> gate(nullptr);
    set(gate.process.getBelowMode(), 2);
    set(gate.process.getBelowFixedValue(), 1234);
    // The below side was set to other values first, so the zeros expected after reading must come
    // from the read and not from the defaults.
    ZarvProtocolMessage::ModulationProcess gateMessage;
    gateMessage.mutable_gate()->set_control_threshold_signed_percent(notANumber);
    gateMessage.mutable_gate()->mutable_above_threshold()->set_mode(
        ZarvProtocolMessage::ModulationProcessGate::Threshold::SOURCE_VALUE);
    gate.process.readFromMessage(gateMessage);
    EXPECT_EQ(gate.process.getBelowMode().getStoredValue(), 0);
    EXPECT_EQ(gate.process.getBelowFixedValue().getStoredValue(), 0);
    EXPECT_EQ(gate.process.getBelowSource().getSourceId(), 0);
    // The above side is present with nothing but its mode, and that mode is taken over.
    EXPECT_EQ(gate.process.getAboveMode().getStoredValue(), 1);
    EXPECT_EQ(gate.process.getThreshold().getStoredValue(), 0) << "NaN reads as 0";

    // Offset: values beyond the range read as its ends.
    Lone<ModulationProcessOffset> offset;
    ZarvProtocolMessage::ModulationProcess offsetMessage;
    offsetMessage.mutable_offset()->set_level_signed_percent(1e9f);
    offsetMessage.mutable_offset()->set_offset_signed_percent(-150.5f);
    offset.process.readFromMessage(offsetMessage);
    EXPECT_EQ(offset.process.getLevel().getStoredValue(), 20000);
    // Stored in hundredths of a percent: -150.5 x 100 = -15050.
    EXPECT_EQ(offset.process.getOffset().getStoredValue(), -15050);
}
