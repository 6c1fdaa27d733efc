// Object indexes over a group of plain server objects: the value stays on its
// child while the group changes, the range follows the group, and every
// change is announced through the index's own descriptor first.
#include "ParameterTestSupport.h"

#include "Parameter/DynamicallyNullableObjectIndex.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/ParameterDescriptorMap.h"
#include "Parameter/ServerParameterDescriptor.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Calypter;
using namespace ParameterTest;

namespace
{

/** A list of plain children named by index, like a "Scale List". */
class TestList : public DynamicSizeObjectGroupBase
{
public:
    // The children are made in the constructor's body, not in the base constructor: only there is
    // the object already a TestList, so that a virtual call to createChild reaches the override
    // below.
    explicit TestList(int count = 0) : DynamicSizeObjectGroupBase("List") { resize(count); }
    ServerObject* createChild(int index) override { return new ServerObject(getIndexName(index)); }
};

/** Logs, in one sequence, the descriptor's change notices (with the range
    it then reports) and the index's value changes. */
class OrderLog : public ParameterDescriptor::Listener, public Object::Listener
{
public:
    // Registers in two places, since the descriptor and the index keep separate listener lists.
    // The destructor goes through the same reference, so the watched index must outlive the log;
    // the tests declare the log after the index for that.
    explicit OrderLog(ObjectIndex& watched) : index(watched)
    {
        index.getParameterDescriptor()->addListener(this);
        index.addListener(this);
    }
    ~OrderLog() override
    {
        index.getParameterDescriptor()->removeListener(this);
        index.removeListener(this);
    }
    void parameterDescriptorChanged(ParameterDescriptor* descriptor) override
    {
        // The range is read from the descriptor while the notice is being delivered. An entry
        // therefore shows whether the new limits were already in force when listeners heard of
        // them.
        events.push_back("range " + std::to_string(descriptor->getMinIntValue()) + ".."
                         + std::to_string(descriptor->getMaxIntValue()));
    }
    void objectValueChanged(Object* object, int changeType) override
    {
        events.push_back("value " + object->getValue().toString() + " type " + std::to_string(changeType));
    }
    std::vector<std::string> take()
    {
        // Swapping with an empty vector hands the entries over and clears the log in one go, so
        // each call answers only what happened since the previous one.
        std::vector<std::string> result;
        result.swap(events);
        return result;
    }

private:
    ObjectIndex& index;
    std::vector<std::string> events;
};

int32_t valueOf(const Object& object)
{
    return object.getValue().toInt();
}

} // namespace

