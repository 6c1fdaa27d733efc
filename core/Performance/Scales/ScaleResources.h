#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

template <class T>
class DynamicObjectPoolListeningToSoundLibrary;
class Scale;

/** What the scale entries use of their context. The engine context registers it at the start of its
    construction and empties the member before it deletes the pool (null before it is made and once torn down);
    a context without an engine answers an empty one.
*/
struct ScaleResources
{
    static constexpr ContextRole role = ContextRole::scales;

    /** The pool of scales ("Scales"), following the sound library; null without a library. A scale
        loads from its row: state 2 when that succeeded, else 4. */
    DynamicObjectPoolListeningToSoundLibrary<Scale>* scalePool = nullptr;
};

} // namespace Calypter
