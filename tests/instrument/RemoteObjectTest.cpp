// The client's object proxies against the framework's server over tcp
// loopback: requests they send or keep back, their cache and how the
// instrument's notifications bring it in step.
#include "RemoteObjectFixture.h"
#include "RemoteParameterDescriptor.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace Calypter;
using namespace RemoteObjectTest;
using TestSupport::waitFor;

namespace
{

// Carries nothing but the address: the proxies listen by object id, and the caller then fills in
// the one kind of notification it wants to publish.
pb::ServerPublishMessage messageFor(std::int64_t objectId)
{
    pb::ServerPublishMessage message;
    message.set_object_id(objectId);
    return message;
}

// Value and text travel in one notification, so a test can give a text that no conversion would
// produce and later recognize it as the cached one.
pb::ServerPublishMessage valueChanged(std::int64_t objectId, int value, const std::string& text)
{
    pb::ServerPublishMessage message = messageFor(objectId);
    message.mutable_object_value_changed()->mutable_value()->set_int_value(value);
    message.mutable_object_value_changed()->set_value_as_text(text);
    return message;
}

// The ids belong at consecutive positions from start: with start 1, the second id is meant for
// position 2.
pb::ServerPublishMessage childrenAdded(std::int64_t parentId, int start, const std::vector<std::int64_t>& ids)
{
    pb::ServerPublishMessage message = messageFor(parentId);
    message.mutable_object_child_added()->set_start_index(start);
    for (const std::int64_t id : ids)
        message.mutable_object_child_added()->add_child_object_id(id);
    return message;
}

// One number per current child, giving the new position of that child and not the child that moves
// there. The helper checks nothing, so tests can also build orders that the proxy has to refuse.
pb::ServerPublishMessage rearranged(std::int64_t parentId, const std::vector<int>& order)
{
    pb::ServerPublishMessage message = messageFor(parentId);
    for (const int position : order)
        message.mutable_object_child_rearranged()->add_index(position);
    return message;
}

class RemoteObjectProxyTest : public RemoteTreeFixture
{
protected:
    /** The int values of the SetValue requests that arrived, once count did,
        ascending (posted requests may be served in any order). */
    std::vector<int> sentValues(std::size_t count)
    {
        // takeSetValues does not empty the record, as the polling here and the read below both see
        // the same requests. The count is therefore a total since the test began: a test that saw
        // one request and expects two more asks for 3.
        EXPECT_TRUE(waitFor([&] { return objects->takeSetValues().size() >= count; }, 5000));
        std::vector<int> values;
        for (const auto& request : objects->takeSetValues())
            values.push_back(request.value().int_value());
        std::sort(values.begin(), values.end());
        return values;
    }

    /** A blocking call through the same object-service stub: whatever was
        posted before it has reached the server once it returns. */
    void flushPosted(Object& proxy) { proxy.getDebugString(); }
};

} // namespace

TEST_F(RemoteObjectProxyTest, InvalidProxiesSendNothingFurtherAndAreNotHandedOut)
{
    // Counted before the lookups, since the fixture may already have read digests; the comparison
    // is then about these two calls alone.
    const int before = log.count("GetDigest");
    EXPECT_FALSE(client.getRemoteObjectById(0));
    EXPECT_FALSE(client.getRemoteObject(""));
    EXPECT_EQ(before, log.count("GetDigest")) << "id 0 and an empty path ask nothing";

    // Makes the descriptor service fail for id 9001, so the second case below holds a value whose
    // descriptor cannot be read.
    descriptors->setFailing(9001);
    struct Case
    {
        const char* what;
        std::int64_t objectId;
        bool withValue;
    };
    // Two separate ways to an invalid proxy: no object id at all, and a usable id with a value
    // whose descriptor is missing. Both digests carry a name and a path, so the empty strings
    // expected below show that an invalid proxy takes over neither.
    for (const Case& c : { Case { "id 0", 0, false }, Case { "descriptor without digest", 777001, true } })
    {
        pb::GetDigestResponse digest;
        digest.set_object_id(c.objectId);
        digest.set_name("Ghost");
        digest.set_full_path("|Ghost");
        if (c.withValue)
        {
            digest.mutable_value()->set_int_value(3);
            digest.set_value_descriptor_id(9001);
        }
        RemoteObjectReference proxy(new RemoteObject(client, digest));
        EXPECT_FALSE(proxy->isValid()) << c.what;
        EXPECT_EQ("", proxy->getName()) << c.what;
        EXPECT_EQ("", proxy->getFullPath()) << c.what;
        // Matters for the second case, whose digest has this id: a proxy that turns out invalid
        // must not stay registered for the server's messages.
        EXPECT_EQ(0, client.getNumServerMessageListeners(777001)) << c.what;
        proxy->setValue(ParameterValue(int32_t(4)), 0);
    }
    // Sending is posted, so an empty record proves nothing until a later blocking call has
    // returned. Any value wrongly sent by the loop would have arrived by then.
    flushPosted(*proxyOf("|Test Performance"));
    EXPECT_TRUE(objects->takeSetValues().empty()) << "an invalid proxy sends no value";
}

