// The instrument client's object directory, descriptor proxies and
// object-service calls against the framework's server over tcp loopback,
// with a tree built here and services that count the requests reaching them.
#include "InstrumentSimulator.h"
#include "ClientTestTiming.h"
#include "InstrumentTestSupport.h"
#include "RemoteObject.h"
#include "RemoteParameterDescriptor.h"
#include "VKMClient.h"

#include "API/Message/ParameterDescriptorMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ReadOnlyIntParameter.h"
#include "Services/ObjectServiceImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using namespace Calypter;
using namespace Calypter::Testing;
using namespace InstrumentTest;
namespace pb = ZarvProtocolMessage;

namespace
{

/** Counts what reaches the server, per method name. */
class RequestLog
{
public:
    void note(const std::string& method)
    {
        std::lock_guard<std::mutex> guard(lock);
        ++counts[method];
    }
    int count(const std::string& method) const
    {
        // Looking up with find keeps the method const and gives 0 for a method that was never
        // noted, without adding an entry for it.
        std::lock_guard<std::mutex> guard(lock);
        const auto found = counts.find(method);
        return found != counts.end() ? found->second : 0;
    }

private:
    // Guards counts, since requests are noted while the server handles them and the test reads
    // from its own thread. It is mutable so that count can lock it.
    mutable std::mutex lock;
    std::map<std::string, int> counts;
};

/** The framework's object service, counted, with the pool and modulated-value
    answers and a failing multiple-digest reply chosen by the test. */
class CountingObjectService : public ObjectServiceImpl
{
public:
    CountingObjectService(Server& server, RequestLog& log) : ObjectServiceImpl(server), log(log) {}

    // The call is noted before it is passed on, so the count already includes it when the client
    // has its reply. The other methods keep this order, which lets a test compare counts right
    // after a client call.
    void GetID(const pb::GetIDRequest& request, rpcz::reply<pb::GetIDResponse> reply) override
    {
        log.note("GetID");
        ObjectServiceImpl::GetID(request, std::move(reply));
    }
    void GetDigest(const pb::GetDigestRequest& request, rpcz::reply<pb::GetDigestResponse> reply) override
    {
        log.note("GetDigest");
        ObjectServiceImpl::GetDigest(request, std::move(reply));
    }
    void GetDeepDigest(const pb::GetDeepDigestRequest& request, rpcz::reply<pb::GetDeepDigestResponse> reply) override
    {
        log.note("GetDeepDigest");
        ObjectServiceImpl::GetDeepDigest(request, std::move(reply));
    }
    void GetMultipleDigests(const pb::GetMultipleDigestsRequest& request,
                            rpcz::reply<pb::GetMultipleDigestsResponse> reply) override
    {
        log.note("GetMultipleDigests");
        {
            // The paths are stored before the failure branch, so a request that is made to fail
            // replaces them as well. The lock ends with this block and isn't held while the reply
            // is made.
            std::lock_guard<std::mutex> guard(lock);
            lastPaths.clear();
            for (const auto& path : request.object_path())
                lastPaths.push_back(path.path());
        }
        if (failMultipleDigests)
        {
            // The failure is a real reply with another result than RESULT_OK, so the client sees a
            // refused request and not a timeout.
            pb::GetMultipleDigestsResponse failed;
            failed.set_result(pb::RESULT_GENERIC_FAILURE);
            reply.send(failed);
            return;
        }
        ObjectServiceImpl::GetMultipleDigests(request, std::move(reply));
    }
    void GetProgramFromPool(const pb::GetProgramFromPoolRequest&,
                            rpcz::reply<pb::GetProgramFromPoolResponse> reply) override
    {
        log.note("GetProgramFromPool");
        pb::GetProgramFromPoolResponse response;
        response.set_object_id(poolObjectId.load());
        reply.send(response);
    }
    void GetModulatedValuesAndSources(const pb::GetModulatedValuesAndSourcesRequest& request,
                                      rpcz::reply<pb::GetModulatedValuesAndSourcesResponse> reply) override
    {
        log.note("GetModulatedValuesAndSources");
        pb::GetModulatedValuesAndSourcesResponse response;
        // Value i is 0.5 * (i + 1), and missingValues cuts the list short at its end. Two paths
        // give 0.5 and 1.0; with missingValues at 1 they give only 0.5, and a single path gives no
        // value.
        for (int i = 0; i < request.object_path_size() - missingValues.load(); ++i)
            response.add_object_value(0.5f * static_cast<float>(i + 1));
        // Each source's number comes back as its value, so sources 3 and 4 give 3.0 and 4.0 and a
        // changed order would show.
        for (const auto& source : request.mod_source_specifier())
            response.add_mod_source_value(static_cast<float>(source.mod_source()));
        reply.send(response);
    }

