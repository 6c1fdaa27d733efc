// The undo manager's transactions, limits, dirty rules and registry, with
// actions that only record what is done to them.
#include "Context/CurrentObjectMap.h"
#include "Undo/UndoManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

/** What happened to the actions of one test, in order. */
struct Journal
{
    std::vector<std::string> events;
    // Counts constructions minus destructions, which shows whether the manager deletes the actions
    // it was given.
    int liveActions = 0;
};

/** An action on a named key: merges with a following action on the same key
    (as value changes of one object do) unless merging is off. */
class KeyAction : public UndoableAction
{
public:
    KeyAction(Journal& journal, std::string key, bool merges = true)
        : journal(journal), key(std::move(key)), merges(merges)
    {
        ++journal.liveActions;
    }
    ~KeyAction() override { --journal.liveActions; }

    bool perform() override
    {
        // Noted before the result is decided, so failed attempts appear in the journal too.
        journal.events.push_back("do " + key);
        return !failPerform;
    }
    bool undo() override
    {
        journal.events.push_back("undo " + key);
        return !failUndo;
    }
    // Returns a new action that stands for both, or null if they must stay apart. The merged key
    // gets a "+", so two actions on "a" become "a+", and a third on "a" would no longer match and
    // stays separate.
    UndoableAction* coalesce(UndoableAction* next) override
    {
        auto* following = dynamic_cast<KeyAction*>(next);
        if (!merges || following == nullptr || following->key != key)
            return nullptr;
        return new KeyAction(journal, key + "+", merges);
    }

    Journal& journal;
    std::string key;
    bool merges;
    bool failPerform = false;
    bool failUndo = false;
};

class CountingListener : public ChangeListener
{
public:
    void changeCallback(ChangeBroadcaster*) override { ++calls; }
    int calls = 0;
};

class UndoManagerTest : public ::testing::Test
{
protected:
    UndoManagerTest() { manager.addChangeListener(&listener); }
    // The listener is declared after the manager and so destroyed before it; taking it off here
    // keeps the manager from holding a dead pointer.
    ~UndoManagerTest() override { manager.removeChangeListener(&listener); }

    bool perform(const std::string& key, const std::string& name = std::string())
    {
        // The manager takes over the action, whether it succeeds or not, so nothing here deletes
        // it.
        return manager.perform(new KeyAction(journal, key), name);
    }

    // Declared before the manager and so destroyed after it: the actions that the manager still
    // holds write to the journal in their destructors.
    Journal journal;
    // The arguments are the maximum number of units and the minimum number of transactions to
    // keep. A KeyAction counts as 10 units, so this leaves room for 100 of them.
    UndoManager manager{1000, 0};
    CountingListener listener;
};

} // namespace

TEST_F(UndoManagerTest, ChangesOfOneKeyMergeWithinATransactionAndNamesLabelTheNextOne)
{
    ASSERT_TRUE(perform("a", "First"));
    ASSERT_TRUE(perform("a"));
    ASSERT_TRUE(perform("b", "Ignored for now"));
    EXPECT_EQ(1, manager.getNumTransactions());
    // The two changes of "a" became one action and "b" is the second, which makes 20 units.
    EXPECT_EQ(2, manager.getNumActionsInCurrentTransaction());
    EXPECT_EQ(20, manager.getTotalUnits());
    EXPECT_EQ("First", manager.getUndoDescription());

    // The name given with "b" waits for the next transaction.
    manager.beginNewTransaction(std::string());
    EXPECT_EQ(0, manager.getNumActionsInCurrentTransaction());
    ASSERT_TRUE(perform("a"));
    EXPECT_EQ(2, manager.getNumTransactions());
    EXPECT_EQ("", manager.getUndoDescription()) << "beginNewTransaction replaced the pending name";

    manager.beginNewTransaction("Fade");
    ASSERT_TRUE(perform("c"));
    EXPECT_EQ("Fade", manager.getUndoDescription());

    journal.events.clear();
    EXPECT_TRUE(manager.undo());
    EXPECT_TRUE(manager.undo());
    EXPECT_TRUE(manager.undo());
    // Transactions are undone newest first, and so are the actions within one: "b" goes before the
    // merged "a+" that came ahead of it.
    EXPECT_EQ((std::vector<std::string>{"undo c", "undo a", "undo b", "undo a+"}), journal.events);
    EXPECT_FALSE(manager.canUndo());
    // With everything undone, the next transaction to redo is the oldest one.
    EXPECT_EQ("First", manager.getRedoDescription());
}

