// The shared-owner list (SharedListenerList) and the self-contained one
// (ListenerList) built on it.
#include "Utility/ListenerList.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

struct Note
{
    virtual ~Note() = default;
    virtual void heard(int) = 0;
};

// A listener that records what it heard and runs an action when it hears.
struct Recorder : Note
{
    explicit Recorder(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
    void heard(int value) override
    {
        log.push_back(name + ":" + std::to_string(value));
        if (action)
            action();
    }
    std::vector<std::string>& log;
    std::string name;
    std::function<void()> action;
};

// An owner that can stop a dispatch and counts its compactions.
struct CountingOwner : ListenerDispatchState
{
    bool cancel = false;
    bool dispatchCancelled() override { return cancel; }
};

std::size_t entriesOf(ListenerDispatchState& owner, const SharedListenerList<Note>& list)
{
    std::lock_guard<std::mutex> lock(owner.listenerMutex());
    return list.numEntries();
}

} // namespace

// Removal and addition from inside a callback, the listener's own entry
// included: the removed listener is not called once removed, the added one
// waits for the next dispatch, and the list is compacted at the end.
TEST(ListenerList, ChangesDuringADispatchFollowTheRules)
{
    ListenerDispatchState owner;
    SharedListenerList<Note> list;
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b"), c(log, "c"), late(log, "late");
    list.add(owner, &a);
    list.add(owner, &b);
    list.add(owner, &c);
    EXPECT_FALSE(list.add(owner, &a)) << "listed once";

    a.action = [&] {
        list.remove(owner, &a); // itself
        list.remove(owner, &b); // a later one: not called
        list.add(owner, &late);
    };
    list.dispatch(owner, [](Note* n) { n->heard(1); });
    EXPECT_EQ((std::vector<std::string> { "a:1", "c:1" }), log);
    EXPECT_EQ(2u, entriesOf(owner, list)) << "blanked entries compacted at the end";

    log.clear();
    list.dispatch(owner, [](Note* n) { n->heard(2); });
    EXPECT_EQ((std::vector<std::string> { "c:2", "late:2" }), log);
}

// Lists that share an owner share its depth: a removal in a nested dispatch
// of another list waits for the outermost dispatch to end.
TEST(ListenerList, SharedOwnerCompactsWhenTheOutermostDispatchEnds)
{
    ListenerDispatchState owner;
    SharedListenerList<Note> outer, inner;
    std::vector<std::string> log;
    Recorder o(log, "o"), i1(log, "i1"), i2(log, "i2");
    outer.add(owner, &o);
    inner.add(owner, &i1);
    inner.add(owner, &i2);

    std::size_t innerEntriesAfterNested = 0;
    o.action = [&] {
        i1.action = [&] { inner.remove(owner, &i1); };
        inner.dispatch(owner, [](Note* n) { n->heard(2); });
        innerEntriesAfterNested = entriesOf(owner, inner);
    };
    outer.dispatch(owner, [](Note* n) { n->heard(1); });
    EXPECT_EQ((std::vector<std::string> { "o:1", "i1:2", "i2:2" }), log);
    EXPECT_EQ(2u, innerEntriesAfterNested) << "still blanked inside the outer dispatch";
    EXPECT_EQ(1u, entriesOf(owner, inner));
}

// A listener that throws: the exception reaches the notifier's caller, the
// depth comes back down (a later removal erases at once) and the entries
// blanked before the throw are compacted.
TEST(ListenerList, AThrowingListenerLeavesTheDepthRestored)
{
    ListenerDispatchState owner;
    SharedListenerList<Note> list;
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b"), c(log, "c");
    list.add(owner, &a);
    list.add(owner, &b);
    list.add(owner, &c);
    b.action = [&] {
        list.remove(owner, &a);
        throw std::runtime_error("listener failed");
    };
    EXPECT_THROW(list.dispatch(owner, [](Note* n) { n->heard(1); }), std::runtime_error);
    EXPECT_EQ(2u, entriesOf(owner, list));
    {
        std::lock_guard<std::mutex> lock(owner.listenerMutex());
        EXPECT_FALSE(owner.isDispatching());
    }
    list.remove(owner, &c);
    EXPECT_EQ(1u, entriesOf(owner, list));
}

