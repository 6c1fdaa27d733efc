/*
 * Creates children in a parent and removes them again, each inside one structural edit. A
 * successful perform stores the number created and the first child's name, and undo depends on
 * both. coalesce folds a following recall of a single child into a replacement action, whose
 * perform then reads the recalled data instead of the defaults.
 */
#include "Object/ChildCreateAction.h"

#include "Object/RecallActionBase.h"
#include "Object/ServerObject.h"

namespace Calypter
{

ChildCreateAction::ChildCreateAction(ServerObject& parent, int firstIndex, int numChildren)
    : ObjectEditAction(parent), index(firstIndex), count(numChildren)
{
}

ChildCreateAction::ChildCreateAction(Context* context, const std::string& parentPath, int firstIndex,
                                     std::string name)
    : ObjectEditAction(context, parentPath), index(firstIndex), count(1), childName(std::move(name))
{
}

bool ChildCreateAction::perform()
{
    ServerObject* parent = findObject();
    if (parent == nullptr)
        return false;
    bool result = false;
    runStructuralEdit(*parent, [&] {
        const int created = parent->createChildren(index, count, Object::ChangedInternally);
        // Undo deletes this many: if 4 were asked for and 3 created, count becomes 3, and a redo
        // asks for 3 as well.
        count = created;
        if (created < 1)
            return;
        result = true;
        for (int i = 0; i < created; ++i)
        {
            Object* child = parent->getChild(index + i);
            if (child == nullptr)
            {
                result = false;
                break;
            }
            if (hasData)
            {
                if (!child->readFromBuffer(data))
                {
                    result = false;
                    break;
                }
            }
            else if (!child->recallDefaultSettings())
                break;  // no defaults for this type: the children stay as created
        }
    });
    // Read once the children have their content, so undo looks for the name the first child ends
    // up with.
    if (result)
        if (Object* first = parent->getChild(index))
            childName = first->getName();
    return result;
}

bool ChildCreateAction::undo()
{
    ServerObject* parent = findObject();
    if (parent == nullptr)
        return false;
    // Looked up by name because the child may have moved: if a sibling was inserted before it, the
    // stored index would hit the wrong one.
    const int position = parent->indexOfChildByName(childName);
    bool result = false;
    runStructuralEdit(*parent,
                      [&] { result = parent->deleteChildren(position, count, Object::ChangedInternally); });
    return result;
}

UndoableAction* ChildCreateAction::coalesce(UndoableAction* next)
{
    if (count != 1)
        return nullptr;
    auto* recall = dynamic_cast<RecallActionBase*>(next);
    // The recall must address this very child: for parent path "A" and child "B" only "A|B"
    // matches.
    if (recall == nullptr || recall->getObjectPath() != getObjectPath() + "|" + childName)
        return nullptr;
    auto* merged = new ChildCreateAction(getContext(), getObjectPath(), index, childName);
    if (std::string* recallData = recall->getRecallData())
    {
        // The buffer is moved out, so next no longer holds it after the merge.
        merged->data = std::move(*recallData);
        // A flag, not a test for empty data, tells perform to read; without recall data it stays
        // false and perform recalls the defaults.
        merged->hasData = true;
    }
    return merged;
}

} // namespace Calypter
