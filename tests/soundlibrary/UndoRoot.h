#pragma once

#include "Context/Context.h"
#include "Object/ServerObject.h"
#include "Undo/UndoManager.h"

#include <string>

namespace TestSupport
{

/** The root of a context's object tree, where undo actions find objects,
    with an undo manager that keeps a history. */
class UndoRoot : public Calypter::ServerObject
{
public:
    explicit UndoRoot(Calypter::Context& context) : ServerObject(std::string()), owner(context)
    {
        owner.setServer(this);
    }
    ~UndoRoot() override
    {
        owner.clearServer(this);
        removeChildren(0, getNumChildren(), false);
    }
    Calypter::Context* getContext() const override { return &owner; }
    Calypter::UndoManagerBase* getUndoManager() override { return &undoManager; }

private:
    Calypter::Context& owner;
    Calypter::UndoManager undoManager{1000, 10};
};

} // namespace TestSupport
