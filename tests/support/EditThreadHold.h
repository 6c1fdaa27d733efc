#pragma once

// Holds the engine's "Edit Transaction" thread inside a job, so that a test
// can fill an edit-transaction FIFO and know that nothing is taken out of it
// until the hold ends.
#include "Context/Context.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace TestSupport
{

class EditThreadHold
{
public:
    /** Posts the holding job from the calling thread and waits until the
        edit thread runs it (it holds the context's write lock there). The
        calling thread must not hold that lock. */
    explicit EditThreadHold(Calypter::Context& context)
        : queues(*context.get<Calypter::EditResources>().editTransactionFifoSet)
    {
        std::shared_ptr<State> shared = state;
        const bool posted = queues.post(nullptr,
                                        [shared]
                                        {
                                            std::unique_lock<std::mutex> guard(shared->mutex);
                                            shared->entered = true;
                                            shared->changed.notify_all();
                                            shared->changed.wait(guard, [&] { return shared->released; });
                                        });
        std::unique_lock<std::mutex> guard(state->mutex);
        holding = posted && state->changed.wait_for(guard, std::chrono::seconds(30), [&] { return state->entered; });
    }
    ~EditThreadHold() { release(); }

    EditThreadHold(const EditThreadHold&) = delete;
    EditThreadHold& operator=(const EditThreadHold&) = delete;

    /** The edit thread runs the holding job. */
    bool isHolding() const { return holding; }

    /** Posts empty jobs from the calling thread until its FIFO refuses one;
        the number posted. Any thread, the engine's audio thread included. */
    int fillCallingThreadsFifo()
    {
        int posted = 0;
        while (queues.post(nullptr, [] {}))
            ++posted;
        return posted;
    }

    /** Lets the edit thread go on; it runs what the FIFOs hold. */
    void release()
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->released = true;
        state->changed.notify_all();
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
    };

    Calypter::EditTransactionFifoSet& queues;
    std::shared_ptr<State> state = std::make_shared<State>();
    bool holding = false;
};

} // namespace TestSupport
