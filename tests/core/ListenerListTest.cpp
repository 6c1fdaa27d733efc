#include "Utility/ListenerList.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

namespace
{

struct Recorder
{
    int calls = 0;
    std::function<void()> onCall;
};

using List = Calypter::ListenerList<Recorder>;

void notify(List& list)
{
    list.call([](Recorder* r) {
        ++r->calls;
        if (r->onCall)
            r->onCall();
    });
}

} // namespace

TEST(ListenerListTest, ChangesDuringAWalkTakeEffectSafely)
{
    List list;
    Recorder first, leaving, late, last;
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
    Recorder thrower, other;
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
