/*
 * Checks the object tree: finding objects by path, the texts shown for them, and who is told about
 * a change and in what order. LogListener writes notifications into a log shared by several
 * listeners, so one comparison shows both who was called and when. Objects share a
 * NotificationContext that counts nested dispatches; a listener removed while one runs is only
 * blanked, and its entry is erased when the outermost one ends. Listeners have to outlive the
 * objects that hold them or be removed first, since an object tells its listeners when it is
 * deleted.
 */
#include "TestObjects.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using Calypter::Object;
using Calypter::ParameterValue;
using ObjectsTest::NotificationContext;
using ObjectsTest::TestObject;
using ObjectsTest::TextDescriptor;

namespace
{

// Root (unnamed) -> A -> {B, X}, root -> B.
struct Tree
{
    // Members are built in this order, each from one above it: the context has to exist before the
    // root and outlive it.
    NotificationContext context;
    TestObject root{context, ""};
    TestObject* a = root.add("A");
    TestObject* rootB = root.add("B");
    TestObject* ab = a->add("B");
    TestObject* ax = a->add("X");
};

// Records calls as "<name>:<event>" into a shared log; the hook runs inside the call.
struct LogListener : Object::Listener
{
    LogListener(std::vector<std::string>& eventLog, std::string listenerName)
        : log(eventLog), name(std::move(listenerName))
    {
    }
    void objectValueChanged(Object*, int changeType) override
    {
        log.push_back(name + ":value" + std::to_string(changeType));
        if (hook)
            hook();
    }
    void objectRenamed(Object*) override { log.push_back(name + ":renamed"); }
    void objectChildRemoved(Object*, int start, int count) override
    {
        log.push_back(name + ":removed" + std::to_string(start) + "," + std::to_string(count));
    }
    void objectChildRearranged(Object*, const std::vector<int>& order) override
    {
        log.push_back(name + ":order" + std::to_string(order.size()));
    }

    std::vector<std::string>& log;
    std::string name;
    std::function<void()> hook;
};

} // namespace

TEST(ObjectTest, PathWalks)
{
    Tree t;
    // Empty parts between bars are skipped, so "|A||B|" walks A, then B. A null expected value
    // means the path leads nowhere, and a failed step is final: the ".." after Missing does not
    // lead back to A.
    struct Case
    {
        const char* path;
        Object* start;
        Object* expected;
    } cases[] = {
        {"", &t.root, &t.root},
        {"|", &t.root, &t.root},
        {"|||", t.a, t.a},
        {"A|B", &t.root, t.ab},
        {"|A||B|", &t.root, t.ab},
        {"A|..|B", &t.root, t.rootB},
        {"..", &t.root, nullptr},
        {"..|A", t.rootB, t.a},
        {"A|Missing|..", &t.root, nullptr},
        {"A|.", &t.root, nullptr}, // "." is an ordinary name
        {" A", &t.root, nullptr},  // blanks are not trimmed
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.start->findObjectByPath(c.path), c.expected);
    }

    EXPECT_EQ(t.ab->getFullPath(), "|A|B");
    EXPECT_EQ(t.root.getFullPath(), "");
    EXPECT_EQ(t.root.indexOfChildByName("B"), 1);
    EXPECT_EQ(t.root.indexOfChildByName("Z"), -1);
    EXPECT_EQ(t.a->indexOfChild(t.ax), 1);
    // A has a child named B, but not this one: indexOfChild() compares objects, not names.
    EXPECT_EQ(t.a->indexOfChild(t.rootB), -1);
    EXPECT_TRUE(t.ab->isDescendantOf(&t.root));
    EXPECT_FALSE(t.ab->isDescendantOf(t.ab));
    EXPECT_FALSE(t.rootB->isDescendantOf(t.a));
}

TEST(ObjectTest, NameWithBarIsFoundByNameButNotByPath)
{
    Tree t;
    TestObject* odd = t.root.add("C|D");
    EXPECT_EQ(t.root.findChildByName("C|D"), odd);
    // The bar splits the path into C and D, and the root has no child called C.
    EXPECT_EQ(t.root.findObjectByPath("C|D"), nullptr);
}