    // Returns a copy and leaves the list as it is; the next GetMultipleDigests request replaces
    // it.
    std::vector<std::string> takeLastPaths()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lastPaths;
    }

    // The test sets these three while the server may be answering, so they are atomic and need no
    // lock.
    std::atomic<bool> failMultipleDigests { false };
    std::atomic<std::int64_t> poolObjectId { 0 };
    std::atomic<int> missingValues { 0 };

private:
    RequestLog& log;
    std::mutex lock;
    std::vector<std::string> lastPaths;
};

/** Answers every descriptor id with an integer digest named after it and
    records the ids of each batch. */
class RequestLoggingDescriptorService : public pb::ParameterDescriptorService
{
public:
    explicit RequestLoggingDescriptorService(RequestLog& log) : log(log) {}

    // The digest depends on the id alone, so a single request and a batch describe a descriptor
    // alike. Id 7 gives the name "Descriptor 7".
    static pb::GetParameterDescriptorDigestResponse digestOf(std::int64_t id)
    {
        pb::GetParameterDescriptorDigestResponse digest;
        digest.mutable_value_descriptor()->set_name("Descriptor " + std::to_string(id));
        digest.mutable_value_descriptor()->set_type(pb::ParameterDescriptor::NUMERIC_INT);
        digest.mutable_value_descriptor()->mutable_max_value()->set_int_value(127);
        return digest;
    }

    void GetDigest(const pb::GetParameterDescriptorDigestRequest& request,
                   rpcz::reply<pb::GetParameterDescriptorDigestResponse> reply) override
    {
        log.note("DescriptorGetDigest");
        if (request.value_descriptor_id() == pairedId)
        {
            // Answered once a second request for the id came: both callers fetch at once.
            std::vector<rpcz::reply<pb::GetParameterDescriptorDigestResponse>> answer;
            {
                std::lock_guard<std::mutex> guard(lock);
                // Moving the reply into held keeps the request open after this method returns. The
                // first caller goes on waiting until the second request brings the size to 2.
                held.push_back(std::move(reply));
                if (held.size() < 2)
                    return;
                // The swap empties held for the next pair and lets both answers be sent without
                // the lock. A third request for the id would again wait for a partner.
                answer.swap(held);
            }
            for (auto& each : answer)
                each.send(digestOf(pairedId));
            return;
        }
        reply.send(digestOf(request.value_descriptor_id()));
    }
    /** Requests for id wait in pairs. */
    void pairRequestsFor(std::int64_t id) { pairedId = id; }
    void GetMultipleDigests(const pb::GetParameterDescriptorMultipleDigestsRequest& request,
                            rpcz::reply<pb::GetParameterDescriptorMultipleDigestsResponse> reply) override
    {
        log.note("DescriptorGetMultipleDigests");
        pb::GetParameterDescriptorMultipleDigestsResponse response;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Each request is stored as its own list with its ids as they came, so a test can see
            // both the number of batches and whether duplicates or known ids were sent.
            batches.emplace_back(request.value_descriptor_id().begin(), request.value_descriptor_id().end());
        }
        for (const std::int64_t id : request.value_descriptor_id())
            *response.add_digest() = digestOf(id);
        reply.send(response);
    }

    // Returns a copy of all batches since the service was made; nothing is removed, so later calls
    // include the earlier batches.
    std::vector<std::vector<std::int64_t>> takeBatches()
    {
        std::lock_guard<std::mutex> guard(lock);
        return batches;
    }

private:
    RequestLog& log;
    std::mutex lock;
    std::vector<std::vector<std::int64_t>> batches;
    // Until pairRequestsFor is called, only a request for id -1 would be held.
    std::atomic<std::int64_t> pairedId{-1};
    std::vector<rpcz::reply<pb::GetParameterDescriptorDigestResponse>> held;
};

// Each instance is a descriptor of its own despite the common name. The fixture uses one for the
// three parameters below |Params and another for |Single, so the two subtrees need separate
// descriptor requests.
class SharedDescriptor : public IntParameterDescriptor
{
public:
    SharedDescriptor() : IntParameterDescriptor("Shared") {}
};

