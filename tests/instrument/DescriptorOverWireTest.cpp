// Descriptors over the wire: the instrument's descriptor service and change
// notices against the framework's server on 127.0.0.1, and the client's
// descriptor proxies (cached digest, calls for the rest, refetch on a change
// notice, remappings), counted at a subclass of the real service.
#include "InstrumentSimulator.h"
#include "ClientTestTiming.h"
#include "InstrumentTestSupport.h"
#include "../support/WaitFor.h"
#include "NamedEntryGroup.h"
#include "ParameterDescriptorRemapping.h"
#include "ParameterDescriptorTableRemapping.h"
#include "RemoteObject.h"
#include "RemoteParameterDescriptor.h"
#include "VKMClient.h"

#include "API/Client/ParameterDescriptorRemapping.pb.h"
#include "API/Message/ParameterDescriptorMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "Parameter/ReadOnlyIntParameter.h"
#include "Parameter/ServerParameterDescriptor.h"
#include "Services/ParameterDescriptorServiceImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace Calypter;
using namespace Calypter::Testing;
using namespace InstrumentTest;
namespace pb = ZarvProtocolMessage;

namespace
{

/** A server descriptor whose range, type, unit, invalid values, value
    groups and modulation sources a test sets; its texts are "Entry <v>", a
    text converts to its length, and the last text it was given is kept. */
class TestDescriptor : public ServerParameterDescriptor
{
public:
    TestDescriptor(const char* name, ParameterType type, int minimum, int maximum, std::string unit = "")
        : ServerParameterDescriptor(name), type(type), minimum(minimum), maximum(maximum), unit(std::move(unit))
    {
    }

    ParameterType getType() const override { return type; }
    ParameterValue getMinValue() const override { return ParameterValue(static_cast<int32_t>(minimum)); }
    ParameterValue getMaxValue() const override { return ParameterValue(static_cast<int32_t>(maximum.load())); }
    int32_t getMinIntValue() const override { return minimum; }
    int32_t getMaxIntValue() const override { return maximum.load(); }
    // Accepts an int inside the range that is not listed in invalid: the fixture's list, 0..3
    // without 2, accepts 0, 1 and 3.
    bool isValidValue(const ParameterValue& value) const override
    {
        const int32_t v = intOf(value);
        return value.isInt() && v >= minimum && v <= maximum.load() && invalid.count(v) == 0;
    }
    std::string convertValueToText(const ParameterValue& value) const override
    {
        return "Entry " + std::to_string(intOf(value));
    }
    // Returning the length lets a test see in the answer how much text arrived: "12.5 " gives 5
    // and an empty text gives 0. The text itself is kept under the lock for takeLastText.
    ParameterValue convertTextToValue(const std::string& text) const override
    {
        std::lock_guard<std::mutex> guard(lock);
        lastText = text;
        return ParameterValue(static_cast<int32_t>(text.size()));
    }
    std::string getUnitText() const override { return unit; }
    int32_t getNumValueGroups() const override { return static_cast<int32_t>(groupNames.size()); }
    const char* getValueGroupName(int32_t index) const override
    {
        return index >= 0 && index < getNumValueGroups() ? groupNames[static_cast<size_t>(index)] : "";
    }
    // The remainder serves as the index into groupNames, so with "Even" and "Odd" the value 3
    // falls in group 1, "Odd".
    int32_t getValueGroup(const ParameterValue& value) const override { return intOf(value) % 2; }
    // An id without an entry in sources gives null, which the tests use as a source without an
    // object.
    Object* getModulationSourceObject(int32_t sourceId) const override
    {
        const auto found = sources.find(sourceId);
        return found != sources.end() ? found->second : nullptr;
    }

    // Copies the text under the lock and leaves it in place, so a second call returns the same
    // text until another conversion replaces it.
    std::string takeLastText() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return lastText;
    }
    // The new maximum is stored before the notice goes out, so whoever refetches because of the
    // notice reads the new value. It notifies even when the value stays the same.
    void setMaximum(int newMaximum)
    {
        maximum = newMaximum;
        notifyChanged();
    }

    const ParameterType type;
    const int minimum;
    // Atomic because a test can change it while the getters are answering calls on another thread.
    std::atomic<int> maximum;
    const std::string unit;
    std::set<int32_t> invalid;
    // Holds bare pointers, so the names must outlive the descriptor; the fixture uses string
    // literals.
    std::vector<const char*> groupNames;
    std::map<int32_t, Object*> sources;

private:
    mutable std::mutex lock;
    mutable std::string lastText;
};

