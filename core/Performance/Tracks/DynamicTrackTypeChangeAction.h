#pragma once

#include "Object/TypeChangeAction.h"
#include "Performance/Mixer/SelectorValueSnapshot.h"

namespace Calypter
{

/** A type change of a dynamic track that also keeps the values of the
    output selectors pointing at the track, and puts them back after undoing
    the change. Coalesces with a following type change of the same track. */
class DynamicTrackTypeChangeAction : public TypeChangeAction
{
public:
    DynamicTrackTypeChangeAction(ServerObject& typeParameter, ServerObject& track, const ParameterValue& newType);
    /** Stands for first followed by following; carries a copy of first's snapshot. */
    DynamicTrackTypeChangeAction(DynamicTrackTypeChangeAction&& first, const ValueChangeAction& following);

    bool perform() override;
    bool undo() override;
    UndoableAction* coalesce(UndoableAction* next) override;

private:
    SelectorValueSnapshot savedReferences;
};

} // namespace Calypter
