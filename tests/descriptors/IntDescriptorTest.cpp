/*
 * Checks how integer-valued parameter descriptors turn a value into text, into its stored form and
 * into a control position, and back again. The tests share no state: each builds its descriptors
 * on the stack from a name and a range and compares their answers with literal numbers. Scaled
 * descriptors count in integer ticks and apply their factor only where text, storage or range
 * limits meet the outside world. Very large ranges are covered too, because listing their values
 * one by one would cost far too much time and memory.
 */
#include "DescriptorTestValues.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/CentsParameterDescriptorTemplate.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/IntegerParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace Calypter;

namespace
{
// The position in the array is the value, so 0 is Off and 1 is On. The descriptors below receive
// the count 2 separately, and it has to follow any change made here.
const char* const offOn[] = {"Off", "On"};

// Counts notifications, so that a test can tell exactly one from none or several.
struct ChangeCountingListener : ParameterDescriptor::Listener
{
    int changed = 0;
    void parameterDescriptorChanged(ParameterDescriptor*) override { ++changed; }
};
} // namespace

// A value that is not an integer counts as 0 before it is clipped: both 3.5f and the text "9" come
// out as 0 in the range 0..10.
TEST(IntDescriptorTest, BasicRangeClipsAndValidates)
{
    BasicParameterDescriptor d("Level", 0, 10);
    struct
    {
        ParameterValue in;
        int32_t out;
    } cases[] = {{i(15), 10}, {i(-1), 0}, {i(7), 7}, {ParameterValue(3.5f), 0}, {ParameterValue("9"), 0}};
    for (const auto& c : cases)
    {
        // clipValue changes its argument in place, so a copy is clipped and the failure message
        // can still show the input.
        ParameterValue v = c.in;
        d.clipValue(v);
        EXPECT_EQ(v, i(c.out)) << c.in.toString();
    }
    EXPECT_TRUE(d.isValidValue(ParameterValue("x"))); // reads as 0, inside 0..10
    // With a minimum of 1, the 0 that the text is read as lies outside the range, so the same
    // value is now invalid.
    BasicParameterDescriptor positive("Positive", 1, 10);
    EXPECT_FALSE(positive.isValidValue(ParameterValue("x")));
    EXPECT_FALSE(d.isValidValue(i(11)));

    // All four conversions clip into 0..10, whichever way they go: 99 shows as 10, 42 is read as
    // 10, -4 is stored as 0 and 12 is loaded as 10.
    EXPECT_EQ(d.convertValueToText(i(99)), "10");
    EXPECT_EQ(d.convertTextToValue("42"), i(10));
    EXPECT_EQ(d.convertValueToStorage(i(-4)), i(0));
    EXPECT_EQ(d.convertValueFromStorage(i(12)), i(10));
    EXPECT_TRUE(d.isContinuous());
    EXPECT_FALSE(d.canModulate());
    // Without modulation there is no intensity descriptor at all, so callers have to expect null
    // here.
    EXPECT_EQ(d.getModulationIntensityDescriptor(), nullptr);

    BasicParameterDescriptor toggle("Toggle", 0, 1, nullptr, ParameterDescriptor::TypeToggle);
    EXPECT_FALSE(toggle.isContinuous());
}

