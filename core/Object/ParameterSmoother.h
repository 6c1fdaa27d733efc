#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace Calypter
{

class Context;
struct EditResources;
class Object;
class ServerObject;

/** Lets int parameter values glide to a new value over several engine blocks
    instead of jumping there.

    The engine owns one smoother and calls process once per block on its
    audio thread. smoothTo starts or retargets a glide (on the audio thread:
    through the synchronous edit queue, or from process); each block moves the
    value a fixed share (the coefficient) of the way to the target and stores
    it without notification. When the rounded value reaches the target, the
    glide ends and a job posted to the context's edit-transaction FIFOs tells
    the object's listeners. 64 glides run at once; a 65th ends the most
    recently started one at its target and takes its slot.

    Automated values arrive from any thread through the
    "AutomationParameterValueChangeFifo" (512 positions, many producers, one
    consumer): enqueueAutomationValue keeps only the newest pending value of
    an object; process applies the pending values first. An object's own mutex,
    only ever tried without waiting, keeps a producer and the consumer apart;
    a busy mutex drops the value.

    smoothTo, process and finishSmoothing run on the audio thread without
    locks and allocate nothing.
*/
class ParameterSmoother
{
public:
    static constexpr int numSlots = 64;
    static constexpr uint32_t automationFifoSize = 512;
    static constexpr const char* automationFifoName = "AutomationParameterValueChangeFifo";

    static constexpr float smallStepCoefficient = 0.0975f;
    static constexpr float mediumStepCoefficient = 0.1719f;
    static constexpr float largeStepCoefficient = 0.75f;

    /** context: the engine context whose edit-transaction FIFOs carry the
        notifications; it outlives the smoother. */
    explicit ParameterSmoother(Context& context);
    /** Discards the pending automation values. */
    ~ParameterSmoother();

    ParameterSmoother(const ParameterSmoother&) = delete;
    ParameterSmoother& operator=(const ParameterSmoother&) = delete;

    /** Queues an automated value for an object of a running engine (others
        are ignored), replacing the object's pending one. Dropped when the
        object's mutex is busy, or when 512 values are pending (the object's
        pending value then stays). Any thread. */
    void enqueueAutomationValue(ServerObject* object, int32_t value);

    /** Queues a job from the calling thread for later execution on the
        context's edit processing (the calling thread's edit-transaction FIFO;
        skipped when object, unless null, is gone by then). False when
        nothing was queued: the context has no edit-transaction FIFOs, or the
        calling thread's FIFO is full. Takes no lock
        on the audio thread and on registered threads; a job that captures
        no more than two pointers allocates nothing. */
    bool enqueueFromThread(const Object* object, std::function<void()> job);

    /** Starts a glide of the object's int value to newValue, or retargets its
        running glide (which notifies once, with changeType). Audio thread. */
    void smoothTo(ServerObject* object, int32_t newValue, int changeType);
    /** A value-changed notification (changeType) of the object that the full
        edit FIFO refused: a slot holds the object at its value and posts the
        notification again in each later block until it is taken. Nothing
        while a glide of the object runs (its end notifies) or when every
        slot is busy. Audio thread. */
    void notifyLater(ServerObject* object, int changeType);

    /** Applies the pending automation values, then moves every glide one
        step. Audio thread, once per engine block. */
    void process();

    /** Discards the pending automation values and ends the glides of the
        objects below scope (scope itself excluded; every glide for null). With
        apply, each object jumps to its target and is notified; without, it
        keeps its last intermediate value and nobody is notified. Audio thread. */
    void finishSmoothing(const ServerObject* scope, bool apply);

    /** Glides running now. */
    int getNumActiveSlots() const { return activeCount.load(); }
    /** Automation values queued and not yet taken. */
    int getNumPendingAutomationValues() const { return pendingCount.load(); }

    /** The coefficient for a step of the given size on a range: 0.0975 up
        to a fifth of the range, 0.1719 up to 0.35 of it, else 0.75. A range
        of 0 or below counts as a large step. */
    static float coefficientFor(float step, float range);

private:
    struct Slot
    {
        float target = 0.0f;
        float coefficient = 1.0f;
        double current = 0.0;
        float range = 1.0f;
        ServerObject* object = nullptr;
        int changeType = 2;
        /** At its target; the end's notification waits for room in the edit FIFO. */
        bool notifyPending = false;
    };

    struct AutomationEntry
    {
        std::atomic<ServerObject*> object{nullptr};
        int32_t value = 0;
        std::atomic<uint8_t> ready{0};
    };

    /** The position in the active list of the object's slot, or -1. */
    int findActive(const ServerObject* object) const;
    /** Removes the active list's entry at position and frees its slot. */
    void release(int position);
    /** False when the full edit FIFO refused the notification. */
    bool postNotification(ServerObject* object, int changeType);
    /** Takes every ready automation entry out; with apply, hands it to its object. */
    void takeAutomationValues(bool apply);

    Context& context;
    const EditResources& edits;

    std::array<Slot, numSlots> slots;
    std::array<int, numSlots> activeList{};
    int numActive = 0;
    std::array<int, numSlots> freeList{};
    int numFree = 0;
    std::atomic<int> activeCount{0};

    std::array<AutomationEntry, automationFifoSize> automationFifo;
    std::atomic<int> pendingCount{0};
    std::atomic<uint32_t> writeCounter{0};
    uint32_t readPosition = 0;
};

} // namespace Calypter
