// The object service of the framework's server over the simulator's tree.
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"

#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ReadOnlyIntParameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

using namespace Calypter;
using namespace Calypter::Testing;
using namespace InstrumentTest;
namespace pb = ZarvProtocolMessage;

namespace
{

// Fixture that builds the whole tree in its constructor, then starts the server and opens the
// connection in SetUp. The raw pointers are borrowed from the simulator and only hold while it
// lives. Members go in reverse order of declaration: the connection first, then the simulator, and
// the storage folder last, so the simulator never outlives the folder it was given.
class ObjectServiceTest : public ::testing::Test
{
protected:
    ObjectServiceTest()
    {
        InstrumentSimulator::Options options;
        options.storageRoot = storage.path;
        simulator.reset(new InstrumentSimulator(options));
        root = &simulator->getServer();
        // The root's children are taken by position and cast without a check, so these four
        // indices must follow the order in which the tree is built. The root digest test compares
        // names and ids, and would show a shift.
        meters = static_cast<ServerObject*>(root->getChild(0));
        progress = static_cast<ServerObject*>(root->getChild(1));
        performance = static_cast<ServerObject*>(root->getChild(2));
        preferences = static_cast<ServerObject*>(root->getChild(3));
        testPerformance = &simulator->getTestPerformance();
        // Both objects are added before the server starts. "Track" sits below the current
        // performance and gives a path of depth two; "Gauges" becomes the root's last child, index
        // 5, and serves as the object that nobody looks up.
        deep = simulator->addObject(*performance, "Track");
        sibling = simulator->addObject(*root, "Gauges");
    }

    void SetUp() override
    {
        // The port is asked for only after the start. When the start fails, the assertion leaves
        // SetUp and the test body does not run, so no test meets a null connection.
        ASSERT_TRUE(simulator->start());
        connection.reset(new StubConnection(simulator->getPort()));
    }

    pb::GetDigestResponse digestOf(const pb::ObjectPath& address) { return TreeCalls(*connection).digest(address); }

    TempFolder storage;
    std::unique_ptr<InstrumentSimulator> simulator;
    ServerObject* root = nullptr;
    ServerObject* meters = nullptr;
    ServerObject* progress = nullptr;
    ServerObject* preferences = nullptr;
    ServerObject* performance = nullptr;
    TestPerformance* testPerformance = nullptr;
    ServerObject* deep = nullptr;
    ServerObject* sibling = nullptr;
    std::unique_ptr<StubConnection> connection;
};

} // namespace

// Reads the root by path through two calls, GetID and GetDigest, and compares both with the
// server's own objects in this process. Ids, not only names, prove that the digest describes the
// same objects.
TEST_F(ObjectServiceTest, TheRootDigestNamesItsChildrenAndNoParent)
{
    pb::GetIDRequest idRequest;
    idRequest.set_object_path("|");
    pb::GetIDResponse id;
    connection->objects().GetID(idRequest, &id, 2000);
    EXPECT_EQ(pb::RESULT_OK, id.result());
    EXPECT_EQ((*root).getId(), id.object_id());

    const pb::GetDigestResponse rootDigest = digestOf(byPath("|"));
    EXPECT_EQ(pb::RESULT_OK, rootDigest.result());
    EXPECT_EQ(id.object_id(), rootDigest.object_id());
    EXPECT_EQ("", rootDigest.name());
    EXPECT_EQ("", rootDigest.full_path()) << "the root's path is empty; \"|\" addresses it";
    EXPECT_EQ(0, rootDigest.parent_id_size());
    // Four children found in the constructor, the test performance and "Gauges" make six. Another
    // child of the root changes this count and the index bounds in the next test.
    ASSERT_EQ(6, rootDigest.child_id_size());
    EXPECT_EQ("Meters", meters->getName());
    EXPECT_EQ("Progress", progress->getName());
    EXPECT_EQ("System Preferences", preferences->getName()) << "inserted by the engine";
    EXPECT_EQ(meters->getId(), rootDigest.child_id(0));
    EXPECT_EQ(progress->getId(), rootDigest.child_id(1));
    EXPECT_EQ(performance->getId(), rootDigest.child_id(2));
    EXPECT_EQ(preferences->getId(), rootDigest.child_id(3));
    EXPECT_EQ(testPerformance->getId(), rootDigest.child_id(4));
    EXPECT_EQ(sibling->getId(), rootDigest.child_id(5));
    EXPECT_FALSE(rootDigest.has_value());
    EXPECT_EQ(0, rootDigest.value_descriptor_id());
    EXPECT_TRUE(rootDigest.enabled());

    const pb::GetDigestResponse track = digestOf(byPath("|Current Performance|Track"));
    EXPECT_EQ(deep->getId(), track.object_id());
    EXPECT_EQ("|Current Performance|Track", track.full_path());
    // Parent ids run from the nearest ancestor up to the root: for Track first the current
    // performance, then the root. The object itself is not in the list.
    ASSERT_EQ(2, track.parent_id_size());
    EXPECT_EQ(performance->getId(), track.parent_id(0));
    EXPECT_EQ(id.object_id(), track.parent_id(1));
    EXPECT_EQ(track.object_id(), digestOf(byId(deep->getId())).object_id());
}