// Ranges are given in units and held in ticks. With tenths, a maximum of 100.0 becomes 1000 ticks;
// with hundredths, -1.0..1.0 becomes -100..100.
TEST(IntDescriptorTest, ScaledAndPercentDescriptors)
{
    PercentParameterDescriptor percent("Pan", -100.0f, 100.0f);
    EXPECT_EQ(percent.getMinIntValue(), -100);
    EXPECT_EQ(percent.getMaxIntValue(), 100);
    // A range that reaches below zero shows a plus sign on positive values, while zero itself
    // stays unsigned.
    EXPECT_EQ(percent.convertValueToText(i(50)), "+50");
    EXPECT_EQ(percent.convertValueToText(i(-50)), "-50");
    EXPECT_EQ(percent.convertValueToText(i(0)), "0");
    EXPECT_EQ(percent.getCoarseStepSize(), 10);

    PercentTenthsParameterDescriptor tenths("Mix", 0.0f, 100.0f);
    EXPECT_EQ(tenths.getMaxIntValue(), 1000);
    // Five ticks of a tenth are 0.5, and 12.5 is read as 12.5 * 10 = 125. This range starts at 0,
    // so no plus sign appears.
    EXPECT_EQ(tenths.convertValueToText(i(5)), "0.5");
    EXPECT_EQ(tenths.convertTextToValue("12.5"), i(125));
    EXPECT_EQ(tenths.getCoarseStepSize(), 10);

    PercentHundredthsParameterDescriptor hundredths("Fine", -1.0f, 1.0f);
    EXPECT_EQ(hundredths.getMinIntValue(), -100);
    EXPECT_EQ(hundredths.getMaxIntValue(), 100);
    EXPECT_EQ(hundredths.convertValueToText(i(1)), "+0.01");
    // Coarse steps are also counted in ticks: 100 hundredths make one percent, as 10 tenths do,
    // while the plain percent descriptor moves by ten percent.
    EXPECT_EQ(hundredths.getCoarseStepSize(), 100);
    // The three descriptors have different types, so the casts give the braced list a single
    // element type.
    for (const ParameterDescriptor* d : {static_cast<const ParameterDescriptor*>(&percent),
                                         static_cast<const ParameterDescriptor*>(&tenths),
                                         static_cast<const ParameterDescriptor*>(&hundredths)})
        EXPECT_EQ(d->getUnitText(), "%");

    ScaledValueParameterDescriptor<10> level("Level", -0.05f, 2.0f);
    EXPECT_EQ(level.getMinIntValue(), -1); // -0.5 rounds away from zero
    EXPECT_EQ(level.getMaxIntValue(), 20);
    EXPECT_EQ(level.getCoarseStepSize(), 10);
    // The stored form is a float in units, 15 ticks * 0.1 = 1.5. On the way back 9.0 becomes 90
    // ticks, which the maximum then cuts to 20.
    EXPECT_EQ(level.convertValueToStorage(i(15)), ParameterValue(15.0f * 0.1f));
    EXPECT_EQ(level.convertValueFromStorage(ParameterValue(9.0f)), i(20)); // clipped after conversion
    EXPECT_EQ(level.getUnitText(), "");
}

// Text must match an entry exactly, including case and trailing blanks. Anything else gives 0, so
// "Maybe" cannot be told apart from "Off" by the result.
TEST(IntDescriptorTest, StringListReadsAndNamesEntries)
{
    FixedStringListParameterDescriptor list("Switch", offOn, 2);
    EXPECT_EQ(list.getType(), ParameterDescriptor::TypeStringList);
    EXPECT_FALSE(list.isContinuous());
    EXPECT_EQ(list.getMaxTextLength(), 3);
    struct
    {
        const char* text;
        int32_t value;
    } parse[] = {{"On", 1}, {"Off", 0}, {"on", 0}, {"Maybe", 0}, {"On ", 0}};
    for (const auto& c : parse)
        EXPECT_EQ(list.convertTextToValue(c.text), i(c.value)) << c.text;
    // Values beyond the entries are not clipped to the nearest one but give an empty text.
    struct
    {
        int32_t value;
        const char* text;
    } show[] = {{1, "On"}, {0, "Off"}, {2, ""}, {-1, ""}};
    for (const auto& c : show)
        EXPECT_EQ(list.convertValueToText(i(c.value)), c.text) << c.value;

    // The minimum of 1 narrows the range but does not shift the entries: 0 still names the first
    // one, although it is no longer within the range.
    FixedStringListParameterDescriptor fromOne("From One", offOn, 2, nullptr, false, 1);
    EXPECT_EQ(fromOne.getMinIntValue(), 1);
    EXPECT_EQ(fromOne.convertValueToText(i(0)), "Off");
    EXPECT_EQ(fromOne.convertTextToValue("unknown"), i(0)); // below its minimum, not clipped
}

