#pragma once

#include <cstdint>

namespace Calypter
{

class RhythmicStepGeneratorLaneBase;

/** Makes the typed lane of a value-lane slot. Editing thread. */
namespace ValueLaneFactory
{

/** The lane of the type (3..13), named by its class ("Pitch Lane", ...);
    a volume lane "Volume Lane" for types 0 to 2 and unknown types. The
    sample lane (type 3) is a placeholder that keeps its stored member.
    The caller owns the lane. */
RhythmicStepGeneratorLaneBase* create(int32_t type, int laneIndex, bool loopRangeOnly);

} // namespace ValueLaneFactory
} // namespace Calypter
