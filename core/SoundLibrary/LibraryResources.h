#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class StoredPerformanceUpdater;

/** What the sound library uses of its context. The engine context registers it at the start of its
    construction and empties a member before it deletes what the member names (null before it is made and once
    torn down); a context without an engine answers an empty one.
*/
struct LibraryResources
{
    static constexpr ContextRole role = ContextRole::library;

    /** The performance pool as the sound library's maintenance reaches it; null while the process has
        no sound library. */
    StoredPerformanceUpdater* storedPerformanceUpdater = nullptr;
};

} // namespace Calypter