/** The real descriptor service, counting the calls per method. */
class MethodCountingDescriptorService : public ParameterDescriptorServiceImpl
{
public:
    explicit MethodCountingDescriptorService(Server& server) : ParameterDescriptorServiceImpl(server) {}

    // Looks the method up without inserting it, so a method that was never called counts as 0.
    int count(const std::string& method) const
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = counts.find(method);
        return found != counts.end() ? found->second : 0;
    }

// Defines an override that notes the call under the method's own name, the key count() expects,
// and then hands request and reply to the real service. Noting comes first, so calls the real
// service refuses are counted too.
#define ZARV_COUNTED(Method, Request, Response)                                        \
    void Method(const pb::Request& request, rpcz::reply<pb::Response> reply) override \
    {                                                                                  \
        note(#Method);                                                                 \
        ParameterDescriptorServiceImpl::Method(request, std::move(reply));             \
    }
    // Written out instead of using the macro because of the delay. The call is noted before the
    // sleep, so a test that sees the count rise knows the reply is still being held back.
    void GetDigest(const pb::GetParameterDescriptorDigestRequest& request,
                   rpcz::reply<pb::GetParameterDescriptorDigestResponse> reply) override
    {
        note("GetDigest");
        if (const int delayMs = digestDelayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ParameterDescriptorServiceImpl::GetDigest(request, std::move(reply));
    }
    ZARV_COUNTED(IsValidValue, IsValidValueRequest, IsValidValueResponse)
    ZARV_COUNTED(GetValidValues, GetValidValuesRequest, GetValidValuesResponse)
    ZARV_COUNTED(ConvertValueToText, ConvertValueToTextRequest, ConvertValueToTextResponse)
    ZARV_COUNTED(ConvertTextToValue, ConvertTextToValueRequest, ConvertTextToValueResponse)
    ZARV_COUNTED(GetModulationSourceObject, GetModulationSourceObjectRequest, GetModulationSourceObjectResponse)
    ZARV_COUNTED(GetValueGroup, GetValueGroupRequest, GetValueGroupResponse)
#undef ZARV_COUNTED

private:
    void note(const std::string& method)
    {
        std::lock_guard<std::mutex> guard(lock);
        ++counts[method];
    }

    mutable std::mutex lock;
    std::map<std::string, int> counts;

public:
    /** GetDigest answers this much later. */
    std::atomic<int> digestDelayMs { 0 };
};

/** Counts the change notices a descriptor proxy passes on. */
class ChangeCounter : public ParameterDescriptor::Listener
{
public:
    // Atomic because the notice can arrive on a thread of the client while the test reads the
    // count.
    void parameterDescriptorChanged(ParameterDescriptor*) override { ++changes; }
    std::atomic<int> changes { 0 };
};

/** Counts the descriptor-change notices of one id reaching the client. */
class NoticeCounter : public ServerMessageListener
{
public:
    // Other kinds of server message can be published under the same id, so the case is checked
    // before counting.
    void handleServerMessage(const pb::ServerPublishMessage& message) override
    {
        if (message.server_message_type_case() == pb::ServerPublishMessage::kParameterDescriptorChanged)
            ++notices;
    }
    std::atomic<int> notices { 0 };
};

/** The tree: |Params|List on a string list 0..3 (2 invalid, two value
    groups), |Params|Gain on a dB descriptor, |Sources (a modulation source's
    object). Descriptors not in the tree: Hz, a plain list from 1, one with
    no unit, one reached only through the service. */
class DescriptorOverWireTest : public ::testing::Test
{
protected:
    DescriptorOverWireTest()
    {
        list.invalid = { 2 };
        list.groupNames = { "Even", "Odd" };
        InstrumentSimulator::Options options;
        options.storageRoot = storage.path;
        options.pingIntervalMs = 100;
        // The simulator calls this with its server to obtain further services. The raw pointer is
        // kept only to read counts and set the delay, so it must not be used once the server is
        // gone.
        options.extraServices = [this](Server& server) {
            service = new MethodCountingDescriptorService(server);
            return std::vector<rpcz::service*> { service };
        };
        simulator.reset(new InstrumentSimulator(options));
        ServerObject& root = simulator->getServer();
        ServerObject* params = simulator->addObject(root, "Params");
        params->addParameter(&listParameter, "List", &list, ParameterValue(1), 1);
        params->addParameter(&gainParameter, "Gain", &gain, ParameterValue(0), 1);
        sourceObject = simulator->addObject(root, "Sources");
        // Only id 1 gets an object; id 0 stays without one for the test of unanswered sources.
        list.sources[1] = sourceObject;
    }

    // Runs before any member is destroyed, so the client leaves while the simulator and the
    // descriptors still exist.
    ~DescriptorOverWireTest() override { client.disconnect(); }

    void SetUp() override
    {
        ASSERT_TRUE(simulator->start());
        client.requestTimeoutMs = 2000;
        ASSERT_EQ(0, client.connect("Zarv System Updater", "1.0.3", "127.0.0.1", simulator->getPort(), ""));
    }

    // The tests read their counters straight after this, relying on the client having handled the
    // notices sent before the checkpoint by the time it returns.
    void sync() { ASSERT_TRUE(client.checkpoint(3000)); }

    // Calls the service directly, past the proxies; both message types are deduced from the stub
    // method. A refused outcome passes as well, because several tests check the result code of a
    // refusal, while a timeout or lost link fails here with its description. It uses EXPECT since
    // a gtest ASSERT cannot be used in a function that returns a value.
    template <class Request, class Response>
    Response ask(void (pb::ParameterDescriptorService_Stub::*entry)(const Request&, Response*, rpcz::rpc*,
                                                                   rpcz::closure*),
                 const Request& request)
    {
        Response response;
        const CallOutcome outcome = client.call(entry, request, response, 2000);
        EXPECT_TRUE(outcome.isOk() || outcome.getKind() == CallOutcome::Kind::refused) << outcome.describe();
        return response;
    }

    pb::GetParameterDescriptorDigestResponse digestOf(std::int64_t id)
    {
        pb::GetParameterDescriptorDigestRequest request;
        request.set_value_descriptor_id(id);
        return ask(&pb::ParameterDescriptorService_Stub::GetDigest, request);
    }

    // The order of these members matters: destruction runs backwards, so the client goes first,
    // then the simulator, and last the parameters and descriptors that the simulator's objects
    // point to.
    TempFolder storage;
    TestDescriptor list { "Test List", ParameterDescriptor::TypeStringList, 0, 3 };
    TestDescriptor gain { "Test Gain", ParameterDescriptor::TypeNumericInt, -100, 100, "dB" };
    TestDescriptor hertz { "Test Frequency", ParameterDescriptor::TypeNumericInt, 0, 20000, "Hz" };
    TestDescriptor plain { "Test Plain", ParameterDescriptor::TypeNumericInt, 0, 10 };
    TestDescriptor fromOne { "Test From One", ParameterDescriptor::TypeStringList, 1, 4 };
    TestDescriptor unlisted { "Test Unlisted", ParameterDescriptor::TypeStringList, 0, 3 };
    TestDescriptor wide { "Test Wide", ParameterDescriptor::TypeNumericInt, 0, 100000 };
    ReadOnlyIntParameter listParameter;
    ReadOnlyIntParameter gainParameter;
    ServerObject* sourceObject = nullptr;
    MethodCountingDescriptorService* service = nullptr; // owned by the server
    std::unique_ptr<InstrumentSimulator> simulator;
    VKMClient client { fastTiming() };
};

} // namespace

