#pragma once

#include "Context/ContextRole.h"

class ArpEventPool;
class ArpSharedState;

namespace Calypter
{

class ShufflePool;

/** What the sub-rate components (step generators, arpeggiators) use of their context. The engine context
    registers it at the start of its construction and empties a member before it deletes what the member names
    (null before it is made and once torn down); a context without an engine answers an empty one.
*/
struct ComponentResources
{
    static constexpr ContextRole role = ContextRole::components;

    /** The shuffled step orders of the step generators. */
    ShufflePool* shufflePool = nullptr;
    /** The events of the context's arpeggiators. */
    ArpEventPool* arpEventPool = nullptr;
    /** The arpeggiators' division table and random register. */
    ArpSharedState* arpSharedState = nullptr;
};

} // namespace Calypter
