#pragma once

#include "FileSystem/FileSystemBase.h"
#include "Utility/DeletedAtShutdown.h"

#include <Poco/Path.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

/** The instrument's local storage: a process-wide singleton, created on first
    use and deleted at shutdown.

    It knows the storage root and the named locations below it, and implements
    the file-system interface on local files. Paths given to the file
    operations are local paths; callers that take paths from a peer confine
    them to the root first (see StoragePathResolver in the server). Every
    operation catches the file library's exceptions and reports false.

    Any thread; the root is guarded by a mutex and only initialise changes it.
*/
class FileSystem : public FileSystemBase, public DeletedAtShutdown
{
public:
    /** Free space that getAvailableUserStorageSpace keeps in reserve. */
    static constexpr std::uint64_t reservedUserStorageBytes = 104857600;

    /** The singleton; any thread. */
    static FileSystem& getInstance();

    ~FileSystem() override;

    /** Prepares the storage root: creates it with its parents when missing
        (a failure to create it throws the file library's exception), tests
        it for writing with a temporary file, and falls back to the user's home
        folder when it is no writable folder. Then creates "External" when
        createExternal is set, and the two defaults folders. */
    void initialise(const std::string& root, bool createExternal);

    // --- Locations (each empty while the root is empty) ---------------------
    Poco::Path getRootPath() override;
    Poco::Path getExternalPath();
    Poco::Path getInternalPath();
    /** kind is "User" or "Factory". */
    Poco::Path getDefaultsPath(const std::string& kind);
    /** The defaults folder of the kind / relativePath, extension "defaults". */
    Poco::Path getDefaultsFilePath(const std::string& kind, const std::string& relativePath);
    Poco::Path getCollectionsPath();

    // --- FileSystemBase on local paths --------------------------------------
    /** Entry names are full local paths. Symbolic links are listed but never
        descended into, and links that lead outside the storage root are left
        out of the listing. */
    bool getFileList(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recurse) override;
    /** Nothing to do on this platform: true. */
    bool synchronize() override;
    /** Creates missing parent folders. A write at offset 0 replaces the file;
        a write at another offset keeps what lies around it. A write that
        starts or ends at or above 2^31 fails and changes nothing. */
    bool writeFile(const Poco::Path& path, std::uint64_t offset, const std::string& bytes) override;
    /** Exactly length bytes at offset; a shorter file fails. */
    bool readFile(const Poco::Path& path, std::uint64_t offset, std::uint64_t length, std::string& bytes) override;
    /** True only when the path existed, was writable and was removed. */
    bool deleteFile(const Poco::Path& path, bool recursive) override;
    /** The free bytes of the volume holding "Internal", less
        reservedUserStorageBytes (0 when no more is free). False when there is
        no root or "Internal" folder, or the volume cannot be measured. */
    bool getAvailableUserStorageSpace(std::uint64_t& bytes, std::int32_t deviceIndex) override;
    /** The files directly in the folder (and in every sub-folder with
        recurse; links are not followed). */
    bool getFolderSize(const Poco::Path& folder, bool recurse, std::uint64_t& bytes) override;
    bool getFileSize(const Poco::Path& path, std::uint64_t& bytes) override;

    /** Free bytes of the volume that holds path; false when it cannot be measured. */
    static bool measureFreeSpace(const Poco::Path& path, std::uint64_t& bytes);

protected:
    FileSystem();

private:
    Poco::Path rootCopy() const;
    bool listFiles(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recurse, const std::string& realRoot);

    mutable std::mutex rootLock;
    Poco::Path root;
};

} // namespace Calypter