TEST(ObjectTest, DisplayPaths)
{
    NotificationContext context;
    TextDescriptor text;
    TestObject performance(context, "Performance");
    TestObject* tracks = performance.add("Tracks");
    TestObject* track3 = tracks->add("3");
    track3->add("Name", &text)->setValueFromVariant(ParameterValue("Bass"));
    TestObject* track0 = tracks->add("0");
    track0->add("Name", &text)->setValueFromVariant(ParameterValue(""));
    track0->add("Type", &text)->setValueFromVariant(ParameterValue("Audio"));
    TestObject* track12 = tracks->add("12");
    TestObject* object = track12->add("Object");
    TestObject* filter = object->add("Filter Matrix");
    TestObject* cutoff = filter->add("Cutoff");

    // A numeric name is shown one higher, so 3 becomes 4, and the value of a Name child follows
    // it.
    EXPECT_EQ(track3->getDisplayPath(&performance), "Tracks: 4: Bass");
    EXPECT_EQ(track3->getDisplayPath(tracks), "4: Bass");
    // An empty Name falls back to the Type child; with neither, as on track 12, the number stands
    // alone.
    EXPECT_EQ(track0->getDisplayPath(tracks), "1: Audio");
    EXPECT_EQ(track12->getDisplayPath(tracks), "13");
    // Object and Filter Matrix are left out of the text; formatDisplayPath() below drops Object
    // from its path in the same way.
    EXPECT_EQ(cutoff->getDisplayPath(tracks), "13: Cutoff");
    EXPECT_EQ(cutoff->getDisplayPath(nullptr), "Performance: Tracks: 13: Cutoff");

    // Proxies know only path texts.
    EXPECT_EQ(Object::formatDisplayPath("|Performance|Tracks|3|Object|Level", "|Performance"), "Tracks: 4: Level");
    EXPECT_EQ(Object::formatDisplayPath("|Other|7", "|Performance"), "Other: 8");
}

TEST(ObjectTest, ValueTextWithUnit)
{
    NotificationContext context;
    TextDescriptor percent("%"), decibel("dB"), none;
    TestObject a(context, "a", &percent), b(context, "b", &decibel), c(context, "c", &none);
    for (TestObject* o : {&a, &b, &c})
        o->setValueFromVariant(ParameterValue("50"));
    // A percent sign follows the number directly, another unit after a space, and an empty unit
    // adds nothing.
    EXPECT_EQ(a.getCurrentValueAsText(true), "50%");
    EXPECT_EQ(b.getCurrentValueAsText(true), "50 dB");
    EXPECT_EQ(c.getCurrentValueAsText(true), "50");
    EXPECT_EQ(b.getCurrentValueAsText(false), "50");
    EXPECT_TRUE(a.hasValue());
    EXPECT_FALSE(TestObject(context, "plain").hasValue());
}

TEST(ObjectTest, ListenerRemovingItselfIsBlankedUntilTheOutermostDispatchEnds)
{
    // Listeners outlive the object, whose deletion tells them.
    std::vector<std::string> log;
    LogListener first(log, "1"), second(log, "2"), third(log, "3"), added(log, "4");
    NotificationContext context;
    TextDescriptor text;
    TestObject object(context, "o", &text);

    second.hook = [&] {
        object.removeListener(&second);
        object.addListener(&added);
        EXPECT_EQ(object.getNumListenerEntries(), 4); // blanked, not erased, while dispatching
    };
    object.addListener(&first);
    object.addListener(&second);
    // Adding a listener twice makes one entry, so the second listener is called once.
    object.addListener(&second);
    object.addListener(&third);

    object.setValue(ParameterValue("x"), 1);
    // Listener 4 was added during this dispatch and is not called until the next one.
    EXPECT_EQ(log, (std::vector<std::string>{"1:value1", "2:value1", "3:value1"}));
    // Three listeners and the new one made 4 entries with the blank among them; dropping the blank
    // leaves 3.
    EXPECT_EQ(object.getNumListenerEntries(), 3);
    EXPECT_TRUE(context.pending.empty());
    EXPECT_EQ(context.depth, 0);

    log.clear();
    object.setValue(ParameterValue("y"), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"1:value0", "3:value0", "4:value0"}));

    // Outside a dispatch a removal erases at once and keeps the order.
    object.removeListener(&third);
    log.clear();
    object.rename("renamed");
    object.rename("renamed"); // same name: no notification
    EXPECT_EQ(log, (std::vector<std::string>{"1:renamed", "4:renamed"}));
}

