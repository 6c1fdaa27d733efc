#pragma once

#include "Performance/Performance.h"
#include "Pool/DynamicObjectPool.h"
#include "SoundLibrary/StoredPerformanceUpdater.h"

namespace Calypter
{

/** The context's pool of performances ("Performances"), keyed by their
    sound-library row ids: every user of a row shares one performance, which
    loads on the context's background loader and stays loaded while idle.
    Its bound comes from the product
    (ProductCapabilities::getPerformancePoolMode, 0 for none). It follows
    the library: a pooled performance whose row was rewritten loads again.

    A performance whose last use was given back after it was edited loads
    again from its row, so that the pooled performance matches its library
    record (edits are discarded); that is skipped once the context stops.

    Threads and lock order are those of DynamicObjectPoolBase. The context
    makes the pool after its loader and pool manager and deletes it before
    them; the library must outlive it. */
class PerformancePool : public DynamicObjectPoolListeningToSoundLibrary<Performance>, public StoredPerformanceUpdater
{
public:
    static constexpr const char* poolName = "Performances";

    PerformancePool(Context& context, SoundLibraryBase& library);

    /** A new performance named "Pool Object" in the pool's context. */
    PoolObject* newObject() override;
    /** The pool's own release first; a performance it kept (parked as idle)
        is then refreshed after its use (refreshAfterUse), unless the
        context stops. */
    bool objectReleased(PoolObject* object, bool remove) override;

    /** A performance left its use: when the pool files another object under
        its id, the pool's object of that id takes its place among the kept
        objects; otherwise a loaded performance with unsaved edits is marked
        not loaded and loaded again in the background. Loads are queued at
        the back, also on the loader's thread, so none runs inside the
        pool's lock. */
    void refreshAfterUse(Performance& performance);

    /** The row's performance, taken from the pool (loading at once) and
        bound to the row, is loaded again from the row; the backup is a
        performance outside the pool that reads the pooled one's stored form
        and ObjectInfo, so the pooled one never changes rows. Takes the
        context's write lock. */
    bool updateStoredPerformance(long long rowId, bool makeBackup, Entry& entry) override;
    bool readFirstInstrumentProgram(long long rowId, ZarvProtocolMessage::Program& message) override;
};

} // namespace Calypter
