/*
 * Changes a track's type and keeps the mixer selectors that pointed at the track recoverable.
 * perform() fills the snapshot before the base class makes the change; undo() reverts the type,
 * restores the recorded selectors and empties the snapshot, so that a redo records afresh.
 */
#include "Performance/Tracks/DynamicTrackTypeChangeAction.h"

#include "Performance/Tracks/DynamicTrack.h"

#include <vector>

namespace Calypter
{

DynamicTrackTypeChangeAction::DynamicTrackTypeChangeAction(ServerObject& typeParameter, ServerObject& track,
                                                           const ParameterValue& newType)
    : TypeChangeAction(typeParameter, track, newType), savedReferences(typeParameter.getContext())
{
}

DynamicTrackTypeChangeAction::DynamicTrackTypeChangeAction(DynamicTrackTypeChangeAction&& first,
                                                           const ValueChangeAction& following)
    // The base takes first's type-change part only; its snapshot is still whole.
    : TypeChangeAction(std::move(first), following), savedReferences(first.savedReferences)
{
}

bool DynamicTrackTypeChangeAction::perform()
{
    auto* track = dynamic_cast<DynamicTrack*>(getObject());
    if (track == nullptr)
        return false;
    // A snapshot that already holds values is kept: they date from before the change, and
    // recording again could overwrite them with later ones.
    if (savedReferences.isEmpty())
    {
        const std::vector<RegisteredSignalSelector*> selectors = track->getSignalSelectorRegistry().getSelectors();
        for (RegisteredSignalSelector* selector : selectors)
            if (selector->restoresAfterTrackTypeChange())
                savedReferences.record(*selector);
    }
    return TypeChangeAction::perform();
}

bool DynamicTrackTypeChangeAction::undo()
{
    auto* track = dynamic_cast<DynamicTrack*>(getObject());
    if (track == nullptr)
        return false;
    bool undone = false;
    bool restored = false;
    // Both steps share one edit, and the type goes back before the selectors that refer to the
    // track.
    track->runEdit([&] {
        undone = TypeChangeAction::undo();
        restored = savedReferences.restoreAll();
    });
    savedReferences.clear();
    return undone && restored;
}

UndoableAction* DynamicTrackTypeChangeAction::coalesce(UndoableAction* next)
{
    auto* following = dynamic_cast<DynamicTrackTypeChangeAction*>(next);
    if (following == nullptr || following->getObjectPath() != getObjectPath())
        return nullptr;
    // The snapshot of following is dropped, since it was taken after the first change; undoing the
    // merged action must reach the state before both.
    return new DynamicTrackTypeChangeAction(std::move(*this), *following);
}

} // namespace Calypter
