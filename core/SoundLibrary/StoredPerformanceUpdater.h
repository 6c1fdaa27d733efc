#pragma once

#include "Database/SoundLibraryBase.h"

namespace ZarvProtocolMessage
{
class Program;
}

namespace Calypter
{

/** What the library's update of programs in stored performances, and a
    track's program change to a stored performance, need of an engine
    context: its performance pool answers it (Context::
    getStoredPerformanceUpdater). */
class StoredPerformanceUpdater
{
public:
    using Entry = SoundLibraryBase::UpdateProgramInPerformanceResult::Entry;

    virtual ~StoredPerformanceUpdater() = default;

    /** Loads the performance of the row from its record and library file;
        with makeBackup stores a copy of it as it was, named "<name>_bak", as
        a new library object (entry.backupRowId: its row, 0 when that store
        failed); reloads the programs of its instrument tracks from their
        library records (entry's old and new names); stores it back on its
        row under its UUID (a failed store leaves the library's copy as it
        was). False, with no backup made, when no performance of the row can
        be had or its stored data cannot be read. Database errors are the
        connector's exceptions. Called under the context's write lock. */
    virtual bool updateStoredPerformance(long long rowId, bool makeBackup, Entry& entry) = 0;
    /** The program of the first instrument track of the row's performance
        (taken from the pool, loading at once, and bound to the row) written
        into message under the context's write lock; false when no
        performance of the row can be had or it has no such program. */
    virtual bool readFirstInstrumentProgram(long long rowId, ZarvProtocolMessage::Program& message) = 0;
};

} // namespace Calypter
