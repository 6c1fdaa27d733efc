#pragma once

#include <Poco/Path.h>

#include <string>

namespace Calypter
{

/** Maps the paths that a peer sends onto the storage root, and refuses every
    path that would leave it.

    A peer path is read with "/" as separator, relative to the root whether it
    starts with "/" or not: "/" is the root, "/Updater/x" is root/Updater/x.
    "." and empty parts are skipped and ".." goes up one level. Refused:
    an empty text or one holding a NUL byte; ".." that climbs above the root;
    a path whose existing part resolves (through symbolic links) outside the
    root; and, as a delete target, the root itself.

    Stateless apart from the root; any thread.
*/
class StoragePathResolver
{
public:
    enum class Use
    {
        read,
        write,
        remove
    };

    /** root: the local storage root (absolute). An empty root refuses everything. */
    explicit StoragePathResolver(const Poco::Path& root);

    /** The resolver of the instrument's storage root (FileSystem's root now). */
    static StoragePathResolver forStorageRoot();

    /** The local path for peerPath, or false (local untouched) when refused. */
    bool resolve(const std::string& peerPath, Use use, Poco::Path& local) const;

    /** The peer form of a local path below the root: "/" and the part below
        the root, with "/" separators. A path outside the root gives "". */
    std::string toPeerPath(const std::string& localPath) const;

private:
    std::string rootText;  // absolute, ending in "/"; "" when none
};

} // namespace Calypter
