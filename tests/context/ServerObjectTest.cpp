/*
 * Exercises the object tree: ids and the registry behind them, paths, names, child lists,
 * destruction, and parameters with their descriptors and undo. Many tests build a small tree,
 * attach a Recorder and compare the texts it collected with the expected notifications in order;
 * take hands out the texts and empties the recorder, so a check sees just what happened since the
 * last one. Listeners and descriptors are passed by address and have to outlive their use or be
 * detached first. Ids come from one counter per process, so only the test that starts a fresh
 * process expects fixed numbers.
 */
#include "ContextTestSupport.h"

#include "Context/CurrentObjectMap.h"
#include "Engine/EngineContext.h"
#include "Undo/UndoManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <cstdlib>
#include <stdexcept>
#include <thread>

using namespace Calypter;
using namespace ContextTest;

namespace
{

/** A root with children A, B, C (owned by the fixture). */
struct Tree
{
    Tree() : root("")
    {
        for (const char* name : {"A", "B", "C"})
        {
            owned.push_back(std::make_unique<TestNode>(name));
            root.appendChild(owned.back().get());
        }
        root.hooks.clear();
    }

    TestNode* add(const std::string& name)
    {
        owned.push_back(std::make_unique<TestNode>(name));
        return owned.back().get();
    }

    // Members are destroyed in reverse order: root goes first and lets go of its children, then
    // the nodes are freed, and the recorder outlives them all.
    Recorder recorder;
    std::vector<std::unique_ptr<TestNode>> owned;
    TestNode root;
};

} // namespace

