// Remappings of instrument descriptors: built from their message, written
// back, and the value mappings both ways.
#include "ParameterDescriptorLinearRemapping.h"
#include "ParameterDescriptorTableRemapping.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "Parameter/ParameterDescriptorStorage.h"

#include <gtest/gtest.h>

using namespace Calypter;
namespace pb = ZarvProtocolMessage;

namespace
{

using Pair = std::pair<int, int>;

// Adds the pairs exactly as given, unsorted or with a repeated from value, so that ordering and
// duplicates are left to the remapping built from the message.
pb::ParameterDescriptorRemapping tableMessage(const std::vector<Pair>& pairs,
                                             pb::ParameterDescriptor::Type replacementType = pb::ParameterDescriptor::NUMERIC_INT)
{
    pb::ParameterDescriptorRemapping message;
    message.set_remap_from_descriptor_name("Instrument");
    message.mutable_remap_to_descriptor()->set_type(replacementType);
    message.set_transform_type(pb::ParameterDescriptorRemapping::TRANSFORM_TABLE);
    for (const Pair& pair : pairs)
    {
        auto* entry = message.add_transform_table();
        entry->mutable_from()->set_int_value(pair.first);
        entry->mutable_to()->set_int_value(pair.second);
    }
    return message;
}

/** An instrument description with an int range. */
std::unique_ptr<ParameterDescriptorStorage> instrumentRange(int minimum, int maximum)
{
    pb::ParameterDescriptor message;
    message.mutable_min_value()->set_int_value(minimum);
    message.mutable_max_value()->set_int_value(maximum);
    auto description = std::make_unique<ParameterDescriptorStorage>();
    description->readFromMessage(message);
    return description;
}

// Wraps an int as a 32-bit integer value, so that inputs and expected results compare as the same
// kind of value.
ParameterValue v(int value)
{
    return ParameterValue(static_cast<int32_t>(value));
}

} // namespace

// Callers have to check for null: create reports a transform type it doesn't know that way.
TEST(ParameterDescriptorRemapping, AnUnknownTransformTypeBuildsNone)
{
    pb::ParameterDescriptorRemapping message;
    message.set_transform_type(static_cast<pb::ParameterDescriptorRemapping_TransformType>(7));
    EXPECT_EQ(nullptr, ParameterDescriptorRemapping::create(message));
}

TEST(ParameterDescriptorRemapping, LinearScalesBetweenTheRangesBothWays)
{
    pb::ParameterDescriptorRemapping message;
    message.set_remap_from_descriptor_name("Level");
    // Only the upper bound is set. The lower one counts as 0, as the case mapping 0 to 0 shows, so
    // the replacement range is 0 to 100.
    message.mutable_remap_to_descriptor()->mutable_max_value()->set_int_value(100);
    message.set_transform_type(pb::ParameterDescriptorRemapping::TRANSFORM_LINEAR);
    const auto remapping = ParameterDescriptorRemapping::create(message);
    ASSERT_NE(nullptr, remapping);
    EXPECT_EQ("Level", remapping->getEntryName());
    EXPECT_NE(nullptr, remapping->getTextConverter()) << "an int replacement converts its own texts";
    const auto instrument = instrumentRange(0, 127);

    struct Case
    {
        int value;
        bool fromServer;
        int expected;
    };
    // Results round to the nearest integer: from the instrument, 64 * 100 / 127 is about 50.4 and
    // gives 50; to the instrument, 50 * 127 / 100 is 63.5 and gives 64. Truncation would give 63.
    const Case cases[] = { { 127, true, 100 }, { 64, true, 50 }, { 0, true, 0 }, { 50, false, 64 }, { 100, false, 127 } };
    for (const Case& c : cases)
    {
        const ParameterValue mapped = c.fromServer ? remapping->remapValueFromServer(*instrument, v(c.value))
                                                   : remapping->remapValueToServer(*instrument, v(c.value));
        EXPECT_EQ(v(c.expected), mapped) << c.value << (c.fromServer ? " from" : " to") << " the instrument";
    }

    // A source span of 0 gives the target's lower bound.
    const auto empty = instrumentRange(5, 5);
    // With equal bounds the scaling has no span to divide by. The expected 0 is the replacement's
    // minimum, not the source value 5.
    EXPECT_EQ(v(0), remapping->remapValueFromServer(*empty, v(5)));
}

