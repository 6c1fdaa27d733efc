#pragma once

#include "Utility/DeletedAtShutdown.h"

#include <map>
#include <mutex>
#include <string>

namespace Calypter
{

/** The default settings of the storable object types: one serialised blob per
    storage type name. Blobs come from files "<storage type name>.defaults" in
    the user's defaults folder, which wins, and in the factory folder.

    A shut-down singleton created on first use (instance) and loaded by the
    engine's global set-up. All operations may be called from any thread.
*/
class DefaultsManager : public DeletedAtShutdown
{
public:
    static constexpr const char* fileExtension = "defaults";

    /** The singleton, created on first use; null only while its constructor runs. */
    static DefaultsManager* instance();
    static DefaultsManager* getIfExists();

    ~DefaultsManager() override;

    /** Sets the two folders (either may be empty: not used). */
    void setFolders(const std::string& userFolder, const std::string& factoryFolder);
    /** The user's defaults folder; empty when none is set. */
    std::string getUserFolder() const;
    /** The user's defaults file of a storage type; empty when no folder is set. */
    std::string getUserDefaultsFilePath(const std::string& storageTypeName) const;

    /** Reads the user folder, then the factory folder (keeping user entries). */
    bool loadAll();
    /** Reads every "*.defaults" file of the folder; keepExisting leaves entries alone. */
    bool loadFolder(const std::string& folder, bool keepExisting);
    /** Reads the file's bytes and keeps them under the storage type name. */
    bool loadFile(const std::string& storageTypeName, const std::string& path);

    bool hasDefaults(const std::string& storageTypeName) const;
    /** The blob, when there is one. */
    bool getDefaults(const std::string& storageTypeName, std::string& blob) const;
    void setDefaults(const std::string& storageTypeName, const std::string& blob);

private:
    DefaultsManager();

    mutable std::mutex lock;
    std::map<std::string, std::string> blobs;
    std::string userFolder;
    std::string factoryFolder;
};

} // namespace Calypter
