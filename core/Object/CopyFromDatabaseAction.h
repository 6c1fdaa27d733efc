#pragma once

#include "Object/RecallActionBase.h"

#include <cstdint>

namespace Calypter
{

/** Reads an object from a row of the sound library (copyFromDatabase with the
    change made internally); undo brings the object's earlier contents back. */
class CopyFromDatabaseAction : public RecallActionBase
{
public:
    /** The action for object, reading the row sourceRowId when performed. */
    CopyFromDatabaseAction(ServerObject& object, int64_t sourceRowId);

    bool recall(ServerObject& object) override;

    int64_t getSourceRowId() const { return sourceRowId; }

private:
    const int64_t sourceRowId;
};

} // namespace Calypter
