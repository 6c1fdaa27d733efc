#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace Calypter
{

/** Clocks counted in one audio block: the whole clocks and the 32-bit
    fraction of the next one reached at the block's end. */
struct MidiClockAccumulator
{
    uint32_t count = 0;
    uint32_t fraction = 0;
};

/** The MIDI clock receiver of one MIDI input: the input's thread queues the
    realtime messages it receives (clock F8, start FA, continue FB, stop FC)
    with their time stamps; the audio thread consumes them once per block,
    counting the clocks and measuring the rate.

    queue runs on one receiving thread at a time, everything else on the
    audio thread; the hand-over is a 9-entry single-producer,
    single-consumer ring of atomics. Allocates nothing after construction.
*/
class MidiClockSync
{
public:
    static constexpr int ringSize = 9;
    /** One audio block: 64 frames at 48 kHz, in microseconds. */
    static constexpr double blockMicroseconds = 64.0 * 1000000.0 / 48000.0;
    static constexpr double bpmPerClocksPerBlock = 1875.0;

    MidiClockSync() = default;
    MidiClockSync(const MidiClockSync&) = delete;
    MidiClockSync& operator=(const MidiClockSync&) = delete;

    /** Queues one realtime message (timeStamp in microseconds of a steady
        clock); false (dropped) when the ring is full or status is not one
        of F8, FA, FB, FC. Receiving thread. */
    bool queue(uint8_t status, uint64_t timeStamp);

    /** Consumes the queued messages: start and continue set running, stop
        clears it; every clock measures the interval since the previous one
        and, while running, adds one to the accumulator's count. The
        accumulator's fraction becomes the receiver's phase (0: the clocks
        are counted whole). Audio thread. */
    void process(MidiClockAccumulator& accumulator);

    bool isRunning() const { return running; }
    /** Intervals between consecutive clocks measured since the last start. */
    int32_t getNumIntervalsMeasured() const { return numIntervals; }
    /** Smoothed clock rate in clocks per audio block. */
    double getMeasuredRate() const { return measuredRate; }
    /** The measured rate as a tempo in beats per minute. */
    double getMeasuredTempo() const { return measuredRate * bpmPerClocksPerBlock; }

private:
    struct Entry
    {
        uint8_t status = 0;
        uint64_t timeStamp = 0;
    };

    void measureClock(uint64_t timeStamp);

    std::array<Entry, ringSize> ring{};
    std::atomic<uint32_t> written{0};
    std::atomic<uint32_t> read{0};

    bool running = false;
    int32_t numIntervals = 0;
    double measuredRate = 0.0;
    bool haveLastClock = false;
    uint64_t lastClockTime = 0;
};

} // namespace Calypter
