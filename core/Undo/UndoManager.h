#pragma once

#include "Undo/UndoManagerBase.h"
#include "Undo/UndoableAction.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

/** The instrument's undo history: transactions of performed actions.

    perform() records an action in the current transaction; beginNewTransaction
    makes the next action open a new one. Undo and redo work on whole
    transactions. Calls come from threads that hold the context's write lock.
*/
class UndoManager : public UndoManagerBase
{
public:
    UndoManager() = default;
    ~UndoManager() override;

    /** The undo manager of objects that have no performance above them. */
    static UndoManager& getDefault();

    void clearUndoHistory() override;
    bool perform(UndoableAction* action, const std::string& actionName) override;
    bool isPerformingAction() const override;
    void beginNewTransaction(const std::string& name) override;
    bool canUndo() const override;
    std::string getUndoDescription() const override;
    bool undo() override;
    bool undoCurrentTransactionOnly() override;
    bool canRedo() const override;
    std::string getRedoDescription() const override;
    bool redo() override;
    void clearFutureTransactions() override;
    bool isDirty() const override;
    void setDirty() override;

    int getNumTransactions() const;

private:
    struct Transaction
    {
        std::string name;
        std::vector<std::unique_ptr<UndoableAction>> actions;
    };

    /** Undoes the last done transaction (its actions last first) or redoes
        the first undone one; false when there is none, while one runs, or
        when an action failed. Broadcasts the change unless it returned false. */
    bool step(bool forward);

    mutable std::recursive_mutex lock;
    std::vector<Transaction> transactions;
    /** Transactions below this index are done; those from it on are undone. */
    size_t nextIndex = 0;
    std::string pendingName;
    bool openNewTransaction = true;
    bool performing = false;
    bool dirty = false;
};

} // namespace Calypter
