/*
 * Checks what happens when a modulation gets another target or another source in the matrix. A
 * target change made through a row becomes an undoable action that moves the modulation to the new
 * parameter and converts its intensity to the new range. The first test checks the conversion
 * alone, the second runs perform and undo on real parameters found by path, and the third follows
 * the target list of a row as its source changes.
 */
#include "ParameterTestSupport.h"

#include "Engine/EngineContext.h"
#include "Parameter/Modulation/ModulationMatrix.h"
#include "Parameter/ModulationTargetParameterDescriptor.h"

#include <gtest/gtest.h>

using namespace Calypter;
using ParameterTest::FixedSource;
using ParameterTest::ScopeNode;
using TargetChangeAction = ModulationMatrix::Row::TargetSelector::TargetChangeAction;

namespace
{

/** A modulatable target whose modulations have the given intensity range. */
class TargetDescriptor : public ContextTest::RangeDescriptor
{
public:
    TargetDescriptor(int32_t intensityMinimum, int32_t intensityMaximum)
        : RangeDescriptor(0, 127), intensity(intensityMinimum, intensityMaximum)
    {
        modulatable = true;
    }
    ParameterDescriptor* getModulationIntensityDescriptor() const override
    {
        // The function is const but has to return a mutable pointer, hence the cast. The result
        // points into this object and is valid only as long as it lives.
        return const_cast<RangeDescriptor*>(&intensity);
    }
    RangeDescriptor intensity;
};

int32_t intensityOf(const ServerObject& target, int index)
{
    // The cast throws std::bad_cast if the child at this index is not a modulation.
    return dynamic_cast<const Modulation&>(*target.getChild(index)).getIntensityValue().toInt();
}

} // namespace

