#include "Parameter/TimedMeterValue.h"

#include "Context/Context.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"

namespace Calypter
{

TimedMeterValue::TimedMeterValue(const std::string& name, int32_t period)
    : ReadOnlyIntParameter(name, 0), periodMs(period)
{
}

TimedMeterValue::~TimedMeterValue()
{
    // A start job queued for this meter is skipped from here on, and one that
    // runs now ends first: it must not list the timer of a meter being deleted.
    unregisterTree();
    if (Context* context = timerContext.load())
        stopTimer(*context, true);
}

int32_t TimedMeterValue::getMinimum() const
{
    return getParameterDescriptor()->getMinIntValue();
}

bool TimedMeterValue::start(bool viaSmoother)
{
    if (active.load())
        return true;
    Context* context = getContext();
    if (context == nullptr)
        return true;
    active.store(true);
    pending.exchange(getMinimum());
    timerContext.store(context);

    EditTransactionFifoSet* queues = viaSmoother ? getEditResources().editTransactionFifoSet : nullptr;
    if (queues == nullptr)
    {
        startTimer(*context, periodMs);
        return true;
    }
    if (queues->post(this, [this, context] { startTimer(*context, periodMs); }))
        return true;
    // No timer will start: not active, so that a later start posts again.
    active.store(false);
    return false;
}

void TimedMeterValue::stop()
{
    active.store(false);
}

int32_t TimedMeterValue::readValue()
{
    return pending.load();
}

void TimedMeterValue::keepLargerPending(int32_t value)
{
    int32_t seen = pending.load();
    while (seen < value && !pending.compare_exchange_weak(seen, value))
    {
    }
}

void TimedMeterValue::timerCallback()
{
    const int32_t minimum = getMinimum();
    if (active.load())
    {
        setValue(ParameterValue(readValue()), 2);
    }
    else
    {
        // Published before the timer reports stopped, so a waiter for the stop sees it.
        setValue(ParameterValue(minimum), 2);
        if (Context* context = timerContext.load())
            stopTimer(*context, false);
    }
    pending.exchange(minimum);
}

} // namespace Calypter
