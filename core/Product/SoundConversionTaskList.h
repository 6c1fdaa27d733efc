#pragma once

#include "Utility/SparseSet.h"

#include <limits>

namespace Calypter
{

class Context;

/** What a product's conversion of stored sounds runs for and reports back:
    the engine context (null when there is none) and the sound-library rows
    the conversion changed, which the library then announces as changed.
    Belongs to one conversion run; no lock. */
class SoundConversionTaskList
{
public:
    using RowIds = SparseSet<long long>;

    explicit SoundConversionTaskList(Context* owner) : context(owner) {}

    Context* getContext() const { return context; }

    /** Notes a row the conversion changed; row ids of 0 and below name no row. */
    void addChangedRow(long long rowId)
    {
        if (rowId > 0 && rowId < std::numeric_limits<long long>::max())
            changedRows.insertRange(rowId, rowId + 1);
    }
    const RowIds& getChangedRows() const { return changedRows; }

private:
    Context* const context;
    RowIds changedRows;
};

} // namespace Calypter