// Follows one proxy through the two things setValue compares with: the last value the instrument
// confirmed and the value sent but not yet answered. The service is not told to apply values here,
// so a request stays pending until the test itself publishes a notification.
TEST_F(RemoteObjectProxyTest, ValuesAreSentOnlyWhenNeitherCachedNorPending)
{
    RemoteObjectReference volume = proxyOf("|Test Performance|Volume");
    ASSERT_TRUE(volume);
    // The rest of the test builds on this starting value: 100 is what the first setValue has to
    // recognize as already cached.
    ASSERT_EQ(ParameterValue(int32_t(100)), volume->getValue());

    volume->setValue(ParameterValue(int32_t(100)), 0); // the cached value, nothing pending
    volume->setValue(ParameterValue(int32_t(5)), 0);
    volume->setValue(ParameterValue(int32_t(5)), 0);   // still pending
    // Of the three calls one request remains. A stray 100 or a second 5 that arrived later would
    // still show in the totals checked further down.
    EXPECT_EQ((std::vector<int> { 5 }), sentValues(1));

    // 6 takes the place of 5 as the pending value, so the following 5 differs from what is pending
    // and goes out again. Comparing with every value sent so far would lose that last change and
    // leave the instrument at 6.
    volume->setValue(ParameterValue(int32_t(6)), 0);
    volume->setValue(ParameterValue(int32_t(5)), 0);   // A, B, A
    EXPECT_EQ((std::vector<int> { 5, 5, 6 }), sentValues(3));

    // Any value notification answers what is pending, also another value.
    publish(valueChanged(volume->getId(), 7, "7"));
    // Without this wait the next setValue could run before the proxy has cached 7 and cleared the
    // pending 5, and the outcome would depend on timing.
    sync();
    EXPECT_EQ(ParameterValue(int32_t(7)), volume->getValue());
    volume->setValue(ParameterValue(int32_t(7)), 0);   // cached now, nothing pending
    volume->setValue(ParameterValue(int32_t(5)), 0);   // no longer pending
    // One more 5 than before and no 7: the total goes from three requests to four.
    EXPECT_EQ((std::vector<int> { 5, 5, 5, 6 }), sentValues(4));
    // sentValues returns as soon as four requests are there, so a fifth could still be on its way.
    // The blocking call brings it in before the exact count is checked.
    flushPosted(*volume);
    EXPECT_EQ(4u, objects->takeSetValues().size());
}

