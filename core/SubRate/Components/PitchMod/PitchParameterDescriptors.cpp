/*
 * Builds the control taper of the tune descriptor and the name list of the fixed-pitch choice. The
 * taper mirrors one table of steps around the middle of the travel, so both directions feel the
 * same.
 */
#include "SubRate/Components/PitchMod/PitchParameterDescriptors.h"

namespace Calypter
{
namespace PitchModParamDescriptors
{

TuneParameterDescriptor::ControlTaper::ControlTaper(int32_t maximum)
{
    static constexpr struct
    {
        // Full width of the travel, centred on 0.5, that covers -value to +value cents: 0.4 with
        // 20 puts -20 at 0.3 and +20 at 0.7.
        float width;
        int32_t value;
        float detent;
    } steps[] = {{0.4f, 20, 0.0f}, {0.6f, 100, 0.0f}, {0.75f, 400, 0.02f}, {0.82f, 500, 0.02f}, {0.9f, 700, 0.02f}};
    // Outermost first on the lower side, then the upper side from the centre out.
    addBreakPoint(0.0f, -maximum);
    // Counting down keeps the positions rising, from 0.05 for -700 to 0.3 for -20.
    for (int k = 4; k >= 0; --k)
        addBreakPoint(0.5f - steps[k].width / 2.0f, -steps[k].value, steps[k].detent);
    for (const auto& step : steps)
        addBreakPoint(0.5f + step.width / 2.0f, step.value, step.detent);
    addBreakPoint(1.0f, maximum);
}

// The taper reads the maximum from the base, which is already constructed at this point.
TuneParameterDescriptor::TuneParameterDescriptor(const char* descriptorName, float intensityDefault,
                                                 int32_t taperKind, float intensityRange)
    : PitchTuneParameterDescriptorTemplate<1>(descriptorName, -1200, 1200, -7200, 7200, true, intensityDefault,
                                              taperKind, intensityRange),
      taper(getMaxIntValue())
{
}

} // namespace PitchModParamDescriptors

// The order must match the values 0 to 3 of FixedPitchSelect.
const char* const ParameterDescriptorFixedPitchSelect::names[4] = {"Original", "Off", "On", "On + Pitch Lane"};

ParameterDescriptorFixedPitchSelect::ParameterDescriptorFixedPitchSelect(const char* descriptorName)
    : TableStringListParameterDescriptor(descriptorName, names, {0, 1, 2, 3})
{
}

} // namespace Calypter
