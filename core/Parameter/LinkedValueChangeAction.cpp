/*
 * Makes a change of one child undoable together with the moves it causes in its siblings. The
 * snapshot taken by perform is matched to the children by position alone, so undo relies on their
 * order being unchanged.
 */
#include "Parameter/LinkedValueChangeAction.h"

#include "Object/ServerObject.h"
#include "Parameter/LinkedValueGroup.h"

#include <optional>

namespace Calypter
{

LinkedValueChangeAction::LinkedValueChangeAction(ServerObject& object, const ParameterValue& value)
    : ObjectEditAction(object), newValue(value)
{
}

bool LinkedValueChangeAction::perform()
{
    ServerObject* object = findObject();
    if (object == nullptr)
        return false;
    // Saved before setValue, which may already move the siblings. A redo finds the list filled and
    // keeps it.
    if (savedValues.empty())
        if (const Object* parent = object->getParent())
            for (int i = 0; i < parent->getNumChildren(); ++i)
                savedValues.push_back(parent->getChild(i)->getValue());
    object->setValue(newValue, Object::ChangedInternally);
    return true;
}

bool LinkedValueChangeAction::undo()
{
    ServerObject* object = findObject();
    if (object == nullptr)
        return false;
    Object* parent = object->getParent();
    const int count = parent != nullptr ? parent->getNumChildren() : 0;
    if (parent == nullptr || static_cast<size_t>(count) != savedValues.size())
        return false;

    // Holds linking off until the function returns; otherwise a restored value could be
    // constrained by siblings not yet restored.
    std::optional<LinkedValueGroup::ScopedLinkingOff> linkingOff;
    if (auto* group = dynamic_cast<LinkedValueGroup*>(parent))
        linkingOff.emplace(*group);
    for (int i = 0; i < count; ++i)
        parent->getChild(i)->setValue(savedValues[static_cast<size_t>(i)], Object::ChangedInternally);
    return true;
}

} // namespace Calypter
