/*
 * Deletes a run of children and restores them from stored forms taken before the deletion. perform
 * fills savedData with one form per child in index order, or with a single form of an ancestor,
 * and fallbackPath tells undo which of the two it holds. A successful undo empties savedData, so
 * the next perform serialises again. A count of zero makes both succeed without touching the
 * parent.
 */
#include "Object/ChildDeleteAction.h"

#include "Object/ServerObject.h"

namespace Calypter
{

ChildDeleteAction::ChildDeleteAction(ServerObject& parent, int firstIndex, int numChildren)
    : ObjectEditAction(parent), index(firstIndex), count(numChildren)
{
}

bool ChildDeleteAction::perform()
{
    if (count == 0)
        return true;
    ServerObject* parent = getParent();
    if (parent == nullptr)
        return false;

    // Forms are still here when no successful undo or failed perform has emptied them; they are
    // then reused along with their fallbackPath.
    bool saved = !savedData.empty();
    if (!saved)
    {
        // Saved afresh: a fallback of an earlier perform no longer applies.
        fallbackPath.clear();
        for (int i = index; i < index + count; ++i)
        {
            auto* child = dynamic_cast<ServerObject*>(parent->getChild(i));
            if (child == nullptr)
            {
                saved = false;
                break;
            }
            savedData.emplace_back();
            saved = saveAfterQueuedEdits(*child, savedData.back());
            if (!saved)
                break;
        }
        if (!saved)
        {
            // Partial results are dropped, because undo reads the front entry as the ancestor's:
            // if the third of 3 children fails, the two forms already taken go and one ancestor
            // form replaces them.
            savedData.clear();
            if (Object* ancestor = parent->firstStorableAncestor())
            {
                fallbackPath = ancestor->getFullPath();
                savedData.emplace_back();
                saved = ancestor->writeToBuffer(savedData.back());
            }
        }
    }

    bool deleted = false;
    runStructuralEdit(*parent,
                      [&] { deleted = parent->deleteChildren(index, count, Object::ChangedInternally); });
    if (saved && deleted)
        return true;
    savedData.clear();
    return false;
}

bool ChildDeleteAction::undo()
{
    if (count == 0)
        return true;
    if (savedData.empty())
        return false;
    ServerObject* parent = getParent();
    if (parent == nullptr)
        return false;

    bool result = false;
    runStructuralEdit(*parent, [&] {
        if (!fallbackPath.empty())
        {
            // The ancestor's stored form brings the children back with it, so none are created one
            // by one.
            if (ServerObject* ancestor = findObject(fallbackPath))
                result = ancestor->readFromBuffer(savedData.front());
            return;
        }
        for (int i = 0; i < count; ++i)
        {
            const int numChildren = parent->getNumChildren();
            // Ascending order returns each child to its old place: index 2 and count 3 give 2, 3,
            // 4. An index out of range appends instead: index 5 with 3 children present gives
            // position 3.
            const int position = (index + i >= 0 && index + i <= numChildren) ? index + i : numChildren;
            result = parent->createChildren(position, 1, Object::ChangedInternally) == 1;
            Object* child = result ? parent->getChild(position) : nullptr;
            result = child != nullptr && i < static_cast<int>(savedData.size())
                     && child->readFromBuffer(savedData[static_cast<size_t>(i)]);
            if (!result)
                break;
        }
    });
    // A redo serialises the children afresh.
    if (result)
        savedData.clear();
    return result;
}

} // namespace Calypter
