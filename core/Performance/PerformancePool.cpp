#include "Performance/PerformancePool.h"

#include "Context/Context.h"
#include "Pool/BackgroundLoader.h"
#include "Product/ProductBase.h"

namespace Calypter
{

PerformancePool::PerformancePool(Context& context, SoundLibraryBase& library)
    : DynamicObjectPoolListeningToSoundLibrary<Performance>(poolName, context, library)
{
    if (const ProductBase* product = ProductBase::instance())
        setMaxObjects(product->getPerformancePoolMode());
}

PoolObject* PerformancePool::newObject()
{
    return new Performance(objectTypeName(), *getContext());
}

bool PerformancePool::objectReleased(PoolObject* object, bool remove)
{
    if (DynamicObjectPoolBase::objectReleased(object, remove))
        return true;
    if (getContext()->isRunning())
        if (auto* performance = dynamic_cast<Performance*>(object))
            refreshAfterUse(*performance);
    return false;
}

void PerformancePool::refreshAfterUse(Performance& performance)
{
    if (!isPooled(&performance))
    {
        Performance* fresh = acquireObject(performance.getPoolId(), BackgroundLoader::Queued);
        if (fresh == nullptr)
            return;
        fresh->setDatabaseRowId(performance.getDatabaseRowId());
        replaceObject(&performance, fresh);
        fresh->release(false);
        return;
    }
    if (performance.getLoadState() == PoolObject::Loaded && performance.hasUnsavedChanges())
    {
        performance.setLoadState(PoolObject::NotLoaded);
        getLoader().enqueue(&performance, BackgroundLoader::Queued);
    }
}

} // namespace Calypter
