/*
 * Pins down a gain descriptor whose integer values are tenths of a decibel, with -850 standing for
 * minus infinity. The tests follow one value through its forms: display text, the stored float in
 * decibels, and the control position given by a piecewise linear taper. They also cover the
 * modulation intensity descriptor, which the gain owns up to only when built as modulatable and
 * which has no minus infinity of its own.
 */
#include "DescriptorTestValues.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"

#include <gtest/gtest.h>

using namespace Calypter;

TEST(GainDescriptorTest, RangeUnitsAndShape)
{
    MinusInfinityGainDecibelParameterDescriptor gain("Volume", 6.0f, true);
    EXPECT_EQ(gain.getMinIntValue(), -850);
    EXPECT_EQ(gain.getMaxIntValue(), 60);
    EXPECT_EQ(gain.getType(), ParameterDescriptor::TypeNumericInt);
    EXPECT_TRUE(gain.isContinuous());
    EXPECT_EQ(gain.getCoarseStepSize(), 10);
    EXPECT_EQ(gain.getUnitText(), "dB");
    EXPECT_EQ(gain.getMinModulationValue(), -1000);
    EXPECT_EQ(gain.getMaxModulationValue(), 60);
    // 2.45 dB is 24.5 tenths and the expected maximum is 25, so the float maximum is rounded to
    // the nearest tenth rather than cut off.
    EXPECT_EQ(MinusInfinityGainDecibelParameterDescriptor("Odd", 2.45f, false).getMaxIntValue(), 25);

    ASSERT_TRUE(gain.canModulate());
    auto* intensity = dynamic_cast<ModulationIntensityParameterDescriptor*>(gain.getModulationIntensityDescriptor());
    ASSERT_NE(intensity, nullptr);
    EXPECT_STREQ(intensity->getName(), "Volume Modulation Intensity");
    // The span of the modulation range runs from -100.0 dB, below minus infinity.
    EXPECT_EQ(intensity->getLargestMagnitude(), 1000);
    // The limits are the full distance between the modulation ends, 60 - (-1000) = 1060, in both
    // directions, whereas the largest magnitude above is that of the farther end alone, 1000.
    EXPECT_EQ(intensity->getMaxIntValue(), 1060);
    EXPECT_EQ(intensity->getMinIntValue(), -1060);
    EXPECT_EQ(intensity->getUnitText(), "dB");
    EXPECT_EQ(intensity->getCoarseStepSize(), 10);
    EXPECT_EQ(intensity->convertValueToText(i(-900)), "-90.0");
    EXPECT_EQ(intensity->convertValueToText(i(15)), "+1.5");

    EXPECT_FALSE(MinusInfinityGainDecibelParameterDescriptor("Fixed", 0.0f, false).canModulate());
}

TEST(GainDescriptorTest, TextShowsMinusInfinityAndOneDecimal)
{
    MinusInfinityGainDecibelParameterDescriptor gain("Volume", 6.0f, false);
    struct
    {
        int32_t value;
        const char* text;
    } toText[] = {{-850, "-Inf"}, {-900, "-Inf"}, {-849, "-84.9"}, {60, "+6.0"},
                  {0, "0.0"},     {-5, "-0.5"},   {75, "+6.0"}};
    // Values outside the range are clamped before display: -900 reads as minus infinity and 75 as
    // the maximum, +6.0. Zero carries no sign.
    for (const auto& c : toText)
        EXPECT_EQ(gain.convertValueToText(i(c.value)), c.text) << c.value;

    struct
    {
        const char* text;
        int32_t value;
    } fromText[] = {{" -inf ", -850}, {"-INF", -850}, {"-Inf", -850}, {"-84.9", -849}, {"+6.0", 60},
                    {"3", 30},        {"-3.25", -33}, {"-Inf dB", 0},  {"99", 60},      {"-200", -850}};
    // Parsing ignores case and outer spaces for minus infinity, but a unit after it is not
    // understood and yields 0. A half tenth rounds away from zero, so -3.25 becomes -32.5 and then
    // -33, and numbers beyond the range land on its ends.
    for (const auto& c : fromText)
        EXPECT_EQ(gain.convertTextToValue(c.text), i(c.value)) << c.text;
}

