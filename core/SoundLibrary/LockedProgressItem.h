#pragma once

#include "Context/Context.h"
#include "Parameter/ProgressItem.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Calypter
{

/** A global progress item of a library step: made, advanced and deleted
    under the context's write lock, never held across the step's own work.
    Without a context there is no item and every call does nothing. */
class LockedProgressItem
{
public:
    LockedProgressItem(Context* owner, const std::string& name, int32_t total) : context(owner)
    {
        if (context == nullptr)
            return;
        Context::WriteLock lock(*context);
        item = std::make_unique<GlobalProgressItem>(*context, name, total);
    }
    ~LockedProgressItem()
    {
        if (item == nullptr)
            return;
        Context::WriteLock lock(*context);
        item.reset();
    }
    LockedProgressItem(const LockedProgressItem&) = delete;
    LockedProgressItem& operator=(const LockedProgressItem&) = delete;

    void addDone(int32_t units)
    {
        if (item == nullptr)
            return;
        Context::WriteLock lock(*context);
        item->addDone(units);
    }
    void setDone(int32_t units)
    {
        if (item == nullptr)
            return;
        Context::WriteLock lock(*context);
        item->setDone(units);
    }

private:
    Context* context;
    std::unique_ptr<GlobalProgressItem> item;
};

} // namespace Calypter
