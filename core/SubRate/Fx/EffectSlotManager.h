#pragma once

#include "Context/SynthLimits.h"
#include "Utility/SlotAllocator.h"

namespace Calypter
{

/** The numbered processing slots of the insert and performance effects of
    the two performances that may sound at once: twice the performance effect
    limit (136 when that is not from 1 to 136). Effects take and give back
    slots under the sound-transition lock; the sound-transition manager
    credits the slots of the transitions it ends to "reserved". */
class EffectSlotManager : public SlotAllocator<136, -1>
{
public:
    EffectSlotManager()
        : SlotAllocator<136, -1>(SynthLimits::getSlotCapacity(SynthLimits::getMaxNumPerformanceEffects(), capacity))
    {
    }
};

} // namespace Calypter