TEST(ObjectTest, NestedDispatchCompactsOnlyWhenTheOutermostEnds)
{
    std::vector<std::string> log;
    LogListener onA(log, "A"), onB(log, "B"), leaving(log, "L");
    NotificationContext context;
    TextDescriptor text;
    TestObject a(context, "a", &text), b(context, "b", &text);

    // A's listener changes b; b's listener removes "leaving" from b.
    onA.hook = [&] {
        b.setValue(ParameterValue("changed"), 2);
        // b's own dispatch has ended by now, but both objects share one context, whose depth is
        // still above zero because of a.
        EXPECT_EQ(b.getNumListenerEntries(), 2); // still blanked: a's dispatch is running
    };
    onB.hook = [&] { b.removeListener(&leaving); };
    a.addListener(&onA);
    b.addListener(&onB);
    b.addListener(&leaving);

    a.setValue(ParameterValue("go"), 1);
    // L is missing because the hook of B removed it before its turn came.
    EXPECT_EQ(log, (std::vector<std::string>{"A:value1", "B:value2"}));
    EXPECT_EQ(b.getNumListenerEntries(), 1);
    EXPECT_TRUE(context.pending.empty());
}

TEST(ObjectTest, PublisherHearsOnlyPublishedObjectsAfterTheirListeners)
{
    std::vector<std::string> log;
    LogListener publisher(log, "P"), own(log, "own");
    TextDescriptor text;
    Tree t;
    TestObject* leaf = t.ab->add("Leaf", &text);
    t.context.publisher = &publisher;
    t.ab->addListener(&own);

    t.ab->rename("B2");
    EXPECT_EQ(log, (std::vector<std::string>{"own:renamed"}));

    // Publishing an object publishes its ancestors too, up to the root, but not X, which lies off
    // that path.
    leaf->markPublished();
    EXPECT_TRUE(t.ab->isPublished());
    EXPECT_TRUE(t.root.isPublished());
    EXPECT_FALSE(t.ax->isPublished());

    log.clear();
    t.ab->rename("B3");
    EXPECT_EQ(log, (std::vector<std::string>{"own:renamed", "P:renamed"}));
}

TEST(ObjectTest, ParentHooksRunBeforeValueListeners)
{
    struct Parent : TestObject
    {
        using TestObject::TestObject;
        void onChildValueAboutToChange(Object*, ParameterValue& proposed) override
        {
            // The proposal comes by reference, so what the parent puts here is the value the child
            // stores.
            proposed = ParameterValue("clamped");
        }
    };
    NotificationContext context;
    TextDescriptor text;
    Parent parent(context, "parent");
    TestObject* child = parent.add("child", &text);
    child->setValue(ParameterValue("wild"), 0);
    EXPECT_EQ(child->getValue(), ParameterValue("clamped"));
}

TEST(ObjectTest, RemoveChildrenChecksTheRangeAndNotifies)
{
    Tree t;
    std::vector<std::string> log;
    LogListener listener(log, "L");
    t.a->addListener(&listener);

    EXPECT_FALSE(t.a->removeChildren(0, 0, true));
    EXPECT_FALSE(t.a->removeChildren(-1, 1, true));
    EXPECT_FALSE(t.a->removeChildren(2, 1, true));
    EXPECT_TRUE(t.a->removeChildren(1, 5, true));
    EXPECT_EQ(t.a->getNumChildren(), 1);
    // Only X was there to remove, yet the listener is told the count as asked for, 5. The refused
    // calls sent nothing.
    EXPECT_EQ(log, (std::vector<std::string>{"L:removed1,5"}));

    log.clear();
    t.a->notifyChildRearranged({0});
    EXPECT_EQ(log, (std::vector<std::string>{"L:order1"}));
    // The listener was declared after the tree and goes first, so it has to leave before the tree
    // is deleted.
    t.a->removeListener(&listener);
}

TEST(ObjectTest, DeletionNotifiesAndForgetsTheListeners)
{
    NotificationContext context;
    struct DeleteListener : Object::Listener
    {
        int deleted = 0;
        void objectDeleted(Object*) override { ++deleted; }
    } listener;
    {
        // The inner block ends the object's life while the listener and the context still exist to
        // be checked.
        TestObject object(context, "o");
        object.addListener(&listener);
    }
    EXPECT_EQ(listener.deleted, 1);
    EXPECT_TRUE(context.pending.empty());
}
