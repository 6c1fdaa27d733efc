#pragma once

#include "Object/ObjectEditAction.h"

#include <string>

namespace Calypter
{

/** A change that replaces an object's whole content at once (reading a
    buffer, recalling default settings, copying from the sound database).
    The first perform saves the object's stored form, once edits still queued
    for the engine have run; undo reads it back. The saved form stays, so a
    redo recalls again and a second undo restores the same state. */
class RecallActionBase : public ObjectEditAction
{
public:
    explicit RecallActionBase(ServerObject& object);

    bool perform() override;
    bool undo() override;

    /** The serialised data the recall reads, or null; a child-create action
        that merges this recall may move it out. */
    virtual std::string* getRecallData() { return nullptr; }
    /** Replaces the object's content; false on failure. */
    virtual bool recall(ServerObject& object) = 0;

    bool getRecallResult() const { return recallResult; }

private:
    std::string savedState;
    bool hasSavedState = false;
    bool recallResult = false;
};

} // namespace Calypter