/** The tree: |A|B|D|E, |A|X (deleted by a test), |Params with three
    parameters on one descriptor, |Single with one parameter. */
class ClientDirectoryTest : public ::testing::Test
{
protected:
    // The tree is built before SetUp starts the server, so no client is connected while it grows.
    // Changes the tests make later are made under the context's write lock.
    ClientDirectoryTest()
    {
        InstrumentSimulator::Options options;
        options.storageRoot = storage.path;
        options.pingIntervalMs = 100;
        options.extraServices = [this](Server& server) {
            objects = new CountingObjectService(server, log);
            descriptors = new RequestLoggingDescriptorService(log);
            return std::vector<rpcz::service*> { objects, descriptors };
        };
        simulator.reset(new InstrumentSimulator(options));
        ServerObject& root = simulator->getServer();
        a = simulator->addObject(root, "A");
        b = simulator->addObject(*a, "B");
        d = simulator->addObject(*b, "D");
        e = simulator->addObject(*d, "E");
        // x is held by the fixture and not made through addObject, so a test can delete it
        // directly with x.reset().
        x.reset(new ServerObject("X"));
        a->appendChild(x.get());
        ServerObject* params = simulator->addObject(root, "Params");
        // The three parameters have the values 0, 1 and 2 but point to one descriptor, which is
        // what lets a test see that its id is asked for once.
        for (int i = 0; i < 3; ++i)
            params->addParameter(&shared[i], "P" + std::to_string(i), &sharedDescriptor, ParameterValue(i), 1);
        ServerObject* single = simulator->addObject(root, "Single");
        single->addParameter(&alone, "Alone", &aloneDescriptor, ParameterValue(5), 1);
    }

    // The client disconnects first, so it makes no more requests during the teardown. x is then
    // deleted under the write lock, as the server may still be running; left to the member
    // destructors, it would go without the lock. If a test has deleted x already, the reset does
    // nothing.
    ~ClientDirectoryTest() override
    {
        client.disconnect();
        Context::WriteLock exclusive(simulator->getContext());
        x.reset();
    }

    void SetUp() override
    {
        // Starting and connecting happen here and not in the constructor, because a failed ASSERT
        // in SetUp keeps the test body from running.
        ASSERT_TRUE(simulator->start());
        client.requestTimeoutMs = 2000;
        ASSERT_EQ(0, client.connect("Zarv System Updater", "1.0.3", "127.0.0.1", simulator->getPort(), ""));
    }

    /** Waits until the client has handled everything the server published. */
    void sync() { ASSERT_TRUE(client.checkpoint(3000)); }

    // Members are destroyed in reverse order, so the client goes before the simulator, and the log
    // and the storage folder outlive the simulator whose services and files use them.
    TempFolder storage;
    RequestLog log;
    CountingObjectService* objects = nullptr;        // owned by the server
    RequestLoggingDescriptorService* descriptors = nullptr; // owned by the server
    std::unique_ptr<InstrumentSimulator> simulator;
    ServerObject* a = nullptr;
    ServerObject* b = nullptr;
    ServerObject* d = nullptr;
    ServerObject* e = nullptr;
    std::unique_ptr<ServerObject> x;
    SharedDescriptor sharedDescriptor;
    ReadOnlyIntParameter shared[3];
    SharedDescriptor aloneDescriptor;
    ReadOnlyIntParameter alone;
    VKMClient client { fastTiming() };
};

} // namespace

TEST_F(ClientDirectoryTest, TheRootProxyIsSharedUntilItsLastReferenceGoes)
{
    // The count is taken after connecting and compared relatively, so requests made while
    // connecting don't matter.
    const int before = log.count("GetDigest");
    RemoteObjectReference first = client.getRemoteObject("|");
    ASSERT_TRUE(first);
    EXPECT_EQ(simulator->getServer().getId(), first->getId());
    EXPECT_EQ(before + 1, log.count("GetDigest"));

    RemoteObjectReference second = client.getRemoteObject("|");
    RemoteObjectReference empty = client.getRemoteObject("");
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first.get(), empty.get());
    // The three are first, second and empty. The directory's own entry isn't counted, which is why
    // the proxy can go when the last of them is reset.
    EXPECT_EQ(3, first->getReferenceCount());
    EXPECT_EQ(before + 1, log.count("GetDigest")) << "both came from the directory";

    // The id is copied out because the proxy can't be asked for it after the last release.
    const auto rootId = static_cast<uint64_t>(first->getId());
    first.reset();
    second.reset();
    EXPECT_EQ(empty.get(), client.findRemoteObjectByPath("|"));
    empty.reset();
    EXPECT_EQ(nullptr, client.findRemoteObjectByPath("|"));
    EXPECT_EQ(nullptr, client.findRemoteObjectById(rootId));

    RemoteObjectReference again = client.getRemoteObject("|");
    ASSERT_TRUE(again);
    // The two requests are the first fetch and this one. The lookup of |Nowhere comes after this
    // check, so its request isn't part of the count.
    EXPECT_EQ(before + 2, log.count("GetDigest")) << "a new proxy after the last release";
    EXPECT_EQ(nullptr, client.getRemoteObject("|Nowhere").get());
}

