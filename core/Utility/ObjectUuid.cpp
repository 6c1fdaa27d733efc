/*
 * Converts object UUIDs between their 16 bytes, the fields of the built-in layout and the library
 * paths derived from them. The field functions work on the byte array and index it by the
 * BuiltInUuid offsets; that layout is what ties them together, and no state is kept.
 * getUuidFromPath reads back the vendor and collection index that collectionFolderName wrote, and
 * classifyObjectUuid chooses between a collection's folder and the bucket of pathForUuid. Numbers
 * of several bytes are put together by shifts, so the result does not depend on the processor's
 * byte order.
 */
#include "Utility/ObjectUuid.h"

#include "Utility/FileHelpers.h"
#include "Utility/SoundLibraryNames.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace Calypter
{

UuidBytes uuidByteArray(const Poco::UUID& uuid)
{
    UuidBytes bytes;
    uuid.copyTo(reinterpret_cast<char*>(bytes.data()));
    return bytes;
}

Poco::UUID uuidFromByteArray(const UuidBytes& bytes)
{
    Poco::UUID uuid;
    uuid.copyFrom(reinterpret_cast<const char*>(bytes.data()));
    return uuid;
}

bool uuidFromBytes(const std::string& bytes, Poco::UUID& uuid)
{
    // copyFrom reads 16 bytes whatever the string holds, so any other length is refused before it.
    if (bytes.size() != 16)
    {
        uuid = Poco::UUID::null();
        return false;
    }
    uuid.copyFrom(bytes.data());
    return true;
}

void uuidToBytes(const Poco::UUID& uuid, std::string& bytes)
{
    // The string is sized first because copyTo writes 16 bytes into it and cannot make it grow.
    bytes.resize(16);
    uuid.copyTo(&bytes[0]);
}

bool uuidToBytesIfSet(const Poco::UUID& uuid, std::string& bytes)
{
    if (uuid.isNull())
    {
        bytes.clear();
        return false;
    }
    uuidToBytes(uuid, bytes);
    return true;
}

bool isBuiltInObjectUuid(const Poco::UUID& uuid)
{
    const UuidBytes bytes = uuidByteArray(uuid);
    return std::memcmp(bytes.data(), BuiltInUuid::makerWord, 4) == 0 && bytes[BuiltInUuid::reservedByte6] == 0
           && bytes[BuiltInUuid::reservedByte7] == 0;
}

UuidBytes builtInUuidBytes(uint8_t vendor, uint8_t storageType, uint16_t collectionIndex, uint32_t objectIndex)
{
    // Vendor 0x0A, type 1, collection 0x0012 and object 0x01020304 give, after the maker word, 0A
    // 00 00 00 00 01 12 00 04 03 02 01. Bytes 5 to 8 keep the zeros set here; isBuiltInObjectUuid
    // requires them in 6 and 7.
    UuidBytes bytes{};
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = BuiltInUuid::makerWord[i];
    bytes[BuiltInUuid::vendorByte] = vendor;
    bytes[BuiltInUuid::storageTypeByte] = storageType;
    bytes[BuiltInUuid::collectionIndexByte] = static_cast<unsigned char>(collectionIndex & 0xFF);
    bytes[BuiltInUuid::collectionIndexByte + 1] = static_cast<unsigned char>(collectionIndex >> 8);
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(BuiltInUuid::objectIndexByte + i)] =
            static_cast<unsigned char>((objectIndex >> (8 * i)) & 0xFF);
    return bytes;
}

uint32_t builtInObjectIndex(const UuidBytes& bytes)
{
    uint32_t index = 0;
    // Goes from the highest byte down: 04 03 02 01 gives 0x01020304.
    for (int i = 3; i >= 0; --i)
        index = (index << 8) | bytes[BuiltInUuid::objectIndexByte + i];
    return index;
}

