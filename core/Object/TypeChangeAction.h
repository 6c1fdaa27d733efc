#pragma once

#include "Object/ValueChangeAction.h"

#include <string>

namespace Calypter
{

/** A change of the type parameter of a dynamically typed object (a container
    whose child "Object" is replaced when its type changes). perform saves the
    container's stored form first (or, when the container has none, that of
    its nearest storable ancestor), sets the new type and recalls the new
    child's default settings; undo reads the saved form back, which brings the
    old type with it. The inherited path and values are the type parameter's. */
class TypeChangeAction : public ValueChangeAction
{
public:
    TypeChangeAction(ServerObject& typeParameter, ServerObject& container, const ParameterValue& newType);
    /** Stands for first followed by following; takes first's container path,
        data path and saved data. */
    TypeChangeAction(TypeChangeAction&& first, const ValueChangeAction& following);

    bool perform() override;
    bool undo() override;
    /** A new action when next is a type change (or derived) of the same type parameter. */
    UndoableAction* coalesce(UndoableAction* next) override;

    const std::string& getContainerPath() const { return containerPath; }
    /** The container's path, or its storable ancestor's when that was saved instead. */
    const std::string& getDataPath() const { return dataPath; }

protected:
    /** The container, or null. */
    ServerObject* getObject() const;
    /** The object whose state was saved, or null. */
    ServerObject* getDataObject() const;
    /** The container's child "Object", or null. */
    ServerObject* getTypedObject() const;

private:
    std::string containerPath;
    std::string dataPath;
    std::string savedData;
    bool hasSavedData = false;
};

} // namespace Calypter
