#pragma once

#include "Object/ObjectEditAction.h"

#include <string>

namespace Calypter
{

/** Children created at an index of a parent (perform) and deleted again
    (undo), both without recording another action (change type 1). Each new
    child recalls its default settings, or reads the data that a recall merged
    into this action carried. Undo finds the first created child by its name. */
class ChildCreateAction : public ObjectEditAction
{
public:
    ChildCreateAction(ServerObject& parent, int index, int count);

    bool perform() override;
    bool undo() override;
    /** For a single child: merges a following recall of that child (reading a
        buffer, recalling defaults) into a new action that creates the child
        with that content; otherwise null. */
    UndoableAction* coalesce(UndoableAction* next) override;

    int getIndex() const { return index; }
    /** The number of children, after the first perform the number created. */
    int getCount() const { return count; }
    /** The name of the child at the index after creation; empty before. */
    const std::string& getChildName() const { return childName; }

private:
    ChildCreateAction(Context* context, const std::string& parentPath, int index, std::string childName);

    int index;
    int count;
    std::string childName;
    std::string data;
    bool hasData = false;
};

} // namespace Calypter
