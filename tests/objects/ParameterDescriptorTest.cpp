/*
 * These tests check what the descriptor base class does by itself: default answers, stepping,
 * listing of valid values and telling listeners about changes and deletion. A small concrete
 * subclass supplies the range and the validity rule, and a listener writes its number into a
 * vector shared with the others, so the order of calls can be compared as a list. The singleton
 * placeholder descriptor is checked last. Listeners are registered by address, so a test has to
 * keep them alive longer than the descriptor.
 */
#include "Object/DummyParameterDescriptor.h"
#include "Object/ParameterDescriptor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using Calypter::ParameterDescriptor;
using Calypter::ParameterValue;

namespace
{

// Supplies a range, a coarse step and simple conversions, leaving the rest to the base class.
// Nothing checks that the minimum is below the maximum, which lets a test build an empty range.
class RangeDescriptor : public ParameterDescriptor
{
public:
    RangeDescriptor(int32_t minimum, int32_t maximum, int32_t coarse = 1)
        : ParameterDescriptor("Range", 42), low(minimum), high(maximum), coarseStep(coarse)
    {
    }
    int32_t getMinIntValue() const override { return low; }
    int32_t getMaxIntValue() const override { return high; }
    int32_t getCoarseStepSize() const override { return coarseStep; }
    // With onlyEven off every value passes. Switching it on between two calls changes what the
    // base class lists without touching the range.
    bool isValidValue(const ParameterValue& value) const override { return !onlyEven || intOf(value) % 2 == 0; }
    ParameterType getType() const override { return TypeNumericInt; }
    ParameterValue convertTextToValue(const std::string& text) const override { return ParameterValue(text); }
    std::string convertValueToText(const ParameterValue& value) const override { return value.toString(); }
    // Lets a test run updateDiscreteValues, whose result is then read through getDiscreteValues.
    void fillDiscreteValues() { updateDiscreteValues(); }

    bool onlyEven = false;

private:
    int32_t low, high, coarseStep;
};

// The calls pointer has to be set before the first change notice, because it is used without a
// check. Deletion notices are only counted and do not need it.
struct RecordingListener : ParameterDescriptor::Listener
{
    std::vector<int>* calls = nullptr;
    int number = 0;
    std::function<void(ParameterDescriptor*)> onChanged;
    int deleted = 0;

    void parameterDescriptorChanged(ParameterDescriptor* descriptor) override
    {
        // The number is recorded before the callback runs, so a listener that removes itself in
        // the callback still appears in that round.
        calls->push_back(number);
        // An empty std::function throws when called, and most listeners here have none set.
        if (onChanged)
            onChanged(descriptor);
    }
    void parameterDescriptorDeleted(ParameterDescriptor*) override { ++deleted; }
};

// Reads each entry as an integer. Text that is no number reads as 0, so a leftover text entry
// would show up as an extra 0.
std::vector<int> values(const std::vector<ParameterValue>& list)
{
    std::vector<int> result;
    for (const ParameterValue& v : list)
        result.push_back(v.toInt());
    return result;
}

} // namespace

TEST(ParameterDescriptorTest, BaseBehaviourOfTheSlots)
{
    RangeDescriptor descriptor(2, 6, 10);
    EXPECT_EQ(descriptor.getId(), 42);
    EXPECT_STREQ(descriptor.getName(), "Range");
    // Values compare equal only if their kinds match as well, so this also fixes that the limits
    // are Int values.
    EXPECT_EQ(descriptor.getMinValue(), ParameterValue(int32_t(2)));
    EXPECT_EQ(descriptor.getMaxValue(), ParameterValue(int32_t(6)));
    EXPECT_EQ(descriptor.getMinModulationValue(), 2);
    EXPECT_EQ(descriptor.getMaxModulationValue(), 6);
    EXPECT_TRUE(descriptor.isContinuous());
    EXPECT_TRUE(descriptor.allowsUndo());
    EXPECT_FALSE(descriptor.canModulate());
    EXPECT_EQ(descriptor.getModulationIntensityDescriptor(), nullptr);
    EXPECT_EQ(descriptor.getControlTaper(), nullptr);
    EXPECT_EQ(descriptor.getAssociatedDatabaseTypes(), nullptr);
    EXPECT_STREQ(descriptor.getValueGroupName(0), "");
    EXPECT_EQ(descriptor.convertValueToStorage(ParameterValue("x")), ParameterValue("x"));

    ParameterValue value(int32_t(100));
    // The base class leaves 100 as it is although the maximum is 6; limiting is up to a subclass.
    descriptor.clipValue(value);
    EXPECT_EQ(value, ParameterValue(int32_t(100)));

    // The result is start plus steps times step size, without a limit: 4 + 3 * 1 = 7 lies above
    // the maximum 6. The last argument selects the coarse step, so the next check gives 4 - 2 * 10
    // = -16.
    EXPECT_EQ(descriptor.getValueByRelativeSteps(ParameterValue(int32_t(4)), 3, false), ParameterValue(int32_t(7)));
    EXPECT_EQ(descriptor.getValueByRelativeSteps(ParameterValue(int32_t(4)), -2, true),
              ParameterValue(int32_t(-16)));
    // A Float start counts as 0 and is not truncated to 2, so one step gives 1 and not 3.
    EXPECT_EQ(descriptor.getValueByRelativeSteps(ParameterValue(2.5f), 1, false), ParameterValue(int32_t(1)));
}

