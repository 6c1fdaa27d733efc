#pragma once

#include "Object/EditTransactionFifo.h"
#include "Thread/WakeSemaphore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Calypter
{

class Context;
class Object;

/** The edit-transaction FIFOs of one engine context.

    Any thread posts a job, which the engine's "Edit Transaction" thread runs
    later under the context's write lock (drainAll); posting never blocks and
    takes no lock for the audio thread and for registered threads. A job whose
    object is no longer registered in the CurrentObjectMap is skipped.

    Each drain runs the "AudioThreadManager EditTransactionFifo" first, then
    every registered per-thread FIFO in registration order, then the
    "EditTransaction fallbackFifo"; entries of one FIFO run in posting order.
*/
class EditTransactionFifoSet
{
public:
    using Job = EditTransactionFifo::Job;

    explicit EditTransactionFifoSet(Context& context);
    ~EditTransactionFifoSet();

    EditTransactionFifoSet(const EditTransactionFifoSet&) = delete;
    EditTransactionFifoSet& operator=(const EditTransactionFifoSet&) = delete;

    /** Gives the calling thread a FIFO of its own in this set; called once at
        the start of each engine worker thread, before it takes the context's
        lock. A thread has one FIFO at a time: registering with another set
        replaces its FIFO there. */
    void registerThreadFifo();
    /** A new FIFO of this set for a thread that is not running yet (its
        ring exists before the thread runs); the thread adopts it. */
    EditTransactionFifo* createThreadFifo();
    /** Makes fifo (of this set) the calling thread's FIFO; allocates nothing. */
    void adoptThreadFifo(EditTransactionFifo* fifo);

    /** Queues a job, for an object (skipped when the object is gone by then) or
        for none (null), and wakes the "Edit Transaction" thread unless a post
        since its last drain did. A full FIFO drops the job: false. Any thread;
        the audio thread and registered threads take no lock. */
    bool post(const Object* object, Job job);

    /** Runs the job on the "Edit Transaction" thread (under the context's
        write lock) and waits for it. It runs at once on the calling thread
        when that is the edit thread, when no edit thread runs, when the
        caller holds the write lock, or when the job has not started within
        timeoutMs; it runs exactly once. An exception of the job reaches the
        caller only when the job ran on the caller's thread. */
    void callAndWait(const Job& job, int timeoutMs = 1000);
    /** Queues a job that runs once every job queued before this call has
        run: at the end of the first drain that begins after it, on the
        draining thread without the context's write lock (the job may wait
        for a thread that takes it), and wakes the "Edit Transaction" thread.
        The job goes unrun with the set. Any thread but the audio side (it
        takes a lock and allocates). */
    void postAfterQueued(Job job);
    /** Runs every queued job (order above). Called by the "Edit Transaction"
        thread. An empty job raises std::bad_function_call. */
    void drainAll();
    /** drainAll, unless a drain runs (on this thread or another): false then. */
    bool drainAllUnlessDraining();

    /** Wakes the "Edit Transaction" thread (to stop it). Takes no lock and
        allocates nothing; any thread. */
    void signal() { wake.post(); }
    /** The "Edit Transaction" thread's pause between drains: until a post or
        a signal, or limitMs; true when woken. */
    bool waitForSignal(int limitMs) { return wake.waitFor(limitMs); }

    /** The audio thread manager names its processing thread here; 0 for none. */
    void setAudioThreadId(uint32_t systemThreadId) { audioThreadId.store(systemThreadId); }

    Context& getContext() const { return context; }
    EditTransactionFifo& getAudioFifo() { return audioFifo; }
    EditTransactionFifo& getFallbackFifo() { return fallbackFifo; }
    size_t getNumThreadFifos() const;
    /** The calling thread's FIFO in this set, or null. */
    EditTransactionFifo* getThisThreadFifo() const;

    /** Runs one entry under its context's write lock, unless its object is gone. */
    static void runEntry(EditTransactionFifo::Entry& entry);

private:
    /** drainAll's work; drainMutex is held. */
    void drainHeld();

    Context& context;
    /** Process-unique; tells a thread's FIFO pointer of this set from one of an
        earlier set at the same address. */
    const uint64_t serial;
    std::atomic<uint32_t> audioThreadId{0};
    EditTransactionFifo audioFifo{"AudioThreadManager EditTransactionFifo"};
    std::vector<std::unique_ptr<EditTransactionFifo>> threadFifos;
    EditTransactionFifo fallbackFifo{"EditTransaction fallbackFifo"};
    std::mutex fallbackMutex;
    /** Guards threadFifos; FIFOs are only added, and live as long as the set. */
    mutable std::mutex setMutex;
    /** Serialises drainAll; drainOrder is its copy of the thread FIFOs. */
    std::mutex drainMutex;
    std::vector<EditTransactionFifo*> drainOrder;
    WakeSemaphore wake;
    /** A post has woken the drainer since the last drain began. */
    std::atomic<bool> posted{false};

    /** A job of postAfterQueued and the drains that had begun when it came. */
    struct Deferred
    {
        uint64_t drainsBefore = 0;
        Job job;
    };
    /** Runs the deferred jobs that came before the drain numbered drain began. */
    void runDeferred(uint64_t drain);
    /** Guards drainsBegun and deferred. */
    std::mutex deferredMutex;
    uint64_t drainsBegun = 0;
    std::vector<Deferred> deferred;
};

} // namespace Calypter
