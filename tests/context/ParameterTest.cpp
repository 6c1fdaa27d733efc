/*
 * Checks how dynamically sized groups name, limit and reorder their children, and how parameters
 * take on descriptors, own modulations, copy from each other and announce changes. Group supplies
 * the children and a maximum chosen by the test. Where events matter, a Recorder is attached as a
 * listener and its take() is compared with the expected sequence.
 */
#include "ContextTestSupport.h"

#include "Object/DummyParameterDescriptor.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Parameter/Modulation/Modulation.h"
#include "Parameter/ReadOnlyIntParameter.h"

#include <gtest/gtest.h>

using namespace Calypter;
using namespace ContextTest;

namespace
{

class Group : public DynamicSizeObjectGroupBase
{
public:
    // With 0 the group has no maximum of its own and ends where the index names end; a positive
    // number is its limit.
    explicit Group(int maximum = 0) : DynamicSizeObjectGroupBase("Group"), maxChildren(maximum) {}
    int getMaxNumChildren() const override { return maxChildren; }
    ServerObject* createChild(int index) override { return new TestNode(getIndexName(index)); }

    int maxChildren;
};

std::vector<std::string> indexNames(int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(std::to_string(i));
    return names;
}

} // namespace

TEST(DynamicGroup, ChildrenAreNamedByIndexAfterEveryChange)
{
    Group group;
    EXPECT_EQ(group.createChildren(-1, 3, 2), 3);
    EXPECT_EQ(childNames(group), indexNames(3));

    // Inserting two at position 1 pushes the old children 1 and 2 to 3 and 4, so they have to be
    // renamed.
    EXPECT_EQ(group.createChildren(1, 2, 2), 2);
    EXPECT_EQ(childNames(group), indexNames(5));

    // Kept to show that children move rather than being recreated: this one goes from 4 to 3 on
    // the deletion and to 0 on the reversal.
    Object* last = group.getChild(4);
    EXPECT_TRUE(group.deleteChildren(1, 1, 2));
    EXPECT_EQ(childNames(group), indexNames(4));
    EXPECT_EQ(group.getChild(3), last);

    group.rearrangeChildren({3, 2, 1, 0}, 2);
    EXPECT_EQ(childNames(group), indexNames(4));
    EXPECT_EQ(group.getChild(0), last);
}

TEST(DynamicGroup, LimitsAndTheNamesBeyondTheTable)
{
    // Without a maximum of its own a group stops where the index names end.
    Group unlimited;
    // The names run from "0" to "2999", so 3000 of the 3002 children are made and the return value
    // tells how many.
    EXPECT_EQ(unlimited.createChildren(-1, 3002, 2), 3000);
    EXPECT_EQ(unlimited.getChild(2999)->getName(), "2999");
    EXPECT_FALSE(unlimited.canCreateChild());
    // The group already holds 3000, so a limit check that added this request to the count would
    // overflow an int.
    EXPECT_EQ(unlimited.createChildren(-1, 2147483647, 2), 0);

    Group large(3002);
    EXPECT_EQ(large.createChildren(-1, 3002, 2), 3002);
    // A larger maximum allows children past the last index name, and these share one name, so a
    // name is not unique there.
    EXPECT_EQ(large.getChild(3000)->getName(), ">2999");
    EXPECT_EQ(large.getChild(3001)->getName(), ">2999");
    EXPECT_FALSE(large.canCreateChild());

    Group limited(2);
    EXPECT_EQ(limited.createChildren(-1, 5, 2), 2);
    EXPECT_FALSE(limited.canCreateChild());
    EXPECT_EQ(limited.createChildren(0, 0, 2), 0);

    limited.resize(1);
    EXPECT_EQ(limited.getNumChildren(), 1);
    limited.resize(2);
    EXPECT_EQ(limited.getNumChildren(), 2);
}

TEST(Parameter, ModulationsOnlyWhenTheDescriptorCanModulate)
{
    RangeDescriptor range(0, 10);
    IntParam param;
    param.initialise("P", &range, ParameterValue(int32_t(3)), 1);
    EXPECT_EQ(param.getChildStorageTypeName(), "Modulation");
    EXPECT_FALSE(param.canCreateChild());
    EXPECT_EQ(param.createChildren(-1, 1, 2), 0);

    range.modulatable = true;
    // Of 40 requested modulations 31 are made, which puts the last one at index 30.
    EXPECT_EQ(param.createChildren(-1, 40, 2), 31);
    EXPECT_FALSE(param.canCreateChild());
    auto* modulation = dynamic_cast<Modulation*>(param.getChild(30));
    ASSERT_NE(modulation, nullptr);
    EXPECT_EQ(modulation->getName(), "30");
    EXPECT_EQ(modulation->getParameter(), &param);
}

