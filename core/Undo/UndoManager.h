#pragma once

#include "Undo/UndoManagerBase.h"
#include "Undo/UndoableAction.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Calypter
{

/** The instrument's undo history: transactions of performed actions, oldest
    first, with a position that separates the done transactions (below it)
    from those that can be redone (from it on).

    perform() runs an action and records it in the current transaction, or in
    a new one after beginNewTransaction (or once undo or redo ran). Every
    action counts getSize() units; after each perform the oldest transactions
    go, whole, while the units exceed the maximum and more than the minimum
    number of transactions remain. The dirty flag is set by a failed action, a
    trimmed transaction or setDirty, and cleared only by clearUndoHistory;
    isDirty is also true while something can be undone.

    Each manager has an id taken from the object-id sequence (never reused,
    never an object's id) by which clients name it; the default manager's id is
    defaultId, below every id of that sequence, and 0 names it too. Live
    managers are kept in a process-wide registry.

    No lock of its own: callers hold the engine context's exclusive lock (the
    status queries may run under the shared side), and a manager is destroyed
    only under the exclusive side. Listeners are called synchronously on the
    changing thread with the caller's locks held.
*/
class UndoManager : public UndoManagerBase
{
public:
    /** maximumUnits is raised to 1 and minimumTransactions to 0 at least.
        Registers the manager under a new id. */
    UndoManager(int maximumUnits, int minimumTransactions);
    /** Leaves the registry, then deletes the transactions with their actions. */
    ~UndoManager() override;

    /** The id of the default manager: not 0, so that a digest names it like
        any other, and never an object's (their ids begin at 2). */
    static constexpr std::int64_t defaultId = 1;

    /** The manager of objects that have no performance above them: limits 0
        and 0, so it never offers undo; id defaultId. Never destroyed. */
    static UndoManager& getDefault();

    /** True for the default manager or a manager in the registry; the pointer
        is not dereferenced. Any thread. */
    static bool isValid(const UndoManager* manager);
    /** The manager with the id (0 or defaultId: the default one), or null when no live
        manager has it. Any thread; the caller keeps the manager alive by
        holding the context lock until it is done with it. */
    static UndoManager* findById(std::int64_t id);
    /** Calls visit for every registered manager (not the default one) under
        the registry mutex: visit must not create or destroy a manager. */
    static void forEachRegistered(const std::function<void(UndoManager&)>& visit);

    std::int64_t getId() const { return id; }

    // --- UndoManagerBase --------------------------------------------------------
    void clearUndoHistory() override;
    /** Takes ownership of the action, whatever the result. */
    bool perform(UndoableAction* action, const std::string& actionName) override;
    bool isPerformingAction() const override;
    /** The next action opens a transaction named name; notifies nobody. */
    void beginNewTransaction(const std::string& name) override;
    bool canUndo() const override;
    std::string getUndoDescription() const override;
    /** True when there was a transaction to undo, also when one of its actions
        failed (the history is then cleared). */
    bool undo() override;
    /** False right after beginNewTransaction (or an undo or redo); else undo. */
    bool undoCurrentTransactionOnly() override;
    bool canRedo() const override;
    std::string getRedoDescription() const override;
    bool redo() override;
    /** Drops the transactions that could be redone, trims to the limits and
        notifies. */
    void clearFutureTransactions() override;
    bool isDirty() const override;
    /** Notifies nobody. */
    void setDirty() override;

    /** Deletes every transaction and notifies; the dirty flag stays only with
        keepDirty. The pending name and the new-transaction flag stay. */
    void clearTransactions(bool keepDirty);
    /** Same clamping as the constructor; trimming waits for the next
        clearFutureTransactions. */
    void setLimits(int maximumUnits, int minimumTransactions);
    int getTotalUnits() const { return totalUnits; }
    int getNumTransactions() const { return static_cast<int>(transactions.size()); }
    /** The index of the first transaction that can be redone. */
    int getPosition() const { return position; }
    /** Names the next transaction that opens, without opening one. */
    void setPendingTransactionName(const std::string& name) { pendingName = name; }
    /** The actions of the current transaction unless the next action opens a new one. */
    void getActionsInCurrentTransaction(std::vector<UndoableAction*>& actions) const;
    int getNumActionsInCurrentTransaction() const;
    /** Microseconds since 1970: the current transaction's time stamp, else now. */
    std::int64_t getTimeOfUndoTransaction() const;
    /** Microseconds since 1970: the redo transaction's time stamp, else 0. */
    std::int64_t getTimeOfRedoTransaction() const;

private:
    struct Transaction
    {
        std::string name;
        std::int64_t timeMicros = 0;
        std::vector<std::unique_ptr<UndoableAction>> actions;
    };

    struct DefaultTag
    {
    };
    explicit UndoManager(DefaultTag);

    Transaction* getCurrentTransaction() const;
    Transaction* getNextTransaction() const;
    /** Subtracts the units of the transaction's actions. */
    void forgetUnits(const Transaction& transaction);
    /** Undoes (forward false) or redoes one transaction. */
    bool step(bool forward);

    const std::int64_t id;
    std::vector<std::unique_ptr<Transaction>> transactions;
    std::string pendingName;
    int totalUnits = 0;
    int maxUnits;
    int minTransactions;
    int position = 0;
    bool newTransaction = true;
    bool insideUndoRedo = false;
    std::atomic<int> performingCount{0};
    bool dirty = false;
};

} // namespace Calypter