// An intensity spans the full width of its parameter's range in both directions. 0..127 gives
// -127..127, and -64..63 also gives 127, because 63 - (-64) = 127.
TEST(IntDescriptorTest, ModulationIntensity)
{
    BasicParameterDescriptor cutoff("Cutoff", 0, 127, nullptr, ParameterDescriptor::TypeNumericInt, nullptr, true);
    ASSERT_TRUE(cutoff.canModulate());
    auto* intensity = cutoff.getModulationIntensity();
    ASSERT_NE(intensity, nullptr);
    EXPECT_STREQ(intensity->getName(), "Cutoff Modulation Intensity");
    EXPECT_EQ(intensity->getMinIntValue(), -127);
    EXPECT_EQ(intensity->getMaxIntValue(), 127);
    EXPECT_FLOAT_EQ(intensity->getNormalisedMinimum(), 0.0f);
    EXPECT_FLOAT_EQ(intensity->getNormalisedMaximum(), 1.0f);
    // The intensity shows its values through the very converter of its parameter, yet it has an id
    // of its own, so the two can be told apart.
    EXPECT_EQ(intensity->getTextConverter(), cutoff.getTextConverter());
    EXPECT_NE(intensity->getId(), cutoff.getId());

    // The last two arguments are the default intensity, 12, and a limit, 50, which is mirrored to
    // -50..50 and replaces the 127 derived from the range.
    ModulationIntensityParameterDescriptor limited(&cutoff, nullptr, nullptr, 12, 50);
    EXPECT_EQ(limited.getMinIntValue(), -50);
    EXPECT_EQ(limited.getMaxIntValue(), 50);
    EXPECT_EQ(limited.getDefaultIntensity(), 12);

    BasicParameterDescriptor pitch("Pitch", -64, 63, nullptr, ParameterDescriptor::TypeNumericInt, nullptr, true);
    EXPECT_EQ(pitch.getModulationIntensity()->getMaxIntValue(), 127);
    // A range across zero is normalised by its larger side: -64 / 64 = -1 and 63 / 64 = 0.984375.
    EXPECT_FLOAT_EQ(pitch.getModulationIntensity()->getNormalisedMinimum(), -1.0f);
    EXPECT_FLOAT_EQ(pitch.getModulationIntensity()->getNormalisedMaximum(), 0.984375f);

    // Unit, coarse step and scale carry over from the parameter, so -5 ticks of a tenth show as
    // -0.5.
    PercentTenthsParameterDescriptor mix("Mix", 0.0f, 100.0f, true);
    EXPECT_EQ(mix.getModulationIntensity()->getUnitText(), "%");
    EXPECT_EQ(mix.getModulationIntensity()->getCoarseStepSize(), 10);
    EXPECT_EQ(mix.getModulationIntensity()->convertValueToText(i(-5)), "-0.5");

    // No list entry could name a negative amount, so the intensity of a list shows plain numbers.
    FixedStringListParameterDescriptor list("List", offOn, 2, nullptr, true);
    EXPECT_EQ(list.getModulationIntensity()->convertValueToText(i(-1)), "-1");

    // The listener is declared after the descriptor and is therefore destroyed first. It has to be
    // removed before the test ends, or the descriptor would keep a dangling pointer.
    ChangeCountingListener listener;
    limited.addListener(&listener);
    limited.updateRange();
    EXPECT_EQ(listener.changed, 1);
    limited.removeListener(&listener);
}

