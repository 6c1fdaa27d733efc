#pragma once

#include "Engine/AudioDriver.h"
#include "Thread/Thread.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Calypter
{

class Context;

/** An audio driver without a sound card, for tests, CI and the simulator.
    Its thread ("Offline Audio") registers as the context's audio callback
    thread, starts the audio threads (multi-threaded mode), calls
    AudioThreadManager::processBlock with two 64-frame buffers, and stops the
    audio threads after its last block.

    Modes: stepped (runBlocks runs n blocks and returns; then the output can
    be read), free-running (blocks back to back), or paced at a multiple of
    real time on absolute monotonic deadlines.

    The load it reports is the block's time over 1333.33 µs; the headroom is
    a setting (4.0 at first, above every stealing threshold).

    After its first block the driver's thread allocates nothing; in stepped
    mode it waits for the next request between blocks.
*/
class OfflineAudioDriver : public AudioDriver, protected Thread
{
public:
    enum class Mode
    {
        stepped,
        freeRunning,
        paced
    };

    static constexpr int blockFrames = 64;
    static constexpr double blockNanoseconds = 1333333.3333333333;
    static constexpr float defaultHeadroom = 4.0f;

    /** Attaches itself to the context.
        @param speed the multiple of real time of the paced mode */
    OfflineAudioDriver(Context& context, Mode mode = Mode::stepped, double speed = 1.0);
    /** Stops and detaches (from a context that still exists). */
    ~OfflineAudioDriver() override;

    bool start() override;
    void stop() override;
    bool isRunning() const override { return running.load(); }
    void contextTornDown() override { contextAlive.store(false); }

    /** Stepped mode: runs n blocks and returns when they are done (at once
        when the driver does not run). */
    void runBlocks(int n);

    /** Channel 0 or 1 of the last block (blockFrames floats); read after
        runBlocks or once the driver stopped. */
    const float* getOutput(int channel) const { return outputs[static_cast<size_t>(channel & 1)].data(); }

    void setHeadroom(float value) { headroom.store(value); }
    float getHeadroom() const { return headroom.load(); }
    /** The last block's time over the block period. */
    float getLastLoad() const { return lastLoad.load(); }
    uint64_t getBlocksRun() const { return blocksRun.load(); }
    Mode getMode() const { return mode; }

protected:
    void run() override;

private:
    /** Stepped mode: waits for a block to run; false when stopping. */
    bool waitForStep();
    void stepDone();
    void renderOneBlock();

    Context& context;
    const Mode mode;
    const double speed;
    alignas(64) std::array<std::array<float, blockFrames>, 2> outputs{};
    std::atomic<float> headroom{defaultHeadroom};
    std::atomic<float> lastLoad{0.0f};
    std::atomic<uint64_t> blocksRun{0};
    std::atomic<bool> running{false};
    std::atomic<bool> contextAlive{true};

    std::mutex stepLock;
    std::condition_variable stepChanged;
    int stepsRequested = 0;
    bool stopping = false;
};

} // namespace Calypter
