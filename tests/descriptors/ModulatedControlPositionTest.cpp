/*
 * Checks that a descriptor turns modulated values into control positions, separately for each of
 * four voices. The test parameter supplies four fixed lanes through ModulatedIntValueSource; the
 * descriptor takes the requested lane, clips it and maps it onto its range. A parameter without
 * that interface yields the position of its current value instead.
 */
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ModulatedIntValueSource.h"

#include "../objects/TestObjects.h"

#include <gtest/gtest.h>

using namespace Calypter;

namespace
{
/** A parameter whose four voices hold modulated values. */
class ModulatedParameter : public ObjectsTest::TestObject, public ModulatedIntValueSource
{
public:
    using TestObject::TestObject;
    // Fills the caller's buffer and returns that same pointer, so the result lives as long as the
    // buffer.
    const int32_t* getModulatedIntValues(int32_t result[4], const ModulationSourceData*) const override
    {
        for (int lane = 0; lane < 4; ++lane)
            result[lane] = lanes[lane];
        return result;
    }
    int32_t lanes[4] = {0, 0, 0, 0};
};
} // namespace

TEST(ModulatedControlPositionTest, PositionOfEachVoiceOrOfTheCurrentValue)
{
    BasicParameterDescriptor cutoff("Cutoff", 0, 100, nullptr, ParameterDescriptor::TypeNumericInt, nullptr, true);
    ObjectsTest::NotificationContext context;

    ModulatedParameter modulated(context, "Cutoff", &cutoff);
    modulated.lanes[0] = 25;
    modulated.lanes[1] = 100;
    modulated.lanes[2] = 250; // beyond the range: clipped
    modulated.lanes[3] = -3;
    const float expected[4] = {0.25f, 1.0f, 1.0f, 0.0f};
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_FLOAT_EQ(cutoff.getModulatedControlPosition(&modulated, nullptr, lane), expected[lane]) << lane;

    // Not a ModulatedIntValueSource, so the current value counts: 40 / 100 = 0.4.
    ObjectsTest::TestObject plain(context, "Plain", &cutoff);
    plain.setValueFromVariant(ParameterValue(int32_t(40)));
    EXPECT_FLOAT_EQ(cutoff.getModulatedControlPosition(&plain, nullptr, 2), 0.4f);
}
