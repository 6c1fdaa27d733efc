#include "Bank/PCM/SampleDataSourceBase.h"

#include "Engine/Context.h"

namespace Calypter
{

SampleMemoryPool* SampleDataSourceBase::getSampleMemoryPool() const
{
    Context* context = getPoolContext();
    return context != nullptr ? context->getSampleMemoryPool() : nullptr;
}

} // namespace Calypter
