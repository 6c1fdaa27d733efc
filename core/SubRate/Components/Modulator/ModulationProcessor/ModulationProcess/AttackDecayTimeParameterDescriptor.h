#pragma once

#include "Object/ParameterControlTaper.h"
#include "Parameter/Descriptors/MultiplicativelyModulatedTimeParameterDescriptor.h"

#include <cstdint>

namespace Calypter
{

/** "Time" of a Smooth process: 0 to 10 s counted in the ticks of its
    processor (48000 / (64 n) per second for rate divider n), shown in
    seconds, stored as seconds, not modulatable. Each Smooth builds its own. */
class AttackDecayTimeParameterDescriptor : public MultiplicativelyModulatedTimeParameterDescriptor
{
public:
    /** Piecewise linear through (0, minimum), (0.25, floor(0.023 r)),
        (0.5, floor(0.195 r)), (0.75, floor(1.57 r)) and (1, maximum) for r
        ticks per second, in single precision. */
    class ControlTaper : public PiecewiseLinearParameterControlTaper
    {
    public:
        explicit ControlTaper(const MultiplicativelyModulatedTimeParameterDescriptor& descriptor);
    };

    /** The tick rate of rate divider n (below 1 taken as 1). */
    static float ticksPerSecond(int32_t rateDivider);

    explicit AttackDecayTimeParameterDescriptor(int32_t rateDivider);

    ParameterControlTaper* getControlTaper() const override { return &taper; }

private:
    mutable ControlTaper taper;
};

} // namespace Calypter