// The owner may stop a dispatch whose list it is about to drop; the trailing
// listener then is not called either. Without cancellation the trailing
// listener comes after the list.
TEST(ListenerList, TrailingListenerAndCancellation)
{
    CountingOwner owner;
    SharedListenerList<Note> list;
    std::vector<std::string> log;
    Recorder a(log, "a"), b(log, "b"), tail(log, "tail");
    list.add(owner, &a);
    list.add(owner, &b);
    list.dispatch(owner, [](Note* n) { n->heard(1); }, [&]() -> Note* { return &tail; });
    EXPECT_EQ((std::vector<std::string> { "a:1", "b:1", "tail:1" }), log);

    log.clear();
    a.action = [&] { owner.cancel = true; };
    list.dispatch(owner, [](Note* n) { n->heard(2); }, [&]() -> Note* { return &tail; });
    EXPECT_EQ((std::vector<std::string> { "a:2" }), log);
}

// Registration from other threads while a dispatch runs its callbacks.
TEST(ListenerList, OtherThreadsRegisterWhileCallbacksRun)
{
    ListenerDispatchState owner;
    SharedListenerList<Note> list;
    struct Counter : Note
    {
        int calls = 0;
        void heard(int) override { ++calls; }
    };
    std::vector<Counter> counters(8);
    list.add(owner, &counters[0]);
    std::thread registering([&] {
        for (int round = 0; round < 200; ++round)
            for (std::size_t i = 1; i < counters.size(); ++i)
            {
                list.add(owner, &counters[i]);
                list.remove(owner, &counters[i]);
            }
    });
    for (int round = 0; round < 200; ++round)
        list.dispatch(owner, [](Note* n) { n->heard(0); });
    registering.join();
    EXPECT_EQ(200, counters[0].calls);
    EXPECT_EQ(1u, entriesOf(owner, list));
}

// --- The self-contained list ----------------------------------------------------

namespace
{

struct Counted
{
    int calls = 0;
    std::function<void()> onCall;
};

using List = Calypter::ListenerList<Counted>;

void notify(List& list)
{
    list.call([](Counted* r) {
        ++r->calls;
        if (r->onCall)
            r->onCall();
    });
}

} // namespace

TEST(ListenerListTest, ChangesDuringAWalkTakeEffectSafely)
{
    List list;
    Counted first, leaving, late, last;
    list.add(&first);
    list.add(&leaving);
    list.add(&leaving); // once only
    list.add(&last);
    leaving.onCall = [&] {
        list.remove(&leaving);
        list.remove(&last); // another listener, not yet called in this walk
        list.add(&late);    // first called by the next walk
    };

    notify(list);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(leaving.calls, 1);
    EXPECT_EQ(last.calls, 0);
    EXPECT_EQ(late.calls, 0);
    EXPECT_EQ(list.getNumEntries(), 2u); // compacted after the walk

    notify(list);
    EXPECT_EQ(leaving.calls, 1);
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(late.calls, 1);
}

TEST(ListenerListTest, AThrowingListenerLeavesTheListUsable)
{
    List list;
    Counted thrower, other;
    thrower.onCall = [&] {
        list.remove(&thrower);
        throw std::runtime_error("listener failed");
    };
    list.add(&thrower);
    list.add(&other);
    EXPECT_THROW(notify(list), std::runtime_error);
    EXPECT_EQ(list.getNumEntries(), 1u);
    notify(list);
    EXPECT_EQ(other.calls, 1);
    EXPECT_EQ(thrower.calls, 1);
}
