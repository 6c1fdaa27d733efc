#pragma once

#include "Object/ObjectEditAction.h"

#include <string>
#include <vector>

namespace Calypter
{

/** Children deleted from an index of a parent (perform) and created again
    from their saved stored forms (undo), both without recording another
    action (change type 1). When a child cannot be serialised, the nearest
    storable object at or above the parent is saved instead and read back
    whole on undo. */
class ChildDeleteAction : public ObjectEditAction
{
public:
    ChildDeleteAction(ServerObject& parent, int index, int count);

    bool perform() override;
    bool undo() override;

    int getIndex() const { return index; }
    int getCount() const { return count; }

protected:
    /** The parent, or null when its path leads nowhere. */
    ServerObject* getParent() const { return findObject(); }

private:
    int index;
    int count;
    /** The saved ancestor's path when the fallback was used, else empty. */
    std::string fallbackPath;
    /** One stored form per deleted child, or the ancestor's; empty while nothing is saved. */
    std::vector<std::string> savedData;
};

} // namespace Calypter
