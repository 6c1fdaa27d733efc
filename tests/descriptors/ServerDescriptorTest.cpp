/*
 * Follows server descriptors from construction to destruction: they enter a process-wide map under
 * a fresh id, tell listeners about changes and about their end, and write themselves to a protocol
 * message that a ParameterDescriptorStorage can read back. Small descriptor classes supply the two
 * extremes for the message tests, one with the optional parts filled in and one that leaves them
 * at their defaults. The map and the change forwarder are shared by the whole process, so a test
 * that installs a forwarder has to take it out again before it ends.
 */
#include "Object/ParameterControlTaper.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/ParameterDescriptorMap.h"
#include "Parameter/ParameterDescriptorStorage.h"
#include "Parameter/StringParameterDescriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

// Counts calls without looking at which descriptor made them, so attach one listener per
// descriptor where that matters.
struct CountingListener : ParameterDescriptor::Listener
{
    int changed = 0;
    int deleted = 0;
    void parameterDescriptorChanged(ParameterDescriptor*) override { ++changed; }
    void parameterDescriptorDeleted(ParameterDescriptor*) override { ++deleted; }
};

/** Stands for the engine contexts' publishers: one listener per running context. */
struct FakeContexts : ServerParameterDescriptor::PublishedChangeForwarder
{
    // These pointers are not owned; the listeners must outlive any change that is forwarded.
    std::vector<ParameterDescriptor::Listener*> publishers;
    // The callback decides what a publisher is told. This method only picks the receivers and
    // calls them one after another on the calling thread.
    void forwardPublishedChange(ServerParameterDescriptor& descriptor,
                                const ParameterDescriptor::ListenerCallback& callback) override
    {
        for (ParameterDescriptor::Listener* publisher : publishers)
            callback(publisher, &descriptor);
    }
};

class GroupedDescriptor : public BasicParameterDescriptor
{
public:
    GroupedDescriptor() : BasicParameterDescriptor("Grouped", -5, 20, nullptr, TypeDatabaseUuidSelector)
    {
        // The break points tie control positions 0 and 1 to the two ends of the range, so they
        // have to change along with the -5 and 20 given to the base class.
        taper.addBreakPoint(0.0f, -5);
        taper.addBreakPoint(1.0f, 20);
        taper.addQuantization(5);
    }
    std::string getUnitText() const override { return "Hz"; }
    int32_t getMaxTextLength() const override { return 12; }
    // The getter is const but hands out a non-const pointer, hence the cast. The taper is a
    // member, so the pointer is good only while the descriptor lives.
    ParameterControlTaper* getControlTaper() const override { return const_cast<PiecewiseLinearParameterControlTaper*>(&taper); }
    int32_t getNumValueGroups() const override { return 2; }
    // Any index but 0 gives "Utility"; callers are expected to stay below getNumValueGroups().
    const char* getValueGroupName(int32_t index) const override { return index == 0 ? "Main" : "Utility"; }

private:
    PiecewiseLinearParameterControlTaper taper;
};

// Overrides nothing, so the base class defaults for unit, text length, taper and value groups show
// through.
class UnnamedDescriptor : public BasicParameterDescriptor
{
public:
    UnnamedDescriptor() : BasicParameterDescriptor("", 0, 3) {}
};

} // namespace

TEST(ServerDescriptorTest, RegisteredUnderItsIdForItsLifetime)
{
    ParameterDescriptorMap* map = ParameterDescriptorMap::getInstance();
    ASSERT_NE(map, nullptr);
    // Kept outside the inner scope so that the id can still be looked up after its descriptor is
    // gone.
    int64_t id = 0;
    {
        StringParameterDescriptor a("A");
        StringParameterDescriptor b("B");
        id = a.getId();
        EXPECT_GE(id, 2);
        EXPECT_EQ(b.getId(), id + 1);
        EXPECT_EQ(map->find(id), &a);
        EXPECT_EQ(map->find(id + 1), &b);
    }
    EXPECT_EQ(map->find(id), nullptr);
    StringParameterDescriptor c("C");
    // Ids are not reused: the first two descriptors had id and id + 1, and although both are free
    // again the next one gets id + 2.
    EXPECT_EQ(c.getId(), id + 2);
}