// Sends a value and creates a child under each mode, then compares the change types the service
// received. The two requests translate the mode separately, and mode 1 is where they differ.
TEST_F(RemoteObjectProxyTest, ChangeKindsTravelByTheModeRule)
{
    RemoteObjectReference volume = proxyOf("|Test Performance|Volume");
    RemoteObjectReference tracks = proxyOf("|Test Performance|Tracks");
    ASSERT_TRUE(volume && tracks);

    struct Case
    {
        int mode;
        pb::ObjectChangeType setValueType;
        pb::ObjectChangeType createType;
    };
    const Case cases[] = {
        { 0, pb::OBJECT_CHANGED_BY_USER_ACTION, pb::OBJECT_CHANGED_BY_USER_ACTION },
        { 1, pb::OBJECT_CHANGED_INTERNALLY, pb::OBJECT_CHANGED_BY_USER_ACTION }, // create: the default
        { 2, pb::OBJECT_CHANGED_INTERNALLY, pb::OBJECT_CHANGED_INTERNALLY },
        { 7, pb::OBJECT_CHANGED_BY_USER_ACTION, pb::OBJECT_CHANGED_BY_USER_ACTION }, // the default
    };
    // Each case gets its own value, 10 to 13. None equals another or the cached value, so no
    // request is held back and the value can serve as the key for finding the request again.
    int value = 10;
    for (const Case& c : cases)
    {
        volume->setValue(ParameterValue(int32_t(value++)), c.mode);
        // The index is read anew for each case because every successful call makes the list
        // longer, and the new child is to be appended.
        EXPECT_EQ(1, tracks->createChildren(tracks->getNumChildren(), 1, c.mode)) << c.mode;
    }
    const auto sent = [&] {
        EXPECT_TRUE(waitFor([&] { return objects->takeSetValues().size() >= 4; }, 5000));
        return objects->takeSetValues();
    }();
    // Unlike the posted values, creations are matched by their order: each createChildren call has
    // returned its count before the next case starts.
    const auto creates = objects->takeCreates();
    ASSERT_EQ(4u, sent.size());
    ASSERT_EQ(4u, creates.size());
    // Posted values may be served in any order: each is known by its value.
    std::map<int, pb::ObjectChangeType> sentTypes;
    for (const auto& request : sent)
        sentTypes[request.value().int_value()] = request.change_type();
    for (std::size_t i = 0; i < 4; ++i)
    {
        // Case i sent the value 10 + i, so the request with value 12 belongs to the third case,
        // mode 2.
        EXPECT_EQ(cases[i].setValueType, sentTypes[10 + static_cast<int>(i)]) << "mode " << cases[i].mode;
        EXPECT_EQ(cases[i].createType, creates[i].change_type()) << "mode " << cases[i].mode;
    }
}

TEST_F(RemoteObjectProxyTest, TextsComeFromTheCacheUntilTheDescriptorChanges)
{
    RemoteObjectReference volume = proxyOf("|Test Performance|Volume");
    ASSERT_TRUE(volume);
    // Read directly from the instrument's parameter in the same process, which gives the expected
    // text without a request that would disturb the count below.
    const std::string instrumentText = performance().getVolume().getCurrentValueAsText(false);
    ASSERT_FALSE(instrumentText.empty());
    EXPECT_EQ(instrumentText, volume->getValueAsText(volume->getValue()));
    EXPECT_EQ(0, log.count("ConvertValueToText")) << "the digest's text, no request";

    // An empty text is a text too.
    publish(valueChanged(volume->getId(), 1, ""));
    // An empty cached text has to be told apart from having no text. If emptiness meant missing,
    // the next read would send a conversion request.
    sync();
    EXPECT_EQ("", volume->getValueAsText(volume->getValue()));
    EXPECT_EQ(0, log.count("ConvertValueToText"));

    // Reassigned: the old descriptor no longer reaches the proxy, the new one does.
    const auto old = client.getRemoteParameterDescriptor(performance().getVolume().getParameterDescriptor()->getId());
    // Added only now, so the value notification published above is not among its events.
    RecordingObjectListener listener;
    volume->addListener(&listener);
    pb::ServerPublishMessage reassigned = messageFor(volume->getId());
    reassigned.mutable_object_value_descriptor_reassigned()->set_value_descriptor_id(88001);
    publish(reassigned);
    // The value stays 1 and only the text is new. It follows the reassignment, so "fresh" is a
    // text received under the new descriptor.
    publish(valueChanged(volume->getId(), 1, "fresh"));
    sync();
    // The events come in the order of publishing: first the descriptor, then the value.
    EXPECT_EQ((std::vector<std::string> { "descriptor", "value 2" }), listener.take());
    ASSERT_NE(old.get(), volume->getParameterDescriptor());
    // The reference taken before the reassignment keeps the old descriptor alive so that it can
    // still announce a change. The cached text has to survive this, as the proxy no longer listens
    // there.
    old->notifyChanged();
    EXPECT_EQ("fresh", volume->getValueAsText(volume->getValue()));
    // The same call on the current descriptor makes the cached text outdated, so the next read
    // converts the value instead of returning "fresh".
    volume->getParameterDescriptor()->notifyChanged();
    EXPECT_NE("fresh", volume->getValueAsText(volume->getValue())) << "converted again by the new descriptor";

    // A string list converts its own values.
    descriptors->setDigest(88002, RecordingDescriptorService::stringList({ "Low", "Mid", "High" }));
    // Reuses the earlier message: the object stays the same and just the descriptor id is
    // overwritten.
    reassigned.mutable_object_value_descriptor_reassigned()->set_value_descriptor_id(88002);
    publish(reassigned);
    sync();
    // The value is still 1 from the last notification, and strings are counted from 0, so it reads
    // "Mid". The next check converts 2, which is not the current value, to "High".
    EXPECT_EQ("Mid", volume->getValueAsText(volume->getValue()));
    EXPECT_EQ("High", volume->getValueAsText(ParameterValue(int32_t(2))));

    // A string list without strings has the instrument convert: the cache serves again.
    descriptors->setDigest(88003, RecordingDescriptorService::stringList({}));
    reassigned.mutable_object_value_descriptor_reassigned()->set_value_descriptor_id(88003);
    publish(reassigned);
    publish(valueChanged(volume->getId(), 1, "cached"));
    sync();
    // Taken after the sync, so conversions asked for earlier in the test do not count against the
    // cached read.
    const int asked = log.count("ConvertValueToText");
    EXPECT_EQ("cached", volume->getValueAsText(volume->getValue()));
    EXPECT_EQ(asked, log.count("ConvertValueToText"));
    volume->removeListener(&listener);
}

