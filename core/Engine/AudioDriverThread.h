#pragma once

#include "Engine/AudioDriver.h"
#include "Thread/Thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Calypter
{

class Context;
struct EditResources;
struct EngineResources;

/** The thread of an audio driver: it registers as the context's audio
    callback thread, starts the audio threads, runs the subclass's block loop
    until it is stopped, and stops the audio threads after its last block.
    While it runs, jobs of the context's synchronous edit queue wait for the
    blocks; afterwards they run on the thread that pushes them.

    Blocks are 64 frames at 48 kHz (1333.33 µs); renderBlock passes the
    previous block's load (its time over the block period) and the
    subclass's headroom to AudioThreadManager::processBlock.

    A subclass calls stop() in its own destructor. start, stop and
    destruction run on the owner's thread. */
class AudioDriverThread : public AudioDriver, protected Thread
{
public:
    static constexpr int blockFrames = 64;
    static constexpr double blockNanoseconds = 1333333.3333333333;

    /** Where a driver's block times come from: CLOCK_MONOTONIC nanoseconds
        (monotonicClock()), or a clock of a test. Called on the driver's
        thread; allocates nothing. */
    class Clock
    {
    public:
        virtual ~Clock() = default;
        virtual int64_t nowNanoseconds() = 0;
        /** Returns once nowNanoseconds() has reached deadlineNs. */
        virtual void sleepUntil(int64_t deadlineNs) = 0;
    };
    /** The CLOCK_MONOTONIC clock (monotonicNanoseconds and sleepUntil). */
    static Clock& monotonicClock();

    /** Detaches from a context that still exists. */
    ~AudioDriverThread() override;

    /** False when it runs already, the context is gone or has no audio
        thread manager, or no thread could be made. */
    bool start() override;
    /** Stops after the block under way; returns once no block runs. */
    void stop() override;
    bool isRunning() const override { return running.load(); }
    void contextTornDown() override { contextAlive.store(false); }

    /** Channel 0 or 1 of the last block (blockFrames floats); read while the
        driver waits between blocks or once it stopped. */
    const float* getOutput(int channel) const { return outputs[static_cast<size_t>(channel & 1)].data(); }
    /** The last block's time over the block period. */
    float getLastLoad() const { return lastLoad.load(); }
    uint64_t getBlocksRun() const { return blocksRun.load(); }

    static int64_t monotonicNanoseconds();
    /** Sleeps until the absolute CLOCK_MONOTONIC time, through signals. */
    static void sleepUntil(int64_t deadlineNs);

protected:
    /** Attaches itself to the context. The clock must outlive the driver. */
    AudioDriverThread(Context& context, const std::string& threadName, int threadPriority,
                      Clock& clock = monotonicClock());

    /** The blocks, on the driver's thread, until shouldStop() holds. */
    virtual void blockLoop() = 0;
    /** Called by start() before the thread starts. */
    virtual void prepareStart() {}
    /** Called by stop() after the stop flag is set: wakes a loop that waits. */
    virtual void wakeForStop() {}
    /** Called on the driver's thread after the audio threads stopped. */
    virtual void loopEnded() {}

    /** One block with the previous block's load and this headroom; returns
        the block's time in nanoseconds. */
    int64_t renderBlock(float headroom);

    Context& context;
    const EngineResources& engineParts;
    const EditResources& editParts;
    /** The time of the blocks' deadlines and of their load. */
    Clock& blockClock;

private:
    void run() final;
    void setBlocksRunning(bool value);

    const int threadPriority;
    alignas(64) std::array<std::array<float, blockFrames>, 2> outputs{};
    std::atomic<float> lastLoad{0.0f};
    std::atomic<uint64_t> blocksRun{0};
    std::atomic<bool> running{false};
    std::atomic<bool> contextAlive{true};
};

} // namespace Calypter