TEST_F(ObjectServiceTest, UnresolvedAddressesAnswerNoObjectAndNothingElse)
{
    // Four ways to miss: an address with nothing set, an unknown path, an id that no object of
    // this small tree has, and the id 0, which the service uses for "no object".
    for (const pb::ObjectPath& address : {pb::ObjectPath(), byPath("|Nowhere"), byId(999999), byId(0)})
    {
        const pb::GetDigestResponse digest = digestOf(address);
        EXPECT_EQ(pb::RESULT_NO_OBJECT, digest.result());
        EXPECT_EQ(0, digest.object_id());
        EXPECT_TRUE(digest.full_path().empty());
    }
    pb::GetChildRequest child;
    *child.mutable_object_path() = byPath("|");
    // The root has children 0 to 5, so -1 lies just below the range, 6 just past it and 100 far
    // outside.
    for (int index : {-1, 6, 100})
    {
        child.set_child_index(index);
        pb::GetChildResponse response;
        connection->objects().GetChildObject(child, &response, 2000);
        EXPECT_EQ(pb::RESULT_NO_OBJECT, response.result()) << index;
    }
    // The same request with the last valid index succeeds, so the refusals above came from the
    // index and not from the path.
    child.set_child_index(5);
    pb::GetChildResponse response;
    connection->objects().GetChildObject(child, &response, 2000);
    EXPECT_EQ(sibling->getId(), response.object_id());
}

// Checks the order of two kinds of answers: a list of digests follows the list of addresses, and a
// deep digest walks the tree depth first, each parent before its children.
TEST_F(ObjectServiceTest, MultipleAndDeepDigestsKeepTheirOrder)
{
    pb::GetMultipleDigestsRequest multiple;
    *multiple.add_object_path() = byPath("|Gauges");
    *multiple.add_object_path() = byPath("|Missing");
    *multiple.add_object_path() = byId(performance->getId());
    pb::GetMultipleDigestsResponse digests;
    connection->objects().GetMultipleDigests(multiple, &digests, 2000);
    // The call as a whole succeeds although its second address names nothing. The failed entry
    // keeps its slot, so digest i still belongs to address i.
    EXPECT_EQ(pb::RESULT_OK, digests.result());
    ASSERT_EQ(3, digests.digest_size());
    EXPECT_EQ(sibling->getId(), digests.digest(0).object_id());
    EXPECT_EQ(pb::RESULT_NO_OBJECT, digests.digest(1).result());
    EXPECT_EQ(0, digests.digest(1).object_id());
    EXPECT_EQ(performance->getId(), digests.digest(2).object_id());

    pb::GetDeepDigestRequest deepRequest;
    *deepRequest.mutable_object_path() = byPath("|");
    pb::GetDeepDigestResponse tree;
    connection->objects().GetDeepDigest(deepRequest, &tree, 2000);
    const std::vector<std::string> preOrder{"",
                                            "|Progress",
                                            "|Current Performance",
                                            "|Current Performance|Select",
                                            "|Current Performance|Track",
                                            "|Test Performance",
                                            "|Test Performance|Volume",
                                            "|Test Performance|Tracks",
                                            "|Test Performance|Tracks|0",
                                            "|Test Performance|Tracks|0|Level",
                                            "|Test Performance|Tracks|1",
                                            "|Test Performance|Tracks|1|Level",
                                            "|Gauges"};
    // The instrument's meters come first, with their whole subtree.
    ASSERT_GT(tree.digest_size(), 1);
    EXPECT_EQ("|Meters", tree.digest(1).full_path());
    std::vector<std::string> paths;
    // Drops the meters' subtree from the comparison. The second test includes the closing "|", so
    // a sibling whose name merely starts with "Meters" would stay in the list and be noticed.
    for (const auto& digest : tree.digest())
        if (digest.full_path() != "|Meters" && digest.full_path().rfind("|Meters|", 0) != 0)
            paths.push_back(digest.full_path());
    // The engine's "System Preferences" subtree follows "|Current Performance"
    // and its children, whole.
    const std::string preferencesPath = "|System Preferences";
    const auto begin = std::find(paths.begin(), paths.end(), preferencesPath);
    ASSERT_NE(begin, paths.end());
    // Five paths come before it: the root, Progress, Current Performance, Select and Track, at
    // positions 0 to 4.
    EXPECT_EQ(begin - paths.begin(), 5);
    auto isPreferences = [&](const std::string& path) { return path.rfind(preferencesPath, 0) == 0; };
    // Finds the first path after the preferences that does not start with their prefix. Only one
    // unbroken run is erased, so a preferences entry appearing later would remain and make the
    // final comparison fail.
    const auto end = std::find_if_not(begin, paths.end(), isPreferences);
    EXPECT_GT(end - begin, 28) << "its children come with it";
    paths.erase(begin, end);
    EXPECT_EQ(preOrder, paths);

    *deepRequest.mutable_object_path() = byPath("|Missing");
    pb::GetDeepDigestResponse none;
    connection->objects().GetDeepDigest(deepRequest, &none, 2000);
    // A missing start object is reported once, on the response itself, with no digest entry,
    // unlike the list call above, which gives each missing address its own entry.
    EXPECT_EQ(pb::RESULT_NO_OBJECT, none.result());
    EXPECT_EQ(0, none.digest_size());
}

