#pragma once

#include "Parameter/Modulation/FourLanes.h"

#include <array>
#include <cstdint>

namespace Calypter
{

/** The block through which the fixed-modulation lanes hand their values to
    the voice's instrument model, which provides and reads it: per output
    slot one value per voice lane and a snap flag; per voice lane the step
    memory and the factor drawn ahead for the next step with its flag; one
    snap scale. Written by the synthesis thread of the voice vector. */
struct FixedModulationBlock
{
    static constexpr int numOutputSlots = 4;

    std::array<FourFloats, numOutputSlots> outputs{};
    FourFloats stepMemory{};
    FourFloats drawnFactor{};
    /** 1.0 where the factor for the next step has been drawn. */
    FourFloats drawnFlag{};
    std::array<uint8_t, numOutputSlots> snap{};
    float snapScale = 1.0f;
};

} // namespace Calypter
