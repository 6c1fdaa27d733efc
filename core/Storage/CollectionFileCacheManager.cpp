/*
 * Finds where each record of a stored collection file starts and caches these indexes by path.
 * getFile() compares the file's size, modification time and inode with the cached index and
 * rebuilds it through RecordIndex::build() when one differs. addFile() then makes room by dropping
 * the indexes added longest ago, against a budget counted in records and not in files. Indexes are
 * handed out as shared pointers to const, so one dropped from the cache stays valid for whoever
 * holds it. The lock keeps the map, the order list and the record total in step.
 */
#include "Storage/CollectionFileCacheManager.h"

#include "Storage/CodedStreamInput.h"
#include "Storage/StoredFile.h"

#include <sys/stat.h>

#include <algorithm>

namespace Calypter
{
namespace
{

bool statFile(const std::string& path, int64_t& size, int64_t& modifiedNanoseconds, uint64_t& fileId)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return false;
    size = info.st_size;
    // A file renamed over the path brings its own inode, which shows the change even when size and
    // time are equal.
    fileId = static_cast<uint64_t>(info.st_ino);
    modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

// As a local static the mutex exists from its first use, even if that comes during the static
// initialization of another source file.
std::mutex& singletonLock()
{
    static std::mutex instanceLock;
    return instanceLock;
}

CollectionFileCacheManager* instance = nullptr;

} // namespace

// Gives -1 for a section or item outside the index, so callers must test the result before seeking
// to it.
int64_t RecordIndex::getOffset(int section, int item) const
{
    if (section < 0 || item < 0 || static_cast<size_t>(section) >= recordOffsets.size())
        return -1;
    const std::vector<int64_t>& offsets = recordOffsets[static_cast<size_t>(section)];
    if (static_cast<size_t>(item) >= offsets.size())
        return -1;
    return offsets[static_cast<size_t>(item)];
}

std::shared_ptr<const RecordIndex> RecordIndex::build(const std::string& path)
{
    auto index = std::make_shared<RecordIndex>();
    // The time is taken before the file is read. If the file is changed during the indexing, its
    // later time no longer matches and the next getFile() builds again.
    if (!statFile(path, index->fileSize, index->modifiedNanoseconds, index->fileId))
        return nullptr;

    CodedStreamInput input;
    if (!input.openFile(path, 0) || !FileInfo::readFrom(index->fileInfo, input))
        return nullptr;
    // The size that was read is the one the offsets belong to.
    index->fileSize = input.getFileSize();

    index->recordOffsets.resize(static_cast<size_t>(index->fileInfo.payload_info_size()));
    for (int section = 0; section < index->fileInfo.payload_info_size(); ++section)
    {
        const int32_t items = index->fileInfo.payload_info(section).num_items();
        if (items < 0)
            return nullptr;
        std::vector<int64_t>& offsets = index->recordOffsets[static_cast<size_t>(section)];
        // Each record takes at least its 4-byte length.
        const int64_t remaining = input.getBytesRemaining();
        // Checked before the reserve, so a wrong count cannot request a huge block: with 100 bytes
        // left, at most 25 items are accepted.
        if (remaining >= 0 && items > remaining / 4)
            return nullptr;
        offsets.reserve(static_cast<size_t>(items));
        for (int32_t item = 0; item < items; ++item)
        {
            // Taken before the skip, so the offset is that of the length prefix. A record at 20
            // with a 10-byte body puts the next one at 34.
            offsets.push_back(input.getPosition());
            if (!input.skipRecord())
                return nullptr;
        }
        index->recordCount += items;
    }
    return index;
}

CollectionFileCacheManager& CollectionFileCacheManager::getInstance()
{
    std::lock_guard<std::mutex> guard(singletonLock());
    if (instance == nullptr)
        instance = new CollectionFileCacheManager();
    return *instance;
}

CollectionFileCacheManager::CollectionFileCacheManager(int64_t maximum) : maxRecords(maximum)
{
}

// Clears the shared pointer only if it refers to this object, so that a later getInstance()
// creates a new manager; one constructed separately leaves it alone.
CollectionFileCacheManager::~CollectionFileCacheManager()
{
    std::lock_guard<std::mutex> guard(singletonLock());
    if (instance == this)
        instance = nullptr;
}

// A hit does not move the path in the order list, so age counts from adding and not from last use.
// An entry whose file has gone is dropped as well.
std::shared_ptr<const RecordIndex> CollectionFileCacheManager::getFile(const std::string& path)
{
    int64_t size = -1;
    int64_t modified = 0;
    uint64_t fileId = 0;
    const bool exists = statFile(path, size, modified, fileId);
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = indexes.find(path);
        if (it != indexes.end())
        {
            if (exists && it->second->fileSize == size && it->second->modifiedNanoseconds == modified
                && it->second->fileId == fileId)
                return it->second;
            removeLocked(path);
        }
    }
    if (!exists)
        return nullptr;

    // Built without the lock: indexing reads the whole file.
    std::shared_ptr<const RecordIndex> index = RecordIndex::build(path);
    if (!index)
        return nullptr;
    // Two threads may index the same path at once; the later addFile() replaces the earlier entry,
    // and each caller keeps a usable index.
    addFile(path, index);
    return index;
}

void CollectionFileCacheManager::addFile(const std::string& path, std::shared_ptr<const RecordIndex> index)
{
    if (!index)
        return;
    std::lock_guard<std::mutex> guard(lock);
    // The path's old entry goes first, so its records do not count against the new one and the
    // path stays in the list once.
    removeLocked(path);
    // Oldest first; stops when the cache is empty, so a file larger than the
    // whole cache is kept alone.
    while (!order.empty() && cachedRecords + index->recordCount > maxRecords)
    {
        const std::string oldest = order.front();
        removeLocked(oldest);
    }
    indexes[path] = index;
    order.push_back(path);
    cachedRecords += index->recordCount;
}

// Looks at the path alone; the file may have changed since, which getFile() would notice.
bool CollectionFileCacheManager::isCached(const std::string& path) const
{
    std::lock_guard<std::mutex> guard(lock);
    return indexes.count(path) != 0;
}

int64_t CollectionFileCacheManager::getCachedRecordCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return cachedRecords;
}

// The caller must hold the lock. An unknown path is ignored; a known one must also be in the order
// list, since the last line erases what find() returns without testing for the end.
void CollectionFileCacheManager::removeLocked(const std::string& path)
{
    auto it = indexes.find(path);
    if (it == indexes.end())
        return;
    cachedRecords -= it->second->recordCount;
    indexes.erase(it);
    order.erase(std::find(order.begin(), order.end(), path));
}

} // namespace Calypter
