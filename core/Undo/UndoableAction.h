#pragma once

namespace Calypter
{

/** One undoable change; its undo manager owns it, calls perform once, and
    later undo and perform again for undo and redo. */
class UndoableAction
{
public:
    virtual ~UndoableAction() = default;
    virtual bool perform() = 0;
    virtual bool undo() = 0;
    virtual int getSize() { return 10; }
    /** A new owned action that stands for this one and next, or null. */
    virtual UndoableAction* coalesce(UndoableAction* /*next*/) { return nullptr; }
};

} // namespace Calypter
