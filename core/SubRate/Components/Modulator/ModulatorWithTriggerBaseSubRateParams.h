#pragma once

#include "SubRate/Components/Modulator/ModulatorBaseSubRateParams.h"

namespace Calypter
{

/** The block of a modulator with a trigger: adds the trigger's three lane
    vectors. */
class ModulatorWithTriggerBaseSubRateParams : public ModulatorBaseSubRateParams
{
public:
    /** The lane's trigger vectors back to 0. */
    void clearTriggerLane(int lane);

    /** -1 where the lane's trigger fired. */
    FourInts triggered{};
    /** The trigger source's value at the previous look. */
    FourFloats lastValue{};
    /** The channel's note toggle at the previous look (-1 or 0). */
    FourInts lastNoteState{};
};

} // namespace Calypter