TEST(ServerDescriptorTest, IdsStayUniqueAcrossThreads)
{
    std::vector<std::thread> threads;
    // The outer containers have their full size before the threads start, and each thread touches
    // only its own slot. The test therefore needs no lock, and what the threads share is the id
    // counter and the map.
    std::vector<std::vector<int64_t>> ids(4);
    // Holds the 800 descriptors alive past the join, so the ids are compared among living objects
    // and the lookup at the end finds one that still exists.
    std::vector<std::unique_ptr<StringParameterDescriptor>> keep[4];
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 200; ++k)
            {
                keep[t].push_back(std::make_unique<StringParameterDescriptor>("T"));
                ids[t].push_back(keep[t].back()->getId());
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::vector<int64_t> all;
    for (const auto& list : ids)
        all.insert(all.end(), list.begin(), list.end());
    // Sorting brings equal ids next to each other, where adjacent_find would see them.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(ParameterDescriptorMap::getInstance()->find(all.front())->getId(), all.front());
}

TEST(ServerDescriptorTest, UnpublishedChangesReachOnlyLocalListeners)
{
    auto contexts = std::make_shared<FakeContexts>();
    CountingListener publisherOne, publisherTwo, local;
    contexts->publishers = {&publisherOne, &publisherTwo};
    // The setter is static, so this forwarder serves the descriptors of the whole process, not
    // just the one built next.
    ServerParameterDescriptor::setPublishedChangeForwarder(contexts);

    UnnamedDescriptor descriptor;
    descriptor.addListener(&local);
    descriptor.notifyChanged();
    EXPECT_EQ(local.changed, 1);
    EXPECT_EQ(publisherOne.changed, 0);
    EXPECT_EQ(publisherTwo.changed, 0);

    // Publishing adds the forwarder to the receivers and does not replace the local listeners: the
    // next change takes local to 2 and each publisher to 1.
    descriptor.setPublished();
    descriptor.notifyChanged();
    EXPECT_EQ(local.changed, 2);
    EXPECT_EQ(publisherOne.changed, 1);
    EXPECT_EQ(publisherTwo.changed, 1);

    // The descriptor stays published, but with no forwarder the change stops at the local
    // listener. Clearing it also keeps later tests from reaching the publishers, which are locals
    // of this test.
    ServerParameterDescriptor::setPublishedChangeForwarder(nullptr);
    descriptor.notifyChanged();
    EXPECT_EQ(local.changed, 3);
    EXPECT_EQ(publisherOne.changed, 1);
    descriptor.removeListener(&local);
}

TEST(ServerDescriptorTest, MessageFormOfADescriptor)
{
    GroupedDescriptor descriptor;
    ZarvProtocolMessage::ParameterDescriptor message;
    descriptor.writeToMessage(&message);
    EXPECT_EQ(message.name(), "Grouped");
    EXPECT_EQ(message.min_value().int_value(), -5);
    EXPECT_EQ(message.max_value().int_value(), 20);
    EXPECT_EQ(message.type(), ZarvProtocolMessage::ParameterDescriptor_Type_DATABASE_UUID_SELECTOR);
    EXPECT_FALSE(message.can_modulate());
    EXPECT_TRUE(message.allow_undo());
    EXPECT_EQ(message.unit_text(), "Hz");
    EXPECT_EQ(message.max_text_length(), 12);
    EXPECT_EQ(message.control_taper().piecewise_linear().break_point_size(), 2);
    ASSERT_EQ(message.value_group_name_size(), 2);
    EXPECT_EQ(message.value_group_name(1), "Utility");

    ParameterDescriptorStorage stored;
    stored.readFromMessage(message);
    // The message gives the stored form no id, so it reports 0 instead of the id of the descriptor
    // it came from.
    EXPECT_EQ(stored.getId(), 0);
    EXPECT_STREQ(stored.getName(), "Grouped");
    EXPECT_EQ(stored.getType(), ParameterDescriptor::TypeDatabaseUuidSelector);
    EXPECT_EQ(stored.getMinIntValue(), -5);
    EXPECT_EQ(stored.getMaxValue(), ParameterValue(int32_t(20)));
    EXPECT_TRUE(stored.allowsUndo());
    EXPECT_EQ(stored.getUnitText(), "Hz");
    EXPECT_EQ(stored.getMaxTextLength(), 12);
    EXPECT_STREQ(stored.getValueGroupName(0), "Main");
    // Group indices just below and just past the two names give an empty string, not an error.
    EXPECT_STREQ(stored.getValueGroupName(-1), "");
    EXPECT_STREQ(stored.getValueGroupName(2), "");
    ASSERT_NE(stored.getControlTaper(), nullptr);
    // Comparing the two results shows that the taper survived the trip, without fixing how 7.5,
    // the midpoint of -5 and 20, is rounded.
    EXPECT_EQ(stored.convertControlPositionToValue(0.5f), descriptor.convertControlPositionToValue(0.5f));
    // The stored form does not convert text: "7" reads as 0, and the value 7 has no text.
    EXPECT_EQ(stored.convertTextToValue("7"), ParameterValue(int32_t(0)));
    EXPECT_EQ(stored.convertValueToText(ParameterValue(int32_t(7))), "");

    // The message written back from the stored form is the same.
    ZarvProtocolMessage::ParameterDescriptor again;
    ServerParameterDescriptor::writeToMessage(stored, &again);
    // Comparing the serialized bytes also catches differences in fields that have no check of
    // their own above.
    EXPECT_EQ(again.SerializeAsString(), message.SerializeAsString());
}

