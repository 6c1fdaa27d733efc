#pragma once

#include "Utility/SlotAllocator.h"

namespace Calypter
{

/** The numbered processing slots of the insert and performance effects of
    the two performances that may sound at once. Effects take and give back
    slots under the sound-transition lock; the sound-transition manager
    credits the slots of the transitions it ends to the first reservation
    counter ("reserved"). */
class EffectSlotManager : public SlotAllocator<136, -1>
{
public:
    static constexpr int reservedCounter = 0;
    static constexpr int pendingCounter = 1;
};

} // namespace Calypter