TEST_F(RemoteObjectProxyTest, DisplayPathsAreReadFromThePathBelowTheBase)
{
    struct Case
    {
        const char* path;
        const char* base;
        const char* expected;
    };
    // Expected results of the path rules: a number is shown one higher, so 3 becomes 4, and the
    // element "Object" is left out, so Object|12 reads 13. A path equal to the base, or above it,
    // has nothing below the base to show and gives an empty text.
    const Case cases[] = {
        { "|Perf|Tracks|3|Name", "|Perf", "Tracks: 4: Name" },
        { "|Perf|Object|12|Level", "|Perf", "13: Level" },
        { "|Perf", "|Perf", "" },
        { "|Perf", "|Perf|Tracks", "" },
    };
    // Every proxy gets an id of its own, two per case, so the four cases use 990001 to 990008 and
    // no proxy shares an id with another.
    std::int64_t id = 990001;
    for (const Case& c : cases)
    {
        // Built by hand, with no such object in the instrument: the display path is worked out
        // from the two full paths alone.
        pb::GetDigestResponse digest;
        digest.set_object_id(id++);
        digest.set_full_path(c.path);
        RemoteObjectReference object(new RemoteObject(client, digest));
        digest.set_object_id(id++);
        digest.set_full_path(c.base);
        RemoteObjectReference base(new RemoteObject(client, digest));
        EXPECT_EQ(c.expected, object->getDisplayPath(base.get())) << c.path << " against " << c.base;
    }
}

