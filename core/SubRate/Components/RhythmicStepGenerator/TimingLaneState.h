#pragma once

#include <cstdint>

namespace Calypter
{

/** The timing lane's run-time state of one voice vector: the countdown of
    the current step, its gate and crossfade, swing and the master duration.
    Times count clocks in Tempo mode and ticks in Time mode. */
struct TimingLaneState
{
    int32_t stepCounter = 0;
    int32_t soundingStep = 0;
    int32_t cachedDuration = 0;
    int32_t cachedMultiplier = 0;
    double stepTimeLeft = 0.0;
    double stepLength = 0.0;
    /** 1 / stepLengthInverted, for the step progress of every tick. */
    double stepLengthInverse = 0.0;
    double stepLengthInverted = 0.0;
    float stepProgress = 0.0f;
    float gateLength = 0.0f;
    float gateTimeLeft = 0.0f;
    float gateProgress = 0.0f;
    float gateReleaseLevel = 0.0f;
    int32_t startPositionWhole = 0;
    float startPositionFraction = 0.0f;
    double stepStartPosition = 0.0;
    double followDelay = 0.0;
    bool crossfadeActive = false;
    int32_t crossfadeInLength = 0;
    int32_t crossfadeOutLength = 0;
    double crossfadeClocksPerTick = 0.0;
    int32_t crossfadeTicksLeft = 0;
    float fadeOutLevel = 0.0f;
    float fadeInLevel = 0.0f;
    float fadeOutShape = 0.0f;
    float fadeInShape = 0.0f;
    float nextFadeOutShape = 0.0f;
    float nextFadeInShape = 0.0f;
    float swingOffset = 0.0f;
    float nextSwingOffset = 0.0f;
    double masterTimeLeft = 0.0;
    double masterLength = 0.0;
    bool timingPrepared = false;

    /** What the lanes that tick voices in turn read of the state a voice's
        tick left: the step and gate progress. */
    struct LaneView
    {
        float stepProgress = 0.0f;
        float gateProgress = 0.0f;
    };
    LaneView laneView() const { return {stepProgress, gateProgress}; }
    /** The lane view's fields set back to view. */
    void showLaneView(const LaneView& view)
    {
        stepProgress = view.stepProgress;
        gateProgress = view.gateProgress;
    }

    void clear() { *this = TimingLaneState(); }
};

} // namespace Calypter
