#include "Product/ProductBase.h"

#include <atomic>

namespace Calypter
{
namespace
{
std::atomic<ProductBase*> installed{nullptr};
}

ProductBase::ProductBase()
{
    installed.store(this);
}

ProductBase::~ProductBase()
{
    ProductBase* self = this;
    installed.compare_exchange_strong(self, nullptr);
}

ProductBase* ProductBase::instance()
{
    return installed.load();
}

void ProductBase::releaseGlobals()
{
}

void ProductBase::contextCreated(Context&)
{
}

bool ProductBase::queuesParameterChanges() const
{
    return false;
}

} // namespace Calypter
