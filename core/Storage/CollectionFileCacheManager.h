#pragma once

#include "Utility/DeletedAtShutdown.h"

#include "Storage/FileInfo.pb.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

/** Where each record of a stored file begins. */
struct RecordIndex
{
    ZarvProtocolMessage::FileInfo fileInfo;
    /** Per payload entry, the file offsets of its records (of their length fields). */
    std::vector<std::vector<int64_t>> recordOffsets;
    /** Number of records indexed. */
    int64_t recordCount = 0;

    /** Size, modification time and file serial number when it was indexed. */
    int64_t fileSize = -1;
    int64_t modifiedNanoseconds = 0;
    uint64_t fileId = 0;

    /** The offset of record item of section, or -1 when either is out of range. */
    int64_t getOffset(int section, int item) const;

    /** Reads the file's header and the offsets of all its records; null on failure. */
    static std::shared_ptr<const RecordIndex> build(const std::string& path);
};

/** The process-wide cache of record indexes of collection files.

    Holds at most maxRecords records over all cached files, evicting the oldest
    files first; a file that alone holds more stays cached until the next file
    is added. A cached index is rebuilt when the file's size, modification time
    or serial number (a file replaced by a rename) has changed. All operations may be called from any thread.
*/
class CollectionFileCacheManager : public DeletedAtShutdown
{
public:
    static constexpr int64_t defaultMaxRecords = 100000;

    /** The singleton, created on first use. */
    static CollectionFileCacheManager& getInstance();

    explicit CollectionFileCacheManager(int64_t maxRecords = defaultMaxRecords);
    ~CollectionFileCacheManager() override;

    /** The file's index, built and added on first use or when the file changed;
        null when the file cannot be opened or indexed. The index stays valid
        for the holder even when it is evicted meanwhile. */
    std::shared_ptr<const RecordIndex> getFile(const std::string& path);
    /** Adds or replaces the index of path, evicting the oldest files. */
    void addFile(const std::string& path, std::shared_ptr<const RecordIndex> index);

    bool isCached(const std::string& path) const;
    int64_t getCachedRecordCount() const;

private:
    void removeLocked(const std::string& path);

    const int64_t maxRecords;
    mutable std::mutex lock;
    std::map<std::string, std::shared_ptr<const RecordIndex>> indexes;
    std::list<std::string> order; // oldest first
    int64_t cachedRecords = 0;
};

} // namespace Calypter
