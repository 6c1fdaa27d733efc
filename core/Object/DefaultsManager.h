#pragma once

#include "Utility/DeletedAtShutdown.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Calypter
{

/** The default settings of the storable object types: one serialised blob per
    storage type name. A defaults file is named after the whole storage type
    name with the extension "defaults" and holds exactly the blob. The files
    live in the storage's two defaults folders (FileSystem::getDefaultsPath):
    "User", which is read first and wins, and "Factory".

    A shut-down singleton created on first use (instance) and loaded by the
    engine's global set-up. All operations may be called from any thread.
*/
class DefaultsManager : public DeletedAtShutdown
{
public:
    static constexpr const char* fileExtension = "defaults";
    /** Files of this size or more are not read. */
    static constexpr std::uint64_t maxFileBytes = 2147483648ull;

    /** The singleton, created on first use; null only while its constructor runs. */
    static DefaultsManager* instance();
    static DefaultsManager* getIfExists();

    ~DefaultsManager() override;

    /** The storage type name a defaults file name stands for: the part before
        the last "." when the part after it is exactly "defaults"; otherwise
        (also without any ".") the empty text. */
    static std::string typeNameFromFileName(const std::string& fileName);

    /** The user's defaults file of a storage type ("<name>.defaults" in the
        "User" folder); empty while the storage has no root. */
    std::string getUserDefaultsFilePath(const std::string& storageTypeName) const;

    /** Loads the "User" folder, then the "Factory" folder; true. */
    bool loadAll();
    /** Loads every defaults file of the folder and, recursively, of its
        sub-folders (symbolic links to folders are not followed). A name
        already held is skipped, so the first file met wins. True when every
        entry was visited; false (keeping what was loaded) when the folder
        cannot be read. */
    bool loadFolder(const std::string& folder);
    /** Reads the whole file and holds it under the storage type name,
        replacing an earlier blob. False, with the entry unchanged, when the
        file cannot be opened or fully read, or holds maxFileBytes or more. */
    bool loadFile(const std::string& storageTypeName, const std::string& path);
    /** Copies a defaults file into the "User" folder (toUser) or the
        "Factory" folder under its own file name, replacing a file of that
        name, and holds its blob in place of any earlier one. False, changing
        nothing, for a name that names no storage type or a failed copy. */
    bool importFile(const std::string& path, bool toUser);

    /** The type name is taken with or without its package
        ("ZarvProtocolMessage.Program" and "Program" hold the same blob). */
    bool hasDefaults(const std::string& storageTypeName) const;
    /** The blob, when there is one. */
    bool getDefaults(const std::string& storageTypeName, std::string& blob) const;
    void setDefaults(const std::string& storageTypeName, const std::string& blob);

private:
    DefaultsManager();

    mutable std::mutex lock;
    std::map<std::string, std::string> blobs;
};

} // namespace Calypter