TEST(ObjectIndex, StaysOnTheSelectedChildWhileTheGroupChanges)
{
    // Each row runs on a fresh list. Deleting and creating take a position, a count and a change
    // type, and position -1 appends. In rearrangeChildren, entry i is the new position of the
    // child now at i: {2, 0, 1} sends child 0 to position 2, so an index on 0 must end on 2.
    const struct Case
    {
        const char* what;
        int children;
        int32_t value;
        std::function<void(TestList&)> change;
        int32_t expected;
        bool sameChild; // the value names the child it named before
    } cases[] = {
        {"removing a child before it", 3, 2, [](TestList& list) { list.deleteChildren(0, 1, 2); }, 1, true},
        {"removing the selected last child", 3, 2, [](TestList& list) { list.deleteChildren(2, 1, 2); }, 1, false},
        {"removing a child after it", 3, 0, [](TestList& list) { list.deleteChildren(1, 2, 2); }, 0, true},
        {"adding two before it", 3, 1, [](TestList& list) { list.createChildren(0, 2, 2); }, 3, true},
        {"adding at its place", 3, 1, [](TestList& list) { list.createChildren(1, 1, 2); }, 2, true},
        {"adding after it", 3, 1, [](TestList& list) { list.createChildren(-1, 2, 2); }, 1, true},
        {"moving it from 0 to 2", 3, 0, [](TestList& list) { list.rearrangeChildren({2, 0, 1}, 2); }, 2, true},
        {"moving the others", 3, 1, [](TestList& list) { list.rearrangeChildren({2, 1, 0}, 2); }, 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestList list(c.children);
        ObjectIndex index("Scale", &list);
        index.setValue(ParameterValue(c.value), 2);
        ASSERT_EQ(valueOf(index), c.value);
        // Taken before the change, because afterwards only the pointer can tell whether the index
        // still names the same object. In the row that deletes the selected child this pointer
        // dangles, so it is compared only when sameChild is set.
        const Object* selected = list.getChild(c.value);
        c.change(list);
        EXPECT_EQ(valueOf(index), c.expected);
        // Holds for every row, including those where the value itself stays put: the maximum is
        // the last position of the changed list.
        EXPECT_EQ(index.getParameterDescriptor()->getMaxIntValue(), list.getNumChildren() - 1);
        if (c.sameChild)
        {
            EXPECT_EQ(list.getChild(c.expected), selected);
        }
    }
}

TEST(ObjectIndex, AnnouncesTheNewRangeBeforeTheValueChange)
{
    TestList list(3);
    ObjectIndex index("Scale", &list);
    index.setValue(ParameterValue(int32_t(2)), 2);
    // Attached after the value was set to 2, so that change is not in the log.
    OrderLog log(index);

    list.deleteChildren(0, 1, 2);
    // Child 0 goes, so the selected child slides from 2 to 1 while the range shrinks from 0..2 to
    // 0..1.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"range 0..1", "value 1 type 1"}));
    list.createChildren(0, 2, 2);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"range 0..3", "value 3 type 1"}));
    // The last entry sends the selected child from 3 to 0. The number of children stays the same,
    // yet a range notice is still expected ahead of the value.
    list.rearrangeChildren({1, 2, 3, 0}, 2);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"range 0..3", "value 0 type 1"}));
    list.createChildren(-1, 1, 2);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"range 0..4"})) << "a change after it moves nothing";

    // Another object's changes are not the group's.
    TestList other(2);
    // The take below covers this switch as well as the deletion. Value 0 also fits the new range
    // 0..1, so neither step may leave an entry, although the maximum drops from 4 to 1.
    index.setIndexedGroup(&other);
    list.deleteChildren(0, 1, 2);
    EXPECT_EQ(log.take(), (std::vector<std::string>{}));
    EXPECT_EQ(index.getParameterDescriptor()->getMaxIntValue(), 1);
}

TEST(ObjectIndex, DynamicallyNullableOffersNoneOnlyWhileTheGroupIsEmpty)
{
    TestList list;
    DynamicallyNullableObjectIndex index("Start Step", &list);
    // One reference serves the whole test, as the index keeps its descriptor and changes the
    // limits in it, even when the group is replaced.
    ParameterDescriptor& descriptor = *index.getParameterDescriptor();
    EXPECT_EQ(descriptor.getMinIntValue(), -1);
    EXPECT_EQ(descriptor.getMaxIntValue(), -1);
    EXPECT_EQ(valueOf(index), -1);
    EXPECT_EQ(index.getCurrentValueAsText(false), "None");

    OrderLog log(index);
    // The first child lifts the minimum from -1 to 0. The value -1 is then out of range and has to
    // move to 0 without anybody setting it.
    list.createChildren(0, 1, 2);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"range 0..0", "value 0 type 1"}));
    list.createChildren(0, 2, 2);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"range 0..2", "value 2 type 1"}));
    // Removes the selected child 2 together with child 1. Only child 0 is left, and the value
    // falls back to it.
    list.deleteChildren(1, 2, 2);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"range 0..0", "value 0 type 1"}));
    list.deleteChildren(0, 1, 2);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"range -1..-1", "value -1 type 1"}));
    // Asked while the list is empty and None is the only choice.
    EXPECT_TRUE(index.isNullable());

    // Replacing the group re-clips the value into the new range.
    TestList two(2);
    index.setIndexedGroup(&two);
    EXPECT_EQ(valueOf(index), 0);
    EXPECT_EQ(descriptor.getMinIntValue(), 0);
    // No group counts like an empty one: the range returns to -1..-1 and the value follows.
    index.setIndexedGroup(nullptr);
    EXPECT_EQ(valueOf(index), -1);
    EXPECT_EQ(descriptor.getMaxIntValue(), -1);

    DynamicallyNullableObjectIndex filled("End Step", &two);
    EXPECT_EQ(valueOf(filled), 0) << "starts on the first child of a filled group";
    NullableObjectIndex nullable("Scale", &two);
    EXPECT_EQ(valueOf(nullable), -1) << "a plain nullable index starts at None";
}

