#pragma once

#include <Poco/Path.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Calypter
{

/** A file system: an instrument's local storage or its proxy on a client.

    Every operation returns true only when it did what was asked. Paths are
    Poco paths; implementations on an instrument resolve them on their storage.
*/
class FileSystemBase
{
public:
    /** One entry of a file list. */
    struct FileNode
    {
        std::string name;  ///< UTF-8; the listed folder's path and the entry's name
        bool isFolder = false;
        std::int64_t sizeBytes = 0;
        std::vector<FileNode> children;  ///< filled only for a recursive listing
    };

    virtual ~FileSystemBase() = default;

    /** The root folder of the storage; an empty path on failure. */
    virtual Poco::Path getRootPath() = 0;

    /** Appends one node per entry of folder (with their subtrees when recurse
        is set). The vector is never cleared; on failure it is left as it was. */
    virtual bool getFileList(const Poco::Path& folder, std::vector<FileNode>& nodes, bool recurse) = 0;

    /** Flushes what was written to the storage medium. */
    virtual bool synchronize() = 0;

    /** Writes bytes into the file at offset, creating it when missing. */
    virtual bool writeFile(const Poco::Path& path, std::uint64_t offset, const std::string& bytes) = 0;

    /** Reads length bytes at offset into bytes; bytes is untouched on failure. */
    virtual bool readFile(const Poco::Path& path, std::uint64_t offset, std::uint64_t length, std::string& bytes) = 0;

    /** Deletes a file, or a folder (with its contents when recursive is set). */
    virtual bool deleteFile(const Poco::Path& path, bool recursive) = 0;

    /** Free space of a storage device, in bytes. The output is only a measure
        when the result is true. */
    virtual bool getAvailableUserStorageSpace(std::uint64_t& bytes, std::int32_t deviceIndex) = 0;

    /** Total size of a folder's files (of every sub-folder too with recurse). */
    virtual bool getFolderSize(const Poco::Path& folder, bool recurse, std::uint64_t& bytes) = 0;

    /** Size of one file. */
    virtual bool getFileSize(const Poco::Path& path, std::uint64_t& bytes) = 0;
};

} // namespace Calypter
