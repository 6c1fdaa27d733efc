#pragma once

#include "Undo/ChangeBroadcaster.h"

#include <string>

namespace Calypter
{

class UndoableAction;

/** The undo interface shared by the instrument's undo manager and the
    client's proxy of it. */
class UndoManagerBase : public ChangeBroadcaster
{
public:
    ~UndoManagerBase() override = default;

    virtual void clearUndoHistory() = 0;
    /** Takes ownership of the action; true when it was performed. */
    virtual bool perform(UndoableAction* action, const std::string& actionName) = 0;
    virtual bool isPerformingAction() const = 0;
    virtual void beginNewTransaction(const std::string& name) = 0;
    virtual bool canUndo() const = 0;
    virtual std::string getUndoDescription() const = 0;
    virtual bool undo() = 0;
    virtual bool undoCurrentTransactionOnly() = 0;
    virtual bool canRedo() const = 0;
    virtual std::string getRedoDescription() const = 0;
    virtual bool redo() = 0;
    virtual void clearFutureTransactions() = 0;
    virtual bool isDirty() const = 0;
    virtual void setDirty() = 0;
};

} // namespace Calypter
