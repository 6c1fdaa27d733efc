/*
 * Gives undoable tree edits their shared steps: finding an object from the context's server,
 * running a structural edit, serialising state and locating a storable ancestor.
 */
#include "Object/ObjectEditAction.h"

#include "Context/Context.h"
#include "Object/ServerObject.h"

namespace Calypter
{

ObjectEditAction::ObjectEditAction(const ServerObject& object)
    : context(object.getContext()), objectPath(object.getFullPath())
{
}

ObjectEditAction::ObjectEditAction(Context* owner, std::string path) : context(owner), objectPath(std::move(path))
{
}

ServerObject* ObjectEditAction::findObject(const std::string& path) const
{
    ServerObject* root = context != nullptr ? context->getServer() : nullptr;
    if (root == nullptr)
        return nullptr;
    // The cast also yields null for an object that is no ServerObject, so callers need one null
    // test.
    return dynamic_cast<ServerObject*>(root->resolvePath(path));
}

void ObjectEditAction::runStructuralEdit(ServerObject& object, const std::function<void()>& job)
{
    object.runEdit(job);
}

bool ObjectEditAction::saveAfterQueuedEdits(const ServerObject& object, std::string& bytes) const
{
    bool saved = false;
    // Captures locals by reference, so it must have run before this method returns.
    auto save = [&] {
        bytes.clear();
        saved = object.writeToBuffer(bytes);
    };
    if (context != nullptr)
        context->runAfterQueuedEdits(save);
    else
        save();
    return saved;
}

ServerObject* ObjectEditAction::storableAncestorAbove(const ServerObject& object)
{
    // Starts at the parent because firstStorableAncestor counts the object it is called on.
    Object* parent = object.getParent();
    return parent != nullptr ? dynamic_cast<ServerObject*>(parent->firstStorableAncestor()) : nullptr;
}

} // namespace Calypter