TEST_F(ObjectServiceTest, ALookupPublishesTheObjectAndItsAncestorsOnly)
{
    // Nothing has asked for Track yet. This has to be read before the GetName call, because that
    // lookup is what sets the flag.
    EXPECT_FALSE(deep->isPublished());
    pb::GetNameRequest request;
    *request.mutable_object_path() = byPath("|Current Performance|Track");
    pb::GetNameResponse name;
    connection->objects().GetName(request, &name, 2000);
    EXPECT_EQ("Track", name.name());
    EXPECT_TRUE(deep->isPublished());
    EXPECT_TRUE(performance->isPublished());
    EXPECT_TRUE((*root).isPublished());
    EXPECT_FALSE(sibling->isPublished());
}

TEST_F(ObjectServiceTest, ChangesOfLookedUpObjectsArePublishedAndOthersAreNot)
{
    Subscriber subscriber(simulator->getPort());
    // A received ping shows that the subscription is working. Renaming earlier could lose the
    // message the test waits for.
    ASSERT_TRUE(subscriber.waitForPing(10000));
    pb::GetNameRequest request;
    *request.mutable_object_path() = byPath("|Current Performance|Track");
    pb::GetNameResponse name;
    // The answer is not used: the call is made because looking Track up is what makes its later
    // changes go out.
    connection->objects().GetName(request, &name, 2000);

    // The order matters: were the sibling's rename published, it would be the first match below
    // and the id comparison would fail.
    sibling->rename("Hidden");
    deep->rename("Lane");
    pb::ServerPublishMessage message;
    // The predicate skips messages of other kinds, so pings between the renames do not count.
    ASSERT_TRUE(subscriber.receiveMatching(message, 10000, [](const pb::ServerPublishMessage& m) {
        return m.has_object_renamed();
    }));
    EXPECT_EQ(deep->getId(), message.object_id()) << "the unpublished sibling's rename came first";
    EXPECT_EQ("Lane", message.object_renamed().name());

    simulator->stop();
    deep->rename("Silent");
    // Here success means that nothing arrives, so the full wait is spent on each run; it is kept
    // short for that reason.
    EXPECT_FALSE(subscriber.receiveMatching(message, 300, [](const pb::ServerPublishMessage& m) {
        return m.has_object_renamed();
    }));
}

