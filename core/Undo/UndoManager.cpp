#include "Undo/UndoManager.h"

namespace Calypter
{

UndoManager::~UndoManager() = default;

UndoManager& UndoManager::getDefault()
{
    // Never destroyed: objects may ask for it during static destruction.
    static UndoManager* const instance = new UndoManager;
    return *instance;
}

void UndoManager::clearUndoHistory()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        transactions.clear();
        nextIndex = 0;
        openNewTransaction = true;
    }
    sendChangeMessage();
}

bool UndoManager::perform(UndoableAction* action, const std::string& actionName)
{
    std::unique_ptr<UndoableAction> owned(action);
    if (!owned)
        return false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (performing)
            return false;
        if (!actionName.empty())
            pendingName = actionName;
        performing = true;
        bool done = false;
        try
        {
            done = owned->perform();
        }
        catch (...)
        {
            performing = false;
            throw;
        }
        performing = false;
        if (!done)
            return false;

        transactions.resize(nextIndex);
        if (openNewTransaction || transactions.empty())
        {
            transactions.push_back(Transaction{pendingName, {}});
            nextIndex = transactions.size();
            openNewTransaction = false;
        }
        Transaction& current = transactions.back();
        if (!actionName.empty())
            current.name = actionName;
        if (!current.actions.empty())
        {
            if (UndoableAction* merged = current.actions.back()->coalesce(owned.get()))
            {
                current.actions.back().reset(merged);
                owned.reset();
            }
        }
        if (owned)
            current.actions.push_back(std::move(owned));
        dirty = true;
    }
    sendChangeMessage();
    return true;
}

bool UndoManager::isPerformingAction() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return performing;
}

void UndoManager::beginNewTransaction(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    openNewTransaction = true;
    pendingName = name;
}

bool UndoManager::canUndo() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return nextIndex > 0;
}

std::string UndoManager::getUndoDescription() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return nextIndex > 0 ? transactions[nextIndex - 1].name : std::string();
}

bool UndoManager::step(bool forward)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        const bool available = forward ? nextIndex < transactions.size() : nextIndex > 0;
        if (!available || performing)
            return false;
        Transaction& transaction = transactions[forward ? nextIndex : nextIndex - 1];
        performing = true;
        bool ok = true;
        if (forward)
        {
            for (auto& action : transaction.actions)
                ok = action->perform() && ok;
        }
        else
        {
            for (auto it = transaction.actions.rbegin(); it != transaction.actions.rend(); ++it)
                ok = (*it)->undo() && ok;
        }
        performing = false;
        if (forward)
            ++nextIndex;
        else
            --nextIndex;
        openNewTransaction = true;
        dirty = true;
        if (!ok)
            return false;
    }
    sendChangeMessage();
    return true;
}

bool UndoManager::undo()
{
    return step(false);
}

bool UndoManager::undoCurrentTransactionOnly()
{
    return undo();
}

bool UndoManager::canRedo() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return nextIndex < transactions.size();
}

std::string UndoManager::getRedoDescription() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return nextIndex < transactions.size() ? transactions[nextIndex].name : std::string();
}

bool UndoManager::redo()
{
    return step(true);
}

void UndoManager::clearFutureTransactions()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    transactions.resize(nextIndex);
}

bool UndoManager::isDirty() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return dirty;
}

void UndoManager::setDirty()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    dirty = true;
}

int UndoManager::getNumTransactions() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return static_cast<int>(transactions.size());
}

} // namespace Calypter
