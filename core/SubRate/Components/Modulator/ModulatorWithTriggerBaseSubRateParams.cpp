/*
 * Puts one lane's trigger state back to zero and leaves the other three lanes as they are.
 */
#include "SubRate/Components/Modulator/ModulatorWithTriggerBaseSubRateParams.h"

namespace Calypter
{

void ModulatorWithTriggerBaseSubRateParams::clearTriggerLane(int lane)
{
    const auto index = static_cast<std::size_t>(lane & 3);
    triggered[index] = 0;
    lastValue[index] = 0.0f;
    lastNoteState[index] = 0;
}

} // namespace Calypter
