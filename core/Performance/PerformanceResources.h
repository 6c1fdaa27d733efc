#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class EngineServer;
class PerformancePool;
class VectorEGPool;

/** What performances use of their context. The engine context registers it at the start of its construction
    and empties a member before it deletes what the member names (null before it is made and once torn down); a
    context without an engine answers an empty one.
*/
struct PerformanceResources
{
    static constexpr ContextRole role = ContextRole::performances;

    /** The pool of performances ("Performances"); null while the process has no sound library. */
    PerformancePool* performancePool = nullptr;
    /** The performances' vector-envelope runs. */
    VectorEGPool* vectorEGPool = nullptr;
    /** The server that the context made and owns (the engine starts and stops it), or null when none
        was made. */
    EngineServer* engineServer = nullptr;
};

} // namespace Calypter
