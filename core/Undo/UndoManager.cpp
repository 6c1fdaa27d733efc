/*
 * Keeps a linear history of transactions and moves a position through it. perform runs an action
 * first and records it only on success, joining the current transaction or opening one at the
 * position, then drops what could be redone and trims old transactions. undo and redo both go
 * through step, which runs a whole transaction backwards or forwards and moves the position by
 * one. An action that fails on either path wipes the history. Beside this, a mutex-guarded map of
 * live managers serves the lookups by id and by pointer.
 */
#include "Undo/UndoManager.h"

#include "Context/CurrentObjectMap.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

namespace Calypter
{
namespace
{

/** The live managers by id. Never destroyed: managers may outlive static
    destruction. */
struct Registry
{
    std::mutex mutex;
    std::map<std::int64_t, UndoManager*> managers;
};

Registry& registry()
{
    // Built on first use, which the language makes thread-safe, so a manager constructed during
    // static initialisation finds it ready.
    static Registry* const instance = new Registry;
    return *instance;
}

std::int64_t microsNow()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

/** Counts one perform for the scope, on every way out. */
class PerformingScope
{
public:
    explicit PerformingScope(std::atomic<int>& counter) : count(counter) { ++count; }
    ~PerformingScope() { --count; }
    PerformingScope(const PerformingScope&) = delete;
    PerformingScope& operator=(const PerformingScope&) = delete;

private:
    // A count instead of a flag: when one perform runs inside another, the end of the inner one
    // leaves the outer one still counted.
    std::atomic<int>& count;
};

/** Sets a flag for the scope and restores its earlier value. */
class FlagScope
{
public:
    explicit FlagScope(bool& flagToSet) : flag(flagToSet), previous(flagToSet) { flag = true; }
    ~FlagScope() { flag = previous; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag;
    // Restoring this instead of writing false keeps the flag set when scopes nest.
    const bool previous;
};

} // namespace

UndoManager::UndoManager(int maximumUnits, int minimumTransactions)
    : id(CurrentObjectMap::takeId()), maxUnits(std::max(1, maximumUnits)),
      minTransactions(std::max(0, minimumTransactions))
{
    Registry& live = registry();
    std::lock_guard<std::mutex> guard(live.mutex);
    live.managers[id] = this;
}

// Stays out of the registry map and takes no id from the sequence. An action of the default size
// 10 is trimmed right after its perform, since 10 units exceed 1 and 1 transaction exceeds 0,
// which puts the position back to 0.
UndoManager::UndoManager(DefaultTag) : id(defaultId), maxUnits(1), minTransactions(0) {}

UndoManager::~UndoManager()
{
    if (id != defaultId)
    {
        Registry& live = registry();
        std::lock_guard<std::mutex> guard(live.mutex);
        // Once the entry is gone, no lookup can hand out this manager while its actions are being
        // destroyed.
        live.managers.erase(id);
    }
    transactions.clear();
}

UndoManager& UndoManager::getDefault()
{
    // Never destroyed: objects may ask for it during static destruction.
    static UndoManager* const instance = new UndoManager(DefaultTag());
    return *instance;
}

bool UndoManager::isValid(const UndoManager* manager)
{
    if (manager == nullptr)
        return false;
    if (manager == &getDefault())
        return true;
    Registry& live = registry();
    std::lock_guard<std::mutex> guard(live.mutex);
    // The map is keyed by id, but reading the id through a pointer to a destroyed manager would be
    // undefined, so the addresses are compared one by one.
    for (const auto& entry : live.managers)
        if (entry.second == manager)
            return true;
    return false;
}

UndoManager* UndoManager::findById(std::int64_t managerId)
{
    if (managerId == 0 || managerId == defaultId)
        return &getDefault();
    Registry& live = registry();
    std::lock_guard<std::mutex> guard(live.mutex);
    auto it = live.managers.find(managerId);
    return it != live.managers.end() ? it->second : nullptr;
}

void UndoManager::forEachRegistered(const std::function<void(UndoManager&)>& visit)
{
    Registry& live = registry();
    // This mutex is not recursive and stays held during the visits, so visit must not call
    // findById or isValid in a way that reaches the map.
    std::lock_guard<std::mutex> guard(live.mutex);
    for (const auto& entry : live.managers)
        visit(*entry.second);
}

// --- Transactions ---------------------------------------------------------------

UndoManager::Transaction* UndoManager::getCurrentTransaction() const
{
    if (position <= 0 || position > static_cast<int>(transactions.size()))
        return nullptr;
    return transactions[static_cast<size_t>(position - 1)].get();
}

UndoManager::Transaction* UndoManager::getNextTransaction() const
{
    if (position < 0 || position >= static_cast<int>(transactions.size()))
        return nullptr;
    return transactions[static_cast<size_t>(position)].get();
}

// Asks each action for its size again, so an action must report the same size here as when it was
// recorded, or totalUnits drifts.
void UndoManager::forgetUnits(const Transaction& transaction)
{
    for (const auto& action : transaction.actions)
        totalUnits -= action->getSize();
}

void UndoManager::clearTransactions(bool keepDirty)
{
    transactions.clear();
    totalUnits = 0;
    position = 0;
    if (!keepDirty)
        dirty = false;
    // Sent last, so that listeners asking for the state already see the empty history.
    sendChangeMessage();
}

void UndoManager::setLimits(int maximumUnits, int minimumTransactions)
{
    maxUnits = std::max(1, maximumUnits);
    minTransactions = std::max(0, minimumTransactions);
}

void UndoManager::clearUndoHistory()
{
    clearTransactions(false);
}

bool UndoManager::perform(UndoableAction* action, const std::string& actionName)
{
    PerformingScope performing(performingCount);
    // Owned before the first check, so every early return below deletes the action.
    std::unique_ptr<UndoableAction> owned(action);
    if (!owned)
        return false;
    // An action performed from within undo or redo is not recorded.
    if (insideUndoRedo)
        return false;
    // A name only labels the next transaction that opens.
    if (!actionName.empty())
        pendingName = actionName;

    // Runs before anything is recorded. A failure drops older transactions too, as the state they
    // expect may be gone; the dirty flag must survive that, because canUndo can no longer show
    // that something changed.
    if (!owned->perform())
    {
        dirty = true;
        clearTransactions(true);
        return false;
    }

    // Null both when a new transaction was asked for and when nothing done remains, as after
    // clearUndoHistory.
    Transaction* target = newTransaction ? nullptr : getCurrentTransaction();
    if (target != nullptr)
    {
        if (!target->actions.empty())
        {
            // A merged action stands for the last recorded one and the new one, both already
            // performed, so it is stored without being run. It replaces the last action, and the
            // move into owned deletes the new one; coalesce must therefore return neither of the
            // two themselves. With sizes of 10 throughout, the total goes from 10 to 0 and back to
            // 10 below.
            std::unique_ptr<UndoableAction> merged(target->actions.back()->coalesce(owned.get()));
            if (merged)
            {
                totalUnits -= target->actions.back()->getSize();
                target->actions.pop_back();
                owned = std::move(merged);
            }
        }
    }
    else
    {
        auto opened = std::make_unique<Transaction>();
        opened->name = pendingName;
        opened->timeMicros = microsNow();
        target = opened.get();
        // Inserted ahead of the transactions that could be redone, so that after the increment
        // these lie from the position on, where clearFutureTransactions removes them.
        transactions.insert(transactions.begin() + position, std::move(opened));
        ++position;
    }
    totalUnits += owned->getSize();
    target->actions.push_back(std::move(owned));
    newTransaction = false;

    // Also sends the one change message of a successful perform, after the new action is in place.
    clearFutureTransactions();
    return true;
}

bool UndoManager::isPerformingAction() const
{
    return performingCount.load() > 0;
}

void UndoManager::beginNewTransaction(const std::string& name)
{
    newTransaction = true;
    pendingName = name;
}

bool UndoManager::canUndo() const
{
    return getCurrentTransaction() != nullptr;
}

std::string UndoManager::getUndoDescription() const
{
    const Transaction* current = getCurrentTransaction();
    return current != nullptr ? current->name : std::string();
}

bool UndoManager::step(bool forward)
{
    Transaction* transaction = forward ? getNextTransaction() : getCurrentTransaction();
    if (transaction == nullptr)
        return false;
    {
        // Still set when the change message goes out below, so a perform called by a listener is
        // refused as well.
        FlagScope inside(insideUndoRedo);
        bool failed = false;
        if (forward)
        {
            for (auto& action : transaction->actions)
                if (!action->perform())
                {
                    failed = true;
                    break;
                }
        }
        else
        {
            // Reverse order, since a later action may build on the result of an earlier one.
            for (auto it = transaction->actions.rbegin(); it != transaction->actions.rend(); ++it)
                if (!(*it)->undo())
                {
                    failed = true;
                    break;
                }
        }
        if (failed)
        {
            // The tree no longer matches the history: it cannot be kept.
            dirty = true;
            // Deletes the transaction being stepped through, so the local pointer must not be used
            // after this.
            clearTransactions(true);
        }
        else
            position += forward ? 1 : -1;
        pendingName.clear();
        // Keeps the next action from joining the transaction that the step has made current.
        newTransaction = true;
        sendChangeMessage();
    }
    return true;
}

bool UndoManager::undo()
{
    return step(false);
}

bool UndoManager::undoCurrentTransactionOnly()
{
    if (newTransaction)
        return false;
    return undo();
}

bool UndoManager::canRedo() const
{
    return getNextTransaction() != nullptr;
}

std::string UndoManager::getRedoDescription() const
{
    const Transaction* next = getNextTransaction();
    return next != nullptr ? next->name : std::string();
}

bool UndoManager::redo()
{
    return step(true);
}

void UndoManager::clearFutureTransactions()
{
    while (static_cast<int>(transactions.size()) > position)
    {
        forgetUnits(*transactions.back());
        transactions.pop_back();
    }
    // With a maximum of 25, a minimum of 1 and three transactions of 10 units, 30 exceeds 25 and
    // the oldest goes; 20 fits and the loop ends. Each removal at the front shifts the indexes, so
    // the position moves down with it.
    while (position > 0 && totalUnits > maxUnits && static_cast<int>(transactions.size()) > minTransactions)
    {
        forgetUnits(*transactions.front());
        transactions.erase(transactions.begin());
        --position;
        // The trimmed change can no longer be undone, so undoing all the rest must not make the
        // history look unchanged.
        dirty = true;
    }
    sendChangeMessage();
}

bool UndoManager::isDirty() const
{
    return dirty || canUndo();
}

void UndoManager::setDirty()
{
    dirty = true;
}

// Appends without clearing the vector. The history keeps ownership, so the pointers last only
// until their transaction is changed or dropped.
void UndoManager::getActionsInCurrentTransaction(std::vector<UndoableAction*>& actions) const
{
    if (newTransaction)
        return;
    if (const Transaction* current = getCurrentTransaction())
        for (const auto& action : current->actions)
            actions.push_back(action.get());
}

int UndoManager::getNumActionsInCurrentTransaction() const
{
    if (newTransaction)
        return 0;
    const Transaction* current = getCurrentTransaction();
    return current != nullptr ? static_cast<int>(current->actions.size()) : 0;
}

std::int64_t UndoManager::getTimeOfUndoTransaction() const
{
    const Transaction* current = getCurrentTransaction();
    return current != nullptr ? current->timeMicros : microsNow();
}

std::int64_t UndoManager::getTimeOfRedoTransaction() const
{
    const Transaction* next = getNextTransaction();
    return next != nullptr ? next->timeMicros : 0;
}

} // namespace Calypter
