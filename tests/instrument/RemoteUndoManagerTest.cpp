// The client's undo manager proxies and the mixer-feedback receiver against
// the framework's server over tcp loopback.
#include "RemoteObjectFixture.h"
#include "RemotePerformanceMixerFeedback.h"
#include "RemoteUndoManager.h"

#include "Undo/ChangeBroadcaster.h"

using namespace Calypter;
using namespace RemoteObjectTest;
using TestSupport::waitFor;

namespace
{

// Counts callbacks without looking at the sender. The counter is atomic because notifications may
// be delivered on a thread other than the one that reads it.
class CountingChangeListener : public ChangeListener
{
public:
    void changeCallback(ChangeBroadcaster*) override { ++calls; }
    std::atomic<int> calls { 0 };
};

// A null status gives a notification that says the status changed but contains none, which the
// proxy has to treat as a reset.
pb::ServerPublishMessage undoStatus(std::int64_t managerId, const pb::UndoStatus* status)
{
    pb::ServerPublishMessage message;
    message.set_object_id(managerId);
    // This call chooses the kind of notification even when no status is copied in below.
    auto* changed = message.mutable_undo_status_changed();
    if (status != nullptr)
        *changed->mutable_status() = *status;
    return message;
}

class RemoteUndoManagerTest : public RemoteTreeFixture
{
protected:
    // Read from the instrument itself, so that the tests can address the manager before any proxy
    // for it exists.
    std::int64_t managerId() { return performance().getOwnUndoManager().getId(); }
};

} // namespace

// Counts GetStatus requests to tell a shared proxy from a new one: a proxy asks once when it is
// made, and looking it up again while somebody holds it asks nothing.
TEST_F(RemoteUndoManagerTest, OneProxyPerIdWhileItIsHeld)
{
    RemoteObjectReference owner = proxyOf("|Test Performance");
    ASSERT_TRUE(owner);
    UndoManagerBase* fromDigest = owner->getUndoManager();
    ASSERT_NE(nullptr, fromDigest);
    EXPECT_EQ(1, log.count("GetStatus"));

    std::shared_ptr<RemoteUndoManager> again = RemoteUndoManager::get(client, managerId());
    EXPECT_EQ(fromDigest, again.get());
    EXPECT_EQ(1, log.count("GetStatus"));

    // Watches the proxy without keeping it alive. The two resets that follow give up the test's
    // own references, and a shared pointer here would keep the proxy from ever expiring.
    const std::weak_ptr<RemoteUndoManager> watched = again;
    again.reset();
    owner.reset(); // the proxy, and with it its reference, goes on the "Client" thread
    // The proxy expires before its destructor has left the client's listeners.
    const auto listeners = [&] { return client.getNumServerMessageListeners(static_cast<std::uint64_t>(managerId())); };
    // Both conditions are needed: going on at expiry alone could still find the old proxy among
    // the listeners.
    ASSERT_TRUE(waitFor([&] { return watched.expired() && listeners() == 0; }, 5000));
    EXPECT_EQ(0, listeners());

    std::shared_ptr<RemoteUndoManager> fresh = RemoteUndoManager::get(client, managerId());
    EXPECT_EQ(2, log.count("GetStatus")) << "a new proxy asks again";
}

TEST_F(RemoteUndoManagerTest, TheStatusFollowsNotificationsAndTheDirtyFlagIsLocal)
{
    std::shared_ptr<RemoteUndoManager> manager = RemoteUndoManager::get(client, managerId());
    CountingChangeListener listener;
    manager->addChangeListener(&listener);

    pb::UndoStatus status;
    status.set_can_undo(true);
    status.set_can_redo(true);
    status.set_undo_description("Change Volume");
    status.set_redo_description("Add Track");
    // The dirty flag can also come from the instrument; setDirty further down sets it at the
    // client without a request.
    status.set_is_dirty(true);
    publish(undoStatus(managerId(), &status));
    sync();
    EXPECT_TRUE(manager->canUndo());
    EXPECT_TRUE(manager->canRedo());
    EXPECT_EQ("Change Volume", manager->getUndoDescription());
    EXPECT_EQ("Add Track", manager->getRedoDescription());
    EXPECT_TRUE(manager->isDirty());
    // Five fields changed with one notification, and the listener is called once for all of them.
    EXPECT_EQ(1, listener.calls.load());

    // Without a status: everything resets, and the listeners still hear of it.
    publish(undoStatus(managerId(), nullptr));
    sync();
    EXPECT_FALSE(manager->canUndo());
    EXPECT_FALSE(manager->canRedo());
    EXPECT_EQ("", manager->getUndoDescription());
    EXPECT_EQ("", manager->getRedoDescription());
    EXPECT_FALSE(manager->isDirty());
    EXPECT_EQ(2, listener.calls.load());

    // The total covers requests of every kind, so the calls below are shown to send nothing at
    // all, and not just no undo request.
    const int calls = log.total();
    manager->setDirty();
    EXPECT_TRUE(manager->isDirty());
    EXPECT_FALSE(manager->perform(nullptr, "Nothing"));
    EXPECT_FALSE(manager->isPerformingAction());
    EXPECT_EQ(calls, log.total()) << "answered here";
    manager->removeChangeListener(&listener);
}

