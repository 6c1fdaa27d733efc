#pragma once

#include "Undo/UndoableAction.h"

#include <functional>
#include <string>

namespace Calypter
{

class Context;
class ServerObject;

/** The rules shared by the actions that change an instrument's object tree.

    An action keeps no pointer to the object it changes: it keeps the object's
    engine context and full path, and finds the object again by that path in
    the context's tree (through the context's server) in every perform and
    undo, so that it still reaches an object that was deleted and created
    anew in the meantime. A path that leads nowhere makes the call fail.

    Adds no virtual operations. Called with the context's exclusive lock held.
*/
class ObjectEditAction : public UndoableAction
{
public:
    Context* getContext() const { return context; }
    /** The full path of the object the action changes ("|"-separated). */
    const std::string& getObjectPath() const { return objectPath; }

protected:
    /** The object's context and full path. */
    explicit ObjectEditAction(const ServerObject& object);
    ObjectEditAction(Context* context, std::string objectPath);

    /** The object at path in the context's tree, or null. */
    ServerObject* findObject(const std::string& path) const;
    /** The object at the action's own path, or null. */
    ServerObject* findObject() const { return findObject(objectPath); }

    /** Runs job as a structural edit of object: handed up to the root of its
        tree, which runs it before returning (and may pause processing around
        it). */
    static void runStructuralEdit(ServerObject& object, const std::function<void()>& job);

    /** Serialises object into bytes once every edit still queued for the
        engine has run (through the context's synchronous edit queue); false
        when the object has no stored form. */
    bool saveAfterQueuedEdits(const ServerObject& object, std::string& bytes) const;

    /** The nearest storable ancestor of object (object itself not counted). */
    static ServerObject* storableAncestorAbove(const ServerObject& object);

private:
    Context* context;
    std::string objectPath;
};

} // namespace Calypter