// Runs one list through adding, removing, rearranging and changing. Each step starts from the
// order the previous one left, so a step cannot be moved or dropped without reworking the
// expectations after it.
TEST_F(RemoteObjectProxyTest, ChildrenFollowTheInstrumentsChildNotifications)
{
    RemoteObjectReference tracks = proxyOf("|Test Performance|Tracks");
    ASSERT_TRUE(tracks);
    ASSERT_EQ(2, tracks->getNumChildren());
    // Both ends just outside the two children: the index before the first and the one after the
    // last give null.
    EXPECT_EQ(nullptr, tracks->getChild(-1));
    EXPECT_EQ(nullptr, tracks->getChild(2));
    Object* first = tracks->getChild(0);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("0", first->getName());
    EXPECT_EQ(tracks.get(), first->getParent());

    RecordingObjectListener listener;
    tracks->addListener(&listener);

    // Created here, then announced by the instrument: listed once.
    ASSERT_EQ(1, tracks->createChildren(2, 1, 0));
    // Checked before the sync as well: the new child is listed as soon as createChildren returns,
    // whether or not the notification has come in yet.
    EXPECT_EQ(3, tracks->getNumChildren());
    sync();
    EXPECT_EQ(3, tracks->getNumChildren());
    // The reference order for the rest of the test: the two original children, then the created
    // one at index 2.
    const std::vector<std::int64_t> ids = tracks->getChildIds();
    EXPECT_EQ((std::vector<std::string> { "added 2 1" }), listener.take());

    // Ids already listed are skipped, the count reported is the message's.
    publish(childrenAdded(tracks->getId(), 1, { ids[2], 424242 }));
    sync();
    // ids[2] is skipped but still uses up position 0 of the message. The new id is second there
    // and lands at 1 + 1 = 2, in front of ids[2].
    EXPECT_EQ((std::vector<std::int64_t> { ids[0], ids[1], 424242, ids[2] }), tracks->getChildIds())
        << "the new id at start + its position in the message";
    EXPECT_EQ((std::vector<std::string> { "added 1 2" }), listener.take());

    pb::ServerPublishMessage removed = messageFor(tracks->getId());
    // Index 2 holds 424242 at this point, so the removal brings back the order saved in ids.
    removed.mutable_object_child_deleted()->set_start_index(2);
    removed.mutable_object_child_deleted()->set_num_objects(1);
    publish(removed);
    sync();
    EXPECT_EQ(ids, tracks->getChildIds());
    EXPECT_EQ((std::vector<std::string> { "removed 2 1" }), listener.take());

    // Entry k goes to position order[k].
    publish(rearranged(tracks->getId(), { 2, 0, 1 }));
    sync();
    // With { 2, 0, 1 }, ids[0] goes to position 2, ids[1] to 0 and ids[2] to 1. Reading the
    // numbers the other way round, as which entry to fetch, would give ids[2], ids[0], ids[1].
    EXPECT_EQ((std::vector<std::int64_t> { ids[1], ids[2], ids[0] }), tracks->getChildIds());
    EXPECT_EQ(first, tracks->getChild(2)) << "the resolved proxy moves with its entry";
    EXPECT_EQ((std::vector<std::string> { "rearranged 2 0 1" }), listener.take());

    // Orders that are not a permutation of the positions change nothing.
    for (const std::vector<int>& order : { std::vector<int> { 0, 1 }, std::vector<int> { 0, 1, 2, 3 },
                                           std::vector<int> { 0, 1, 3 }, std::vector<int> { 0, -1, 1 },
                                           std::vector<int> { 1, 1, 0 } })
        publish(rearranged(tracks->getId(), order));
    // The five orders are one too short, one too long, one with a position past the end, one with
    // a negative position and one naming position 1 twice. Applying any of them would lose a child
    // or reach outside the list.
    sync();
    EXPECT_EQ((std::vector<std::int64_t> { ids[1], ids[2], ids[0] }), tracks->getChildIds());
    EXPECT_TRUE(listener.take().empty()) << "nobody hears of a refused order";

    // The same id at the position: that child is read again and reported as old and new.
    const int reads = log.count("GetDigest " + std::to_string(ids[0]));
    pb::ServerPublishMessage sameChild = messageFor(tracks->getId());
    // After the rearrangement ids[0] sits at index 2, so the message names the place where the
    // child already is.
    sameChild.mutable_object_child_changed()->set_child_index(2);
    sameChild.mutable_object_child_changed()->set_new_child_object_id(ids[0]);
    sameChild.mutable_object_child_changed()->set_old_child_object_id(ids[0]);
    publish(sameChild);
    sync();
    EXPECT_EQ(reads + 1, log.count("GetDigest " + std::to_string(ids[0])));
    EXPECT_EQ((std::vector<std::string> { "changed 2" }), listener.take());
    EXPECT_EQ((std::vector<Object*> { first }), listener.takeOldChildren());
    // The digest is read again into the existing proxy, so pointers held by callers go on
    // referring to this child.
    EXPECT_EQ(first, tracks->getChild(2));
    tracks->removeListener(&listener);
}

