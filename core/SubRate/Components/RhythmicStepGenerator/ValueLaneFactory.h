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
    sample lane (type 3) comes from the creator its layer installed; until
    then a placeholder keeps its stored member and lets pitch lanes apply.
    The caller owns the lane. */
RhythmicStepGeneratorLaneBase* create(int32_t type, int laneIndex, bool loopRangeOnly);

/** Makes a sample lane (name, lane index, loop range only). */
using SampleLaneCreator = RhythmicStepGeneratorLaneBase* (*)(const char* name, int laneIndex, bool loopRangeOnly);
/** Installs the creator of type 3 (any thread; null goes back to the placeholder). */
void setSampleLaneCreator(SampleLaneCreator creator);

} // namespace ValueLaneFactory
} // namespace Calypter