TEST_F(ClientDirectoryTest, ARenameReachesTheProxiesBelowWithoutARequest)
{
    // Entered deepest first, as the ancestor index then meets them.
    RemoteObjectReference proxyE = client.getRemoteObject("|A|B|D|E");
    RemoteObjectReference proxyD = client.getRemoteObject("|A|B|D");
    RemoteObjectReference proxyB = client.getRemoteObject("|A|B");
    RemoteObjectReference proxyA = client.getRemoteObject("|A");
    ASSERT_TRUE(proxyE && proxyD && proxyB && proxyA);

    {
        // The scope ends the write lock before sync, so the server isn't held up while the test
        // waits for its messages.
        Context::WriteLock exclusive(simulator->getContext());
        b->rename("C");
    }
    sync();
    // One notice about B changes the last part of its own path and the middle of the paths below
    // it: |A|B|D|E becomes |A|C|D|E. |A lies above B and keeps its path.
    EXPECT_EQ("|A|C", proxyB->getFullPath());
    EXPECT_EQ("|A|C|D", proxyD->getFullPath());
    EXPECT_EQ("|A|C|D|E", proxyE->getFullPath());
    EXPECT_EQ("|A", proxyA->getFullPath());

    const int digests = log.count("GetDigest");
    EXPECT_EQ(proxyD.get(), client.getRemoteObject("|A|C|D").get());
    EXPECT_EQ(proxyE.get(), client.getRemoteObject("|A|C|D|E").get());
    EXPECT_EQ(digests, log.count("GetDigest"));
    EXPECT_EQ(nullptr, client.findRemoteObjectByPath("|A|B|D"));
    // The old path is no longer in the directory, so this lookup goes to the server, which
    // accounts for the one further digest request below.
    EXPECT_EQ(nullptr, client.getRemoteObject("|A|B|D").get()) << "the server has no such path any more";
    EXPECT_EQ(digests + 1, log.count("GetDigest"));

    // The same name again changes no path.
    pb::ServerPublishMessage sameName;
    // The message is published by hand so that the client handles a rename to the name the object
    // already has.
    sameName.set_object_id(b->getId());
    sameName.mutable_object_renamed()->set_name("C");
    simulator->getServer().publish(sameName);
    sync();
    EXPECT_EQ("|A|C", proxyB->getFullPath());
    EXPECT_EQ("|A|C|D", proxyD->getFullPath());
    EXPECT_EQ("|A|C|D|E", proxyE->getFullPath());
    EXPECT_EQ(proxyE.get(), client.findRemoteObjectByPath("|A|C|D|E"));
}

