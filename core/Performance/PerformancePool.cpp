/*
 * Hands out performances by sound-library row and keeps idle ones in step with their rows. A
 * release that leaves the object parked leads to a refresh, which either swaps in another object
 * for the same id or queues a reload that drops unsaved edits. The two row operations borrow a
 * performance from this same pool, work on it under the context's write lock and give it back
 * afterwards.
 */
#include "Performance/PerformancePool.h"

#include "Context/Context.h"
#include "Performance/Programs/Program.h"
#include "Performance/Tracks/Track.h"
#include "Pool/BackgroundLoader.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"

#include <atomic>

namespace Calypter
{

PerformancePool::PerformancePool(Context& context, SoundLibraryBase& library)
    : DynamicObjectPoolListeningToSoundLibrary<Performance>(poolName, context, library)
{
    if (const ProductCapabilities* product = context.get<ProductResources>().capabilities)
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
        // The use taken by the acquire is needed only until the swap is done.
        fresh->release(false);
        return;
    }
    if (performance.getLoadState() == PoolObject::Loaded && performance.hasUnsavedChanges())
    {
        performance.setLoadState(PoolObject::NotLoaded);
        getLoader().enqueue(&performance, BackgroundLoader::Queued);
    }
}

bool PerformancePool::updateStoredPerformance(long long rowId, bool makeBackup, Entry& entry)
{
    Context::WriteLock exclusive(*getContext());
    Performance* performance = acquireObject(rowId, BackgroundLoader::Immediate);
    if (performance == nullptr)
        return false;
    struct Use
    {
        // Gives the use back on each return below, a failed load included, and when a call throws.
        // It is declared after the lock, so it runs while the write lock is still held.
        ~Use() { performance->releaseToPool(); }
        Performance* performance;
    } use{performance};

    performance->setDatabaseRowId(rowId);
    const std::atomic<bool> noCancel{false};
    // Read again even if the pool had it loaded, so that edits in memory reach neither the row nor
    // the backup.
    const PoolObject::LoadState state = performance->load(&noCancel);
    performance->setLoadState(state);
    // Storing what could not be read would replace the stored performance.
    if (state != PoolObject::Loaded)
        return false;
    // Taken before the programs change and passed to the final write along with the row id.
    const Poco::UUID uuid = performance->getUuid();

    Entry updated;
    updated.performanceRowId = rowId;
    if (makeBackup)
    {
        Performance backup(objectTypeName(), *getContext());
        Performance::Message stored;
        performance->writeToMessage(stored);
        backup.readFromMessage(stored);
        backup.setObjectInfo(*performance->getObjectInfo());
        backup.getNameParameter().setValue(
            ParameterValue(performance->getNameParameter().getStoredValue() + "_bak"), Object::ChangedInternallyDirect);
        // Written before the programs are updated, so the backup holds the old ones.
        updated.backupRowId = backup.writeToDatabase(0, nullptr);
    }
    performance->updateProgramsFromLibrary(&updated.oldProgramNames, &updated.newProgramNames);
    performance->writeToDatabase(rowId, uuid);
    // The caller's entry is assigned only on success; an earlier false return leaves it as it was.
    entry = std::move(updated);
    return true;
}

bool PerformancePool::readFirstInstrumentProgram(long long rowId, ZarvProtocolMessage::Program& message)
{
    Performance* performance = acquireObject(rowId, BackgroundLoader::Immediate, nullptr);
    if (performance == nullptr)
        return false;
    bool read = false;
    {
        // Covers only the copying; the acquire, which may load, and the release stay outside the
        // lock.
        Context::WriteLock exclusive(*getContext());
        performance->setDatabaseRowId(rowId);
        if (const Track* first = performance->getInstrumentTrack(0))
            if (const Program* program = first->getProgram())
            {
                program->writeToMessage(message);
                read = true;
            }
    }
    performance->releaseToPool();
    return read;
}

} // namespace Calypter