// Publishes a rename and a second deletion after the first one; neither may change the proxy or
// reach its listener.
TEST_F(RemoteObjectProxyTest, ADeletedObjectIsInvalidAndDeafForGood)
{
    simulator->addObject(simulator->getServer(), "Doomed");
    RemoteObjectReference doomed = client.getRemoteObject("|Doomed");
    ASSERT_TRUE(doomed);
    // Kept aside so that the listener count can be looked up under this id after the deletion.
    const std::int64_t id = doomed->getId();
    RecordingObjectListener listener;
    doomed->addListener(&listener);

    pb::ServerPublishMessage deleted = messageFor(id);
    // Calling the mutable accessor is enough to choose the kind of notification; a deletion has
    // nothing more to fill in.
    deleted.mutable_object_deleted();
    publish(deleted);
    pb::ServerPublishMessage renamed = messageFor(id);
    renamed.mutable_object_renamed()->set_name("Lazarus");
    publish(renamed);
    publish(deleted);
    sync();

    EXPECT_FALSE(doomed->isValid());
    // The last known name stays readable after the deletion, and it is not the one from the late
    // rename.
    EXPECT_EQ("Doomed", doomed->getName());
    EXPECT_EQ((std::vector<std::string> { "deleted" }), listener.take());
    // The proxy has left the client's listeners, which is why later messages for this id no longer
    // reach it.
    EXPECT_EQ(0, client.getNumServerMessageListeners(static_cast<std::uint64_t>(id)));
}

// Two threads read without pause while the test publishes a hundred rounds of changes. The rounds
// cancel out, so the final state can be checked exactly although the interleaving differs from run
// to run.
TEST_F(RemoteObjectProxyTest, ReadersOnOtherThreadsWalkChildrenAndStatusWhileNotificationsArrive)
{
    RemoteObjectReference tracks = proxyOf("|Test Performance|Tracks");
    ASSERT_TRUE(tracks);
    const std::int64_t managerId = performance().getOwnUndoManager().getId();
    UndoManagerBase* manager = proxyOf("|Test Performance")->getUndoManager();
    ASSERT_NE(nullptr, manager);
    const std::vector<std::int64_t> ids = tracks->getChildIds();
    ASSERT_EQ(2u, ids.size());

    std::atomic<bool> stop { false };
    std::atomic<int> walks { 0 };
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (!stop)
            {
                // The list may shrink between this count and the getChild calls. An index can then
                // lie past the end and give null, so the loop checks each child before using it.
                const int count = tracks->getNumChildren();
                for (int i = 0; i < count; ++i)
                    if (Object* child = tracks->getChild(i))
                        child->getName();
                tracks->getChildIds();
                manager->canUndo();
                manager->getUndoDescription();
                // Counts complete passes, so that the test can tell that the readers really ran.
                ++walks;
            }
        });

    pb::UndoStatus status;
    for (int round = 0; round < 100; ++round)
    {
        // Each round ends where it began. With children a and b, adding x gives a b x, the first
        // order makes it b x a, the second a b x again, and removing index 2 leaves a b.
        publish(childrenAdded(tracks->getId(), 2, { 880000 + round }));
        publish(rearranged(tracks->getId(), { 2, 0, 1 }));
        publish(rearranged(tracks->getId(), { 1, 2, 0 }));
        pb::ServerPublishMessage removed = messageFor(tracks->getId());
        removed.mutable_object_child_deleted()->set_start_index(2);
        removed.mutable_object_child_deleted()->set_num_objects(1);
        publish(removed);
        // Even rounds allow undo and odd ones do not, so after round 99 canUndo is false and the
        // description is "Step 99".
        status.set_can_undo(round % 2 == 0);
        status.set_undo_description("Step " + std::to_string(round));
        pb::ServerPublishMessage message;
        message.set_object_id(managerId);
        *message.mutable_undo_status_changed()->mutable_status() = status;
        publish(message);
    }
    sync();
    ASSERT_TRUE(waitFor([&] { return walks.load() > 10; }, 5000));
    // The readers use the test's local variables by reference, so they have to be stopped and
    // joined before these go away.
    stop = true;
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(ids, tracks->getChildIds());
    EXPECT_EQ("Step 99", manager->getUndoDescription());
    EXPECT_FALSE(manager->canUndo());
}