namespace
{

/** Hexadecimal digits only: no sign, prefix or blank. False when empty. */
bool parseHexDigits(const std::string& text, unsigned& value)
{
    if (text.empty())
        return false;
    value = 0;
    for (const char c : text)
    {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0)
            return false;
        // "1f" gives 1, then 1 x 16 + 15 = 31. The callers pass at most four digits, so value
        // cannot overflow.
        value = value * 16
                + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) != 0
                                            ? c - '0'
                                            : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    return true;
}

} // namespace

bool getUuidFromPath(const Poco::Path& path, Poco::UUID& uuid)
{
    // A folder path may end in a separator: its name is then the last directory.
    std::string name = path.getFileName();
    if (name.empty() && path.depth() > 0)
        name = path[path.depth() - 1];
    // substr(3, 4) throws when the name is shorter than 3. At exactly 3 it gives an empty part,
    // which parseHexDigits refuses.
    if (name.size() < 3)
        return false;
    unsigned vendor = 0;
    unsigned collection = 0;
    if (!parseHexDigits(name.substr(0, 2), vendor) || !parseHexDigits(name.substr(3, 4), collection))
        return false;

    // Starts from the caller's UUID: the maker word and the zero bytes must already be in it for
    // the result to count as built-in.
    UuidBytes bytes = uuidByteArray(uuid);
    bytes[BuiltInUuid::vendorByte] = static_cast<unsigned char>(vendor & 0xFF);
    bytes[BuiltInUuid::storageTypeByte] = BuiltInUuid::storageTypeCollection;
    bytes[BuiltInUuid::collectionIndexByte] = static_cast<unsigned char>(collection & 0xFF);
    bytes[BuiltInUuid::collectionIndexByte + 1] = static_cast<unsigned char>((collection >> 8) & 0xFF);
    for (int i = 0; i < 4; ++i)
        bytes[BuiltInUuid::objectIndexByte + i] = 0xFF;
    uuid = uuidFromByteArray(bytes);
    return true;
}

std::string collectionFolderName(unsigned vendor, unsigned collectionIndex)
{
    char text[16];
    // The masks limit the text to seven characters and the terminator, whatever the arguments.
    std::snprintf(text, sizeof text, "%02X-%04X", vendor & 0xFFu, collectionIndex & 0xFFFFu);
    return text;
}

Poco::Path getUuidFolderPath(const Poco::Path& base, const Poco::UUID& uuid)
{
    const UuidBytes bytes = uuidByteArray(uuid);
    const unsigned collection = bytes[BuiltInUuid::collectionIndexByte]
                                | static_cast<unsigned>(bytes[BuiltInUuid::collectionIndexByte + 1]) << 8;
    Poco::Path folder(base);
    // Makes a last name without a separator a folder; otherwise it would stay the file name,
    // behind the folders pushed next.
    folder.makeDirectory();
    folder.pushDirectory(storageTypeName(bytes[BuiltInUuid::storageTypeByte]));
    folder.pushDirectory(collectionFolderName(bytes[BuiltInUuid::vendorByte], collection));
    return folder;
}

Poco::Path getUuidFilePath(const Poco::Path& base, const Poco::UUID& uuid)
{
    Poco::Path file = getUuidFolderPath(base, uuid);
    file.setFileName(uuid.toString());
    return file;
}

Poco::Path classifyObjectUuid(const Poco::Path& dataFolder, const Poco::Path& collectionsFolder,
                              const Poco::UUID& uuid)
{
    const UuidBytes bytes = uuidByteArray(uuid);
    // The index and the type have a meaning only in the built-in layout, so that test comes first.
    // Another UUID that happens to end in FF FF FF FF still goes to its bucket.
    if (isBuiltInObjectUuid(uuid)
        && (builtInObjectIndex(bytes) == BuiltInUuid::collectionObjectIndex
            || bytes[BuiltInUuid::storageTypeByte] == BuiltInUuid::storageTypeMonolithicPcm))
        return getUuidFilePath(collectionsFolder, uuid);
    return pathForUuid(dataFolder, uuid);
}

} // namespace Calypter
