#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class ProgressManager;

/** What progress items use of their context. The engine context registers it at the start of its construction
    and empties a member before it deletes what the member names (null before it is made and once torn down);
    a context without an engine answers an empty one.
*/
struct ProgressResources
{
    static constexpr ContextRole role = ContextRole::progress;

    /** The server object "Progress" under which global progress items appear. */
    ProgressManager* progressManager = nullptr;
};

} // namespace Calypter
