/*
 * Turns counts of finished and total work units into a whole percentage and publishes it as a
 * parameter value. The setters change the counts through updateAndPublish, which keeps the write
 * lock over the change and the publication together. Global items also attach themselves to their
 * context's progress manager, if there is one.
 */
#include "Parameter/ProgressItem.h"

#include "Context/Context.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "Parameter/ProgressResources.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace Calypter
{
namespace
{

std::atomic<bool> progressEnabled{true};

} // namespace

ProgressItem::ProgressItem(const std::string& name, int32_t taskTotal) : ReadOnlyIntParameter(name), total(taskTotal)
{
    initialise(name, &NamedDescriptors::percentUnsignedNonModulatable(), ParameterValue(int32_t(0)), 1);
}

int32_t ProgressItem::percentOf(int32_t doneUnits, int32_t totalUnits)
{
    // The rule divides by the total: an empty task is at 0 %, not at an
    // infinite or undefined value.
    if (totalUnits <= 0)
        return 0;
    const float percent = static_cast<float>(doneUnits) / static_cast<float>(totalUnits) * 100.0f;
    if (!std::isfinite(percent))
        return 0;
    // The cast truncates, so 2 of 3 gives 66. The upper bound is the largest float below 2^31;
    // INT32_MAX itself would round up to 2^31 and overflow the cast.
    return static_cast<int32_t>(std::clamp(percent, -2147483520.0f, 2147483520.0f));
}

void ProgressItem::publish()
{
    setValue(ParameterValue(percentOf(done, total)), ChangedInternallyDirect);
}

template <typename Update>
void ProgressItem::updateAndPublish(Update update)
{
    Context::WriteLock lock(getContext());
    update();
    publish();
}

void ProgressItem::setTotal(int32_t newTotal, bool reset)
{
    updateAndPublish([&] {
        // Cleared under the same lock as the new total, so the old count is not published against
        // it.
        if (reset)
            done = 0;
        total = newTotal;
    });
}

void ProgressItem::addDone(int32_t units)
{
    updateAndPublish([&] {
        // Added in 64 bits and clamped, so a count near INT32_MAX stops there instead of
        // overflowing.
        const int64_t sum = static_cast<int64_t>(done) + units;
        done = static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
    });
}

void ProgressItem::setDone(int32_t units)
{
    updateAndPublish([&] { done = units; });
}

ProgressManager::ProgressManager(Context* owner) : ServerObject("Progress"), context(owner)
{
}

Context* ProgressManager::getContext() const
{
    return context;
}

ProgressManager::~ProgressManager() = default;

GlobalProgressItem::GlobalProgressItem(Context& context, const std::string& name, int32_t taskTotal)
    : ProgressItem(name, taskTotal)
{
    ProgressManager* manager = context.get<ProgressResources>().progressManager;
    // The switch is tested only while the item is constructed; changing it later neither attaches
    // nor detaches existing items.
    if (manager != nullptr && isProgressEnabled())
        manager->appendChild(this);
}

void GlobalProgressItem::setProgressEnabled(bool enabled)
{
    progressEnabled.store(enabled);
}

bool GlobalProgressItem::isProgressEnabled()
{
    return progressEnabled.load();
}

} // namespace Calypter