// --- The service -------------------------------------------------------------------------

TEST_F(DescriptorOverWireTest, DigestsAnswerPerIdAndUnknownIdsHaveNoObject)
{
    std::string bytes;
    ASSERT_TRUE(digestOf(0).SerializeToString(&bytes));
    // Comparing the serialized bytes instead of single fields also proves that nothing else was
    // set in the answer.
    EXPECT_EQ(std::string("\x08\x01", 2), bytes) << "id 0 is no descriptor";

    pb::GetParameterDescriptorMultipleDigestsRequest request;
    const std::int64_t unknown = 999999999;
    // The unknown id stands between two equal ones: the batch must keep the order, answer a
    // repeated id each time, and go on after an id it cannot find while still reporting success as
    // a whole.
    for (const std::int64_t id : { list.getId(), unknown, list.getId() })
        request.add_value_descriptor_id(id);
    const auto several = ask(&pb::ParameterDescriptorService_Stub::GetMultipleDigests, request);
    EXPECT_EQ(pb::RESULT_OK, several.result());
    ASSERT_EQ(3, several.digest_size());
    EXPECT_EQ(pb::RESULT_OK, several.digest(0).result());
    EXPECT_EQ(pb::RESULT_NO_OBJECT, several.digest(1).result());
    EXPECT_FALSE(several.digest(1).has_value_descriptor());
    EXPECT_EQ(several.digest(0).SerializeAsString(), several.digest(2).SerializeAsString());

    const auto none = ask(&pb::ParameterDescriptorService_Stub::GetMultipleDigests,
                          pb::GetParameterDescriptorMultipleDigestsRequest());
    EXPECT_EQ(pb::RESULT_OK, none.result());
    EXPECT_EQ(0, none.digest_size());

    // A descriptor that declines to list its values has no empty list.
    pb::GetValidValuesRequest listing;
    listing.set_value_descriptor_id(wide.getId());
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, ask(&pb::ParameterDescriptorService_Stub::GetValidValues, listing).result());
    listing.set_value_descriptor_id(list.getId());
    const auto listed = ask(&pb::ParameterDescriptorService_Stub::GetValidValues, listing);
    EXPECT_EQ(pb::RESULT_OK, listed.result());
    // The range 0..3 without the invalid 2 leaves three values.
    EXPECT_EQ(3, listed.valid_value_size());

    pb::IsAssociatedLeafObjectRequest leaf;
    leaf.set_value_descriptor_id(list.getId());
    leaf.set_object_id(unknown);
    const auto leafAnswer = ask(&pb::ParameterDescriptorService_Stub::IsAssociatedLeafObject, leaf);
    EXPECT_EQ(pb::RESULT_NO_OBJECT, leafAnswer.result());
    EXPECT_FALSE(leafAnswer.is_leaf());
}

