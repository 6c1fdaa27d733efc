/*
 * Switches a selector to 0 and later back, with paused as the link between the two halves: it
 * becomes true only after the 0 is set, so an early return in the constructor leaves the
 * destructor nothing to do.
 */
#include "SoundLibrary/PerformanceSelectionPause.h"

#include "Context/Context.h"
#include "Object/ServerObject.h"
#include "Parameter/DatabaseIdParameter.h"
#include "Object/ParameterValue.h"

#include <chrono>
#include <thread>

namespace Calypter
{

PerformanceSelectionPause::PerformanceSelectionPause(Context* owner, bool lockEach, int32_t settleMs)
    : context(owner), lockEachChange(lockEach)
{
    if (context == nullptr)
        return;
    {
        // Null when the caller already holds the lock.
        Context::WriteLock exclusive(lockEachChange ? context : nullptr);
        DatabaseIdParameter* selector = findSelector();
        if (selector == nullptr || selector->getRowId() <= 0)
            return;
        remembered = selector->getRowId();
        selector->setValue(ParameterValue(int64_t(0)), Object::ChangedInternallyDirect);
        paused = true;
    }
    if (settleMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
}

PerformanceSelectionPause::~PerformanceSelectionPause()
{
    if (!paused)
        return;
    // An exception that left a destructor would end the process.
    try
    {
        Context::WriteLock exclusive(lockEachChange ? context : nullptr);
        // Looked up again instead of kept from the constructor, since the selector may have gone
        // during the pause; then nothing is restored.
        if (DatabaseIdParameter* selector = findSelector())
            selector->setValue(ParameterValue(int64_t(remembered)), Object::ChangedInternallyDirect);
    }
    catch (...)
    {
        // The selection stays at 0; the next choice of a performance ends that.
    }
}

DatabaseIdParameter* PerformanceSelectionPause::findSelector() const
{
    ServerObject* root = context->getServer();
    return root != nullptr ? dynamic_cast<DatabaseIdParameter*>(root->resolvePath(selectorPath)) : nullptr;
}

} // namespace Calypter
