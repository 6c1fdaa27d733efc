// The readers of stored files on any bytes: the whole-file readers of the
// stored-file format, the ObjectInfo rewrite, and the collection reader
// (record index and item reads) on the same bytes as a file.
#include "Storage/CollectionFileCacheManager.h"
#include "Storage/StorableObjectBase.h"
#include "Storage/StoredFile.h"

#include "Storage/ObjectInfo.pb.h"

#include "../objects/TestObjects.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Calypter;

namespace
{

/** The bytes as a file in memory, named by its /proc path. */
class MemoryFile
{
public:
    explicit MemoryFile(const std::string& bytes) : descriptor(::memfd_create("zarv-fuzz-stored", 0))
    {
        if (descriptor < 0)
            std::abort();
        std::size_t done = 0;
        while (done < bytes.size())
        {
            const ssize_t n = ::write(descriptor, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                std::abort();
            done += static_cast<std::size_t>(n);
        }
        path = "/proc/self/fd/" + std::to_string(descriptor);
    }
    ~MemoryFile() { ::close(descriptor); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    std::string path;

private:
    int descriptor;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    ZarvProtocolMessage::ObjectInfo info;
    std::string text;
    ObjectsTest::StoredValueObject object;
    object.readStoredObjectFromString(bytes, &info);
    object.readStoredObjectFromString(bytes, nullptr);
    readStoredBytesFromString(bytes, text, "Value", 3, &info);
    readStoredTypeNameFromString(bytes, text);
    if (readStoredObjectInfoFromString(bytes, info, &text))
    {
        std::string rewritten;
        info.set_name(info.name() + " again");
        if (!replaceObjectInfoInString(rewritten, bytes, info))
            std::abort();  // readable ObjectInfo records can be replaced
    }

    MemoryFile file(bytes);
    if (const std::shared_ptr<const RecordIndex> index = RecordIndex::build(file.path))
    {
        for (int section = 0; section < index->fileInfo.payload_info_size() && section < 4; ++section)
        {
            const int items = index->fileInfo.payload_info(section).num_items();
            for (int item = 0; item < items && item < 8; ++item)
            {
                object.readStoredObjectFromCollection(file.path, section, item, &info);
                object.readStoredObjectFromCollection(file.path, section, item, nullptr);
            }
        }
    }
    return 0;
}