// The list runs from minimum to maximum, both included, and keeps what isValidValue accepts.
// Earlier content of the caller's list is dropped.
TEST(ParameterDescriptorTest, ValidValuesAndDiscreteValues)
{
    RangeDescriptor descriptor(2, 6);
    std::vector<ParameterValue> list{ParameterValue("stale")};
    EXPECT_TRUE(descriptor.getValidValues(list));
    EXPECT_EQ(values(list), (std::vector<int>{2, 3, 4, 5, 6}));

    descriptor.onlyEven = true;
    descriptor.getValidValues(list);
    EXPECT_EQ(values(list), (std::vector<int>{2, 4, 6}));
    descriptor.fillDiscreteValues();
    EXPECT_EQ(descriptor.getDiscreteValues(), (std::vector<int32_t>{2, 4, 6}));

    RangeDescriptor empty(5, 4);
    // A minimum above the maximum is not an error: the call returns true. The list still held 2,
    // 4, 6, so it must have been emptied.
    EXPECT_TRUE(empty.getValidValues(list));
    EXPECT_TRUE(list.empty());
}

TEST(ParameterDescriptorTest, ListenerRemovingItselfAndAddingAnother)
{
    // Listeners outlive the descriptor, whose deletion tells them.
    std::vector<int> calls;
    RecordingListener first, second, third, late;
    RangeDescriptor descriptor(0, 1);
    first.calls = second.calls = third.calls = late.calls = &calls;
    first.number = 1;
    second.number = 2;
    third.number = 3;
    late.number = 4;

    // Changes the listener list while the descriptor is going through it. The third listener must
    // not be skipped by the removal, and the late one must not be called before the next round.
    second.onChanged = [&](ParameterDescriptor* d) {
        d->removeListener(&second);
        d->addListener(&late);
    };
    descriptor.addListener(&first);
    descriptor.addListener(&second);
    descriptor.addListener(&second); // kept once
    descriptor.addListener(&third);

    descriptor.notifyChanged();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));

    calls.clear();
    descriptor.notifyChanged();
    // The newcomer stands at the end, so listeners are called in the order they were added.
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 4}));

    descriptor.removeListener(&first);
    descriptor.removeListener(&first); // unknown: ignored
    calls.clear();
    descriptor.notifyChanged();
    EXPECT_EQ(calls, (std::vector<int>{3, 4}));
}

// The inner block destroys the descriptor before the counters are read, while both listeners still
// exist.
TEST(ParameterDescriptorTest, DestructionTellsEveryListenerOnce)
{
    std::vector<int> calls;
    RecordingListener a, b;
    a.calls = b.calls = &calls;
    {
        auto descriptor = std::make_unique<RangeDescriptor>(0, 1);
        descriptor->addListener(&a);
        descriptor->addListener(&b);
    }
    EXPECT_EQ(a.deleted, 1);
    EXPECT_EQ(b.deleted, 1);
}

// Both calls must return the same object, not just equal ones, so the addresses are compared.
TEST(ParameterDescriptorTest, DummyDescriptorIsTheEmptyPlaceholder)
{
    Calypter::DummyParameterDescriptor& dummy = Calypter::DummyParameterDescriptor::getInstance();
    EXPECT_EQ(&dummy, &Calypter::DummyParameterDescriptor::getInstance());
    EXPECT_STREQ(dummy.getName(), "Dummy");
    EXPECT_EQ(dummy.getId(), 0);
    EXPECT_EQ(dummy.getType(), ParameterDescriptor::TypeNumericInt);
    // Conversion ignores its input in both directions: the text 123 gives 0, and the value 5 gives
    // an empty text.
    EXPECT_EQ(dummy.convertTextToValue("123"), ParameterValue(int32_t(0)));
    EXPECT_EQ(dummy.convertValueToText(ParameterValue(int32_t(5))), "");
    EXPECT_EQ(dummy.getUnitText(), "");
    EXPECT_EQ(dummy.getMinValue(), ParameterValue(int32_t(0)));
    EXPECT_EQ(dummy.getMaxValue(), ParameterValue(int32_t(0)));
}