TEST(ServerObjectIdsDeathTest, TheFirstObjectOfAProcessGetsTwo)
{
    // "threadsafe" runs the statement in a freshly started copy of this program.
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    // Other tests in this process may already have used up ids, so the check needs a process of
    // its own. The statement reports through the exit code: 0 only if the ids are 2 and 3.
    EXPECT_EXIT(
        {
            TestNode first("first");
            TestNode second("second");
            std::exit(first.getId() == 2 && second.getId() == 3 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ServerObjectIds, RunOnAndAreNeverReused)
{
    // Peeking does not use up an id. If it returns 10, the three objects get 10, 11 and 12,
    // although the object with 11 is gone by the time the third is made.
    const int64_t next = CurrentObjectMap::peekNextId();
    auto first = std::make_unique<TestNode>("first");
    auto second = std::make_unique<TestNode>("second");
    EXPECT_EQ(first->getId(), next);
    EXPECT_EQ(second->getId(), first->getId() + 1);

    const int64_t deletedId = second->getId();
    second.reset();
    EXPECT_EQ(ServerObject::findObjectById(deletedId), nullptr);
    EXPECT_EQ(ServerObject::findObjectById(first->getId()), first.get());

    TestNode third("third");
    EXPECT_EQ(third.getId(), deletedId + 1);
}

TEST(ServerObjectPaths, RootChildAndParentlessObject)
{
    TestNode root("");
    TestNode a("A");
    TestNode b("B");
    root.appendChild(&a);
    EXPECT_EQ(root.getFullPath(), "");
    EXPECT_EQ(a.getFullPath(), "|A");
    // b has no parent, yet its path looks like that of a child of the root, so a path alone does
    // not tell whether an object is in the tree.
    EXPECT_EQ(b.getFullPath(), "|B");
    EXPECT_TRUE(a.isValid());
    EXPECT_FALSE(root.isValid());
    EXPECT_EQ(root.findObjectByPath("|A"), &a);
}

TEST(ServerObjectNames, AreCopiedNotBorrowed)
{
    std::string name = "Temporary";
    auto object = std::make_unique<TestNode>(name);
    // Overwrites the caller's string while the object is alive; an object that had kept a pointer
    // into it would no longer read Temporary.
    name.assign("Overwritten and much longer than before");
    EXPECT_EQ(object->getName(), "Temporary");

    {
        std::string transient = "Renamed";
        object->setName(transient);
    }
    EXPECT_EQ(object->getName(), "Renamed");
}

TEST(ServerObjectChildren, InsertPositions)
{
    // An index of -1 or past the end appends, and the notification carries the position really
    // used: -1 and 99 both report 3, followed by the count of 2.
    struct Case
    {
        int index;
        std::vector<std::string> expected;
        std::string notification;
    } cases[] = {
        {-1, {"A", "B", "C", "X", "Y"}, "added 3,2"},
        {3, {"A", "B", "C", "X", "Y"}, "added 3,2"},
        {99, {"A", "B", "C", "X", "Y"}, "added 3,2"},
        {0, {"X", "Y", "A", "B", "C"}, "added 0,2"},
        {1, {"A", "X", "Y", "B", "C"}, "added 1,2"},
    };
    for (const Case& c : cases)
    {
        Tree tree;
        tree.root.addListener(&tree.recorder);
        ServerObject* added[] = {tree.add("X"), tree.add("Y")};
        EXPECT_TRUE(tree.root.insertChildren(added, 2, c.index));
        EXPECT_EQ(childNames(tree.root), c.expected) << "index " << c.index;
        EXPECT_EQ(tree.recorder.take(), std::vector<std::string>{c.notification});
        EXPECT_EQ(added[0]->getParent(), &tree.root);
        tree.root.removeListener(&tree.recorder);
    }
}

TEST(ServerObjectChildren, RearrangeByPermutation)
{
    Tree tree;
    tree.root.addListener(&tree.recorder);
    // Entry i is the new position of the child now at i: A goes to 2, B to 0 and C to 1, which
    // gives B, C, A.
    tree.root.rearrangeChildren({2, 0, 1}, 0);
    EXPECT_EQ(childNames(tree.root), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(tree.recorder.take(), std::vector<std::string>{"rearranged 2 0 1"});

    // In turn a duplicate, a list that is too short, an index past the end, a negative index and
    // an empty list. None is a permutation of three children, so order and listeners stay
    // untouched.
    for (const std::vector<int>& bad : {std::vector<int>{0, 0, 1}, std::vector<int>{0, 1}, std::vector<int>{0, 1, 3},
                                        std::vector<int>{-1, 0, 1}, std::vector<int>{}})
    {
        tree.root.rearrangeChildren(bad, 0);
        EXPECT_EQ(childNames(tree.root), (std::vector<std::string>{"B", "C", "A"}));
        EXPECT_TRUE(tree.recorder.take().empty());
    }
    tree.root.removeListener(&tree.recorder);
}

TEST(ServerObjectChildren, DeleteClampsCountAndDeletes)
{
    TestNode root("");
    Recorder recorder;
    root.addListener(&recorder);
    // Made with plain new because deleteChildren deletes the nodes it removes; a goes the same way
    // in the last call.
    auto* a = new TestNode("A");
    auto* b = new TestNode("B");
    auto* c = new TestNode("C");
    ServerObject* children[] = {a, b, c};
    root.insertChildren(children, 3, -1);
    recorder.take();
    const int64_t idB = b->getId();
    const int64_t idC = c->getId();

    // Only two children are left from index 1 on, so the count of 5 is cut to 2 for the removal,
    // while the notification still carries the requested 5.
    EXPECT_TRUE(root.deleteChildren(1, 5, 1));
    EXPECT_EQ(childNames(root), std::vector<std::string>{"A"});
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"removed 1,5"});
    EXPECT_EQ(ServerObject::findObjectById(idB), nullptr);
    EXPECT_EQ(ServerObject::findObjectById(idC), nullptr);

    // Invalid ranges do nothing; change type 7 counts as 2.
    EXPECT_FALSE(root.deleteChildren(1, 1, 2));
    EXPECT_FALSE(root.deleteChildren(-1, 1, 2));
    EXPECT_FALSE(root.deleteChildren(0, 0, 2));
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_TRUE(root.deleteChildren(0, 1, 7));
    EXPECT_EQ(root.getNumChildren(), 0);
    root.removeListener(&recorder);
}

TEST(ServerObjectChildren, ReplaceChildDetachesTheOldOne)
{
    Tree tree;
    tree.root.addListener(&tree.recorder);
    TestNode* old = tree.owned[1].get();
    TestNode* replacement = tree.add("Z");
    // B is detached but not deleted: the fixture still owns it, and its parent is read below.
    EXPECT_TRUE(tree.root.replaceChild(1, replacement, false));
    EXPECT_EQ(childNames(tree.root), (std::vector<std::string>{"A", "Z", "C"}));
    EXPECT_EQ(old->getParent(), nullptr);
    EXPECT_EQ(replacement->getParent(), &tree.root);
    EXPECT_EQ(tree.recorder.take(), (std::vector<std::string>{"childAboutToChange 1", "childChanged 1"}));
    EXPECT_FALSE(tree.root.replaceChild(3, tree.add("W"), false));
    tree.root.removeListener(&tree.recorder);
}

TEST(ServerObjectChildren, AccessOutsideTheArray)
{
    Tree tree;
    EXPECT_EQ(tree.root.getChild(-1), nullptr);
    EXPECT_EQ(tree.root.getChild(3), nullptr);
    EXPECT_THROW(tree.root.getChildAt(3), std::out_of_range);
    EXPECT_EQ(tree.root.getChildAt(2)->getName(), "C");
}

TEST(ServerObjectLifetime, DestructorDetachesChildrenAndLeavesParent)
{
    auto root = std::make_unique<TestNode>("");
    auto middle = std::make_unique<TestNode>("M");
    TestNode leaf("L");
    root->appendChild(middle.get());
    middle->appendChild(&leaf);
    Recorder recorder;
    root->addListener(&recorder);
    middle->addListener(&recorder);

    middle.reset();
    EXPECT_EQ(leaf.getParent(), nullptr);
    EXPECT_EQ(root->getNumChildren(), 0);
    // One removal comes from middle losing the leaf and one from root losing middle; both are
    // reported before the deletion itself.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"removed 0,1", "removed 0,1", "deleted M"}));
    root->removeListener(&recorder);
}

// A deletion listener that waits for another thread which looks objects up
// by id (and so needs the registry's lock): the deleting thread does not hold
// the registry's lock while it notifies, so both finish; the deleted object
// is no longer found.
TEST(ServerObjectLifetime, DeletionListenersRunWithoutTheRegistryLock)
{
    auto parent = std::make_unique<TestNode>("P");
    auto doomed = std::make_unique<TestNode>("D");
    TestNode sibling("S");
    parent->appendChild(doomed.get());
    parent->appendChild(&sibling);
    const int64_t doomedId = doomed->getId();
    const int64_t siblingId = sibling.getId();

    struct WaitingListener : Object::Listener
    {
        // Runs the lookup on a second thread and waits for it. If the notifying thread held the
        // registry's lock, the join would not return and the test would hang.
        void lookUp(int64_t id, int64_t other)
        {
            std::thread lookup([&] {
                found = ServerObject::findObjectById(id);
                foundOther = ServerObject::findObjectById(other);
            });
            lookup.join();
            ++calls;
        }
        void objectDeleted(Object* o) override { lookUp(o->getId(), siblingId); }
        // The arguments name the parent and a range but not the removed object, hence the id
        // stored beforehand.
        void objectChildRemoved(Object*, int, int) override { lookUp(deletedId, siblingId); }
        int64_t deletedId = 0;
        int64_t siblingId = 0;
        ServerObject* found = nullptr;
        ServerObject* foundOther = nullptr;
        int calls = 0;
    } listener;
    listener.deletedId = doomedId;
    listener.siblingId = siblingId;
    doomed->addListener(&listener);
    parent->addListener(&listener);

    doomed.reset();
    EXPECT_EQ(2, listener.calls) << "the parent's removal and the deletion";
    EXPECT_EQ(nullptr, listener.found);
    EXPECT_EQ(&sibling, listener.foundOther);
    EXPECT_EQ(nullptr, ServerObject::findObjectById(doomedId));
    parent->removeListener(&listener);
}

TEST(ServerObjectValues, ClipsBeforeComparingAndFiltersNoChange)
{
    RangeDescriptor range(0, 100);
    TestNode root("");
    IntParam param;
    // Starts at the upper bound of the range, so that a larger value clips to the current one.
    root.addParameter(&param, "P", &range, ParameterValue(int32_t(100)), 1);
    Recorder recorder;
    param.addListener(&recorder);

    // 150 clips to 100, the current value: no change, no notification.
    param.setValue(ParameterValue(int32_t(150)), 2);
    EXPECT_TRUE(recorder.take().empty());

    param.setValue(ParameterValue(int32_t(-5)), 2);
    EXPECT_EQ(param.getValue().toInt(), 0);
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"aboutToChange", "changed 0 type 2"}));

    // Rejected by the descriptor, and of a kind the descriptor rejects.
    range.rejected = 42;
    // 42 lies inside 0 to 100, so it is the descriptor's refusal and not clipping that stops it.
    param.setValue(ParameterValue(int32_t(42)), 2);
    param.setValue(ParameterValue("text"), 2);
    EXPECT_EQ(param.getValue().toInt(), 0);
    EXPECT_TRUE(recorder.take().empty());

    // Change types 3 and above count as 2; 1 stays 1.
    param.setValue(ParameterValue(int32_t(7)), 5);
    param.setValue(ParameterValue(int32_t(8)), 1);
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"aboutToChange", "changed 7 type 2", "aboutToChange",
                                                          "changed 8 type 1"}));
    param.removeListener(&recorder);
}

