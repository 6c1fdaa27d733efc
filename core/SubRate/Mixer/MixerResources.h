#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class EffectSlotManager;
class MixerDsp;

/** What the mixer and the effect racks use of their context. The engine context registers it at the start of
    its construction and empties a member before it deletes what the member names (null before it is made and
    once torn down); a context without an engine answers an empty one.
*/
struct MixerResources
{
    static constexpr ContextRole role = ContextRole::mixer;

    /** The mixer's state. */
    MixerDsp* mixerDsp = nullptr;
    /** The effect processing slots. */
    EffectSlotManager* effectSlotManager = nullptr;
};

} // namespace Calypter
