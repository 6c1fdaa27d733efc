#pragma once

#include "Undo/RecallActionBase.h"

#include <cstdint>

namespace Calypter
{

/** Reads an object from a row of the sound library (copyFromDatabase with the
    change made internally); undo brings the object's earlier contents back. */
class CopyFromDatabaseAction : public RecallActionBase
{
public:
    CopyFromDatabaseAction(ServerObject& object, int64_t rowId);

    bool recall(ServerObject& object) override;

    int64_t getRowId() const { return rowId; }

private:
    const int64_t rowId;
};

} // namespace Calypter