TEST_F(UndoManagerTest, APerformAfterUndoDiscardsTheRedoTransactions)
{
    perform("a");
    manager.beginNewTransaction("B");
    perform("b");
    ASSERT_TRUE(manager.undo());
    ASSERT_TRUE(manager.canRedo());
    const int liveBefore = journal.liveActions;

    perform("c");
    EXPECT_FALSE(manager.canRedo());
    // The count stays equal because one action went and one came.
    EXPECT_EQ(liveBefore, journal.liveActions) << "b was deleted, c was kept";
    EXPECT_EQ(2, manager.getNumTransactions()) << "an undo opens a new transaction for the next action";
    EXPECT_EQ(20, manager.getTotalUnits());
}

TEST(UndoManagerLimits, OldTransactionsGoWholeWhileTheUnitsExceedTheMaximum)
{
    // One run of the limits: the manager's two settings, what is put in, and what must be left.
    // The kept units are transactions times actions times 10.
    struct Case
    {
        int maxUnits;
        int minTransactions;
        int transactions;
        int actionsPerTransaction;
        int keptTransactions;
        int keptUnits;
    };
    // In the first case the third transaction brings the total to 30, above 20, so the oldest
    // goes. In the second the minimum of five wins although 50 units exceed 20. The third reaches
    // 1010 units in its only transaction, which is dropped although it is still open; with 1000
    // the fourth stays within the limit.
    const Case cases[] = {
        {20, 0, 3, 1, 2, 20},      // the two newest remain
        {20, 5, 7, 1, 5, 50},      // five always stay, however many units they hold
        {1000, 0, 1, 101, 0, 0},   // one transaction above the limit goes too
        {1000, 0, 1, 100, 1, 1000} // exactly at the limit stays
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.maxUnits) + "/" + std::to_string(c.minTransactions) + " "
                     + std::to_string(c.transactions) + "x" + std::to_string(c.actionsPerTransaction));
        Journal journal;
        UndoManager manager(c.maxUnits, c.minTransactions);
        // Gives each action its own key, as merged actions would make the unit counts wrong.
        int key = 0;
        for (int t = 0; t < c.transactions; ++t)
        {
            manager.beginNewTransaction("T" + std::to_string(t));
            for (int a = 0; a < c.actionsPerTransaction; ++a)
                ASSERT_TRUE(manager.perform(new KeyAction(journal, std::to_string(key++)), std::string()));
        }
        EXPECT_EQ(c.keptTransactions, manager.getNumTransactions());
        EXPECT_EQ(c.keptTransactions, manager.getPosition());
        EXPECT_EQ(c.keptUnits, manager.getTotalUnits());
        EXPECT_EQ(c.keptTransactions > 0, manager.canUndo());
        // Dropped transactions must also delete their actions, or more would be alive than the
        // kept ones hold.
        EXPECT_EQ(c.keptTransactions * c.actionsPerTransaction, journal.liveActions);
        EXPECT_TRUE(manager.isDirty()) << "trimmed, or something to undo";
        if (c.keptTransactions > 0)
        {
            EXPECT_EQ("T" + std::to_string(c.transactions - 1), manager.getUndoDescription());
        }
    }
}

