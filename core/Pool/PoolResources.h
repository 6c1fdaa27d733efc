#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class BackgroundLoader;
class DynamicObjectPoolManager;

/** What pooled objects and their pools use of their context. The engine context registers it at the start of
    its construction and empties a member before it deletes what the member names (null before it is made and
    once torn down); a context without an engine answers an empty one.
*/
struct PoolResources
{
    static constexpr ContextRole role = ContextRole::pools;

    /** The "Background Loader" thread of the pooled objects; the engine's shutdown stops it. */
    BackgroundLoader* backgroundLoader = nullptr;
    /** The idle list of the context's object pools. */
    DynamicObjectPoolManager* dynamicObjectPoolManager = nullptr;
};

} // namespace Calypter
