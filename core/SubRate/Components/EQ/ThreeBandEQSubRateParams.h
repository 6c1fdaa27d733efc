#pragma once

#include "SubRate/Components/EQ/EQFilterDesign.h"

#include <cstdint>

namespace Calypter
{

/** What the equaliser hands to the audio side once per sub-rate frame:
    whether it filters, the linear trim and the three bands' coefficients.
    The neutral record filters nothing. */
struct ThreeBandEQSubRateParams
{
    uint8_t enabled = 0;
    float trimGain = 1.0f;
    float lowGain = 1.0f;
    float midGain = 1.0f;
    float highGain = 1.0f;
    float midFrequency = 0.0f;
    FirstOrderCoefficients low{};
    SecondOrderCoefficients mid{};
    FirstOrderCoefficients high{};
};

} // namespace Calypter