TEST(ServerObjectValues, UserChangeUsesUndoOnlyWhereItCan)
{
    RangeDescriptor range(0, 100);
    // Undo actions find their object again by path from the context's root.
    EngineContext context;
    TestNode root("", &context);
    context.setServer(&root);
    IntParam param;
    root.addParameter(&param, "P", &range, ParameterValue(int32_t(1)), 1);

    // The default undo manager: applied directly (as change type 2).
    param.setValue(ParameterValue(int32_t(2)), 0);
    EXPECT_EQ(param.getValue().toInt(), 2);

    UndoManager undo(1000, 0);
    root.undoManager = &undo;
    // A tree that takes no undoable edits: the request ends without a change.
    param.setValue(ParameterValue(int32_t(3)), 0);
    EXPECT_EQ(param.getValue().toInt(), 2);
    EXPECT_FALSE(undo.canUndo());

    root.undoableEdits = true;
    param.setValue(ParameterValue(int32_t(3)), 0);
    EXPECT_EQ(param.getValue().toInt(), 3);
    ASSERT_TRUE(undo.canUndo());
    EXPECT_TRUE(undo.undo());
    EXPECT_EQ(param.getValue().toInt(), 2);
    EXPECT_TRUE(undo.redo());
    EXPECT_EQ(param.getValue().toInt(), 3);

    // A descriptor without undo: applied directly.
    range.undoAllowed = false;
    param.setValue(ParameterValue(int32_t(4)), 0);
    EXPECT_EQ(param.getValue().toInt(), 4);
    // Only the change to 3 made a transaction; the direct changes to 2 and 4 left none.
    EXPECT_EQ(undo.getNumTransactions(), 1);
    // root is declared after the context and destroyed before it, so the context has to forget it
    // first.
    context.clearServer(&root);
}