TEST_F(ClientDirectoryTest, AReplacedChildTakesItsDescendantsOutAndADeletedIdIsAskedAgain)
{
    RemoteObjectReference proxyB = client.getRemoteObject("|A|B");
    RemoteObjectReference proxyD = client.getRemoteObject("|A|B|D");
    RemoteObjectReference proxyE = client.getRemoteObject("|A|B|D|E");
    RemoteObjectReference proxyX = client.getRemoteObject("|A|X");
    ASSERT_TRUE(proxyB && proxyD && proxyE && proxyX);

    ServerObject replacement("D");
    {
        Context::WriteLock exclusive(simulator->getContext());
        // D is the only child of b, hence index 0. The old d is taken out but not deleted, since
        // the test puts it back at the end.
        ASSERT_TRUE(b->replaceChild(0, &replacement, false));
    }
    sync();
    // proxyE is still referenced here, so a held reference alone doesn't keep a proxy in the
    // directory once its ancestor was replaced.
    EXPECT_EQ(nullptr, client.findRemoteObjectByPath("|A|B|D|E"));
    EXPECT_EQ(nullptr, client.findRemoteObjectById(static_cast<uint64_t>(proxyE->getId())));
    EXPECT_EQ(proxyD.get(), client.findRemoteObjectById(static_cast<uint64_t>(proxyD->getId())))
        << "the old child's own proxy stays";
    // Two proxies now exist for D: the old one is found by its id only, while the path leads to a
    // new one with the replacement's id.
    RemoteObject* atPath = client.findRemoteObjectByPath("|A|B|D");
    ASSERT_NE(nullptr, atPath);
    EXPECT_EQ(replacement.getId(), atPath->getId()) << "the parent's proxy asked for the replacement";
    EXPECT_EQ(proxyB.get(), client.findRemoteObjectByPath("|A|B"));

    const auto xId = static_cast<uint64_t>(proxyX->getId());
    {
        Context::WriteLock exclusive(simulator->getContext());
        x.reset();
    }
    pb::ServerPublishMessage deleted;
    // Deleting x already sends a notice of its own, as the test of deleted server objects counts,
    // so the client handles a second one for the same id here.
    deleted.set_object_id(static_cast<std::int64_t>(xId));
    deleted.mutable_object_deleted();
    simulator->getServer().publish(deleted);
    sync();
    const int digests = log.count("GetDigest");
    EXPECT_EQ(nullptr, client.getRemoteObjectById(xId).get());
    EXPECT_EQ(digests + 1, log.count("GetDigest")) << "a new attempt, not the old proxy";
    EXPECT_FALSE(proxyX->isValid());
    EXPECT_EQ(nullptr, client.findRemoteObjectByPath("|A|X")) << "the deleted object's proxy left the directory";

    {
        Context::WriteLock exclusive(simulator->getContext());
        // Without this step d would have no parent to delete it. It also takes replacement out of
        // the tree before that local object goes out of scope.
        b->replaceChild(0, d, false); // the tree owns d again
    }
}

namespace
{
/** Counts the deletion notices of one object id. */
class DeletionNotices : public ServerMessageListener
{
public:
    void handleServerMessage(const pb::ServerPublishMessage& message) override
    {
        // The id isn't checked here; it is chosen when the listener is added to the client. Other
        // messages about the same object, such as a rename, aren't counted.
        if (message.server_message_type_case() == pb::ServerPublishMessage::kObjectDeleted)
            ++count;
    }
    std::atomic<int> count { 0 };
};
} // namespace

TEST_F(ClientDirectoryTest, DeletingAServerObjectReachesTheClient)
{
    // Deleted directly (it leaves its parent itself) and deleted by its parent.
    auto* byParent = new ServerObject("ByParent");
    {
        Context::WriteLock exclusive(simulator->getContext());
        a->appendChild(byParent);
    }
    RemoteObjectReference proxyX = client.getRemoteObject("|A|X");
    RemoteObjectReference proxyByParent = client.getRemoteObject("|A|ByParent");
    ASSERT_TRUE(proxyX && proxyByParent);
    const auto xId = static_cast<uint64_t>(proxyX->getId());
    const auto byParentId = static_cast<uint64_t>(proxyByParent->getId());
    DeletionNotices xNotices;
    DeletionNotices byParentNotices;
    // The listeners are added before the deletion, because a notice handled earlier would not be
    // counted.
    client.addServerMessageListener(xId, &xNotices);
    client.addServerMessageListener(byParentId, &byParentNotices);

    {
        Context::WriteLock exclusive(simulator->getContext());
        x.reset();
        // The index is looked up after x has gone, since its removal moves the later children:
        // with B, X and ByParent below A, ByParent goes from 2 to 1.
        ASSERT_TRUE(a->deleteChildren(a->indexOfChild(byParent), 1, Object::ChangedInternally));
    }
    sync();
    // Exactly one notice is expected for each way of deleting, so a lost notice and a doubled one
    // both fail.
    EXPECT_EQ(1, xNotices.count.load());
    EXPECT_EQ(1, byParentNotices.count.load());
    EXPECT_EQ(nullptr, client.findRemoteObjectById(xId)) << "the id no longer finds the proxy";
    EXPECT_FALSE(proxyX->isValid());
    EXPECT_EQ(nullptr, client.findRemoteObjectByPath("|A|X")) << "the proxy left the directory";

    // The listeners are locals and the client belongs to the fixture, so they must be removed
    // before this function returns or the client would keep dangling pointers.
    client.removeServerMessageListener(xId, &xNotices);
    client.removeServerMessageListener(byParentId, &byParentNotices);
}