namespace
{

// Range of 1 to 128 for the value below. The limits are given twice, as ParameterValue and as
// plain integers, and the two pairs must agree.
class VoiceCountDescriptor : public IntParameterDescriptor
{
public:
    VoiceCountDescriptor() : IntParameterDescriptor("Polyphony") {}
    ParameterValue getMinValue() const override { return ParameterValue(1); }
    ParameterValue getMaxValue() const override { return ParameterValue(128); }
    int32_t getMinIntValue() const override { return 1; }
    int32_t getMaxIntValue() const override { return 128; }
};

// Adds one object with a value to the tree. The base constructor has already made Track, and both
// members exist before this body runs, so their addresses can be handed over. The descriptor is
// declared first and therefore outlives the parameter that refers to it.
class ObjectValueTest : public ObjectServiceTest
{
protected:
    ObjectValueTest() { deep->addParameter(&polyphony, "Polyphony", &descriptor, ParameterValue(64), 1); }

    VoiceCountDescriptor descriptor;
    ReadOnlyIntParameter polyphony;
};

} // namespace

TEST_F(ObjectValueTest, ADigestCarriesTheValueItsTextAndPublishesItsDescriptor)
{
    // Read before the digest, since it is the digest carrying the descriptor's id that publishes
    // the descriptor.
    EXPECT_FALSE(descriptor.isPublished());
    const pb::GetDigestResponse digest = digestOf(byPath("|Current Performance|Track|Polyphony"));
    ASSERT_EQ(pb::RESULT_OK, digest.result());
    EXPECT_EQ(polyphony.getId(), digest.object_id());
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(64, digest.value().int_value());
    EXPECT_EQ("64", digest.value_as_text());
    EXPECT_FALSE(digest.value_editable());
    EXPECT_NE(0, digest.value_descriptor_id());
    EXPECT_EQ(descriptor.getId(), digest.value_descriptor_id());
    EXPECT_TRUE(descriptor.isPublished());

    pb::GetParameterDescriptorRequest request;
    *request.mutable_object_path() = byPath("|Current Performance");
    pb::GetParameterDescriptorResponse none;
    connection->objects().GetParameterDescriptor(request, &none, 2000);
    // Having no value is not a failure: the result is OK and the id 0 tells the client that there
    // is no descriptor to fetch.
    EXPECT_EQ(pb::RESULT_OK, none.result());
    EXPECT_EQ(0, none.value_descriptor_id()) << "an object without a value has the dummy descriptor";
}

TEST_F(ObjectServiceTest, AThrowingCallFailsAloneAndADeletedObjectsIdNamesNothing)
{
    // Stands for an object whose change fails halfway through a service call. Only setValue is
    // replaced, so lookups and digests of it work as usual.
    class Throwing : public ServerObject
    {
    public:
        using ServerObject::ServerObject;
        void setValue(const ParameterValue&, int) override { throw std::runtime_error("broken"); }
    };
    auto throwing = std::make_unique<Throwing>("Throwing");
    {
        // The server is already answering calls, so the tree is changed under the context's write
        // lock. The braces release it before the next call goes out.
        Context::WriteLock exclusive(simulator->getContext());
        root->appendChild(throwing.get());
    }
    TreeCalls calls(*connection);
    // Taken while the object lives, because the id is what the test uses after the deletion.
    const std::int64_t throwingId = calls.digest("|Throwing").object_id();
    ASSERT_NE(0, throwingId);

    // The failure is answered; the exclusive side is free again for the next change.
    pb::SetValueRequest request;
    *request.mutable_object_path() = byId(throwingId);
    request.mutable_value()->set_int_value(3);
    pb::SetValueResponse response;
    connection->objects().SetValue(request, &response, 2000);
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, response.result());
    EXPECT_EQ(pb::RESULT_OK, calls.setValue("|Test Performance|Volume", 90));
    EXPECT_EQ(90, calls.getValue("|Test Performance|Volume"));

    // Deleted as the services delete: its id names nothing any more.
    {
        Context::WriteLock exclusive(simulator->getContext());
        // Taken out of the tree first, then destroyed, both under one lock, so no call can find a
        // child that is already gone. The unique_ptr stays the owner throughout and does the
        // deleting.
        root->removeChildren(root->indexOfChild(throwing.get()), 1, false);
        throwing.reset();
    }
    const pb::GetDigestResponse digest = digestOf(byId(throwingId));
    EXPECT_EQ(pb::RESULT_NO_OBJECT, digest.result());
    EXPECT_EQ(0, digest.object_id());
    // The same request as before, by id: it now ends at the lookup with "no object" instead of
    // reaching a setValue that throws.
    connection->objects().SetValue(request, &response, 2000);
    EXPECT_EQ(pb::RESULT_NO_OBJECT, response.result());
}