TEST(ServerDescriptorTest, EmptyFieldsAreNotWritten)
{
    UnnamedDescriptor descriptor;
    ZarvProtocolMessage::ParameterDescriptor message;
    descriptor.writeToMessage(&message);
    EXPECT_TRUE(message.name().empty());
    EXPECT_TRUE(message.unit_text().empty());
    EXPECT_EQ(message.max_text_length(), 0);
    EXPECT_FALSE(message.has_control_taper());
    EXPECT_EQ(message.value_group_name_size(), 0);

    // Field presence on the wire: name (1), unit (6), length (7), taper (8) absent.
    ZarvProtocolMessage::ParameterDescriptor parsed;
    ASSERT_TRUE(parsed.ParseFromString(message.SerializeAsString()));
    // The minimum is a message field, so it counts as present even though the number in it is 0.
    EXPECT_TRUE(parsed.has_min_value());
    EXPECT_FALSE(parsed.has_control_taper());
}

TEST(ServerDescriptorTest, StoredDescriptorReadsMissingAndUnknownFields)
{
    ZarvProtocolMessage::ParameterDescriptor message;
    // A type number the reader does not know falls back to TypeNumericInt instead of being passed
    // on.
    message.set_type(static_cast<ZarvProtocolMessage::ParameterDescriptor_Type>(9));
    ParameterDescriptorStorage stored;
    stored.readFromMessage(message);
    // A missing minimum stays null as a value but reads as 0 through the integer getter, so only
    // the former tells the two cases apart.
    EXPECT_TRUE(stored.getMinValue().isNull());
    EXPECT_EQ(stored.getMinIntValue(), 0);
    EXPECT_EQ(stored.getType(), ParameterDescriptor::TypeNumericInt);
    EXPECT_STREQ(stored.getName(), "");

    message.set_type(ZarvProtocolMessage::ParameterDescriptor_Type_OBJECT_SELECTOR);
    message.mutable_control_taper()->mutable_piecewise_linear()->add_break_point()->set_control_position(0.0f);
    stored.readFromMessage(message);
    EXPECT_EQ(stored.getType(), ParameterDescriptor::TypeObjectSelector);
    ParameterControlTaper* taper = stored.getControlTaper();
    ASSERT_NE(taper, nullptr);
    // A message without a piecewise taper keeps the one held.
    message.clear_control_taper();
    stored.readFromMessage(message);
    // Compared by address: the taper is neither dropped nor rebuilt, and pointers handed out
    // earlier remain good.
    EXPECT_EQ(stored.getControlTaper(), taper);
}

TEST(ServerDescriptorTest, DestructionTellsListenersAndLeavesTheMap)
{
    CountingListener listener;
    int64_t id = 0;
    {
        UnnamedDescriptor descriptor;
        id = descriptor.getId();
        // Left attached on purpose: the end of the scope destroys the descriptor while the
        // listener, declared outside, is still there to be told.
        descriptor.addListener(&listener);
    }
    EXPECT_EQ(listener.deleted, 1);
    EXPECT_EQ(ParameterDescriptorMap::getInstance()->find(id), nullptr);
}