TEST(Parameter, InitialiseStoresNameFlagDescriptorAndValue)
{
    IntParam param("before");
    // Before initialise the descriptor is the shared dummy rather than null, and there is no
    // value.
    EXPECT_EQ(param.getParameterDescriptor(), &DummyParameterDescriptor::getInstance());
    EXPECT_FALSE(param.hasValue());

    RangeDescriptor range(0, 10);
    {
        // The string is gone before getName is checked, so the parameter must hold its own copy.
        std::string name = "Cutoff";
        param.initialise(name, &range, ParameterValue(int32_t(4)), 0);
    }
    EXPECT_EQ(param.getName(), "Cutoff");
    EXPECT_FALSE(param.isEnabled());
    EXPECT_TRUE(param.hasValue());
    EXPECT_EQ(param.getValue().toInt(), 4);

    // A null descriptor selects the dummy again. The range is declared after the parameter and
    // destroyed before it, and by then the parameter no longer refers to it.
    param.initialise("Cutoff", nullptr, ParameterValue(int32_t(4)), 1);
    EXPECT_TRUE(param.isEnabled());
    EXPECT_EQ(param.getParameterDescriptor(), &DummyParameterDescriptor::getInstance());
}

TEST(Parameter, ReadOnlyIntStoresZeroForOtherKinds)
{
    ReadOnlyIntParameter param("R", 5);
    EXPECT_FALSE(param.isValueEditable());
    EXPECT_EQ(param.getValue().toInt(), 5);
    for (const ParameterValue& value : {ParameterValue(1.5f), ParameterValue("12"), ParameterValue()})
    {
        // Storing 9 first makes sure the 0 comes from this conversion and not from the previous
        // pass.
        param.setValueFromVariant(ParameterValue(int32_t(9)));
        param.setValueFromVariant(value);
        EXPECT_EQ(param.getValue().toInt(), 0);
    }
}

TEST(Parameter, DescriptorReassignment)
{
    RangeDescriptor wide(0, 100);
    RangeDescriptor narrow(0, 10);
    TestNode root("");
    IntParam param;
    root.addParameter(&param, "P", &wide, ParameterValue(int32_t(50)), 1);
    Recorder recorder;
    param.addListener(&recorder);

    // Reassigning the descriptor already in use must not raise an event.
    param.notifyValueDescriptorReassigned(&wide);
    EXPECT_TRUE(recorder.take().empty());

    // 50 lies above the new maximum of 10, so the value is clamped to 10. Listeners hear of the
    // descriptor first and of the value change after it.
    param.notifyValueDescriptorReassigned(&narrow);
    EXPECT_EQ(param.getParameterDescriptor(), &narrow);
    EXPECT_EQ(param.getValue().toInt(), 10);
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"descriptor", "aboutToChange", "changed 10 type 2"}));
    param.removeListener(&recorder);
}

TEST(Parameter, CopyFrom)
{
    RangeDescriptor range(0, 100);
    range.modulatable = true;
    IntParam target;
    target.initialise("T", &range, ParameterValue(int32_t(1)), 1);
    target.createChildren(-1, 2, 2);

    TestNode valueless("V");
    // A source without a value leaves both the value and the modulations alone.
    target.copyFrom(&valueless);
    EXPECT_EQ(target.getValue().toInt(), 1);
    EXPECT_EQ(target.getNumChildren(), 2);

    IntParam source;
    source.initialise("S", &range, ParameterValue(int32_t(77)), 1);
    source.createChildren(-1, 3, 2);
    // The child count follows the source, from 2 to 3, along with the value.
    target.copyFrom(&source);
    EXPECT_EQ(target.getValue().toInt(), 77);
    EXPECT_EQ(target.getNumChildren(), 3);
}

TEST(Parameter, DestructionNotifiesThenDeletesModulations)
{
    RangeDescriptor range(0, 100);
    range.modulatable = true;
    auto param = std::make_unique<IntParam>();
    param->initialise("P", &range, ParameterValue(int32_t(1)), 1);
    param->createChildren(-1, 2, 2);
    // The id is saved because the modulation cannot be asked for it once its parameter is gone.
    const int64_t modulationId = param->getChild(1)->getId();
    Recorder recorder;
    param->addListener(&recorder);
    param.reset();
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"deleted P"});
    EXPECT_EQ(ServerObject::findObjectById(modulationId), nullptr);
}
