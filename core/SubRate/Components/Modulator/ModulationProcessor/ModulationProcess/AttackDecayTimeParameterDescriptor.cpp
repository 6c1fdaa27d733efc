/*
 * Converts between a rate divider, ticks per second and the control positions of a time setting.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/AttackDecayTimeParameterDescriptor.h"

#include <algorithm>
#include <cmath>

namespace Calypter
{

AttackDecayTimeParameterDescriptor::ControlTaper::ControlTaper(
    const MultiplicativelyModulatedTimeParameterDescriptor& descriptor)
{
    const float rate = descriptor.getTicksPerSecond();
    addBreakPoint(0.0f, descriptor.getMinIntValue());
    // At 750 ticks per second the inner points fall on 17, 146 and 1177 ticks, which gives short
    // times most of the travel.
    addBreakPoint(0.25f, static_cast<int32_t>(std::floor(0.023f * rate)));
    addBreakPoint(0.5f, static_cast<int32_t>(std::floor(0.195f * rate)));
    addBreakPoint(0.75f, static_cast<int32_t>(std::floor(1.57f * rate)));
    addBreakPoint(1.0f, descriptor.getMaxIntValue());
}

float AttackDecayTimeParameterDescriptor::ticksPerSecond(int32_t rateDivider)
{
    // Divider 1 gives 750 and 4 gives 187.5; the clamp prevents a division by zero.
    return 48000.0f / (64.0f * static_cast<float>(std::max(rateDivider, int32_t(1))));
}

AttackDecayTimeParameterDescriptor::AttackDecayTimeParameterDescriptor(int32_t rateDivider)
    : MultiplicativelyModulatedTimeParameterDescriptor("Time", 0.0f, 10.0f, 0.0f, 10.0f, 0.001f,
                                                       ticksPerSecond(rateDivider), false),
      taper(*this)
{
}

} // namespace Calypter
