#pragma once

#include "Utility/LockFreeFifo.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Calypter
{

/** Clocks counted in one audio block: the whole clocks that passed and the
    position reached inside the current clock (in clocks, normally 0 to 1). */
struct MidiClockAccumulator
{
    uint32_t count = 0;
    double fraction = 0.0;
};

/** The MIDI clock receiver of one MIDI input: turns the realtime messages
    the input receives (clock F8, start FA, continue FB, stop FC) into a
    smoothed clock phase and a measured tempo.

    The input's thread queues the messages with their time stamps (queue);
    the audio thread consumes them once per block (process). The receiver
    keeps an expected phase (the clocks the tempo estimate says are due
    minus those that came), follows it with a smoothed output phase that
    moves forward by at most 500 BPM per block and steps back one per clock,
    and fits the tempo to the clock times with a least-squares line whose
    window shrinks while the times scatter more than the measured jitter.
    The shown tempo moves to a long average only after 96 clocks in a row
    deviate from it by 0.1 BPM or more in one direction.

    Idle until a message arrives; idle again after 105 blocks without one.
    A clock that stalls (more than twice the jitter late) holds the phase at
    1.0 until clocks return; the first clock after idle or after a start,
    continue or stop realigns the phase instead of being counted.

    Threads: queue on one receiving thread at a time, process on the audio
    thread; the hand-over is a 9-slot single-producer, single-consumer
    LockFreeFifo (8 messages). The rate and the shown tempo may be read on any thread.
    Nothing is queued until process first ran. Allocates nothing after
    construction. */
class MidiClockSync
{
public:
    static constexpr int ringSize = 9;
    /** One audio block: 64 frames at 48 kHz, in microseconds. */
    static constexpr double blockMicroseconds = 64.0 * 1000000.0 / 48000.0;
    static constexpr double blocksPerSecond = 750.0;
    static constexpr double bpmPerClocksPerBlock = 1875.0;
    /** The fastest clock measured: 500 BPM. */
    static constexpr double maxClocksPerBlock = 500.0 / bpmPerClocksPerBlock;
    /** Blocks without a message before the receiver goes idle (140 ms). */
    static constexpr uint32_t idleBlocks = 105;
    static constexpr int historySize = 32;
    /** Most clocks in the tempo fit (24 intervals). */
    static constexpr int maxFitPoints = 25;
    static constexpr int shortAverageSize = 24;
    static constexpr int longAverageSize = 96;

    enum State : int32_t
    {
        idle = 0,
        running = 1,
        realign = 2
    };

    MidiClockSync() = default;
    MidiClockSync(const MidiClockSync&) = delete;
    MidiClockSync& operator=(const MidiClockSync&) = delete;

    /** Queues one realtime message (timeStamp in microseconds of a steady
        clock); false (dropped) before the first process, when the ring is
        full (8 waiting), or when status is not one of F8, FA, FB, FC.
        Receiving thread. */
    bool queue(uint8_t status, uint64_t timeStamp);

    /** One block: consumes the queued messages, adds each clock that counts
        to the accumulator's count and sets its fraction to the smoothed
        phase. While idle with nothing queued, leaves the accumulator as it
        is. Audio thread. */
    void process(MidiClockAccumulator& accumulator);

    /** Not idle: clocks or a start, continue or stop arrived lately. */
    bool isRunning() const { return state != idle; }
    State getState() const { return state; }
    /** Intervals between clocks measured since the receiver last started afresh. */
    int32_t getNumIntervalsMeasured() const { return ticksReceived > 1 ? ticksReceived - 1 : 0; }
    /** The current tempo estimate in clocks per audio block (0.064 = 120 BPM
        at construction). Any thread. */
    double getMeasuredRate() const { return publishedRate.load(std::memory_order_relaxed); }
    /** The shown tempo in BPM (120 at construction, never reset). Any thread. */
    double getMeasuredTempo() const { return publishedTempo.load(std::memory_order_relaxed); }
    /** The stall flag: set when clocks stopped coming, cleared by the next. */
    bool isLost() const { return lost; }
    /** Jitter of the clock times in seconds (0.001 after starting afresh). */
    double getJitter() const { return jitter; }
    /** The predicted time of the next clock, microseconds. */
    uint64_t getPredictedNextClockTime() const { return predictedNextTime; }

private:
    struct Entry
    {
        uint8_t status = 0;
        uint64_t timeStamp = 0;
    };

    /** A second-order section with a double pole at 0.98, on the phase corrections. */
    struct LoopFilter
    {
        double previousInput = 0.0;
        double outputBeforeLast = 0.0;
        double lastOutput = 0.0;
        bool reset = true;

        double process(double input);
    };

    /** The mean of the last Capacity values pushed. */
    template <int Capacity>
    struct RunningAverage
    {
        std::array<double, Capacity + 1> values{};
        int count = 0;
        int oldest = 0;
        double sum = 0.0;

        void push(double value);
        void clear();
        double average() const { return count > 0 ? sum / count : 0.0; }
    };

    struct TempoAverager
    {
        RunningAverage<shortAverageSize> shortAverage;
        RunningAverage<longAverageSize> longAverage;
        int32_t direction = 0;
        int32_t count = 0;
        double shownTempo = 120.0;

        void push(double bpm);
    };

    void recordTick(uint64_t timeStamp);
    void estimateTempo();
    void estimateJitter();
    void resetHistory();
    int64_t intervalAt(int32_t index) const { return intervals[static_cast<size_t>(index) % historySize]; }

    LockFreeFifo<Entry, ringSize> events{"MidiClockSync Event Queue"};
    std::atomic<bool> active{false};

    uint32_t countdown = 0;
    State state = idle;
    double ticksPerBlock = 0.064;
    bool lost = false;
    double expectedPhase = 0.0;
    double outputPhase = 0.0;
    LoopFilter loopFilter;
    uint64_t lastTickTime = 0;
    int32_t ticksReceived = 0;
    int32_t intervalIndex = -1;
    std::array<int64_t, historySize> intervals{};
    std::array<double, historySize> jitterSamples{};
    double jitter = 0.0;
    int32_t windowStart = 0;
    TempoAverager tempoAverager;
    uint64_t predictedNextTime = 0;
    double jitterBlocks = 1.0;

    std::atomic<double> publishedRate{0.064};
    std::atomic<double> publishedTempo{120.0};
};

} // namespace Calypter
