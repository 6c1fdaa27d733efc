#pragma once

#include "Engine/AudioDriverThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Calypter
{

class Context;

/** An audio driver without a sound card, for tests that need exact blocks.
    Its thread ("Offline Audio") runs the blocks of AudioDriverThread.

    Modes: stepped (runBlocks runs n blocks and returns; then the output can
    be read), free-running (blocks back to back), or paced at a multiple of
    real time on absolute monotonic deadlines.

    The headroom it reports is a setting (4.0 at first, above every stealing
    threshold).

    After its first block the driver's thread allocates nothing; in stepped
    mode it waits for the next request between blocks.
*/
class OfflineAudioDriver : public AudioDriverThread
{
public:
    enum class Mode
    {
        stepped,
        freeRunning,
        paced
    };

    static constexpr float defaultHeadroom = 4.0f;

    /** Attaches itself to the context.
        @param speed the multiple of real time of the paced mode
        @param clock the time of the blocks' load (and of the paced deadlines); it must outlive the driver */
    OfflineAudioDriver(Context& context, Mode mode = Mode::stepped, double speed = 1.0,
                       Clock& clock = monotonicClock());
    /** Stops and detaches (from a context that still exists). */
    ~OfflineAudioDriver() override;

    /** Stepped mode: runs n blocks and returns when they are done (at once
        when the driver does not run). */
    void runBlocks(int n);

    void setHeadroom(float value) { headroom.store(value); }
    float getHeadroom() const { return headroom.load(); }
    Mode getMode() const { return mode; }

protected:
    void blockLoop() override;
    void prepareStart() override;
    void wakeForStop() override;
    void loopEnded() override;

private:
    /** Stepped mode: waits for a block to run; false when stopping. */
    bool waitForStep();
    void stepDone();

    const Mode mode;
    const double speed;
    std::atomic<float> headroom{defaultHeadroom};

    std::mutex stepLock;
    std::condition_variable stepChanged;
    int stepsRequested = 0;
    bool stopping = false;
};

} // namespace Calypter
