#pragma once

#include <cstdint>

namespace Calypter
{

/** Where one sequence of a step generator's voice stands (a value lane, the
    master or the timing lane): its range and its current step. */
struct RhythmicStepGeneratorStepStatus
{
    int32_t stepCount = 0;
    /** The current step after shuffling (the timing lane: the sounding step). */
    int32_t shownStep = 0;
    int32_t step = 0;
    int32_t startStep = 0;
    int32_t endStep = 0;
    int32_t loopStartStep = 0;
    int32_t loopEndStep = 0;
    /** The master only: the part of the master duration played, 0..1. */
    float masterProgress = 0.0f;
};

} // namespace Calypter
