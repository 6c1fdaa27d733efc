#include "Bank/PCM/SampleBankManager.h"

#include "FileSystem/FileSystem.h"
#include "Parameter/ObjectUuid.h"
#include "Utility/BinaryFileRead.h"

#include <exception>
#include <string>
#include <vector>

namespace Calypter
{
namespace
{

// The name of the collection's precache file from its 14th character on:
// every character that does not depend on the vendor.
std::string precacheNameSuffix(const Poco::UUID& collection)
{
    UuidBytes bytes = uuidByteArray(collection);
    UuidBytes file{};
    for (int i = 0; i < 4; ++i)
        file[static_cast<std::size_t>(i)] = BuiltInUuid::makerWord[i];
    file[BuiltInUuid::storageTypeByte] = BuiltInUuid::storageTypeMonolithicPcm;
    file[BuiltInUuid::collectionIndexByte] = bytes[BuiltInUuid::collectionIndexByte];
    file[BuiltInUuid::collectionIndexByte + 1] = bytes[BuiltInUuid::collectionIndexByte + 1];
    const uint32_t precacheIndex = 0xFFFFFFFEu;
    for (int i = 0; i < 4; ++i)
        file[static_cast<std::size_t>(BuiltInUuid::objectIndexByte + i)] =
            static_cast<unsigned char>(precacheIndex >> (8 * i));
    return uuidFromByteArray(file).toString().substr(13);
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int32_t readPrecacheSize(const std::string& path)
{
    BinaryFileRead file;
    unsigned char word[4];
    if (!file.open(path) || !file.seek(SampleBankManager::precacheSizeOffset, 0) || !file.read(word, sizeof word))
        return 0;
    const uint32_t value = static_cast<uint32_t>(word[0]) | (static_cast<uint32_t>(word[1]) << 8) |
                           (static_cast<uint32_t>(word[2]) << 16) | (static_cast<uint32_t>(word[3]) << 24);
    return static_cast<int32_t>(value);
}

void sumFiles(const std::vector<FileSystemBase::FileNode>& nodes, const std::string& precacheSuffix, int64_t& total,
              int32_t& preloadSize)
{
    for (const FileSystemBase::FileNode& node : nodes)
    {
        if (node.isFolder)
        {
            sumFiles(node.children, precacheSuffix, total, preloadSize);
            continue;
        }
        total += node.sizeBytes;
        if (endsWith(node.name, precacheSuffix))
            preloadSize = readPrecacheSize(node.name);
    }
}

} // namespace

SampleBankManager::SampleBankManager(Context* owner) : context(owner) {}

SampleBankManager::~SampleBankManager() = default;

int64_t SampleBankManager::getCollectionFolderSize(const Poco::UUID& collection, int32_t& preloadSize)
{
    try
    {
        FileSystem& files = FileSystem::getInstance();
        const Poco::Path collections = files.getCollectionsPath();
        if (collections.toString().empty())
            return 0;
        std::vector<FileSystemBase::FileNode> nodes;
        if (!files.getFileList(getUuidFolderPath(collections, collection), nodes, true))
            return 0;
        int64_t total = 0;
        sumFiles(nodes, precacheNameSuffix(collection), total, preloadSize);
        return total;
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

int32_t SampleBankManager::getCollectionPreloadSize(const Poco::UUID&)
{
    return 0;
}

} // namespace Calypter
