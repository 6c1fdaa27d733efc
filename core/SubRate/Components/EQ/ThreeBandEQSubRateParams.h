#pragma once

#include "SubRate/Components/EQ/EQFilterDesign.h"

#include <cstdint>

namespace Calypter
{

/** What the equaliser hands to the audio side once per sub-rate frame:
    whether it filters, the linear trim and the three bands' coefficients
    (low shelf, high shelf: y = b0 x + b1 x[-1] + a1 y[-1]; mid peak: the
    second-order form). While disabled the coefficients keep their last
    values (the DSP's fade-out still filters with them). The gains and mid
    frequency they were made of are kept beside them. The neutral record
    filters nothing. */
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
