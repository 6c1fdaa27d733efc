// Lists of descriptor remappings: order, identity, lookup by exact name, the
// carrier message both ways, and the client's lookup over registered lists.
#include "ParameterDescriptorRemapping.h"
#include "ParameterDescriptorRemappingList.h"
#include "VKMClient.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "API/Client/ParameterDescriptorRemappingList.pb.h"

#include <gtest/gtest.h>

using namespace Calypter;
namespace pb = ZarvProtocolMessage;

namespace
{

// Takes the transform type as a plain int so that a test can also pass a number the client doesn't
// know. Only a table element gets a pair, 1 to 10, which lets a test see whether tables survive
// being copied.
pb::ParameterDescriptorRemapping element(const std::string& name, int transformType)
{
    pb::ParameterDescriptorRemapping message;
    message.set_remap_from_descriptor_name(name);
    message.set_transform_type(static_cast<pb::ParameterDescriptorRemapping_TransformType>(transformType));
    if (transformType == pb::ParameterDescriptorRemapping::TRANSFORM_TABLE)
    {
        auto* pair = message.add_transform_table();
        pair->mutable_from()->set_int_value(1);
        pair->mutable_to()->set_int_value(10);
    }
    return message;
}

// Each call builds a new object, so two remappings of the same name are equal by name but differ
// by identity.
std::shared_ptr<ParameterDescriptorRemapping> remapping(const std::string& name)
{
    return ParameterDescriptorRemapping::create(element(name, pb::ParameterDescriptorRemapping::TRANSFORM_LINEAR));
}

} // namespace

// The list allows equal names and even the same object twice. After the adds it holds a, b, a,
// empty; removing a leaves b, a, empty, and removing b leaves a, empty, which is why "vol" finds
// a, then b, then a again.
TEST(ParameterDescriptorRemappingList, FindsTheFirstOfANameByExactBytesAndRemovesByIdentity)
{
    ParameterDescriptorRemappingList list;
    EXPECT_EQ(nullptr, list.findRemapping("vol"));
    const auto a = remapping("vol");
    const auto b = remapping("vol");
    const auto empty = remapping("");
    list.addRemapping(a);
    list.addRemapping(nullptr); // ignored
    list.addRemapping(b);
    list.addRemapping(a);
    list.addRemapping(empty);

    EXPECT_EQ(a, list.findRemapping("vol"));
    // Differences in case, a trailing space and a mere prefix must all miss.
    for (const char* other : { "Vol", "vol ", "vo" })
        EXPECT_EQ(nullptr, list.findRemapping(other)) << other;
    EXPECT_EQ(empty, list.findRemapping(""));

    list.removeRemapping(remapping("vol")); // another object of the same name: nothing
    EXPECT_EQ(a, list.findRemapping("vol"));
    list.removeRemapping(a); // the first of two entries of a
    EXPECT_EQ(b, list.findRemapping("vol"));
    list.removeRemapping(b);
    EXPECT_EQ(a, list.findRemapping("vol")) << "the second entry of a is still there";
}

// Reading replaces what the list held, while writing appends to what the message already holds. Of
// the three elements read, type 2 is dropped without ending the read, so "third" behind it still
// arrives.
TEST(ParameterDescriptorRemappingList, CarrierMessageKeepsOrderAndSkipsUnknownTransforms)
{
    pb::ParameterDescriptorRemappingList carrier;
    *carrier.add_remapping() = element("first", 0);
    *carrier.add_remapping() = element("second", 2);
    *carrier.add_remapping() = element("third", 1);

    ParameterDescriptorRemappingList list;
    list.addRemapping(remapping("held before"));
    list.readFromMessage(carrier);
    EXPECT_EQ(nullptr, list.findRemapping("held before"));
    EXPECT_EQ(nullptr, list.findRemapping("second"));
    // Fatal on failure, because the next line dereferences the result.
    ASSERT_NE(nullptr, list.findRemapping("third"));
    EXPECT_EQ(pb::ParameterDescriptorRemapping::TRANSFORM_TABLE, list.findRemapping("third")->getTransformType());

    pb::ParameterDescriptorRemappingList written;
    *written.add_remapping() = element("already", 0);
    list.writeToMessage(written);
    // One element was there before, and "first" and "third" are added behind it, which makes 3.
    ASSERT_EQ(3, written.remapping_size());
    EXPECT_EQ("already", written.remapping(0).remap_from_descriptor_name());
    EXPECT_EQ("first", written.remapping(1).remap_from_descriptor_name());
    EXPECT_EQ("third", written.remapping(2).remap_from_descriptor_name());
    EXPECT_EQ(1, written.remapping(2).transform_table_size());

    // An empty carrier also replaces the contents, so it clears the list.
    list.readFromMessage(pb::ParameterDescriptorRemappingList());
    EXPECT_EQ(nullptr, list.findRemapping("first"));
}

// Both lists hold a "vol", so the result shows which list was asked first. The client is never
// connected: the lookup needs only the registered lists.
TEST(ParameterDescriptorRemappingList, ClientLookupTakesTheListRegisteredFirst)
{
    VKMClient client;
    EXPECT_EQ(nullptr, client.findByNameInGroups("vol"));
    auto first = std::make_shared<ParameterDescriptorRemappingList>();
    auto second = std::make_shared<ParameterDescriptorRemappingList>();
    const auto a = remapping("vol");
    const auto b = remapping("vol");
    first->addRemapping(a);
    second->addRemapping(b);
    second->addRemapping(remapping("pan"));

    // Registered in the opposite order to the variable names, so b from second must win. The
    // repeated registration below must not leave a second entry, or the removal would still find b
    // and "pan".
    client.addNamedEntryGroup(second);
    client.addNamedEntryGroup(first);
    client.addNamedEntryGroup(second); // registered once
    EXPECT_EQ(b, client.findByNameInGroups("vol"));
    client.removeNamedEntryGroup(second);
    EXPECT_EQ(a, client.findByNameInGroups("vol"));
    EXPECT_EQ(nullptr, client.findByNameInGroups("pan"));
    // The order is now first, second: "vol" comes from first, while "pan", which only second
    // holds, is found again.
    client.addNamedEntryGroup(second);
    EXPECT_EQ(a, client.findByNameInGroups("vol")) << "re-registered lists go last";
    EXPECT_NE(nullptr, client.findByNameInGroups("pan"));
}
