/*
 * Checks how a descriptor maps a control position between 0 and 1 to an integer value and back,
 * first over a plain linear range and then through a piecewise linear taper. TaperedDescriptor
 * lets a test switch on a taper or a list of discrete values; with neither, the range is divided
 * linearly. The taper is tested directly, then through the descriptor, which adds clipping and
 * snapping, and also after a trip through its protocol message.
 */
#include "DescriptorTestValues.h"
#include "Object/ParameterControlTaper.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ControlTaper.pb.h"
#include "Parameter/Value.pb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace Calypter;

namespace
{
/** An integer descriptor with an optional taper and discrete values. */
class TaperedDescriptor : public BasicParameterDescriptor
{
public:
    TaperedDescriptor(int32_t minimum, int32_t maximum) : BasicParameterDescriptor("Tapered", minimum, maximum) {}
    // Null while no taper is set, which leaves the descriptor on its linear or discrete mapping.
    ParameterControlTaper* getControlTaper() const override { return taper.get(); }
    bool isValidValue(const ParameterValue& value) const override
    {
        // The base check runs first, so intOf sees just the values that it accepted.
        return BasicParameterDescriptor::isValidValue(value) && (!onlyEven || intOf(value) % 2 == 0);
    }
    // Call this after changing onlyEven, so that the list of discrete values follows the new rule.
    void quantise() { updateDiscreteValues(); }

    std::unique_ptr<ParameterControlTaper> taper;
    bool onlyEven = false;
};

std::unique_ptr<PiecewiseLinearParameterControlTaper> exampleTaper()
{
    auto taper = std::make_unique<PiecewiseLinearParameterControlTaper>();
    // The points go in out of order, and a test below expects them sorted by position. The detent
    // 0.1 is the full width of the dead zone, so the value 100 holds from 0.45 to 0.55.
    taper->addBreakPoint(1.0f, 200, 0.0f);
    taper->addBreakPoint(0.0f, 0, 0.0f);
    taper->addBreakPoint(0.5f, 100, 0.1f);
    return taper;
}
} // namespace