TEST(TargetChangeAction, IntensitiesScaleByTheLimitsOfTheirSign)
{
    struct Case
    {
        double x;
        double expected;
    };
    // Each sign uses its own pair of limits: -50 / -100 x -64 = -32, and 50 / 100 x 63 = 31.5,
    // which rounds to 32.
    const Case cases[] = {{-50, -32}, {50, 32}, {100, 63}, {-100, -64}, {0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, TargetChangeAction::convertIntensity(c.x, -100, 100, -64, 63, false)) << c.x;
    // The last argument keeps the fraction instead of rounding it.
    EXPECT_DOUBLE_EQ(31.5, TargetChangeAction::convertIntensity(50, -100, 100, -64, 63, true));
    // An old limit of 0 gives 0 rather than a division by it.
    EXPECT_EQ(0.0, TargetChangeAction::convertIntensity(50, -100, 0, -64, 63, false));
    EXPECT_EQ(0.0, TargetChangeAction::convertIntensity(-50, 0, 100, -64, 63, false));
}

TEST(TargetChangeAction, MovesTheModulationAndUndoRestoresItExactly)
{
    EngineContext context;
    ContextTest::TestNode root("", &context);
    ScopeNode scope(&context);
    root.appendChild(&scope);
    // The action finds its parameters by path, so the context needs the root from which those
    // paths start.
    context.setServer(&root);
    TargetDescriptor wide(-100, 100);
    TargetDescriptor narrow(-64, 63);
    IntParameter oldTarget("Old");
    IntParameter newTarget("New");
    scope.addParameter(&oldTarget, "Old", &wide, ParameterValue(int32_t(0)), 1);
    scope.addParameter(&newTarget, "New", &narrow, ParameterValue(int32_t(0)), 1);

    ParameterTest::addModulation(oldTarget, 4, 20);
    // Placed between two others, so that undo has to restore the position as well as the value.
    Modulation& moved = ParameterTest::addModulation(oldTarget, 4, -51, 6);
    ParameterTest::addModulation(oldTarget, 4, 30);
    ModulationMatrix::Row* row = scope.getModulationMatrix().findRowOf(&moved);
    ASSERT_NE(nullptr, row);
    std::unique_ptr<UndoableAction> action(
        row->getTargetSelector().createValueChangeAction(ParameterValue(static_cast<int64_t>(newTarget.getId()))));
    ASSERT_NE(nullptr, dynamic_cast<TargetChangeAction*>(action.get()));

    ASSERT_TRUE(action->perform());
    ASSERT_EQ(2, oldTarget.getNumChildren());
    ASSERT_EQ(1, newTarget.getNumChildren());
    // Read from the new target's child list, since the move is judged by what arrived there.
    auto& arrived = dynamic_cast<Modulation&>(*newTarget.getChild(0));
    EXPECT_EQ(-33, arrived.getIntensityValue().toInt()) << "-51 / -100 x -64 = -32.64";
    EXPECT_EQ(4, arrived.getSourceId());
    EXPECT_EQ(6, arrived.getIntensityModSourceId());
    // The modulation with 30 has closed the gap and moved from index 2 to 1.
    EXPECT_EQ(30, intensityOf(oldTarget, 1));

    ASSERT_TRUE(action->undo());
    ASSERT_EQ(3, oldTarget.getNumChildren());
    EXPECT_EQ(0, newTarget.getNumChildren());
    EXPECT_EQ(20, intensityOf(oldTarget, 0));
    // Converting back would miss the old value: -33 / -64 x -100 is -51.56 and rounds to -52, so
    // undo has to use the original -51.
    EXPECT_EQ(-51, intensityOf(oldTarget, 1)) << "the exact intensity, at its old index";
    EXPECT_EQ(30, intensityOf(oldTarget, 2));
    EXPECT_EQ(6, dynamic_cast<Modulation&>(*oldTarget.getChild(1)).getIntensityModSourceId());

    // A target that cannot be found changes nothing.
    TargetChangeAction lost(&context, oldTarget.getFullPath(), 1, "|Scope|Missing");
    // It fails before the modulation leaves its old parameter, so all three are still there.
    EXPECT_FALSE(lost.perform());
    EXPECT_EQ(3, oldTarget.getNumChildren());
    // The parameters and the scope are locals, so they are detached without deletion, and the
    // context lets go of root before root is destroyed.
    scope.removeChildren(0, scope.getNumChildren(), false);
    root.removeChildren(0, root.getNumChildren(), false);
    context.setServer(nullptr);
}

TEST(ModulationMatrix, DynamicRowsShowTheTargetsOfTheirSourcesScope)
{
    ScopeNode performance;
    ScopeNode program(nullptr, &performance);
    FixedSource performanceModulator;
    FixedSource programModulator;
    performance.sources[318] = &performanceModulator;
    program.sources[458] = &programModulator;
    IntParameter target("Target");
    program.addParameter(&target, "Target", &ParameterTest::modulatable127(), ParameterValue(int32_t(0)), 1);

    Modulation& modulation = ParameterTest::addModulation(target, 318, 10);
    // The row is looked up once; the later checks use the same object, so it has to follow each
    // source change by itself.
    ModulationMatrix::Row* row = program.getModulationMatrix().findRowOf(&modulation);
    ASSERT_NE(nullptr, row);
    // 318 belongs to the outer scope, so the row offers that scope's targets although the
    // modulated parameter lives in program.
    EXPECT_EQ(&performance.getTargetDescriptor(), row->getTargetSelector().getParameterDescriptor());

    modulation.getSourceSelector().setValue(ParameterValue(int32_t(458)), Object::ChangedInternallyDirect);
    EXPECT_EQ(&program.getTargetDescriptor(), row->getTargetSelector().getParameterDescriptor());
    // A source nobody provides shows the top context's targets.
    modulation.getSourceSelector().setValue(ParameterValue(int32_t(4)), Object::ChangedInternallyDirect);
    EXPECT_EQ(&performance.getTargetDescriptor(), row->getTargetSelector().getParameterDescriptor());
    program.removeChildren(0, program.getNumChildren(), false);
}
