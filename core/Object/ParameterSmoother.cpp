/*
 * Moves parameter values towards their targets in glides, one step per process call, and hands
 * automation values from other threads to the engine. Producers put values into a fixed ring;
 * process empties it first, then advances the glides, stores rounded values and posts a
 * notification when a glide arrives. Each slot index is in either freeList or activeList, and
 * activeList stays in order of start. The ring is guarded by atomics and the objects' mutexes,
 * whereas the glide lists take no lock and belong to the audio thread.
 */
#include "Object/ParameterSmoother.h"

#include "Context/Context.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/ServerObject.h"

#include <cmath>
#include <mutex>

namespace Calypter
{

// Returns false when there is no FIFO set or it refuses the job, so the caller can tell that the
// job was not queued.
bool ParameterSmoother::enqueueFromThread(const Object* object, std::function<void()> job)
{
    EditTransactionFifoSet* queues = edits.editTransactionFifoSet;
    return queues != nullptr && queues->post(object, std::move(job));
}

ParameterSmoother::ParameterSmoother(Context& owner) : context(owner), edits(owner.get<EditResources>())
{
    // All slots start free and are taken from the end of the list, the highest index first.
    for (int i = 0; i < numSlots; ++i)
        freeList[static_cast<size_t>(i)] = i;
    numFree = numSlots;
}

ParameterSmoother::~ParameterSmoother()
{
    // Published entries are drained without applying their values, which also unlinks their
    // objects where the mutex can be taken.
    takeAutomationValues(false);
    // Entries reserved but never published still point back from their objects.
    for (AutomationEntry& entry : automationFifo)
    {
        ServerObject* object = entry.object.exchange(nullptr);
        if (object == nullptr)
            continue;
        std::unique_lock<std::mutex> lock(object->getObjectMutex(), std::try_to_lock);
        // The object may by now point to a different entry, so only a link to this one is cleared.
        if (lock.owns_lock() && object->getSmootherSlot() == &entry.object)
            object->setSmootherSlot(nullptr);
    }
}

// Picks the glide speed from the step's share of the range: over a range of 100, a step of 10
// counts as small, 30 as medium and 50 as large.
float ParameterSmoother::coefficientFor(float step, float range)
{
    // The negated test also catches NaN and keeps the division below from seeing zero.
    if (!(range > 0.0f))
        return largeStepCoefficient;
    const float share = std::fabs(step) / range;
    if (share <= 0.2f)
        return smallStepCoefficient;
    if (share <= 0.35f)
        return mediumStepCoefficient;
    return largeStepCoefficient;
}

// --- Automation FIFO (many producers, one consumer) ------------------------------

void ParameterSmoother::enqueueAutomationValue(ServerObject* object, int32_t value)
{
    if (object == nullptr || !object->isInRunningEngine())
        return;
    // A busy object makes the call give up instead of wait, and the value is dropped.
    std::unique_lock<std::mutex> lock(object->getObjectMutex(), std::try_to_lock);
    if (!lock.owns_lock())
        return;

    // A full FIFO drops the new value and keeps the object's pending one.
    if (pendingCount.fetch_add(1) >= static_cast<int>(automationFifoSize))
    {
        pendingCount.fetch_sub(1);
        return;
    }

    // Only the newest value of an object stays pending.
    for (AutomationEntry& entry : automationFifo)
    {
        // Reset on each round, because a failed exchange overwrites expected with the entry's own
        // object. A blanked entry keeps its ready flag, so the consumer still passes over it and
        // frees it in turn.
        ServerObject* expected = object;
        entry.object.compare_exchange_strong(expected, nullptr);
    }
    // The atomic increment gives each producer an entry of its own.
    AutomationEntry& entry = automationFifo[writeCounter.fetch_add(1) % automationFifoSize];
    entry.value = value;
    entry.object.store(object);
    object->setSmootherSlot(&entry.object);
    // Published only once the object's mutex is free again: the audio step
    // only try-locks it, and would otherwise drop this value and leave the
    // object pointing at a consumed entry.
    lock.unlock();
    // The release pairs with the acquire load in takeAutomationValues: a consumer that sees 1 also
    // sees the value and the object.
    entry.ready.store(1, std::memory_order_release);
}

void ParameterSmoother::takeAutomationValues(bool apply)
{
    for (;;)
    {
        AutomationEntry& entry = automationFifo[readPosition];
        // Stops at the first unpublished entry even if later ones are ready, so entries are
        // consumed in ring order.
        if (entry.ready.load(std::memory_order_acquire) == 0)
            return;
        ServerObject* object = entry.object.exchange(nullptr);
        // The value is copied before the entry is given back. pendingCount drops last, so the room
        // is offered to producers only after ready is 0 again.
        const int32_t value = entry.value;
        entry.ready.store(0, std::memory_order_release);
        readPosition = readPosition + 1 == automationFifoSize ? 0 : readPosition + 1;
        pendingCount.fetch_sub(1);

        // A newer value for the same object has blanked this entry.
        if (object == nullptr)
            continue;
        std::unique_lock<std::mutex> lock(object->getObjectMutex(), std::try_to_lock);
        if (!lock.owns_lock())
            continue;
        // Without apply the value is discarded, but the object's link is still cleared below.
        if (apply)
            object->setValueFromEngine(context, edits, value);
        if (object->getSmootherSlot() == &entry.object)
            object->setSmootherSlot(nullptr);
    }
}

// --- Glides (audio thread) -------------------------------------------------------

int ParameterSmoother::findActive(const ServerObject* object) const
{
    for (int i = 0; i < numActive; ++i)
        if (slots[static_cast<size_t>(activeList[static_cast<size_t>(i)])].object == object)
            return i;
    return -1;
}

void ParameterSmoother::release(int position)
{
    const int slotIndex = activeList[static_cast<size_t>(position)];
    Slot& slot = slots[static_cast<size_t>(slotIndex)];
    slot.object = nullptr;
    slot.changeType = 2;
    slot.notifyPending = false;
    // Closing the gap by shifting keeps the order of start, which smoothTo relies on when it takes
    // over the last glide. The next glide also moves to this position, so loops must not advance
    // after a release.
    for (int i = position; i + 1 < numActive; ++i)
        activeList[static_cast<size_t>(i)] = activeList[static_cast<size_t>(i + 1)];
    --numActive;
    freeList[static_cast<size_t>(numFree++)] = slotIndex;
    activeCount.fetch_sub(1);
}

// True means there is nothing left to retry, which includes having no queue to post to; process
// then frees the slot.
bool ParameterSmoother::postNotification(ServerObject* object, int changeType)
{
    EditTransactionFifoSet* queues = edits.editTransactionFifoSet;
    if (queues == nullptr || object == nullptr)
        return true;
    // The job runs only while the object is still registered (checked by id).
    return queues->post(object, [object, changeType] { object->notifyValueChanged(changeType); });
}

void ParameterSmoother::notifyLater(ServerObject* object, int changeType)
{
    // An object that is already gliding needs no second slot, as process posts a notification when
    // that glide arrives.
    if (object == nullptr || numFree == 0 || findActive(object) >= 0)
        return;
    const int slotIndex = freeList[static_cast<size_t>(--numFree)];
    activeList[static_cast<size_t>(numActive++)] = slotIndex;
    activeCount.fetch_add(1);
    // A glide that stands at its end: the next block notifies.
    const int32_t value = ParameterDescriptor::intOf(object->getValue());
    Slot& slot = slots[static_cast<size_t>(slotIndex)];
    slot.range = 1.0f;
    slot.target = static_cast<float>(value);
    slot.coefficient = 1.0f;
    slot.current = value;
    slot.object = object;
    slot.changeType = changeType;
    slot.notifyPending = true;
}

void ParameterSmoother::smoothTo(ServerObject* object, int32_t newValue, int changeType)
{
    if (object == nullptr)
        return;
    int slotIndex;
    const int position = findActive(object);
    if (position >= 0)
    {
        slotIndex = activeList[static_cast<size_t>(position)];
        // Changing the target of a running glide reports at once; the result is ignored because
        // the glide still reports on arrival.
        postNotification(object, changeType);
    }
    else
    {
        if (numFree > 0)
        {
            slotIndex = freeList[static_cast<size_t>(--numFree)];
            activeList[static_cast<size_t>(numActive++)] = slotIndex;
            activeCount.fetch_add(1);
        }
        else
        {
            // All slots busy: the most recently started glide ends at its target.
            slotIndex = activeList[static_cast<size_t>(numActive - 1)];
            Slot& taken = slots[static_cast<size_t>(slotIndex)];
            taken.object->storeIntValue(static_cast<int>(taken.target));
            postNotification(taken.object, taken.changeType);
        }

        Slot& slot = slots[static_cast<size_t>(slotIndex)];
        const ParameterDescriptor* descriptor = object->getParameterDescriptor();
        // Subtracted in 64 bits, since the full int32 range does not fit in 32.
        const int64_t range = static_cast<int64_t>(ParameterDescriptor::intOf(descriptor->getMaxValue()))
            - ParameterDescriptor::intOf(descriptor->getMinValue());
        const int32_t start = ParameterDescriptor::intOf(object->getValue());
        slot.range = static_cast<float>(range);
        // The target starts at the present value, so the step measured below is the full distance
        // of the new glide.
        slot.target = static_cast<float>(start);
        slot.coefficient = 1.0f;
        slot.current = start;
        slot.object = object;
        slot.changeType = changeType;
    }

    Slot& slot = slots[static_cast<size_t>(slotIndex)];
    // For a running glide the step counts from the old target, not from the value reached so far.
    // With a range of 127, going from 0 to 100 is a large step, and a change to 110 on the way is
    // a small one.
    slot.coefficient = coefficientFor(static_cast<float>(newValue) - slot.target, slot.range);
    slot.target = static_cast<float>(newValue);
    // Sets a glide that had arrived and was waiting to notify in motion again.
    slot.notifyPending = false;
}

void ParameterSmoother::process()
{
    takeAutomationValues(true);

    for (int i = 0; i < numActive;)
    {
        Slot& slot = slots[static_cast<size_t>(activeList[static_cast<size_t>(i)])];
        if (!slot.notifyPending)
        {
            // Each call covers a fixed share of the remaining distance, and rounding is applied
            // only to the stored value. With a coefficient of 0.5, going from 0 to 10 stores 5, 8,
            // 9, 9 and 10, and the fifth call ends the glide.
            slot.current += (static_cast<double>(slot.target) - slot.current) * slot.coefficient;
            const double rounded = std::round(slot.current);
            slot.object->storeIntValue(static_cast<int>(rounded));
            slot.notifyPending = rounded == static_cast<double>(slot.target);
        }
        // A notification the full edit FIFO refuses keeps the slot for the
        // next block, without storing the value again.
        if (slot.notifyPending && postNotification(slot.object, slot.changeType))
            release(i);
        else
            ++i;
    }
}

void ParameterSmoother::finishSmoothing(const ServerObject* scope, bool apply)
{
    // Waiting automation values are discarded for all objects, not only for those within scope.
    takeAutomationValues(false);

    for (int i = 0; i < numActive;)
    {
        Slot& slot = slots[static_cast<size_t>(activeList[static_cast<size_t>(i)])];
        // A null scope ends every glide.
        if (scope != nullptr && !slot.object->isDescendantOf(scope))
        {
            ++i;
            continue;
        }
        // Without apply, a glide simply stops at the value last stored, and no notification is
        // posted.
        if (apply)
        {
            slot.object->storeIntValue(static_cast<int>(slot.target));
            // One notification per object, each checked against the object's
            // id when it runs: an object deleted meanwhile is not touched.
            postNotification(slot.object, slot.changeType);
        }
        release(i);
    }
}

} // namespace Calypter