// Values to the server are looked up by a pair's from and become its to; values from the server go
// the other way. With pairs 0 to 10 and 1 to 20, 1 is sent as 20 and 20 comes back as 1.
TEST(ParameterDescriptorRemapping, TablesMapThroughTheirPairs)
{
    const auto remapping = ParameterDescriptorRemapping::create(tableMessage({ { 0, 10 }, { 1, 20 } }));
    ASSERT_NE(nullptr, remapping);
    const auto instrument = instrumentRange(0, 127);
    EXPECT_EQ(v(20), remapping->remapValueToServer(*instrument, v(1)));
    EXPECT_EQ(v(5), remapping->remapValueToServer(*instrument, v(5))) << "no pair: unchanged";
    EXPECT_EQ(v(1), remapping->remapValueFromServer(*instrument, v(20)));
    // The two directions treat a miss differently. Here 30 matches no to value, so the result is
    // 0, the from of the pair with the smallest key, whereas an unmatched 5 going to the server
    // stays 5.
    EXPECT_EQ(v(0), remapping->remapValueFromServer(*instrument, v(30))) << "no pair: the smallest key's from";

    // The table is keyed by the from value, so the second pair for 1 replaces the first: one entry
    // remains, and it maps to 20.
    const auto same = ParameterDescriptorRemapping::create(tableMessage({ { 1, 10 }, { 1, 20 } }));
    // The cast also checks which subclass create chose, as it gives null for another type. The
    // pointer is borrowed from same, which must outlive it.
    auto* table = dynamic_cast<ParameterDescriptorTableRemapping*>(same.get());
    ASSERT_NE(nullptr, table);
    ASSERT_EQ(1u, table->getTable().size());
    EXPECT_EQ(v(20), table->getTable().at(1).second);

    // A table without pairs is still built. It has no smallest key to fall back on, so 7 comes
    // through unchanged.
    const auto none = ParameterDescriptorRemapping::create(tableMessage({}));
    EXPECT_EQ(v(7), none->remapValueFromServer(*instrument, v(7))) << "an empty table maps nothing";
}

// The pairs go in as 3, 1, 2 and are written in ascending order of from. The order that survives a
// further round is therefore the sorted one, not the one given.
TEST(ParameterDescriptorRemapping, WritingAndCreatingAgainKeepsPairsAndOrder)
{
    const auto original = ParameterDescriptorRemapping::create(
        tableMessage({ { 3, 30 }, { 1, 10 }, { 2, 20 } }, pb::ParameterDescriptor::STRING_LIST));
    ASSERT_NE(nullptr, original);
    EXPECT_EQ(nullptr, original->getTextConverter()) << "a string list's texts come from the instrument";

    pb::ParameterDescriptorRemapping written;
    original->writeToMessage(&written);
    EXPECT_EQ("Instrument", written.remap_from_descriptor_name());
    EXPECT_EQ(pb::ParameterDescriptorRemapping::TRANSFORM_TABLE, written.transform_type());
    EXPECT_EQ(pb::ParameterDescriptor::STRING_LIST, written.remap_to_descriptor().type());
    ASSERT_EQ(3, written.transform_table_size());
    for (int i = 0; i < 3; ++i)
    {
        // Entry 0 must be 1 to 10, entry 1 must be 2 to 20 and entry 2 must be 3 to 30.
        EXPECT_EQ(i + 1, written.transform_table(i).from().int_value());
        EXPECT_EQ((i + 1) * 10, written.transform_table(i).to().int_value());
    }

    const auto again = ParameterDescriptorRemapping::create(written);
    pb::ParameterDescriptorRemapping rewritten;
    again->writeToMessage(&rewritten);
    // The first written message is already sorted, so a second round must reproduce it byte for
    // byte. This also covers fields not compared one by one above.
    EXPECT_EQ(written.SerializeAsString(), rewritten.SerializeAsString());
}
