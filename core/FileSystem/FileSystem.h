#pragma once

#include "Utility/DeletedAtShutdown.h"

namespace Calypter
{

/** The instrument's local storage: a process-wide singleton, created on first
    use and deleted at shutdown. */
class FileSystem : public DeletedAtShutdown
{
public:
    /** The singleton; any thread. */
    static FileSystem& getInstance();

    ~FileSystem() override;

    /** Makes the storage consistent after files were saved; local storage needs
        nothing further, so it returns true. */
    virtual bool synchronize();

protected:
    FileSystem();
};

} // namespace Calypter