TEST_F(ClientDirectoryTest, DescriptorProxiesAreFetchedOncePerUnknownId)
{
    auto seven = client.getRemoteParameterDescriptor(7);
    ASSERT_TRUE(seven);
    EXPECT_TRUE(seven->isValid());
    EXPECT_STREQ("Descriptor 7", seven->getName());
    EXPECT_EQ(1, log.count("DescriptorGetDigest"));
    EXPECT_EQ(seven, client.getRemoteParameterDescriptor(7));
    EXPECT_EQ(1, log.count("DescriptorGetDigest"));

    std::vector<std::shared_ptr<RemoteParameterDescriptor>> made;
    // Id 7 is already known through seven and the second 5 is a duplicate, so only 5 is requested.
    // The list receives just the newly made proxies, not one entry per id.
    client.getParameterDescriptorMultipleDigests({ 5, 5, 7 }, made);
    ASSERT_EQ(1u, made.size());
    EXPECT_EQ(5, made.front()->getId());
    EXPECT_EQ((std::vector<std::vector<std::int64_t>> { { 5 } }), descriptors->takeBatches());
    EXPECT_EQ(made.front(), client.getRemoteParameterDescriptor(5));
    EXPECT_EQ(1, log.count("DescriptorGetDigest"));

    // Holding five keeps id 5 known after the list is cleared. Without it the proxy would be gone
    // and the next call would send a second batch.
    const auto five = made.front(); // a proxy whose last holder goes leaves the map
    made.clear();
    client.getParameterDescriptorMultipleDigests({ 5, 7 }, made);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(1, log.count("DescriptorGetMultipleDigests")) << "nothing left to ask for";
}

TEST_F(ClientDirectoryTest, TwoThreadsAskingForOneNewDescriptorGetOneProxy)
{
    // This must come before either thread asks. The service answers neither request until both
    // have arrived, so neither thread can find a proxy the other has finished, and the race
    // happens on every run.
    descriptors->pairRequestsFor(42);
    std::shared_ptr<RemoteParameterDescriptor> first;
    std::thread other([&] { first = client.getRemoteParameterDescriptor(42); });
    const auto second = client.getRemoteParameterDescriptor(42);
    // The other thread writes first without a lock, so it may be read only after the join.
    other.join();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(2, log.count("DescriptorGetDigest")) << "both fetched before either had a proxy";
    EXPECT_EQ(first, second) << "the later one takes the proxy the earlier one made";
    // This comes from the client's own map: a further request for 42 would be held without a
    // partner.
    EXPECT_EQ(first, client.getRemoteParameterDescriptor(42));
    EXPECT_STREQ("Descriptor 42", first->getName());
}

TEST_F(ClientDirectoryTest, DeepDigestsPrefetchSharedDescriptorsInOneBatch)
{
    std::vector<RemoteObjectReference> below;
    ASSERT_TRUE(client.getDeepDigest("|Params", below));
    // The list starts with the object asked for and goes on with P0, P1 and P2, so index 3 is P2.
    ASSERT_EQ(4u, below.size());
    EXPECT_EQ("|Params", below[0]->getFullPath());
    EXPECT_EQ("|Params|P2", below[3]->getFullPath());
    EXPECT_EQ(below[1].get(), client.findRemoteObjectByPath("|Params|P0"));
    const auto batches = descriptors->takeBatches();
    ASSERT_EQ(1u, batches.size());
    EXPECT_EQ(1u, batches.front().size()) << "three objects, one descriptor id, asked once";
    EXPECT_EQ(0, log.count("DescriptorGetDigest"));
    EXPECT_EQ(below[1]->getParameterDescriptor(), below[3]->getParameterDescriptor());

    std::vector<RemoteObjectReference> single;
    // The single unknown descriptor is fetched with a plain digest request, so the batch count
    // stays at the 1 from |Params while the other count rises from 0 to 1.
    ASSERT_TRUE(client.getDeepDigest("|Single", single));
    EXPECT_EQ(2u, single.size());
    EXPECT_EQ(1, log.count("DescriptorGetMultipleDigests")) << "one id: no batch";
    EXPECT_EQ(1, log.count("DescriptorGetDigest"));

    EXPECT_FALSE(client.getDeepDigest("|Nowhere", single)) << "a reply without RESULT_OK is a failure";
    // The list held two proxies from the call before, so a failed call empties it.
    EXPECT_TRUE(single.empty());

    // The same through the directory interface, as plain object references.
    ObjectDirectory& directory = client;
    std::vector<ObjectReference<Object>> objects;
    ASSERT_TRUE(directory.getDeepDigest("|Params", objects));
    ASSERT_EQ(4u, objects.size());
    EXPECT_EQ(client.findRemoteObjectByPath("|Params|P2"), objects[3].get());
    std::vector<ObjectReference<Object>> known;
    // Both proxies are still held by the lists above, so the call finds them in the directory and
    // returns them in the order of the paths.
    ASSERT_TRUE(directory.getMultipleDigests({ "|Params|P0", "|Params|P2" }, known));
    ASSERT_EQ(2u, known.size());
    EXPECT_EQ(objects[1].get(), known[0].get());
    EXPECT_EQ(objects[3].get(), known[1].get());
}

