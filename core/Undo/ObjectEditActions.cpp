/*
 * Implements edits of one server object as pairs of perform and undo, which reach the object
 * through editObject and so look it up afresh on each call. What undo needs is captured in the
 * constructor (the old value) or during perform (the created count, the children's bytes, the
 * object's bytes). Apart from the value change, undo therefore relies on a perform before it, and
 * a redo captures its data again.
 */
#include "Undo/ObjectEditActions.h"

#include "Object/CurrentObjectMap.h"
#include "Object/ServerObject.h"

#include <algorithm>

namespace Calypter
{

ObjectEditAction::ObjectEditAction(ServerObject& object)
    : context(object.getContext()), objectPath(object.getFullPath()), objectId(object.getId())
{
}

ServerObject* ObjectEditAction::resolve() const
{
    CurrentObjectMap* registry = CurrentObjectMap::getIfExists();
    if (registry == nullptr)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(registry->getMutex());
    ServerObject* object = registry->findObjectById(objectId);
    if (object == nullptr || object->getFullPath() != objectPath)
        return nullptr;
    return object;
}


// The runEdit callback returns nothing, so the edit's result travels out through done. It starts
// as false, so an edit that is not run counts as a failure.
bool ObjectEditAction::editObject(const std::function<bool(ServerObject&)>& edit) const
{
    ServerObject* object = resolve();
    if (object == nullptr)
        return false;
    bool done = false;
    object->runEdit([&] { done = edit(*object); });
    return done;
}

// --- Value ---------------------------------------------------------------------

ValueChangeAction::ValueChangeAction(ServerObject& object, const ParameterValue& value)
    : ObjectEditAction(object), newValue(value), oldValue(object.getValue())
{
}

bool ValueChangeAction::perform()
{
    return editObject([&](ServerObject& object) {
        object.setValue(newValue, Object::ChangedInternally);
        return true;
    });
}

bool ValueChangeAction::undo()
{
    return editObject([&](ServerObject& object) {
        object.setValue(oldValue, Object::ChangedInternally);
        return true;
    });
}

// --- Children --------------------------------------------------------------------

ChildCreateAction::ChildCreateAction(ServerObject& object, int firstIndex, int numChildren)
    : ObjectEditAction(object), index(firstIndex), count(numChildren)
{
}

bool ChildCreateAction::perform()
{
    return editObject([&](ServerObject& object) {
        // Undo removes the number really created, not the number asked for: if 4 are requested and
        // 3 are made, it deletes 3 from index on. A result of 0 counts as failure.
        created = object.createChildren(index, count, Object::ChangedInternally);
        return created > 0;
    });
}

bool ChildCreateAction::undo()
{
    return editObject(
        [&](ServerObject& object) { return object.deleteChildren(index, created, Object::ChangedInternally); });
}

ChildDeleteAction::ChildDeleteAction(ServerObject& object, int firstIndex, int numChildren)
    : ObjectEditAction(object), index(firstIndex), count(numChildren)
{
}

bool ChildDeleteAction::perform()
{
    return editObject([&](ServerObject& object) {
        // A redo runs this again, so the copies from the earlier perform must go first. The
        // children are saved before the deletion because their contents cannot be read afterwards.
        deletedChildren.clear();
        // With index 2, count 5 and 4 children, 2 are saved; an index past the end gives a
        // negative number and the loop does not run.
        const int available = std::min(count, object.getNumChildren() - index);
        for (int i = 0; i < available; ++i)
        {
            std::string bytes;
            if (Object* child = object.getChild(index + i))
                child->writeToBuffer(bytes);
            // Pushed even when there is no child, so that entry i keeps matching the child at
            // index + i in undo.
            deletedChildren.push_back(std::move(bytes));
        }
        return object.deleteChildren(index, count, Object::ChangedInternally);
    });
}

bool ChildDeleteAction::undo()
{
    if (deletedChildren.empty())
        return false;
    return editObject([&](ServerObject& object) {
        const int created =
            object.createChildren(index, static_cast<int>(deletedChildren.size()), Object::ChangedInternally);
        for (int i = 0; i < created; ++i)
            if (Object* child = object.getChild(index + i); child != nullptr && !deletedChildren[i].empty())
                child->readFromBuffer(deletedChildren[i]);
        return created > 0;
    });
}

// --- Recall ----------------------------------------------------------------------

ReadFromBufferAction::ReadFromBufferAction(ServerObject& object, const std::string& bytes)
    : ObjectEditAction(object), newBytes(bytes)
{
}

bool ReadFromBufferAction::perform()
{
    return editObject([&](ServerObject& object) {
        // Taken before the read overwrites the object; a redo replaces the snapshot with the state
        // it finds then.
        oldBytes.clear();
        object.writeToBuffer(oldBytes);
        return object.readFromBuffer(newBytes);
    });
}

bool ReadFromBufferAction::undo()
{
    return editObject([&](ServerObject& object) { return object.readFromBuffer(oldBytes); });
}

RecallDefaultSettingsAction::RecallDefaultSettingsAction(ServerObject& object) : ObjectEditAction(object)
{
}

bool RecallDefaultSettingsAction::perform()
{
    // The defaults are not kept in the action, so a redo asks the object for them again, while
    // undo restores the full snapshot.
    return editObject([&](ServerObject& object) {
        oldBytes.clear();
        object.writeToBuffer(oldBytes);
        return object.recallDefaultSettings();
    });
}

bool RecallDefaultSettingsAction::undo()
{
    return editObject([&](ServerObject& object) { return object.readFromBuffer(oldBytes); });
}

} // namespace Calypter