TEST_F(DescriptorOverWireTest, AStringListDigestCarriesTextsValidValuesAndGroups)
{
    const auto digest = digestOf(list.getId());
    ASSERT_EQ(pb::RESULT_OK, digest.result());
    EXPECT_EQ("Test List", digest.value_descriptor().name());
    EXPECT_EQ(pb::ParameterDescriptor::STRING_LIST, digest.value_descriptor().type());
    // The texts cover the whole range, including the invalid 2, so that a text can be found by its
    // position; the valid values are a separate, shorter list.
    ASSERT_EQ(4, digest.string_list_value_size());
    EXPECT_EQ("Entry 0", digest.string_list_value(0));
    EXPECT_EQ("Entry 3", digest.string_list_value(3));
    ASSERT_EQ(3, digest.valid_value_size());
    EXPECT_EQ(0, digest.valid_value(0).int_value());
    EXPECT_EQ(1, digest.valid_value(1).int_value());
    EXPECT_EQ(3, digest.valid_value(2).int_value());
    // One group per value of the range, not per valid value, so index 3 belongs to value 3 and
    // holds 3 % 2 = 1.
    ASSERT_EQ(4, digest.value_group_size());
    EXPECT_EQ(1, digest.value_group(3));

    const auto numeric = digestOf(gain.getId());
    ASSERT_EQ(pb::RESULT_OK, numeric.result());
    // A numeric descriptor's digest carries none of the three lists, which is why its proxy has to
    // ask the service whether a value is valid.
    EXPECT_EQ(0, numeric.string_list_value_size());
    EXPECT_EQ(0, numeric.valid_value_size());
    EXPECT_EQ(0, numeric.value_group_size());
    EXPECT_EQ("dB", numeric.value_descriptor().unit_text());
}

