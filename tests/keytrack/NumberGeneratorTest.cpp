/*
 * Checks the number generator, a modulator that puts out either a fixed value or, with Random on,
 * a new random value for each lane whose trigger fires. GeneratorFixture places a generator in a
 * scope that offers one controllable source, and the tests move that source across the threshold
 * between ticks. The block holds the random seed and the trigger state, so the ticks of a test
 * build on one another. The last test covers the stored form.
 */
#include "KeyTrackTestHelpers.h"
#include "ParameterTestSupport.h"

#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"
#include "SubRate/Components/Modulator/NumberGenerator/NumberGenerator.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Calypter;
using ParameterTest::FixedSource;
using ParameterTest::ScopeNode;

namespace
{

// The id under which the fixture registers its source. The trigger's source selector is set to the
// same number to connect the two.
constexpr int32_t triggerSourceId = 460;
constexpr FourInts allLanes{-1, -1, -1, -1};

// The source is registered before the generator is created and added to the scope. memory outlives
// the explicit destructor call on the block, since members are destroyed only after the destructor
// body.
struct GeneratorFixture
{
    GeneratorFixture()
    {
        scope.sources[triggerSourceId] = &source;
        owned = std::make_unique<NumberGenerator>(&scope);
        generator = owned.get();
        scope.appendChild(generator);
        block = static_cast<NumberGeneratorSubRateParams*>(generator->createSubRateParams(memory));
    }
    ~GeneratorFixture() { block->~NumberGeneratorSubRateParams(); }

    // Passes no voice data: the output depends only on the parameters, the block and the trigger
    // source.
    FourFloats tick()
    {
        generator->processSubRateBlock(nullptr, *block, allLanes);
        return block->outputs[0].value;
    }

    FixedSource source{fourFloats(0.0f)};
    // Owned here: the scope only lends it a place in its tree, and goes first.
    std::unique_ptr<NumberGenerator> owned;
    ScopeNode scope;
    NumberGenerator* generator = nullptr;
    ModulatorBlockMemory memory;
    NumberGeneratorSubRateParams* block = nullptr;
};

} // namespace

TEST(NumberGenerator, OutputsItsValueInEveryLaneEveryTick)
{
    GeneratorFixture f;
    NumberGenerator& generator = *f.generator;
    EXPECT_EQ(generator.getDisplayTypeName(), "Num Generator");
    EXPECT_EQ(generator.getSourceCategory(), 4);
    ASSERT_EQ(generator.getNumChildren(), 3);
    EXPECT_EQ(generator.getChild(0)->getName(), "Trigger");
    EXPECT_EQ(generator.getChild(1)->getName(), "Value");
    EXPECT_EQ(generator.getChild(2)->getName(), "Random");
    // With Random off the fixed value is in use and the trigger has no effect, so only the value
    // is enabled. Switching Random on swaps the two.
    EXPECT_TRUE(generator.getValueParameter().isEnabled());
    EXPECT_FALSE(generator.getTrigger().isEnabled());

    set(generator.getValueParameter(), 2500);
    EXPECT_EQ(generator.getValueParameter().getCurrentValueAsText(false), "+25.00");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.tick(), fourFloats(0.25f));
    EXPECT_EQ(f.block->outputs[0].delta, FourFloats{});
    // Starting a voice marks its lane as triggered even with Random off, and gives it the fixed
    // value.
    generator.startVoice(nullptr, *f.block, 1);
    EXPECT_EQ(f.block->triggered[1], -1);
    EXPECT_FLOAT_EQ(f.block->outputs[0].value[1], 0.25f);
}

TEST(NumberGenerator, RandomValuesChangeOnlyWhenTheTriggerFires)
{
    GeneratorFixture f;
    NumberGenerator& generator = *f.generator;
    set(generator.getRandomParameter(), 1);
    EXPECT_FALSE(generator.getValueParameter().isEnabled());
    EXPECT_TRUE(generator.getTrigger().isEnabled());
    set(generator.getTrigger().getSourceSelector(), triggerSourceId);
    set(generator.getTrigger().getThresholdParameter(), 50);

    // The source is at 0, below the threshold of 50 %, so this tick sets the values that must then
    // hold.
    const FourFloats start = f.tick();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(f.tick(), start) << "no crossing, no change";

    // Lanes 1 and 3 cross: two successive draws of the one block seed, in lane order.
    uint32_t seed = f.block->blockSeed;
    // draw() advances the seed it is given. Working on a copy predicts the next two values without
    // using up the block's own sequence.
    const float first = NumberGenerator::draw(seed);
    const float second = NumberGenerator::draw(seed);
    // With the threshold at 0.5, lanes 1 (0.9) and 3 (0.7) cross it, while lane 2 rises only to
    // 0.2 and keeps its value.
    f.source.values = {0.0f, 0.9f, 0.2f, 0.7f};
    const FourFloats fired = f.tick();
    EXPECT_EQ(fired[0], start[0]);
    EXPECT_EQ(fired[2], start[2]);
    EXPECT_EQ(fired[1], first);
    // Lane 3 gets the second draw, not the third or fourth: lanes that do not fire use up no
    // random number.
    EXPECT_EQ(fired[3], second);
    EXPECT_EQ(f.block->triggered, (FourInts{0, -1, 0, -1}));
    EXPECT_EQ(f.tick(), fired) << "held above the threshold: no new crossing";

    // Every firing draws a value in [-1, 1).
    for (int i = 0; i < 200; ++i)
    {
        // The source has to fall below the threshold before each rise. Held at 1 it would fire
        // once, and the loop would check the same values 200 times.
        f.source.values = fourFloats(0.0f);
        f.tick();
        f.source.values = fourFloats(1.0f);
        for (float value : f.tick())
        {
            EXPECT_GE(value, -1.0f);
            // The upper bound is exclusive, the lower one inclusive.
            EXPECT_LT(value, 1.0f);
        }
    }
}

TEST(NumberGenerator, StoredFormRoundTrips)
{
    GeneratorFixture f;
    set(f.generator->getValueParameter(), -1234);
    set(f.generator->getRandomParameter(), 1);
    set(f.generator->getTrigger().getThresholdParameter(), -30);
    ZarvProtocolMessage::Modulator slot;
    f.generator->writeToSlotMessage(slot);
    ASSERT_TRUE(slot.has_number_generator());
    // Stored hundredths become percent in the message: -1234 is written as -12.34.
    EXPECT_FLOAT_EQ(slot.number_generator().value_percent().value(), -12.34f);
    EXPECT_TRUE(slot.number_generator().random().value());

    // Built without a scope, which is enough for loading and reading back parameters.
    NumberGenerator copy(nullptr);
    copy.readFromSlotMessage(slot);
    EXPECT_EQ(copy.getValueParameter().getStoredValue(), -1234);
    EXPECT_TRUE(copy.getRandomParameter().isOn());
    EXPECT_EQ(copy.getTrigger().getThresholdParameter().getStoredValue(), -30);
    // Follows from the loaded Random setting, as the enabled state is not part of what the test
    // stored.
    EXPECT_FALSE(copy.getValueParameter().isEnabled());

    // An empty message resets the parameters: the value goes to 0 and Random goes off, which
    // enables the value again.
    copy.readFromMessage(ZarvProtocolMessage::NumberGenerator::default_instance());
    EXPECT_EQ(copy.getValueParameter().getStoredValue(), 0);
    EXPECT_FALSE(copy.getRandomParameter().isOn());
    EXPECT_TRUE(copy.getValueParameter().isEnabled());
}