TEST_F(RemoteUndoManagerTest, UndoAndRedoWaitOnTheDataTimeOutTheRestOnTheRequestTimeOut)
{
    // The updater's 1000 ms for requests and 4000 ms for data; replies after 2000 ms.
    undo->statusDelayMs = 2000;
    std::shared_ptr<RemoteUndoManager> manager = RemoteUndoManager::get(client, managerId());
    EXPECT_FALSE(manager->canUndo()) << "GetStatus gave up after the request time-out";
    EXPECT_EQ("", manager->getUndoDescription());

    // The same delay lies within the 4000 ms limit for data, so undo gets its answer where
    // GetStatus did not.
    undo->undoDelayMs = 2000;
    EXPECT_TRUE(manager->undo()) << "a reply within the data time-out counts";
}

TEST_F(RemoteUndoManagerTest, UndoAndRedoReachTheInstrumentsManager)
{
    RemoteObjectReference volume = proxyOf("|Test Performance|Volume");
    ASSERT_TRUE(volume);
    std::shared_ptr<RemoteUndoManager> manager = RemoteUndoManager::get(client, managerId());
    // Has the service pass received values on to the instrument, so there is a real change to
    // undo.
    objects->applyValues = true;

    manager->beginNewTransaction("Louder");
    volume->setValue(ParameterValue(int32_t(120)), Object::ChangedByUserAction);
    // setValue returns before the instrument has the value. The proxy shows 120 once the
    // notification is back, and undoing earlier might find nothing to undo.
    ASSERT_TRUE(waitFor([&] { return volume->getValue() == ParameterValue(int32_t(120)); }, 5000));
    sync();
    EXPECT_TRUE(manager->canUndo());
    EXPECT_EQ("Louder", manager->getUndoDescription());

    EXPECT_TRUE(manager->undo());
    sync();
    EXPECT_EQ(ParameterValue(int32_t(100)), volume->getValue());
    EXPECT_TRUE(manager->canRedo());
    EXPECT_TRUE(manager->redo());
    sync();
    EXPECT_EQ(ParameterValue(int32_t(120)), volume->getValue());
    EXPECT_FALSE(manager->redo()) << "nothing left to redo";
}

namespace
{

/** Counts its calls and runs an optional action inside them. */
class FeedbackListener : public RemotePerformanceMixerFeedback::Listener
{
public:
    void mixerFeedbackChanged(const std::vector<std::int64_t>& ids) override
    {
        ++calls;
        {
            // The lock covers just the stored ids and is released before the action runs, so the
            // action may call back into the receiver or this listener without holding it.
            std::lock_guard<std::mutex> guard(lock);
            lastIds = ids;
        }
        if (action)
            action();
    }
    // Returns a copy made under the lock, so the caller can read it while another notification
    // arrives.
    std::vector<std::int64_t> last()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lastIds;
    }

    std::atomic<int> calls { 0 };
    std::function<void()> action;

private:
    std::mutex lock;
    std::vector<std::int64_t> lastIds;
};

// Mixer feedback is addressed to object id 1. An empty list still produces a feedback message,
// because the accessor chooses the kind before any id is added.
pb::ServerPublishMessage feedback(const std::vector<std::int64_t>& ids)
{
    pb::ServerPublishMessage message;
    message.set_object_id(1);
    auto* list = message.mutable_performance_mixer_feedback();
    for (const std::int64_t id : ids)
        list->add_feedback_object_id(id);
    return message;
}

} // namespace

TEST_F(RemoteUndoManagerTest, MixerFeedbackListenersFollowTheDispatchRules)
{
    RemotePerformanceMixerFeedback* receiver = client.getMixerFeedback();
    ASSERT_NE(nullptr, receiver);

    FeedbackListener leaving;
    FeedbackListener staying;
    FeedbackListener late;
    // The actions change the listener list from inside a callback: one listener removes itself and
    // the other adds a third. They are set before the listeners are added, so no notification can
    // meet a half-prepared one.
    leaving.action = [&] { receiver->removeListener(&leaving); };
    staying.action = [&] { receiver->addListener(&late); };
    receiver->addListener(&leaving);
    receiver->addListener(&staying);

    publish(feedback({ 5, 6 }));
    sync();
    EXPECT_EQ((std::vector<std::int64_t> { 5, 6 }), receiver->getFeedbackObjectIds());
    EXPECT_EQ(1, leaving.calls.load());
    EXPECT_EQ(1, staying.calls.load());
    EXPECT_EQ(0, late.calls.load()) << "added during the dispatch";

    publish(feedback({}));
    sync();
    EXPECT_TRUE(receiver->getFeedbackObjectIds().empty());
    EXPECT_EQ(1, leaving.calls.load()) << "removed itself";
    EXPECT_EQ(2, staying.calls.load());
    // Added during the first dispatch, late hears the second one. There staying adds it again, and
    // its count is still 1.
    EXPECT_EQ(1, late.calls.load());
    EXPECT_TRUE(late.last().empty()) << "an empty list is told too";

    // Other cases on id 1 reach nobody.
    pb::ServerPublishMessage other;
    other.set_object_id(1);
    other.mutable_object_enablement_changed()->set_enabled(false);
    publish(other);
    sync();
    EXPECT_EQ(2, staying.calls.load());
    EXPECT_EQ(1, late.calls.load());

    // The listeners have to be removed first: disconnecting deletes the receiver, and the pointer
    // held here must not be used afterwards.
    receiver->removeListener(&staying);
    receiver->removeListener(&late);
    client.disconnect();
    EXPECT_EQ(nullptr, client.getMixerFeedback()) << "deleted by the close";
}