TEST_F(DescriptorOverWireTest, TheUnitAndWhatFollowsItAreCutBeforeParsing)
{
    struct Case
    {
        TestDescriptor* descriptor;
        std::string text;
        std::string parsed;
    };
    // The unit is found regardless of case, and it goes together with everything behind it, but a
    // space in front of it stays: "12.5 dB" becomes "12.5 ". A text that is just the unit becomes
    // empty. The plain descriptor has no unit, so its "5 dB" arrives whole.
    const Case cases[] = {
        { &gain, "12.5 dB", "12.5 " },        { &gain, "12.5db", "12.5" },   { &gain, "+3dB extra", "+3" },
        { &gain, "7", "7" },                  { &hertz, "440Hz (approx.)", "440" }, { &hertz, "Hz", "" },
        { &hertz, "440 hz", "440 " },         { &plain, "5 dB", "5 dB" },
    };
    for (const Case& c : cases)
    {
        pb::ConvertTextToValueRequest request;
        request.set_value_descriptor_id(c.descriptor->getId());
        request.set_text(c.text);
        const auto answer = ask(&pb::ParameterDescriptorService_Stub::ConvertTextToValue, request);
        EXPECT_EQ(pb::RESULT_OK, answer.result()) << c.text;
        EXPECT_EQ(c.parsed, c.descriptor->takeLastText()) << c.text;
        // The value is the length of the cut text, so "12.5 " must answer 5; this checks the reply
        // as well as what the descriptor was given.
        EXPECT_EQ(static_cast<int>(c.parsed.size()), answer.value().int_value()) << c.text;
    }
}

TEST_F(DescriptorOverWireTest, AChangeOfAPublishedDescriptorReachesItsProxyOnce)
{
    RemoteObjectReference parameter = client.getRemoteObject("|Params|List");
    ASSERT_TRUE(parameter);
    auto proxy = client.getRemoteParameterDescriptor(list.getId());
    ASSERT_TRUE(proxy && proxy->isValid());
    EXPECT_EQ(proxy.get(), parameter->getParameterDescriptor()) << "the object's proxy is the map's";
    // Taken after the proxy has its first digest, so that the change below must raise it by
    // exactly one.
    const int fetches = service->count("GetDigest");
    ChangeCounter listener;
    proxy->addListener(&listener);
    NoticeCounter notices;
    client.addServerMessageListener(static_cast<uint64_t>(list.getId()), &notices);

    Object* const source = proxy->getModulationSourceObject(1);
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(sourceObject->getId(), source->getId());
    EXPECT_EQ(1, service->count("GetModulationSourceObject"));

    {
        // The block releases the write lock before sync, so the test does not hold the context
        // while it waits for the server.
        Context::WriteLock exclusive(simulator->getContext());
        list.setMaximum(5);
    }
    sync();
    EXPECT_EQ(1, notices.notices.load());
    EXPECT_EQ(1, listener.changes.load());
    EXPECT_EQ(fetches + 1, service->count("GetDigest"));
    // The refetched digest covers 0..5, so both the maximum and the text of 5 come from the
    // proxy's cache and ConvertValueToText stays at 0 calls.
    EXPECT_EQ(5, proxy->getMaxIntValue());
    EXPECT_EQ("Entry 5", proxy->convertValueToText(ParameterValue(5)));
    EXPECT_EQ(0, service->count("ConvertValueToText"));
    EXPECT_EQ(sourceObject->getId(), source->getId()) << "answered before the notice, still alive";
    EXPECT_EQ(source, proxy->getModulationSourceObject(1)) << "the same proxy, asked again";
    EXPECT_EQ(2, service->count("GetModulationSourceObject")) << "the source map was emptied";

    // Reached only through the descriptor service: never published.
    auto quiet = client.getRemoteParameterDescriptor(unlisted.getId());
    // This descriptor belongs to no parameter in the tree. Its change to 6 therefore sends no
    // notice, and the proxy goes on answering 3 from the digest it already has.
    ASSERT_TRUE(quiet->isValid());
    NoticeCounter quietNotices;
    client.addServerMessageListener(static_cast<uint64_t>(unlisted.getId()), &quietNotices);
    {
        Context::WriteLock exclusive(simulator->getContext());
        unlisted.setMaximum(6);
    }
    sync();
    EXPECT_EQ(0, quietNotices.notices.load());
    EXPECT_EQ(3, quiet->getMaxIntValue());

    // The listeners are locals while the client belongs to the fixture, so they are taken off
    // before they go out of scope.
    client.removeServerMessageListener(static_cast<uint64_t>(list.getId()), &notices);
    client.removeServerMessageListener(static_cast<uint64_t>(unlisted.getId()), &quietNotices);
    proxy->removeListener(&listener);

    client.disconnect();
    simulator->getServer().stop();
    EXPECT_EQ(nullptr, simulator->getContext().getDescriptorPublisher()) << "stopped: nothing to publish to";
    list.setMaximum(3); // nothing goes out, nothing fails
}

// --- The proxy ---------------------------------------------------------------------------

