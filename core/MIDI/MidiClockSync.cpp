/*
 * Turns queued MIDI clock messages into a clock count, a smoothed phase and a tempo. The receiving
 * thread hands messages to process through a ring. Once per audio block process advances the
 * expected phase by the current rate, lets arriving clocks step it back and moves the output phase
 * after it. A clock, counted or not, also goes through recordTick, which stores its interval,
 * refits the rate and updates the jitter, so the next clock is judged by the new values even
 * within the same block. The phases and the history belong to the audio thread; atomics carry the
 * activity flag and the published results.
 */
#include "MIDI/MidiClockSync.h"

#include "SubRate/Midi/MidiStatus.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Calypter
{
namespace
{

constexpr double blockSeconds = MidiClockSync::blockMicroseconds * 0.000001;
/** A clock is early when it comes more than this many blocks' worth of phase too soon. */
constexpr double earlyFactor = -1.0;
/** The fit keeps shrinking while its points scatter more than this (seconds). */
constexpr double minFitSpread = 0.0005;
/** Below this many seconds per clock the tempo is capped. */
constexpr double minClockSeconds = 0.005;
constexpr double minJitter = 0.001;
constexpr double maxJitterSample = 0.008;
// Applied once per clock, so an old jitter peak halves after about 770 clocks.
constexpr double jitterDecay = 0.9991;
constexpr int jitterWindow = 24;
constexpr double minDeviationBpm = 0.1;
constexpr int32_t renumberAt = 1 << 30;
/** A multiple of the history size: renumbering keeps every ring slot. */
constexpr int32_t renumberBy = 1 << 29;

size_t slotOf(int32_t index)
{
    // The remainder keeps the sign of the index, so the size is added before a second remainder:
    // -1 stays -1, then becomes slot 31.
    const int32_t size = MidiClockSync::historySize;
    return static_cast<size_t>(((index % size) + size) % size);
}

/** time + microseconds; offsets beyond about 30 years (bad time stamps) are cut there. */
uint64_t offsetTime(uint64_t time, double microseconds)
{
    constexpr double limit = 1.0e15;
    // A negative offset wraps in the cast, and the unsigned addition wraps back, which subtracts
    // it.
    return time + static_cast<uint64_t>(std::llround(std::clamp(microseconds, -limit, limit)));
}

} // namespace

bool MidiClockSync::queue(uint8_t status, uint64_t timeStamp)
{
    if (!MidiStatus::isClock(status))
        return false;
    if (!active.load(std::memory_order_acquire))
        return false;
    return events.push(Entry{status, timeStamp});
}

void MidiClockSync::process(MidiClockAccumulator& accumulator)
{
    active.store(true, std::memory_order_release);
    if (state != idle && !lost)
        expectedPhase += ticksPerBlock;

    const bool queued = !events.isEmpty();
    if (queued)
    {
        if (state == idle)
        {
            outputPhase = 0.0;
            expectedPhase = 0.0;
            lost = false;
            loopFilter.reset = true;
            resetHistory();
        }
        countdown = idleBlocks;
    }
    else if (state != idle)
    {
        // The 105th block in a row without a message brings this to 0; process then returns
        // without touching the accumulator.
        if (countdown > 0)
            --countdown;
        if (countdown == 0)
            state = idle;
    }
    if (state == idle && !queued)
        return;

    uint32_t ticks = 0;
    bool resync = false;
    double correction = 0.0;
    // At most one ring's worth: a sender that keeps queueing waits for the next block.
    int taken = 0;
    for (Entry* next = events.front(); next != nullptr && taken < ringSize - 1; next = events.front(), ++taken)
    {
        // Copied before the pop, which gives the slot back to the receiving thread.
        const Entry entry = *next;
        events.pop();
        if (entry.status != MidiStatus::timingClock)
        {
            state = realign;
            continue;
        }
        // With less than one clock due, this clock only sets the zero point. Once a whole clock or
        // more is due, it is counted below and realigns there.
        if (state != running && expectedPhase < 1.0)
        {
            // Realigns on this clock without counting it.
            expectedPhase = 0.0;
            resync = true;
        }
        else
        {
            ++ticks;
            outputPhase -= 1.0;
            expectedPhase -= 1.0;
            const double t = expectedPhase;
            const double o = ticksPerBlock;
            const double m = jitterBlocks;
            // At 120 BPM with jitterBlocks 1, a deviation t from -0.064 to 0.064 is left alone,
            // one down to -0.192 or up to 0.128 is corrected smoothly, and anything beyond
            // restarts the phase at 0.
            if (state != running || lost || t < (2.0 * earlyFactor - 1.0) * o || t > 2.0 * m * o)
            {
                expectedPhase = 0.0;
                resync = true;
            }
            else if (t < earlyFactor * o || t > m * o)
            {
                expectedPhase = 0.0;
                // The jump of the expected phase goes into the filter, whose first answer has the
                // opposite sign and nearly cancels it in the output.
                correction -= t;
            }
        }
        // Must run before the state changes: recordTick looks for realign to leave out the pause.
        recordTick(entry.timeStamp);
        state = running;
        lost = false;
    }

    if (state != idle && ticks == 0 && !lost && expectedPhase > 2.0 * jitterBlocks * ticksPerBlock + 1.0)
    {
        // The clock stalled: hold at the next clock until clocks return.
        lost = true;
        // While lost is set the expected phase no longer advances. The next clock subtracts 1.0
        // from both phases and so lands on 0.
        expectedPhase = 1.0;
        outputPhase = 1.0;
        loopFilter.reset = true;
    }
    else if (resync)
    {
        outputPhase = expectedPhase;
        loopFilter.reset = true;
    }
    else
    {
        const double y = loopFilter.process(correction);
        // Without the clamp the output would be the expected phase plus y, an offset that fades
        // out. The clamp keeps it from running backwards between clocks.
        outputPhase += std::clamp(expectedPhase - outputPhase + y, 0.0, maxClocksPerBlock);
    }
    accumulator.count += ticks;
    accumulator.fraction = outputPhase;
    publishedRate.store(ticksPerBlock, std::memory_order_relaxed);
    publishedTempo.store(tempoAverager.shownTempo, std::memory_order_relaxed);
}

double MidiClockSync::LoopFilter::process(double input)
{
    if (reset)
    {
        reset = false;
        previousInput = 0.0;
        outputBeforeLast = 0.0;
        lastOutput = 0.0;
    }
    // A late clock with t = 0.1 gives the input -0.1 and y = 0.09996; with no further input y then
    // decays towards 0.
    const double y = 0.9604 * previousInput - 0.9996 * input + 1.96 * lastOutput - 0.9604 * outputBeforeLast;
    previousInput = input;
    outputBeforeLast = lastOutput;
    lastOutput = y;
    return y;
}

template <int Capacity>
void MidiClockSync::RunningAverage<Capacity>::push(double value)
{
    constexpr int slots = Capacity + 1;
    if (count == Capacity)
    {
        // The sum is kept up to date instead of being added up anew, so the oldest value must
        // leave it before its slot is given up.
        sum -= values[static_cast<size_t>(oldest)];
        oldest = (oldest + 1) % slots;
        --count;
    }
    values[static_cast<size_t>((oldest + count) % slots)] = value;
    sum += value;
    ++count;
}

template <int Capacity>
void MidiClockSync::RunningAverage<Capacity>::clear()
{
    values.fill(0.0);
    count = 0;
    oldest = 0;
    sum = 0.0;
}

// Counts clocks whose short average stays off the shown tempo on one side. With 120 shown, a short
// average of 120.2 for 96 clocks in a row replaces it with the long average.
void MidiClockSync::TempoAverager::push(double bpm)
{
    shortAverage.push(bpm);
    longAverage.push(bpm);
    if (shortAverage.count < 4 || longAverage.count < 4)
    {
        direction = 0;
        count = 0;
        return;
    }
    const double deviation = shortAverage.average() - shownTempo;
    if ((direction == 0 || direction == 1) && deviation >= minDeviationBpm)
    {
        ++count;
        direction = 1;
    }
    else if (direction == 1 || deviation > -minDeviationBpm)
    {
        // A change of side also ends the run; the clock that reveals it is not counted for the
        // other side.
        direction = 0;
        count = 0;
    }
    else
    {
        ++count;
        direction = -1;
    }
    if (count >= longAverageSize)
    {
        shownTempo = longAverage.average();
        direction = 0;
        count = 0;
    }
}

void MidiClockSync::recordTick(uint64_t timeStamp)
{
    if (ticksReceived < INT32_MAX)
        ++ticksReceived;
    if (intervalIndex >= renumberAt)
    {
        // The window start moves along, since the fit uses its distance from the newest index.
        intervalIndex -= renumberBy;
        windowStart -= renumberBy;
    }
    ++intervalIndex;
    if (ticksReceived >= 2)
    {
        // After a start, continue or stop the pause is not a clock interval.
        const uint64_t end = state == realign ? predictedNextTime : timeStamp;
        intervals[slotOf(intervalIndex)] = static_cast<int64_t>(end - lastTickTime);
    }
    lastTickTime = timeStamp;
    estimateTempo();
    estimateJitter();
}

void MidiClockSync::estimateTempo()
{
    // One clock gives no interval, so the prediction uses the rate in force: at 0.064 clocks per
    // block, about 20833 microseconds ahead.
    if (ticksReceived < 2)
    {
        predictedNextTime = offsetTime(lastTickTime, blockMicroseconds / ticksPerBlock);
        return;
    }

    // The newest clock at x = 0, time 0; older ones at x = -1, -2, ... (seconds).
    const int32_t span = intervalIndex - windowStart + 1;
    // The window may grow by one clock per call, up to 25, but not beyond the clocks received,
    // since older slots hold no interval.
    int points = span >= 1 && span < maxFitPoints ? span : maxFitPoints;
    points = std::min(points, ticksReceived);
    std::array<double, maxFitPoints> times{};
    for (int j = 1; j < points; ++j)
        times[static_cast<size_t>(j)] =
            times[static_cast<size_t>(j - 1)] - static_cast<double>(intervalAt(intervalIndex - (j - 1))) * 0.000001;

    double slope = 0.0;
    double offset = 0.0;
    const double spreadLimit = std::max(jitter, minFitSpread);
    for (;;)
    {
        const double d = points;
        const double n = d - 1.0;
        double sumXT = 0.0;
        double sumT = 0.0;
        for (int j = 0; j < points; ++j)
        {
            sumXT -= j * times[static_cast<size_t>(j)];
            sumT += times[static_cast<size_t>(j)];
        }
        // Least squares for x = 0, -1, -2, ...: the times 0, -0.02 and -0.04 give sumXT 0.1 and
        // sumT -0.06, so (0.2 - 0.12) * 6 / 24 = 0.02 seconds per clock.
        slope = (2.0 * sumXT + n * sumT) * 6.0 / (d * (d * d - 1.0));
        // The line is lowered to the earliest clock relative to the slope, so delays count as
        // scatter above it.
        offset = times[0];
        for (int j = 1; j < points; ++j)
            offset = std::min(offset, times[static_cast<size_t>(j)] + j * slope);
        double spread = 0.0;
        for (int j = 0; j < points; ++j)
            spread = std::max(spread, times[static_cast<size_t>(j)] + j * slope - offset);
        // Two points always lie on their line, so shrinking stops there at the latest; otherwise
        // the oldest point goes.
        if (points - 1 < 2 || spread <= spreadLimit)
            break;
        --points;
    }
    windowStart = intervalIndex - (points - 1);

    // A slope of 0.02 gives 0.0667 clocks per block, or 125 BPM. Zero and negative slopes take the
    // cap too, which avoids dividing by zero.
    ticksPerBlock = slope > minClockSeconds ? blockSeconds / slope : maxClocksPerBlock;
    tempoAverager.push(ticksPerBlock * bpmPerClocksPerBlock);
    predictedNextTime = offsetTime(lastTickTime, (offset + slope) * 1000000.0);
}

void MidiClockSync::estimateJitter()
{
    if (ticksReceived < 4)
        return;
    const double a = static_cast<double>(intervalAt(intervalIndex));
    const double b = static_cast<double>(intervalAt(intervalIndex - 1));
    const double c = static_cast<double>(intervalAt(intervalIndex - 2));
    // Half the second difference, which is 0 for a steady or evenly changing tempo: 21000, 20000
    // and 21000 microseconds give 0.001 seconds.
    jitterSamples[slotOf(intervalIndex)] = std::fabs(a / 2.0 - b + c / 2.0) * 0.000001;

    // The third largest of the newest samples.
    double largest[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < jitterWindow; ++k)
    {
        // Each swap hands the smaller value down, so the array stays sorted and two outliers
        // cannot set the result.
        double value = jitterSamples[slotOf(intervalIndex - k)];
        for (double& kept : largest)
            if (value > kept)
                std::swap(value, kept);
    }
    // Rises at once but falls by at most 0.09 percent per clock.
    jitter = std::max(std::min(largest[2], maxJitterSample), jitter * jitterDecay);
    // Whole blocks, from 1 to 6: a jitter of 0.003 seconds is 2.25 blocks and gives 3.
    jitterBlocks = std::ceil(std::max(jitter, minJitter) * blocksPerSecond);
}

// Called when a message ends the idle state. The rate and the shown tempo are kept, so the next
// start begins from the last ones.
void MidiClockSync::resetHistory()
{
    intervalIndex = -1;
    ticksReceived = 0;
    windowStart = 0;
    intervals.fill(0);
    jitterSamples.fill(0.0);
    tempoAverager.shortAverage.clear();
    tempoAverager.longAverage.clear();
    tempoAverager.direction = 0;
    tempoAverager.count = 0;
    jitter = minJitter;
    jitterBlocks = 1.0;
}

} // namespace Calypter