TEST_F(ClientDirectoryTest, MultipleDigestsAskForEachUnknownPathOnce)
{
    std::vector<RemoteObjectReference> out;
    // The result has one slot per given path, duplicates included, while the request carries the
    // path once. Two given paths with one unknown still use the multiple request.
    ASSERT_TRUE(client.getMultipleDigests({ "|A|B", "|A|B" }, out));
    ASSERT_EQ(2u, out.size());
    EXPECT_TRUE(out[0]);
    EXPECT_EQ(out[0].get(), out[1].get());
    EXPECT_EQ(std::vector<std::string> { "|A|B" }, objects->takeLastPaths());

    // The caller keeps the proxies: a list cleared drops its references.
    std::vector<RemoteObjectReference> kept = out;
    // |A|B is known and left out of the request. The server's lack of |Nowhere leaves an empty
    // slot at its index and doesn't make the call fail.
    ASSERT_TRUE(client.getMultipleDigests({ "|A|B", "|A|B|D", "|Nowhere" }, out));
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(client.findRemoteObjectByPath("|A|B"), out[0].get());
    EXPECT_EQ(client.findRemoteObjectByPath("|A|B|D"), out[1].get());
    EXPECT_FALSE(out[2]);
    EXPECT_EQ((std::vector<std::string> { "|A|B|D", "|Nowhere" }), objects->takeLastPaths());
    EXPECT_EQ(2, log.count("GetMultipleDigests"));

    // Keeps |A|B|D referenced as well, so both paths of the next call are in the directory even
    // while that call refills the list.
    kept = out;
    ASSERT_TRUE(client.getMultipleDigests({ "|A|B", "|A|B|D" }, out));
    EXPECT_EQ(2, log.count("GetMultipleDigests")) << "all known: no request";

    EXPECT_FALSE(client.getMultipleDigests({ "|Nowhere" }, out)) << "one path is getRemoteObject";
    ASSERT_EQ(1u, out.size());
    EXPECT_FALSE(out[0]);

    // Both paths below are unknown to the directory, so a request is really sent. After the
    // failure the list still has one slot per path, each of them empty.
    objects->failMultipleDigests = true;
    EXPECT_FALSE(client.getMultipleDigests({ "|A", "|A|B|D|E" }, out)) << "a reply without RESULT_OK is a failure";
    ASSERT_EQ(2u, out.size());
    EXPECT_FALSE(out[0]);
    EXPECT_FALSE(out[1]);
}