TEST_F(RemoteObjectProxyTest, StateNoticesReachTheProxyAndChildNoticesOutsideTheListDoNothing)
{
    // Records the notices that this test is about, in the order in which they arrive.
    class Notices : public Object::Listener
    {
    public:
        // Asks the object instead of noting a fixed word: "disabled" is recorded only if the proxy
        // has updated its state before it calls its listeners.
        void objectEnablementChanged(Object* object) override { note(object->isEnabled() ? "enabled" : "disabled"); }
        void objectInfoChanged(Object*) override { note("info"); }
        void objectDatabaseIdChanged(Object*, bool duringWrite) override
        {
            note(std::string("database ") + (duringWrite ? "write" : "other"));
        }
        void objectRecallStarted(Object*) override { note("recall started"); }
        void objectRecallCompleted(Object*) override { note("recall completed"); }
        std::vector<std::string> take()
        {
            std::lock_guard<std::mutex> guard(lock);
            std::vector<std::string> taken;
            // Swapping hands over the events and leaves the list empty in one step under the lock,
            // so no event is lost or returned twice.
            taken.swap(events);
            return taken;
        }

    private:
        void note(const std::string& event)
        {
            std::lock_guard<std::mutex> guard(lock);
            events.push_back(event);
        }
        std::mutex lock;
        std::vector<std::string> events;
    };

    simulator->addObject(simulator->getServer(), "Spare");
    RemoteObjectReference volume = proxyOf("|Test Performance|Volume");
    RemoteObjectReference tracks = proxyOf("|Test Performance|Tracks");
    RemoteObjectReference spare = proxyOf("|Spare");
    ASSERT_TRUE(volume && tracks && spare);
    Notices notices;
    volume->addListener(&notices);

    pb::ServerPublishMessage enablement = messageFor(volume->getId());
    enablement.mutable_object_enablement_changed()->set_enabled(false);
    publish(enablement);
    pb::ServerPublishMessage info = messageFor(volume->getId());
    info.mutable_object_info_changed()->mutable_info()->set_name("Loud");
    publish(info);
    pb::ServerPublishMessage databaseId = messageFor(volume->getId());
    databaseId.mutable_object_database_id_changed()->set_row_id(42);
    databaseId.mutable_object_database_id_changed()->set_changed_during_write(true);
    publish(databaseId);
    pb::ServerPublishMessage recall = messageFor(volume->getId());
    recall.mutable_object_recall_started();
    publish(recall);
    // The message is used a second time. The expected events name each recall notice once, so
    // choosing the second kind has to replace the first.
    recall.mutable_object_recall_completed();
    publish(recall);
    sync();
    EXPECT_EQ((std::vector<std::string>{"disabled", "info", "database write", "recall started", "recall completed"}),
              notices.take());
    EXPECT_FALSE(volume->isEnabled());
    ASSERT_NE(nullptr, volume->getObjectInfo());
    EXPECT_EQ("Loud", volume->getObjectInfo()->name());
    EXPECT_EQ(42, volume->getDatabaseRowId());
    volume->removeListener(&notices);

    // A child replaced by another object: the new id, the old proxy reported.
    ASSERT_EQ(2, tracks->getNumChildren());
    // Resolved before the replacement, so that there is a proxy to be reported as the old child
    // and a pointer to compare it with.
    Object* first = tracks->getChild(0);
    const std::vector<std::int64_t> ids = tracks->getChildIds();
    RecordingObjectListener listener;
    tracks->addListener(&listener);
    pb::ServerPublishMessage replaced = messageFor(tracks->getId());
    replaced.mutable_object_child_changed()->set_child_index(0);
    replaced.mutable_object_child_changed()->set_old_child_object_id(ids[0]);
    replaced.mutable_object_child_changed()->set_new_child_object_id(spare->getId());
    publish(replaced);
    sync();
    EXPECT_EQ((std::vector<std::int64_t>{spare->getId(), ids[1]}), tracks->getChildIds());
    // The list gives out the proxy already held for this id and does not make a second one.
    EXPECT_EQ(spare.get(), tracks->getChild(0));
    EXPECT_EQ((std::vector<std::string>{"changed 0"}), listener.take());
    EXPECT_EQ((std::vector<Object*>{first}), listener.takeOldChildren());

    // Deletions of no child, or from past the list, change nothing and tell nobody.
    for (const std::pair<int, int>& range : {std::pair<int, int>{0, 0}, {2, 1}, {5, 2}})
    {
        // With two children, the ranges remove nothing at index 0, start right behind the last
        // child, and start well past the end.
        pb::ServerPublishMessage removed = messageFor(tracks->getId());
        removed.mutable_object_child_deleted()->set_start_index(range.first);
        removed.mutable_object_child_deleted()->set_num_objects(range.second);
        publish(removed);
    }
    sync();
    EXPECT_EQ((std::vector<std::int64_t>{spare->getId(), ids[1]}), tracks->getChildIds());
    EXPECT_TRUE(listener.take().empty());
    tracks->removeListener(&listener);
}
