#pragma once

#include <Poco/Path.h>
#include <Poco/UUID.h>

#include <array>
#include <cstdint>
#include <string>

namespace Calypter
{

/** The 16 bytes of a UUID in network byte order (the order of its text form). */
using UuidBytes = std::array<unsigned char, 16>;

/** The layout of the UUIDs of objects that come with the instrument. */
namespace BuiltInUuid
{
/** Bytes 0-3: the maker's word. */
constexpr unsigned char makerWord[4] = {'Z', 'a', 'r', 'v'};
/** Byte 4: the vendor code (bank id). */
constexpr int vendorByte = 4;
/** Bytes 6 and 7 are zero in every built-in UUID. */
constexpr int reservedByte6 = 6;
constexpr int reservedByte7 = 7;
/** Byte 9: the storage type (1 for a sample collection, 8 for an effect ...). */
constexpr int storageTypeByte = 9;
/** Bytes 10-11: the collection index, 16 bits, low byte first. */
constexpr int collectionIndexByte = 10;
/** Bytes 12-15: the object index, 32 bits, low byte first. */
constexpr int objectIndexByte = 12;
/** The object index that names a collection itself. */
constexpr uint32_t collectionObjectIndex = 0xFFFFFFFFu;
constexpr unsigned char storageTypeCollection = 1;
constexpr unsigned char storageTypeMonolithicPcm = 4;
constexpr unsigned char storageTypeVoiceModel = 7;
constexpr unsigned char storageTypeEffect = 8;
} // namespace BuiltInUuid

UuidBytes uuidByteArray(const Poco::UUID& uuid);
Poco::UUID uuidFromByteArray(const UuidBytes& bytes);

/** A UUID from the bytes of a protobuf bytes field: exactly 16 bytes give that
    UUID and true; any other length gives the null UUID and false. */
bool uuidFromBytes(const std::string& bytes, Poco::UUID& uuid);
/** Replaces the text with the UUID's 16 bytes. */
void uuidToBytes(const Poco::UUID& uuid, std::string& bytes);
/** uuidToBytes and true, unless the UUID is null: then the text becomes empty
    and the answer is false. */
bool uuidToBytesIfSet(const Poco::UUID& uuid, std::string& bytes);

/** True when bytes 0-3 are the maker's word and bytes 6 and 7 are both zero. */
bool isBuiltInObjectUuid(const Poco::UUID& uuid);

/** The bytes of a built-in UUID: maker word, vendor (bank id), zeros,
    storage type, collection index and object index (low bytes first). */
UuidBytes builtInUuidBytes(uint8_t vendor, uint8_t storageType, uint16_t collectionIndex, uint32_t objectIndex);

/** Bytes 12-15 of a built-in UUID: the object index, low byte first. */
uint32_t builtInObjectIndex(const UuidBytes& bytes);

/** Reads the last name of a collection folder path ("0A-0012": two hexadecimal
    digits, any one character, up to four hexadecimal digits) into the UUID of
    that collection: the vendor into byte 4, the collection index into bytes
    10-11, storage type 1 and the collection object index. The other bytes stay
    as the caller prepared them. False (the UUID then unspecified) for a name
    shorter than three characters or a part that is not a hexadecimal number. */
bool getUuidFromPath(const Poco::Path& path, Poco::UUID& uuid);

/** The folder name of a built-in collection: the vendor as two and the
    collection index as four upper-case hexadecimal digits, joined by "-". */
std::string collectionFolderName(unsigned vendor, unsigned collectionIndex);

/** base / the storage type folder of byte 9 / the collection folder name of
    bytes 4 and 10-11, as a directory path. */
Poco::Path getUuidFolderPath(const Poco::Path& base, const Poco::UUID& uuid);

/** getUuidFolderPath with the UUID's text form as the file name. */
Poco::Path getUuidFilePath(const Poco::Path& base, const Poco::UUID& uuid);

/** The path of the library file of the object with this UUID. Collection-level
    files (a built-in UUID with the collection object index, or of storage
    type 4) lie in their collection's folder: getUuidFilePath(collectionsFolder,
    uuid). Every other object lies in dataFolder's bucket named by its byte
    sum: pathForUuid(dataFolder, uuid). Computed only; the file need not exist. */
Poco::Path classifyObjectUuid(const Poco::Path& dataFolder, const Poco::Path& collectionsFolder,
                              const Poco::UUID& uuid);

} // namespace Calypter