TEST(ControlPositionTest, LinearRange)
{
    TaperedDescriptor d(0, 127);
    // The 128 values get equal shares of the travel: 128 x 0.999 = 127.87 is cut to 127, and
    // position 1.0 would give 128, which is brought back to 127. Positions outside 0 to 1 are
    // clipped, and NaN counts as the minimum.
    struct
    {
        float position;
        int32_t value;
    } toValue[] = {{0.0f, 0}, {0.5f, 64}, {1.0f, 127}, {0.999f, 127}, {-3.0f, 0}, {7.0f, 127},
                   {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : toValue)
        EXPECT_EQ(d.convertControlPositionToValue(c.position), i(c.value)) << c.position;

    EXPECT_FLOAT_EQ(d.convertValueToControlPosition(i(127)), 1.0f);
    EXPECT_FLOAT_EQ(d.convertValueToControlPosition(i(-5)), 0.0f);
    EXPECT_FLOAT_EQ(d.convertValueToControlPosition(ParameterValue("x")), 0.0f);

    TaperedDescriptor single(5, 5);
    for (float p : {0.0f, 0.3f, 1.0f})
        EXPECT_EQ(single.convertControlPositionToValue(p), i(5));
    // With one value in the range the span is zero, so the position is fixed at 0 instead of being
    // a quotient.
    EXPECT_FLOAT_EQ(single.convertValueToControlPosition(i(5)), 0.0f);
    EXPECT_FLOAT_EQ(single.convertValueToControlPosition(i(99)), 0.0f);
}

TEST(ControlPositionTest, DiscreteValuesShareTheTravel)
{
    TaperedDescriptor d(0, 6);
    d.onlyEven = true;
    d.quantise(); // 0 2 4 6
    EXPECT_EQ(d.convertControlPositionToValue(0.0f), i(0));
    // Four entries share the travel, so 0.3 x 4 = 1.2 picks entry 1, the value 2. The way back
    // divides the index by 3: value 4 is entry 2, at 2/3.
    EXPECT_EQ(d.convertControlPositionToValue(0.3f), i(2));
    EXPECT_EQ(d.convertControlPositionToValue(0.74f), i(4));
    EXPECT_EQ(d.convertControlPositionToValue(1.0f), i(6));
    EXPECT_FLOAT_EQ(d.convertValueToControlPosition(i(4)), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(d.convertValueToControlPosition(i(3)), 2.0f / 3.0f); // first entry >= 3
    EXPECT_EQ(d.convertControlPositionToValue(0.3f, true), i(2)); // no snapping with discrete values
}

TEST(ControlPositionTest, CoarseRelativeSteps)
{
    TaperedDescriptor narrow(0, 249);
    // At a span of 249 a coarse step still moves by one unit; the span of 250 below goes through
    // the control position.
    EXPECT_EQ(narrow.getValueByRelativeSteps(i(100), 3, true), i(103));
    EXPECT_EQ(narrow.getValueByRelativeSteps(i(100), -2, false), i(98));

    TaperedDescriptor wide(0, 250);
    // Through the control position: 100/250 + 0.004 = 0.404 -> trunc(251 * 0.404) = 101.
    EXPECT_EQ(wide.getValueByRelativeSteps(i(100), 1, true), i(101));

    TaperedDescriptor big(0, 20000);
    // Position 0.05 -> 0.054 gives 1080; slope 20000 snaps to steps of 50.
    EXPECT_EQ(big.getValueByRelativeSteps(i(1000), 1, true), i(1100));
    EXPECT_EQ(big.getValueByRelativeSteps(i(1000), 1, false), i(1001));
    // The ends of the segment are never snapped away.
    EXPECT_EQ(big.getValueByRelativeSteps(i(20000), 5, true), i(20000));
    EXPECT_EQ(big.getValueByRelativeSteps(i(0), -5, true), i(0));
}

TEST(ControlPositionTest, SnappingStaysInsideTheSegment)
{
    TaperedDescriptor d(-1000, 1000);
    for (float p = 0.0f; p <= 1.0f; p += 0.0137f)
    {
        const int32_t snapped = d.convertControlPositionToValue(p, true, 100.0f).toInt();
        EXPECT_GE(snapped, -1000);
        EXPECT_LE(snapped, 1000);
    }
    // Scale 100: m = 100 * 2000 / 1001 = 199.8 -> step 500; negatives round away from zero.
    EXPECT_EQ(d.convertControlPositionToValue(0.3f, true, 100.0f), i(-500));
    // About -800 lies nearer to -1000 than to -500, just as position 0.3, about -400, goes to
    // -500.
    EXPECT_EQ(d.convertControlPositionToValue(0.1f, true, 100.0f), i(-1000));
}

TEST(ControlTaperTest, BreakPointsWithDetents)
{
    auto taper = exampleTaper();
    ASSERT_EQ(taper->getBreakPoints().size(), 3u);
    EXPECT_FLOAT_EQ(taper->getBreakPoints()[1].controlPosition, 0.5f);

    // Outside the dead zone the curve is interpolated and rounded: 0.25 / 0.45 x 100 = 55.6 gives
    // 56, and 0.775 is halfway from 0.55 to 1.0, which gives 150.
    struct
    {
        float position;
        int32_t value;
    } toValue[] = {{0.0f, 0},    {0.25f, 56},   {0.46f, 100}, {0.48f, 100}, {0.5f, 100},
                   {0.52f, 100}, {0.54f, 100}, {0.775f, 150}, {1.0f, 200}, {0.1f, 22}};
    for (const auto& c : toValue)
        EXPECT_EQ(taper->convertControlPositionToValue(c.position, 1.0f, nullptr), i(c.value)) << c.position;

    // The way back cannot tell positions inside a dead zone apart, so 100 returns the break
    // point's own 0.5.
    struct
    {
        int32_t value;
        float position;
    } toPosition[] = {{100, 0.5f}, {50, 0.225f}, {0, 0.0f}, {200, 1.0f}, {-7, 0.0f}, {999, 1.0f}, {150, 0.775f}};
    for (const auto& c : toPosition)
        EXPECT_NEAR(taper->convertValueToControlPosition(i(c.value)), c.position, 1e-6f) << c.value;
}

TEST(ControlTaperTest, SegmentOfTheCurve)
{
    auto taper = exampleTaper();
    ControlSegment segment;
    taper->convertControlPositionToValue(0.25f, 1.0f, &segment);
    EXPECT_EQ(segment.startValue, i(0));
    EXPECT_EQ(segment.endValue, i(100));
    EXPECT_FLOAT_EQ(segment.startPosition, 0.0f);
    // The segment ends at the edge of the dead zone, not at the break point's 0.5. Inside the zone
    // both end values are 100, so the slope there is zero.
    EXPECT_FLOAT_EQ(segment.endPosition, 0.45f);
    taper->convertControlPositionToValue(0.48f, 1.0f, &segment);
    EXPECT_EQ(segment.startValue, i(100));
    EXPECT_EQ(segment.endValue, i(100));
}

TEST(ControlTaperTest, OverlappingDeadZonesMeetInTheMiddle)
{
    PiecewiseLinearParameterControlTaper taper;
    taper.addBreakPoint(0.0f, 0, 0.0f);
    // The two inner zones would reach 0.5 to either side and cross, so they are cut at the
    // midpoint 0.5, where the result is the mean of 10 and 21. A scale of 0.1 shrinks them to
    // 0.2-0.3 and 0.7-0.8.
    taper.addBreakPoint(0.25f, 10, 1.0f);
    taper.addBreakPoint(0.75f, 21, 1.0f);
    taper.addBreakPoint(1.0f, 30, 0.0f);
    EXPECT_EQ(taper.convertControlPositionToValue(0.5f, 1.0f, nullptr), i(16)); // roundf(15.5)
    EXPECT_EQ(taper.convertControlPositionToValue(0.45f, 1.0f, nullptr), i(10));
    EXPECT_EQ(taper.convertControlPositionToValue(0.55f, 1.0f, nullptr), i(21));
    // With a smaller scale the zones no longer overlap: between them the curve is interpolated.
    EXPECT_EQ(taper.convertControlPositionToValue(0.28f, 0.1f, nullptr), i(10));
    EXPECT_EQ(taper.convertControlPositionToValue(0.4f, 0.1f, nullptr), i(13)); // 12.75
}

TEST(ControlTaperTest, DescriptorUsesItsTaper)
{
    TaperedDescriptor d(0, 200);
    d.taper = exampleTaper();
    EXPECT_EQ(d.convertControlPositionToValue(0.25f), i(56));
    EXPECT_NEAR(d.convertValueToControlPosition(i(50)), 0.225f, 1e-6f);
    EXPECT_NEAR(d.convertValueToControlPosition(i(500)), 1.0f, 1e-6f); // clipped to the range first

    // Quantization steps replace the decimal snapping.
    d.taper->addQuantization(7);
    // A step of 0 is ignored.
    d.taper->addQuantization(0);
    EXPECT_EQ(d.taper->getQuantization().size(), 1u);
    // 0.25 lies on {0 at 0, 100 at 0.45}: slope 222, m = 0.22 -> step 7: 56 -> 56.
    EXPECT_EQ(d.convertControlPositionToValue(0.25f, true), i(56));
    EXPECT_EQ(d.convertControlPositionToValue(0.3f, true), i(70)); // 67 -> nearest multiple of 7
    // The scale widens the detents too: at scale 100 the dead zone of 100 covers the segment.
    EXPECT_EQ(d.convertControlPositionToValue(0.3f, true, 100.0f), i(100));
}

TEST(ControlTaperTest, MessageRoundTrip)
{
    auto taper = exampleTaper();
    taper->addQuantization(10);
    taper->addQuantization(3);
    ZarvProtocolMessage::ControlTaper message;
    taper->writeToMessage(&message);
    ASSERT_TRUE(message.has_piecewise_linear());
    ASSERT_EQ(message.piecewise_linear().break_point_size(), 3);
    EXPECT_FLOAT_EQ(message.piecewise_linear().break_point(1).detent(), 0.1f);
    EXPECT_EQ(message.piecewise_linear().break_point(2).value().int_value(), 200);
    ASSERT_EQ(message.quantization_size(), 2);
    // Steps come out in ascending order although 10 was added first.
    EXPECT_EQ(message.quantization(0), 3);

    std::shared_ptr<ParameterControlTaper> copy = createControlTaper(message);
    ASSERT_NE(copy, nullptr);
    for (float p : {0.0f, 0.25f, 0.48f, 0.77f, 1.0f})
        EXPECT_EQ(copy->convertControlPositionToValue(p, 1.0f, nullptr),
                  taper->convertControlPositionToValue(p, 1.0f, nullptr));
    EXPECT_EQ(copy->getQuantization(), taper->getQuantization());
}

TEST(ControlTaperTest, ReadingKeepsPositiveQuantizationOnce)
{
    ZarvProtocolMessage::ControlTaper message;
    // Touching the submessage marks it as present even though it has no break points; without it
    // createControlTaper returns null, as the last check shows.
    message.mutable_piecewise_linear();
    for (int32_t q : {0, -5, 10, 10, 3})
        message.add_quantization(q);
    auto taper = createControlTaper(message);
    ASSERT_NE(taper, nullptr);
    EXPECT_EQ(std::vector<int32_t>(taper->getQuantization().begin(), taper->getQuantization().end()),
              (std::vector<int32_t>{3, 10}));

    EXPECT_EQ(createControlTaper(ZarvProtocolMessage::ControlTaper()), nullptr);
}

TEST(ControlTaperTest, TaperWithFewBreakPoints)
{
    PiecewiseLinearParameterControlTaper empty;
    ControlSegment segment;
    EXPECT_EQ(empty.convertControlPositionToValue(0.5f, 1.0f, &segment), i(0));
    EXPECT_FLOAT_EQ(empty.convertValueToControlPosition(i(3)), 0.0f);

    PiecewiseLinearParameterControlTaper one;
    one.addBreakPoint(0.5f, 9);
    // A single point makes no segment, so the value is 0 and not the point's 9, while the way back
    // returns the point's position.
    EXPECT_EQ(one.convertControlPositionToValue(0.5f, 1.0f, nullptr), i(0));
    EXPECT_FLOAT_EQ(one.convertValueToControlPosition(i(3)), 0.5f);
}