TEST(ServerObjectValues, SuggestStoresNothing)
{
    RangeDescriptor range(0, 10);
    struct Parent : TestNode
    {
        using TestNode::TestNode;
        void onChildValueSuggested(ServerObject*, const ParameterValue& value) override { suggested = value.toInt(); }
        int suggested = -1;
    } root("");
    IntParam param;
    root.addParameter(&param, "P", &range, ParameterValue(int32_t(1)), 1);
    // The suggestion is clipped like a real change: 50 reaches the parent as 10, and the parameter
    // keeps 1.
    param.suggestValue(ParameterValue(int32_t(50)));
    EXPECT_EQ(root.suggested, 10);
    EXPECT_EQ(param.getValue().toInt(), 1);
}

TEST(ServerObjectDefaults, NotStorableWritesNothing)
{
    TestNode node("N");
    EXPECT_FALSE(node.writeAsDefaults());
    EXPECT_FALSE(node.recallDefaultSettings());
    // Asked after the write attempt, so the answer also shows that the refused write left nothing
    // behind.
    EXPECT_FALSE(node.hasDefaultSettings());
}

TEST(ServerObjectTree, QuestionsGoUpToTheRoot)
{
    TestNode root("");
    TestNode child("C");
    root.appendChild(&child);
    EXPECT_TRUE(child.canModifyDirectly());
    EXPECT_FALSE(child.isInRunningEngine());
    // Set on the root alone; the child's answer changes with it because the question is passed up
    // the tree on each call.
    root.runningInEngine = true;
    EXPECT_TRUE(child.isInRunningEngine());
    EXPECT_EQ(child.getUndoManager(), &UndoManager::getDefault());
    int runs = 0;
    child.runEdit([&] { ++runs; });
    EXPECT_EQ(runs, 1);
}
