#pragma once

#include <cstdint>

namespace Calypter
{

/** What the gain descriptors in tenths of a decibel share. */
class GainDecibelParameterDescriptorBase
{
public:
    static constexpr const char* unitText = "dB";
    /** A coarse step moves by 1.0 dB. */
    static constexpr int32_t coarseStepSize = 10;
};

} // namespace Calypter
