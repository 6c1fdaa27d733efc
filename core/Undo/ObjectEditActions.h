#pragma once

#include "Parameter/ParameterValue.h"
#include "Undo/UndoableAction.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Calypter
{

class Context;
class ServerObject;

/** Base of the actions that change one server object. It keeps no pointer to
    the object: it finds it again in every perform and undo by its id in the
    CurrentObjectMap, and only while the object still has the full path it had
    when the action was made; otherwise the call returns false. The changes
    are applied with change type 1 through the object's runEdit. */
class ObjectEditAction : public UndoableAction
{
public:
    explicit ObjectEditAction(ServerObject& object);

    Context* getContext() const { return context; }
    const std::string& getObjectPath() const { return objectPath; }

protected:
    /** The object, or null when it is gone or has moved. */
    ServerObject* resolve() const;

    /** Resolves the object and runs edit on it through its runEdit; returns
        what edit returned, or false when the object is gone or has moved. */
    bool editObject(const std::function<bool(ServerObject&)>& edit) const;

private:
    Context* context;
    std::string objectPath;
    int64_t objectId;
};

class ValueChangeAction : public ObjectEditAction
{
public:
    ValueChangeAction(ServerObject& object, const ParameterValue& newValue);
    bool perform() override;
    bool undo() override;

private:
    ParameterValue newValue;
    ParameterValue oldValue;
};

class ChildCreateAction : public ObjectEditAction
{
public:
    ChildCreateAction(ServerObject& object, int index, int count);
    bool perform() override;
    bool undo() override;

private:
    int index;
    int count;
    int created = 0;
};

class ChildDeleteAction : public ObjectEditAction
{
public:
    ChildDeleteAction(ServerObject& object, int index, int count);
    bool perform() override;
    bool undo() override;

private:
    int index;
    int count;
    /** The stored forms of the deleted children (empty for children without one). */
    std::vector<std::string> deletedChildren;
};

class ReadFromBufferAction : public ObjectEditAction
{
public:
    ReadFromBufferAction(ServerObject& object, const std::string& bytes);
    bool perform() override;
    bool undo() override;

private:
    std::string newBytes;
    std::string oldBytes;
};

class RecallDefaultSettingsAction : public ObjectEditAction
{
public:
    explicit RecallDefaultSettingsAction(ServerObject& object);
    bool perform() override;
    bool undo() override;

private:
    std::string oldBytes;
};

} // namespace Calypter
