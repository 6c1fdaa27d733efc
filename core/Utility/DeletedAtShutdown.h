#pragma once

namespace Calypter
{

/** Base of every process-wide singleton of the framework.

    Each instance registers itself when constructed; deleteAll() deletes every
    instance still registered, newest first. An instance deleted by its owner
    earlier unregisters itself and is not deleted again.

    Registration and removal may happen on any thread. deleteAll() is meant for
    shut-down, when no other thread uses singletons any more.
*/
class DeletedAtShutdown
{
public:
    virtual ~DeletedAtShutdown();

    /** Deletes every registered object, newest first, then the registry.
        Objects created or deleted by a destructor during the call are handled
        in the same call. */
    static void deleteAll();

    DeletedAtShutdown(const DeletedAtShutdown&) = delete;
    DeletedAtShutdown& operator=(const DeletedAtShutdown&) = delete;

protected:
    DeletedAtShutdown();
};

} // namespace Calypter