// The call must refuse at once and still empty the vector, so that no caller goes on with stale
// entries. The time limit catches code that walks through all 500 million values. Checking a
// single value still works.
TEST(IntDescriptorTest, ValidValuesOfAHugeRangeAreNotListed)
{
    BasicParameterDescriptor huge("Huge", 0, 500000000);
    std::vector<ParameterValue> values{ParameterValue("stale")};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(huge.getValidValues(values));
    EXPECT_TRUE(values.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(huge.isValidValue(i(250000000)));

    // The width of this range, 4294967295, does not fit into int32_t, so a difference taken in 32
    // bits would overflow.
    BasicParameterDescriptor whole("Whole", INT32_MIN, INT32_MAX);
    EXPECT_FALSE(whole.getValidValues(values));
    // Positions still map over the whole range.
    EXPECT_EQ(whole.convertControlPositionToValue(1.0f), i(INT32_MAX));
    EXPECT_EQ(whole.convertControlPositionToValue(0.0f), i(INT32_MIN));

    // The range 1..maxListedValidValues has exactly that many values, which shows that the limit
    // itself is still listed.
    BasicParameterDescriptor largestListed("Listed", 1, static_cast<int32_t>(ParameterDescriptor::maxListedValidValues));
    EXPECT_TRUE(largestListed.getValidValues(values));
    EXPECT_EQ(values.size(), static_cast<size_t>(ParameterDescriptor::maxListedValidValues));
    EXPECT_EQ(values.back(), i(static_cast<int32_t>(ParameterDescriptor::maxListedValidValues)));
}

namespace
{
// Asks for discrete values while it is being constructed, so each instance has already been
// through the step under test.
class QuantisedHuge : public BasicParameterDescriptor
{
public:
    QuantisedHuge() : BasicParameterDescriptor("Quantised", 0, 500000000) { updateDiscreteValues(); }
};
} // namespace

TEST(IntDescriptorTest, DiscreteValuesOfAHugeRangeStayEmpty)
{
    QuantisedHuge d;
    EXPECT_TRUE(d.getDiscreteValues().empty());
    // An empty list of discrete values must not disturb the mapping, which stays linear: 0.5 *
    // 500000000 = 250000000.
    EXPECT_EQ(d.convertControlPositionToValue(0.5f), i(250000000));
}

TEST(IntDescriptorTest, IntegerAndCentsDescriptors)
{
    IntegerParameterDescriptor transpose("Keyboard Transpose", -12, 12,
                                         &IntegerNumberParameterTextConverter<1>::getSharedInstance());
    EXPECT_EQ(transpose.getMinIntValue(), -12);
    EXPECT_EQ(transpose.getMaxIntValue(), 12);
    EXPECT_FALSE(transpose.isContinuous());
    EXPECT_FALSE(transpose.canModulate());
    // The range crosses zero, hence the plus sign. The value is clipped before it is shown, so 20
    // becomes "+12".
    EXPECT_EQ(transpose.convertValueToText(i(5)), "+5");
    EXPECT_EQ(transpose.convertValueToText(i(20)), "+12");
    EXPECT_EQ(transpose.convertTextToValue("-3"), i(-3));
    // A whole number is stored as an integer, whereas the cents descriptors below store a float in
    // cents.
    EXPECT_EQ(transpose.convertValueToStorage(i(7)), i(7));

    IntegerParameterDescriptor multiplier("Base Note Multiplier", 1, 32, nullptr, true);
    EXPECT_EQ(multiplier.convertValueToText(i(5)), "5");
    EXPECT_TRUE(multiplier.canModulate());
    EXPECT_FALSE(multiplier.isContinuous());

    CentsParameterDescriptorTemplate<1> tune("Track Tune", -100.0f, 100.0f);
    EXPECT_EQ(tune.getMinIntValue(), -100);
    EXPECT_EQ(tune.getMaxIntValue(), 100);
    EXPECT_EQ(tune.getUnitText(), "cents");
    EXPECT_EQ(tune.getCoarseStepSize(), 10);
    EXPECT_TRUE(tune.isContinuous());
    EXPECT_EQ(tune.convertValueToText(i(25)), "+25");
    EXPECT_EQ(tune.convertValueToStorage(i(-25)), ParameterValue(-25.0f));

    // Ten ticks make one cent, so 50.0 becomes 500 and 125 shows as 12.5. The coarse step of 100
    // ticks is ten cents, the same distance as the 10 ticks of the descriptor above.
    CentsParameterDescriptorTemplate<10> random("Program Random Pitch", 0.0f, 50.0f);
    EXPECT_EQ(random.getMaxIntValue(), 500);
    EXPECT_EQ(random.getUnitText(), "cents");
    EXPECT_EQ(random.getCoarseStepSize(), 100);
    EXPECT_EQ(random.convertValueToText(i(125)), "12.5");
    EXPECT_EQ(random.convertValueToStorage(i(125)), ParameterValue(12.5f));
}