TEST_F(DescriptorOverWireTest, AProxyWithoutDigestIsInvalidAndSaysSo)
{
    // This client never connects. It still hands out a proxy that can be called, with 0 for both
    // limits and a fixed text in place of an error; an id the connected instrument does not know
    // ends the same way below.
    VKMClient unconnected { fastTiming() };
    auto proxy = unconnected.getRemoteParameterDescriptor(list.getId());
    EXPECT_FALSE(proxy->isValid());
    EXPECT_EQ(0, proxy->getMinIntValue());
    EXPECT_EQ(0, proxy->getMaxIntValue());
    EXPECT_EQ("Invalid", proxy->convertValueToText(ParameterValue(1)));
    EXPECT_EQ("Invalid", proxy->convertValueToText(ParameterValue(7)));

    auto unknown = client.getRemoteParameterDescriptor(999999999);
    EXPECT_FALSE(unknown->isValid());
    EXPECT_EQ("Invalid", unknown->convertValueToText(ParameterValue(0)));
}

TEST_F(DescriptorOverWireTest, TheProxyAnswersWhatTheDigestCarriesWithoutACall)
{
    // The cached texts are indexed by value minus minimum. For this list of 1..4, value 3 is index
    // 2; value 0 would be -1 and value 5 would be 4, one past the last index, so those two go to
    // the service.
    auto fromOneProxy = client.getRemoteParameterDescriptor(fromOne.getId());
    EXPECT_EQ("Entry 3", fromOneProxy->convertValueToText(ParameterValue(3))) << "entry 2 of a list from 1";
    EXPECT_EQ(0, service->count("ConvertValueToText"));
    fromOneProxy->convertValueToText(ParameterValue(0));
    EXPECT_EQ(1, service->count("ConvertValueToText")) << "before the list";
    fromOneProxy->convertValueToText(ParameterValue(5));
    EXPECT_EQ(2, service->count("ConvertValueToText")) << "past the list";

    auto listProxy = client.getRemoteParameterDescriptor(list.getId());
    EXPECT_FALSE(listProxy->isValidValue(ParameterValue(2)));
    EXPECT_TRUE(listProxy->isValidValue(ParameterValue(3)));
    // The proxy answers 0 itself for a value before the list. The descriptor would compute -1 % 2,
    // which is -1 in C++, and the call count below confirms it was not asked.
    EXPECT_EQ(0, listProxy->getValueGroup(ParameterValue(-1)));
    EXPECT_EQ(1, listProxy->getValueGroup(ParameterValue(1)));
    EXPECT_EQ(2, listProxy->getNumValueGroups());
    EXPECT_STREQ("Odd", listProxy->getValueGroupName(1));
    EXPECT_EQ(0, service->count("IsValidValue"));
    EXPECT_EQ(0, service->count("GetValueGroup"));

    // A numeric descriptor's digest lists no valid values: ask until a list is had.
    auto gainProxy = client.getRemoteParameterDescriptor(gain.getId());
    // Without a list each check costs a call, two here. getValidValues then fetches -100..100,
    // which is 201 values, and from there both the check of 101 and the second listing are
    // answered locally, so the counts stay at 2 and 1.
    EXPECT_TRUE(gainProxy->isValidValue(ParameterValue(1)));
    EXPECT_FALSE(gainProxy->isValidValue(ParameterValue(101)));
    EXPECT_EQ(2, service->count("IsValidValue"));
    std::vector<ParameterValue> values;
    ASSERT_TRUE(gainProxy->getValidValues(values));
    EXPECT_EQ(201u, values.size());
    EXPECT_FALSE(gainProxy->isValidValue(ParameterValue(101)));
    ASSERT_TRUE(gainProxy->getValidValues(values));
    EXPECT_EQ(2, service->count("IsValidValue"));
    EXPECT_EQ(1, service->count("GetValidValues"));
    EXPECT_EQ("dB", gainProxy->getUnitText());

    // A source without an object is asked again; one with an object once.
    EXPECT_EQ(nullptr, listProxy->getModulationSourceObject(0));
    EXPECT_EQ(nullptr, listProxy->getModulationSourceObject(0));
    // The null answer for source 0 was not remembered, which makes two calls; source 1 adds a
    // single call although it is asked for twice, giving 3 below.
    EXPECT_EQ(2, service->count("GetModulationSourceObject"));
    Object* first = listProxy->getModulationSourceObject(1);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, listProxy->getModulationSourceObject(1));
    EXPECT_EQ(3, service->count("GetModulationSourceObject"));
}