TEST(UndoManagerLimits, AfterTheOpenTransactionWasDroppedTheNextActionOpensANewOne)
{
    Journal journal;
    UndoManager manager(1000, 0);
    manager.beginNewTransaction("Big");
    // The last of the 101 actions lifts the total to 1010 units, so the whole open transaction is
    // dropped.
    for (int i = 0; i < 101; ++i)
        manager.perform(new KeyAction(journal, std::to_string(i)), std::string());
    ASSERT_FALSE(manager.canUndo());
    ASSERT_TRUE(manager.isDirty());

    // There is no transaction left to add to, so this must open one and not write into the dropped
    // one.
    manager.perform(new KeyAction(journal, "next"), std::string());
    EXPECT_TRUE(manager.canUndo());
    EXPECT_EQ(1, manager.getNumTransactions());
    EXPECT_EQ(1, manager.getNumActionsInCurrentTransaction());
    EXPECT_EQ("Big", manager.getUndoDescription()) << "the pending name labels it";
}

TEST_F(UndoManagerTest, TheDirtyFlagAndWhoIsNotified)
{
    EXPECT_FALSE(manager.isDirty());
    manager.setDirty();
    EXPECT_TRUE(manager.isDirty());
    manager.beginNewTransaction("X");
    EXPECT_EQ(0, listener.calls) << "setDirty and beginNewTransaction notify nobody";

    EXPECT_FALSE(manager.undo()) << "nothing to undo";
    EXPECT_FALSE(manager.redo());
    EXPECT_EQ(0, listener.calls);

    // Clearing also resets the mark left by setDirty. Without that the manager would still be
    // dirty, though it has nothing to undo.
    manager.clearUndoHistory();
    EXPECT_EQ(1, listener.calls);
    EXPECT_FALSE(manager.isDirty());

    perform("a");
    EXPECT_EQ(2, listener.calls);
    EXPECT_TRUE(manager.isDirty()) << "something can be undone";
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(3, listener.calls);
    EXPECT_FALSE(manager.isDirty()) << "back where the history began";
    // The undo closed the current transaction, so there is none left that this call could take
    // back.
    EXPECT_FALSE(manager.undoCurrentTransactionOnly());
    EXPECT_TRUE(manager.redo());
    EXPECT_FALSE(manager.undoCurrentTransactionOnly()) << "a redo also ends the current transaction";
    EXPECT_TRUE(manager.canUndo());
    // The clear, the perform, the undo and the redo gave one call each; the refused calls gave
    // none.
    EXPECT_EQ(4, listener.calls);
}

TEST_F(UndoManagerTest, FailingActionsClearTheHistoryAndLeaveItDirty)
{
    perform("a");
    manager.beginNewTransaction("B");
    perform("b");

    // A failing perform: false, everything gone, the action too.
    auto* failing = new KeyAction(journal, "x");
    failing->failPerform = true;
    EXPECT_FALSE(manager.perform(failing, "X"));
    EXPECT_EQ(0, manager.getNumTransactions());
    // The actions "a" and "b" from the history and the failed "x" have all been deleted, so the
    // failing pointer is dead from here on.
    EXPECT_EQ(0, journal.liveActions);
    EXPECT_TRUE(manager.isDirty());
    EXPECT_FALSE(manager.canUndo());

    // A failing undo: true (there was a transaction), then everything gone.
    manager.clearUndoHistory();
    // Cleared first to take away the dirty mark of the failed perform, so that the mark checked at
    // the end comes from the failed undo.
    auto* fragile = new KeyAction(journal, "f", false);
    fragile->failUndo = true;
    ASSERT_TRUE(manager.perform(fragile, std::string()));
    perform("g");
    journal.events.clear();
    EXPECT_TRUE(manager.undo());
    // "g" is newer and is undone first, with success. The failure of "f" then leaves the
    // transaction half undone, a state that the history can't describe.
    EXPECT_EQ((std::vector<std::string>{"undo g", "undo f"}), journal.events);
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
    EXPECT_TRUE(manager.isDirty());
    EXPECT_EQ(0, manager.getTotalUnits());
}