TEST(ObjectIndex, TextsReadStrictDecimalNumbers)
{
    TestList list(3);
    ObjectIndex plain("Scale", &list);
    NullableObjectIndex nullable("Scale", &list);
    const ParameterDescriptor& plainDescriptor = *plain.getParameterDescriptor();
    const ParameterDescriptor& nullableDescriptor = *nullable.getParameterDescriptor();

    // Commas are accepted between digits only, so a leading, trailing or doubled one spoils the
    // number. A leading blank is allowed, a trailing one is not. 2147483648 is one past INT32_MAX
    // and counts as no number instead of wrapping round.
    const struct
    {
        const char* text;
        int32_t value; // for the plain index; the nullable one gives -1 where this gives 0 for no number
        bool number;
    } fromText[] = {
        {"1,024", 1024, true},   {" -3", -3, true},    {"+2", 2, true},         {"2147483647", INT32_MAX, true},
        {"-2147483648", INT32_MIN, true}, {"3.5", 0, false},   {"None", 0, false},       {"", 0, false},
        {"-", 0, false},         {",5", 0, false},     {"5,", 0, false},        {"1,,0", 0, false},
        {"2147483648", 0, false}, {"1 ", 0, false},    {"0x1", 0, false},
    };
    for (const auto& c : fromText)
    {
        // The result is not clipped to the three children: "1,024" gives 1024 although the highest
        // index is 2.
        EXPECT_EQ(plainDescriptor.convertTextToValue(c.text), ParameterValue(c.value)) << c.text;
        EXPECT_EQ(nullableDescriptor.convertTextToValue(c.text), ParameterValue(c.number ? c.value : -1)) << c.text;
    }

    EXPECT_EQ(nullableDescriptor.convertValueToText(ParameterValue(int32_t(-1))), "None");
    // In this direction the value is clipped first: 9 becomes 2, the last of three children.
    // Below, -1 becomes 0 for the plain index, which has no None.
    EXPECT_EQ(nullableDescriptor.convertValueToText(ParameterValue(int32_t(9))), "2");
    EXPECT_EQ(plainDescriptor.convertValueToText(ParameterValue(int32_t(-1))), "0");
    EXPECT_EQ(plainDescriptor.convertValueToText(ParameterValue(int32_t(1))), "1");
}