TEST_F(ClientDirectoryTest, ModulatedValuesPoolsAndModulationTargets)
{
    RemoteObjectReference proxyA = client.getRemoteObject("|A");
    RemoteObjectReference proxyB = client.getRemoteObject("|A|B");
    // Both lists start with a value that isn't expected back, so the comparison shows that the
    // call replaces the contents and doesn't append.
    std::vector<float> values { 9.0f };
    std::vector<float> sourceValues { 9.0f };
    const std::vector<Client::ModulationSource> sources { { proxyA, 3 }, { proxyB, 4 } };

    ASSERT_TRUE(client.getModulatedValuesAndSources(std::vector<std::string> { "|A", "|A|B" }, values, sources, sourceValues));
    EXPECT_EQ((std::vector<float> { 0.5f, 1.0f }), values);
    EXPECT_EQ((std::vector<float> { 3.0f, 4.0f }), sourceValues);

    // Two paths now get one value. The client rejects the short reply as a whole and empties both
    // lists, although the source values were complete.
    objects->missingValues = 1;
    EXPECT_FALSE(client.getModulatedValuesAndSources({ proxyA, proxyB }, values, sources, sourceValues));
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(sourceValues.empty());
    // The list was just emptied, so a value is put in to show that the next failure clears it too.
    // That call has one path and gets no value.
    values.push_back(1.0f);
    EXPECT_FALSE(client.getModulatedValuesAndSources({ proxyA }, values));
    EXPECT_TRUE(values.empty());

    // The pool reply carries only an object id. As proxyB is in the directory under that id, no
    // digest is requested; with id 0 the result is an empty reference.
    objects->poolObjectId = proxyB->getId();
    const int digests = log.count("GetDigest");
    EXPECT_EQ(proxyB.get(), client.getProgramFromPool(1).get());
    EXPECT_EQ(digests, log.count("GetDigest")) << "the directory's proxy";
    objects->poolObjectId = 0;
    EXPECT_FALSE(client.getProgramFromPool(1));
    // The instrument's performance pool serves a performance for every row.
    const RemoteObjectReference performance = client.getPerformanceFromPool(1);
    ASSERT_TRUE(performance);
    EXPECT_EQ("Pool Object", performance->getName());

    std::vector<RemoteObjectReference> targets { proxyA };
    EXPECT_TRUE(client.collectModulationTargets(999999, targets));
    ASSERT_EQ(1u, targets.size()) << "a failed call leaves the list as it was";
    EXPECT_EQ(proxyA.get(), targets[0].get());
}

TEST_F(ClientDirectoryTest, ClosingEmptiesTheDirectory)
{
    RemoteObjectReference proxyA = client.getRemoteObject("|A");
    ASSERT_TRUE(proxyA);
    // An id is greater than or less than nothing here but simply equal to the proxy's own; a path
    // the server doesn't know gives 0.
    EXPECT_EQ(client.getId("|A"), proxyA->getId());
    EXPECT_EQ(0, client.getId("|Nowhere"));
    ObjectReference<Object> byPath = client.getObjectByPath("|A");
    EXPECT_EQ(proxyA.get(), byPath.get());

    // Disconnecting empties the directory although proxyA and byPath still hold the proxy. The
    // proxy itself lives on, so its id can still be read below.
    client.disconnect();
    EXPECT_EQ(nullptr, client.findRemoteObjectByPath("|A"));
    EXPECT_EQ(nullptr, client.findRemoteObjectById(static_cast<uint64_t>(proxyA->getId())));
    const int digests = log.count("GetDigest");
    EXPECT_FALSE(client.getRemoteObject("|A"));
    EXPECT_EQ(digests, log.count("GetDigest")) << "no call while not connected";
    byPath.reset();
    proxyA.reset(); // released after the close: deleted with the client
}

TEST_F(ClientDirectoryTest, LookupsAndReleasesRaceRenamesSafely)
{
    // This proxy is held through all rounds, so every rename has a path to update while the other
    // thread reads it.
    RemoteObjectReference proxyD = client.getRemoteObject("|A|B|D");
    ASSERT_TRUE(proxyD);
    std::atomic<bool> stop { false };
    std::thread reader([&] {
        // The lookup results aren't checked, because |A|B|D|E and |A|C|D exist only in alternate
        // rounds. Both locals are released at the end of each pass, so proxies also leave the
        // directory while renames arrive.
        while (!stop)
        {
            RemoteObjectReference proxyE = client.getRemoteObject("|A|B|D|E");
            std::vector<RemoteObjectReference> both;
            client.getMultipleDigests({ "|A|B", "|A|C|D" }, both);
            (void)proxyD->getFullPath();
        }
    });
    for (int round = 0; round < 20; ++round)
    {
        {
            Context::WriteLock exclusive(simulator->getContext());
            // Even rounds rename to C and odd ones back to B. The last round is 19, so the tree
            // ends with B and the path checked at the end is |A|B|D.
            b->rename(round % 2 == 0 ? "C" : "B");
        }
        // An ASSERT that fails inside sync leaves only sync, so the loop goes on and the reader is
        // still stopped and joined.
        sync();
    }
    stop = true;
    reader.join();
    EXPECT_EQ("|A|B|D", proxyD->getFullPath());
}