TEST(GainDescriptorTest, StorageKeepsMinusInfinityAsMinusThousand)
{
    MinusInfinityGainDecibelParameterDescriptor gain("Volume", 6.0f, true);
    struct
    {
        int32_t value;
        float stored;
    } toStorage[] = {{-850, -1000.0f}, {-900, -1000.0f}, {-849, -84.9f}, {0, 0.0f}, {60, 6.0f}};
    // Only the minimum and what lies below it turn into -1000.0; one step higher, -849 is stored
    // as plain decibels, -84.9.
    for (const auto& c : toStorage)
        EXPECT_EQ(gain.convertValueToStorage(i(c.value)), ParameterValue(c.stored)) << c.value;

    struct
    {
        float stored;
        int32_t value;
    } fromStorage[] = {{-1000.0f, -850}, {-84.9f, -849}, {-85.04f, -850}, {6.0f, 60}, {12.0f, 60}};
    // Reading back rounds and clamps: -85.04 gives -850.4 and then -850, and 12.0 is held at 60.
    for (const auto& c : fromStorage)
        EXPECT_EQ(gain.convertValueFromStorage(ParameterValue(c.stored)), i(c.value)) << c.stored;

    // Every intensity reads back unchanged, also those below -85.0 dB.
    ParameterDescriptor* intensity = gain.getModulationIntensityDescriptor();
    ASSERT_NE(intensity, nullptr);
    // -850 matters here because the gain itself would store it as -1000.0, while the intensity
    // must store -85.0. Otherwise -900 and -850 would collapse into one value.
    for (int32_t value : {-1060, -900, -850, -849, 0, 15, 1060})
    {
        const ParameterValue stored = intensity->convertValueToStorage(i(value));
        EXPECT_EQ(stored, ParameterValue(static_cast<float>(value) * 0.1f)) << value;
        EXPECT_EQ(intensity->convertValueFromStorage(stored), i(value)) << value;
    }
}

TEST(GainDescriptorTest, ControlTaperDependsOnTheMaximum)
{
    struct Point
    {
        float position;
        int32_t value;
    };
    struct
    {
        float maximum;
        std::vector<Point> points;
    } cases[] = {
        {6.0f, {{0.0f, -850}, {0.14f, -240}, {0.5f, -60}, {0.71f, 0}, {1.0f, 60}}},
        {0.0f, {{0.0f, -850}, {0.15f, -400}, {0.85f, -60}, {1.0f, 0}}},
        {3.0f, {{0.0f, -850}, {0.15f, -400}, {0.85f, -60}, {1.0f, 30}}},
        {3.1f, {{0.0f, -850}, {0.14f, -240}, {0.5f, -60}, {0.71f, 0}, {1.0f, 31}}},
    };
    // The maximum selects the taper's shape. At 3.0 dB and below, -6.0 dB sits at position 0.85
    // and the last segment runs straight to the maximum; at 3.1 dB, -6.0 dB sits at 0.5 and 0 dB
    // gets a break point of its own at 0.71.
    for (const auto& c : cases)
    {
        MinusInfinityGainDecibelParameterDescriptor gain("Gain", c.maximum, false);
        auto* taper = dynamic_cast<PiecewiseLinearParameterControlTaper*>(gain.getControlTaper());
        ASSERT_NE(taper, nullptr);
        const auto& breakPoints = taper->getBreakPoints();
        // The sizes must match before the loop indexes both lists with the same k.
        ASSERT_EQ(breakPoints.size(), c.points.size()) << c.maximum;
        for (size_t k = 0; k < c.points.size(); ++k)
        {
            EXPECT_EQ(breakPoints[k].controlPosition, c.points[k].position) << c.maximum << " point " << k;
            EXPECT_EQ(breakPoints[k].value, i(c.points[k].value)) << c.maximum << " point " << k;
            // The descriptor's own mapping goes through the taper.
            EXPECT_EQ(gain.convertControlPositionToValue(c.points[k].position), i(c.points[k].value));
            EXPECT_EQ(gain.convertValueToControlPosition(i(c.points[k].value)), c.points[k].position);
        }
    }
}
