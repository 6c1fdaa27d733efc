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

// --- Value ---------------------------------------------------------------------

ValueChangeAction::ValueChangeAction(ServerObject& object, const ParameterValue& value)
    : ObjectEditAction(object), newValue(value), oldValue(object.getValue())
{
}

bool ValueChangeAction::perform()
{
    ServerObject* object = resolve();
    if (object == nullptr)
        return false;
    object->runEdit([&] { object->setValue(newValue, Object::ChangedInternally); });
    return true;
}

bool ValueChangeAction::undo()
{
    ServerObject* object = resolve();
    if (object == nullptr)
        return false;
    object->runEdit([&] { object->setValue(oldValue, Object::ChangedInternally); });
    return true;
}

// --- Children --------------------------------------------------------------------

ChildCreateAction::ChildCreateAction(ServerObject& object, int firstIndex, int numChildren)
    : ObjectEditAction(object), index(firstIndex), count(numChildren)
{
}

bool ChildCreateAction::perform()
{
    ServerObject* object = resolve();
    if (object == nullptr)
        return false;
    object->runEdit([&] { created = object->createChildren(index, count, Object::ChangedInternally); });
    return created > 0;
}

bool ChildCreateAction::undo()
{
    ServerObject* object = resolve();
    if (object == nullptr)
        return false;
    bool done = false;
    object->runEdit([&] { done = object->deleteChildren(index, created, Object::ChangedInternally); });
    return done;
}

ChildDeleteAction::ChildDeleteAction(ServerObject& object, int firstIndex, int numChildren)
    : ObjectEditAction(object), index(firstIndex), count(numChildren)
{
}

bool ChildDeleteAction::perform()
{
    ServerObject* object = resolve();
    if (object == nullptr)
        return false;
    bool done = false;
    object->runEdit([&] {
        deletedChildren.clear();
        const int available = std::min(count, object->getNumChildren() - index);
        for (int i = 0; i < available; ++i)
        {
            std::string bytes;
            if (Object* child = object->getChild(index + i))
                child->writeToBuffer(bytes);
            deletedChildren.push_back(std::move(bytes));
        }
        done = object->deleteChildren(index, count, Object::ChangedInternally);
    });
    return done;
}

bool ChildDeleteAction::undo()
{
    ServerObject* object = resolve();
    if (object == nullptr || deletedChildren.empty())
        return false;
    int created = 0;
    object->runEdit([&] {
        created = object->createChildren(index, static_cast<int>(deletedChildren.size()), Object::ChangedInternally);
        for (int i = 0; i < created; ++i)
            if (Object* child = object->getChild(index + i); child != nullptr && !deletedChildren[i].empty())
                child->readFromBuffer(deletedChildren[i]);
    });
    return created > 0;
}

// --- Recall ----------------------------------------------------------------------

ReadFromBufferAction::ReadFromBufferAction(ServerObject& object, const std::string& bytes)
    : ObjectEditAction(object), newBytes(bytes)
{
}

bool ReadFromBufferAction::perform()
{
    ServerObject* object = resolve();
    if (object == nullptr)
        return false;
    bool done = false;
    object->runEdit([&] {
        oldBytes.clear();
        object->writeToBuffer(oldBytes);
        done = object->readFromBuffer(newBytes);
    });
    return done;
}

bool ReadFromBufferAction::undo()
{
    ServerObject* object = resolve();
    if (object == nullptr)
        return false;
    bool done = false;
    object->runEdit([&] { done = object->readFromBuffer(oldBytes); });
    return done;
}

RecallDefaultSettingsAction::RecallDefaultSettingsAction(ServerObject& object) : ObjectEditAction(object)
{
}

bool RecallDefaultSettingsAction::perform()
{
    ServerObject* object = resolve();
    if (object == nullptr)
        return false;
    bool done = false;
    object->runEdit([&] {
        oldBytes.clear();
        object->writeToBuffer(oldBytes);
        done = object->recallDefaultSettings();
    });
    return done;
}

bool RecallDefaultSettingsAction::undo()
{
    ServerObject* object = resolve();
    if (object == nullptr)
        return false;
    bool done = false;
    object->runEdit([&] { done = object->readFromBuffer(oldBytes); });
    return done;
}

} // namespace Calypter
