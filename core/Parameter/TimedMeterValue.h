#pragma once

#include "Context/SharedThreadTimer.h"
#include "Parameter/ReadOnlyIntParameter.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Calypter
{

class Context;

/** The read-only int parameter behind a meter: while active, it publishes
    readValue() every periodMs from its context's shared timer thread (as a
    change of type 2, so only a value that differs reaches the listeners).

    By default readValue() answers the pending value, which producers (audio
    and engine threads) leave with atomic operations only (setPending,
    keepLargerPending, addToPending); every tick then resets it to the
    descriptor's minimum, so a producer's value lives for at most one tick.

    start and stop run on the owner's thread; ticks on the timer thread.
*/
class TimedMeterValue : public ReadOnlyIntParameter, public SharedThreadTimer
{
public:
    /** A parameter with the null descriptor and value 0; not active. */
    TimedMeterValue(const std::string& name, int32_t periodMs);
    /** Waits for a start job that runs for this meter (a queued one is
        skipped), then stops the timer, waiting for a running tick. */
    ~TimedMeterValue() override;

    /** Starts metering. The object must be in a context's tree (getContext);
        without a context nothing starts. With viaSmoother, the timer is
        started by a job posted to the context's edit-transaction FIFOs;
        otherwise at once. Nothing happens while already active. False when
        the calling thread's edit FIFO refused the job: the meter stays
        inactive, and a later start tries again. */
    bool start(bool viaSmoother);
    /** Ends metering: the next tick publishes the minimum and stops the timer. */
    void stop();

    /** The value to publish at a tick; the pending value by default. */
    virtual int32_t readValue();

    void timerCallback() override;

    bool isActive() const { return active.load(); }
    int32_t getPeriodMs() const { return periodMs; }

    // --- Producers (any thread, lock-free) ---------------------------------
    void setPending(int32_t value) { pending.exchange(value); }
    /** Keeps the larger of the pending value and value. */
    void keepLargerPending(int32_t value);
    void addToPending(int32_t value) { pending.fetch_add(value); }
    /** One attempt: stores value when the pending value is still expected. */
    bool compareAndSetPending(int32_t expected, int32_t value) { return pending.compare_exchange_strong(expected, value); }
    int32_t getPending() const { return pending.load(); }

private:
    int32_t getMinimum() const;

    const int32_t periodMs;
    std::atomic<bool> active{false};
    std::atomic<int32_t> pending{0};
    /** The context the timer was started in; its timer is stopped there. */
    std::atomic<Context*> timerContext{nullptr};
};

} // namespace Calypter
