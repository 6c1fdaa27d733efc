#pragma once

#include <cstdint>

class ArpSharedState;

/** The arpeggiator's step clock: positions in ticks since the last cycle
    restart (unsigned; all ones = before the first tick), the step length T
    and the time of the step that comes next. */
class ArpStep
{
public:
    /** Results of advance. */
    static constexpr uint8_t stepDue = 0;
    static constexpr uint8_t betweenSteps = 1;
    static constexpr uint8_t notRunning = 2;

    ArpStep() = default;

    /** Fills the shared table for ticksPerQuarter, then T = its "1/16" entry. */
    void setTicksPerQuarter(ArpSharedState& tables, int32_t ticksPerQuarter);
    /** notRunning (nothing changes) when not running; else moves on by ticks
        and answers stepDue once the next step time is reached. */
    uint8_t advance(uint32_t ticks, bool running);
    /** n x T, plus (T >> 1) x swing / 50 (toward zero) with swingOn. */
    int32_t stepTime(int32_t n, bool swingOn, int32_t swing) const;
    /** Takes the step length of a division index, keeping the phase. */
    void setDivision(const ArpSharedState& tables, int32_t index);
    /** Folds the position by modulus (0 acts as 1) unless at step 0 (then 0); counter 0. */
    void restartCycle(uint32_t modulus);
    /** The counter of step s folded by the cycle of a mode. */
    void setCounterForPosition(int32_t s, int32_t keyCount, int32_t octaveRange, int32_t mode, int32_t patternLength);

    int32_t counter = 0;
    int32_t stepLength = 120;
    uint32_t previousPosition = 0;
    uint32_t position = 0;
    uint32_t nextStepTime = 120;
};