TEST(ObjectIndex, EachIndexIsItsOwnServerDescriptor)
{
    TestList list(4);
    ObjectIndex first("Scale", &list);
    ObjectIndex second("Scale", &list);
    auto* descriptor = dynamic_cast<ServerParameterDescriptor*>(first.getParameterDescriptor());
    ASSERT_NE(descriptor, nullptr);
    // Both indexes have the same name and group, and still must not share a descriptor, since each
    // one carries its own range.
    EXPECT_NE(descriptor, second.getParameterDescriptor());
    EXPECT_STREQ(descriptor->getName(), "Object Index");
    EXPECT_EQ(ParameterDescriptorMap::getInstance()->find(descriptor->getId()), descriptor);
    EXPECT_EQ(descriptor->getType(), ParameterDescriptor::TypeNumericInt);
    EXPECT_FALSE(descriptor->isContinuous());
    EXPECT_TRUE(descriptor->allowsUndo());
    EXPECT_FALSE(descriptor->canModulate());
    EXPECT_EQ(first.getName(), "Scale");

    // Copied out of the inner scope because the descriptor dies with its index; afterwards only
    // the number is left to look up.
    int64_t goneId = 0;
    {
        ObjectIndex gone("Scale", &list);
        goneId = gone.getParameterDescriptor()->getId();
        EXPECT_NE(goneId, descriptor->getId());
        EXPECT_NE(ParameterDescriptorMap::getInstance()->find(goneId), nullptr);
        // One listener entry for each living index on the list: first, second and gone.
        EXPECT_EQ(list.getNumListenerEntries(), 3);
    }
    EXPECT_EQ(list.getNumListenerEntries(), 2) << "the destroyed index left the group";
    EXPECT_EQ(ParameterDescriptorMap::getInstance()->find(goneId), nullptr) << "and its descriptor the map";
}

TEST(ObjectIndex, ModulationRangesFollowTheGroup)
{
    ScopeNode scope;
    TestList list(3);
    ObjectIndex index("Scale", &list);
    // Comes before the modulation is added; the checks below need a descriptor that can modulate
    // and has an intensity descriptor.
    index.enableModulationIntensity();
    scope.appendChild(&index);
    ASSERT_TRUE(index.getParameterDescriptor()->canModulate());
    ModulationIntensityParameterDescriptor* intensity = index.getModulationIntensity();
    ASSERT_EQ(index.getParameterDescriptor()->getModulationIntensityDescriptor(), intensity);
    EXPECT_EQ(intensity->getMaxIntValue(), 2);

    Modulation& modulation = addModulation(index, 458, 1);
    index.setValue(ParameterValue(int32_t(1)), 2);
    // Intensity 1 over the span of 0..2 is 1/2, and so is the base value 1.
    EXPECT_FLOAT_EQ(modulation.getScaledIntensity(), 0.5f);
    EXPECT_FLOAT_EQ(index.getNormalisedBase(), 0.5f);

    // Appending leaves the value at 1 but widens the span from 2 to 4. Both normalised numbers
    // must be worked out anew even though neither raw number changed.
    list.createChildren(-1, 2, 2);
    EXPECT_EQ(intensity->getMinIntValue(), -4);
    EXPECT_EQ(intensity->getMaxIntValue(), 4);
    EXPECT_FLOAT_EQ(modulation.getScaledIntensity(), 0.25f) << "intensity 1 of a span of 4";
    EXPECT_FLOAT_EQ(index.getNormalisedBase(), 0.25f) << "value 1 of 4";
    // The index is a local variable, so the scope has to let go of it without deleting it.
    scope.removeChildren(0, 1, false);
}

TEST(ObjectIndex, AGroupDeletedFirstIsForgotten)
{
    // Held by pointer so that the group can be destroyed while the index is still alive.
    auto list = std::make_unique<TestList>(5);
    ObjectIndex index("Scale", list.get());
    index.setValue(ParameterValue(int32_t(3)), 2);
    OrderLog log(index);
    list.reset();
    // The group's children go first, and the index follows them; the
    // group's own deletion is only forgotten.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"range 0..0", "value 0 type 1"}));
    EXPECT_EQ(index.getIndexedGroup(), nullptr);
    EXPECT_EQ(index.getParameterDescriptor()->getMaxIntValue(), 0) << "the maximum falls to the minimum";

    // An empty group leaves the value alone.
    auto empty = std::make_unique<TestList>();
    NullableObjectIndex nullable("Scale", empty.get());
    empty.reset();
    EXPECT_EQ(nullable.getIndexedGroup(), nullptr);
    EXPECT_EQ(valueOf(nullable), -1);
    EXPECT_EQ(nullable.getParameterDescriptor()->getMaxIntValue(), -1);
}