TEST_F(UndoManagerTest, AnActionPerformedFromWithinUndoIsDeletedUnperformed)
{
    // An action whose undo tries to perform another one on the same manager, and keeps what it saw
    // for the checks after the undo.
    class Reentrant : public KeyAction
    {
    public:
        Reentrant(Journal& journal, UndoManager& manager) : KeyAction(journal, "r"), manager(manager) {}
        bool undo() override
        {
            nestedResult = manager.perform(new KeyAction(journal, "nested"), "N");
            performingDuringUndo = manager.isPerformingAction();
            return KeyAction::undo();
        }
        UndoManager& manager;
        bool nestedResult = true;
        bool performingDuringUndo = false;
    };
    auto* reentrant = new Reentrant(journal, manager);
    ASSERT_TRUE(manager.perform(reentrant, std::string()));
    EXPECT_FALSE(manager.isPerformingAction());
    ASSERT_TRUE(manager.undo());
    // The action may still be read after its undo, because the manager keeps it for a redo.
    EXPECT_FALSE(reentrant->nestedResult);
    EXPECT_FALSE(reentrant->performingDuringUndo) << "the nested perform had ended";
    EXPECT_EQ((std::vector<std::string>{"do r", "undo r"}), journal.events);
    // Only "r" is alive. The nested action was deleted without being run, which is why the journal
    // has no "do nested".
    EXPECT_EQ(1, journal.liveActions);
    EXPECT_TRUE(manager.canRedo());
    EXPECT_EQ("", manager.getRedoDescription()) << "the nested name went nowhere";
}

TEST(UndoManagerRegistry, IdsComeFromTheObjectSequenceAndDieWithTheirManager)
{
    EXPECT_NE(0, UndoManager::getDefault().getId()) << "a digest names it like any other";
    EXPECT_LT(UndoManager::getDefault().getId(), 2) << "never an object's id";
    // The default manager answers to 0 as well as to its own id, which isn't 0.
    EXPECT_EQ(&UndoManager::getDefault(), UndoManager::findById(0));
    EXPECT_EQ(&UndoManager::getDefault(), UndoManager::findById(UndoManager::getDefault().getId()));
    EXPECT_TRUE(UndoManager::isValid(&UndoManager::getDefault()));

    // Managers draw their ids from the same sequence as objects, so one made from now on can't get
    // an id below this.
    const std::int64_t before = CurrentObjectMap::peekNextId();
    auto first = std::make_unique<UndoManager>(1000, 0);
    // A maximum of zero and a negative minimum are accepted by the constructor, and the manager is
    // registered like any other.
    auto second = std::make_unique<UndoManager>(0, -3);
    EXPECT_GE(first->getId(), before);
    EXPECT_NE(first->getId(), second->getId());
    EXPECT_GT(CurrentObjectMap::peekNextId(), second->getId()) << "no object can get a manager's id";
    EXPECT_EQ(first.get(), UndoManager::findById(first->getId()));
    EXPECT_TRUE(UndoManager::isValid(second.get()));

    const std::int64_t firstId = first->getId();
    // Kept only as an address. isValid has to look it up among the registered managers without
    // following it, since the object is gone.
    const UndoManager* const gone = first.get();
    first.reset();
    EXPECT_EQ(nullptr, UndoManager::findById(firstId));
    EXPECT_FALSE(UndoManager::isValid(gone));
    EXPECT_EQ(nullptr, UndoManager::findById(123456789));

    int visited = 0;
    UndoManager::forEachRegistered([&](UndoManager& manager) {
        EXPECT_NE(0, manager.getId());
        ++visited;
    });
    // The second manager is still registered, so there is at least one; the exact number is left
    // open.
    EXPECT_GE(visited, 1);
}

TEST(UndoManagerDefault, NeverOffersUndoButTurnsDirty)
{
    // Its own process (one test case per process): the default manager is fresh.
    Journal journal;
    UndoManager& manager = UndoManager::getDefault();
    manager.clearUndoHistory();
    EXPECT_FALSE(manager.isDirty());
    // The action is performed and the call reports success, but the manager doesn't keep it. What
    // remains is the dirty mark.
    ASSERT_TRUE(manager.perform(new KeyAction(journal, "a"), std::string()));
    EXPECT_FALSE(manager.canUndo());
    EXPECT_TRUE(manager.isDirty());
    // This manager outlives the test's journal, so an action it still held would later write to a
    // journal that is gone.
    EXPECT_EQ(0, journal.liveActions);
    EXPECT_EQ(0, manager.getTotalUnits());
}