TEST_F(DescriptorOverWireTest, ATableRemappingFoundInAGroupConvertsThroughTheInstrument)
{
    // The client shows the list's value 20 as 1; the replacement is a string list.
    pb::ParameterDescriptorRemapping message;
    message.set_remap_from_descriptor_name("Test Unlisted");
    message.mutable_remap_to_descriptor()->set_type(pb::ParameterDescriptor::STRING_LIST);
    message.set_transform_type(pb::ParameterDescriptorRemapping::TRANSFORM_TABLE);
    // The table runs from the client's value to the instrument's: 1 is sent as 20, and a 20 that
    // comes back is shown as 1.
    auto* pair = message.add_transform_table();
    pair->mutable_from()->set_int_value(1);
    pair->mutable_to()->set_int_value(20);
    auto group = std::make_shared<NamedEntryGroup>();
    group->add(ParameterDescriptorRemapping::create(message));
    client.addNamedEntryGroup(group);

    // The group was added to the client beforehand and names this descriptor, so the proxy comes
    // with the remapping. Its value 1 becomes 20, outside the digest's 0..3, and the text must be
    // fetched.
    auto proxy = client.getRemoteParameterDescriptor(unlisted.getId());
    ASSERT_TRUE(proxy->getRemapping());
    EXPECT_EQ("Entry 20", proxy->convertValueToText(ParameterValue(1)));
    EXPECT_EQ(1, service->count("ConvertValueToText")) << "20 is past the digest's list";

    // "12345678901234567890" is 20 characters: the test descriptor reads it as 20.
    EXPECT_EQ(ParameterValue(1), proxy->convertTextToValue("12345678901234567890"));
    EXPECT_EQ(ParameterValue(20), proxy->remapValueToServer(ParameterValue(1)));
    client.removeNamedEntryGroup(group);
}

TEST_F(DescriptorOverWireTest, ReadersAndChangeNoticesShareAProxySafely)
{
    RemoteObjectReference parameter = client.getRemoteObject("|Params|List");
    ASSERT_TRUE(parameter);
    auto proxy = client.getRemoteParameterDescriptor(list.getId());
    std::atomic<bool> stop { false };
    std::vector<std::thread> readers;
    // The readers check no values, because the maximum changes under them; the test is about calls
    // running while the digest is being replaced. Value 1 stays within the list throughout.
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            while (!stop)
            {
                (void)proxy->getMaxIntValue();
                (void)proxy->convertValueToText(ParameterValue(1));
                (void)proxy->isValidValue(ParameterValue(1));
                (void)proxy->getValueGroupName(0);
                (void)proxy->getName();
            }
        });
    for (int round = 0; round < 10; ++round)
    {
        {
            Context::WriteLock exclusive(simulator->getContext());
            // Alternates between 3 and 4, so successive rounds replace the digest with one of a
            // different length.
            list.setMaximum(3 + round % 2);
        }
        sync();
    }
    // The readers use proxy by reference, so they must have ended before it is reset further down.
    stop = true;
    for (auto& reader : readers)
        reader.join();

    // The last reference goes while the handler waits for its digest: a slow
    // service holds the reply back until the test has let go.
    parameter.reset();
    sync(); // the object proxy is gone, with its reference to the descriptor proxy
    // Watches the proxy without keeping it alive. With the object's reference gone, the test's own
    // pointer is the one left to release.
    std::weak_ptr<RemoteParameterDescriptor> watched = proxy;
    const int fetches = service->count("GetDigest");
    // Set after the earlier fetches are done, so that just the refetch caused by the next change
    // is held back.
    service->digestDelayMs = 300;
    {
        Context::WriteLock exclusive(simulator->getContext());
        list.setMaximum(3);
    }
    // The count rises before the service sleeps, so on return the handler is waiting for its
    // digest and the test has about 300 ms to drop its reference.
    ASSERT_TRUE(TestSupport::waitFor([&] { return service->count("GetDigest") > fetches; }, 5000));
    proxy.reset();
    sync();
    // The handler may hold the proxy until its fetch is finished, so the release is waited for
    // instead of being expected at once.
    EXPECT_TRUE(TestSupport::waitFor([&] { return watched.expired(); }, 5000));
}
