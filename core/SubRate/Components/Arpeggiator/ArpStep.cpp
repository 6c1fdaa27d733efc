/*
 * Counts ticks towards the next step and does the arithmetic for step times, changes of division
 * and cycle folding. advance only reports that a step is due; the caller must then move
 * nextStepTime on, or the next call reports it again.
 */
#include "SubRate/Components/Arpeggiator/ArpStep.h"

#include "SubRate/Components/Arpeggiator/ArpSharedState.h"

void ArpStep::setTicksPerQuarter(ArpSharedState& tables, int32_t ticksPerQuarter)
{
    tables.computeDivisionTable(ticksPerQuarter);
    stepLength = tables.getDivisionTicks(3);
}

uint8_t ArpStep::advance(uint32_t ticks, bool running)
{
    if (!running)
        return notRunning;
    previousPosition = position;
    // The unsigned wrap is needed: from all ones, one tick leads to 0.
    position += ticks;
    return position < nextStepTime ? betweenSteps : stepDue;
}

int32_t ArpStep::stepTime(int32_t n, bool swingOn, int32_t swing) const
{
    int32_t time = n * stepLength;
    // A step length of 120 with swing 25 delays the step by 60 * 25 / 50 = 30 ticks.
    if (swingOn)
        time += ((stepLength >> 1) * swing) / 50;
    return time;
}

void ArpStep::setDivision(const ArpSharedState& tables, int32_t index)
{
    const int32_t length = tables.getDivisionTicks(index);
    if (length == stepLength || length <= 0)
        return;
    const uint32_t t = static_cast<uint32_t>(length);
    // From 120 to 80 ticks with position 250 and previousPosition 240, position becomes 250 - 10 +
    // 0 = 240, counter 4 and nextStepTime 320.
    position = position - (position % t) + (previousPosition % t);
    stepLength = length;
    counter = static_cast<int32_t>(position / t + 1);
    nextStepTime = t * static_cast<uint32_t>(counter);
}

void ArpStep::restartCycle(uint32_t modulus)
{
    if (counter != 0)
        position = position % (modulus == 0 ? 1u : modulus);
    else
        position = 0;
    counter = 0;
}

void ArpStep::setCounterForPosition(int32_t s, int32_t n, int32_t octaveRange, int32_t mode, int32_t patternLength)
{
    switch (mode)
    {
    case 0:
    case 1:
        counter = n <= 0 ? 0 : s % (4 * n);
        return;
    case 2:
    {
        // One key in one octave gives 0, which cannot divide, so 1 takes its place below.
        int32_t divisor = (octaveRange + 1) * n - 1;
        counter = n <= 0 ? 0 : s % (divisor == 0 ? 1 : divisor);
        return;
    }
    case 3:
        counter = n <= 0 ? 0 : s % ((octaveRange + 1) * n);
        return;
    case 4:
        counter = 0;
        return;
    default:
        if (mode <= 1032)
            counter = s % (patternLength <= 0 ? 1 : patternLength);
        return;
    }
}
