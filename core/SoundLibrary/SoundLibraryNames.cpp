/*
 * Maps storage type numbers to folder names and builds the UUIDs of built-in effects and voice
 * models. The two public builders differ just in the storage type they pass to one shared helper,
 * which fills in the bytes.
 */
#include "SoundLibrary/SoundLibraryNames.h"

#include "Parameter/ObjectUuid.h"

#include <cstring>

namespace Calypter
{

const char* storageTypeName(unsigned storageType)
{
    switch (storageType)
    {
    case 1:
    case 2:
    case 3:
    case 4: return "Sample";
    case 5: return "Performance";
    case 6: return "Program";
    case 7: return "VoiceModel";
    case 8: return "Effect";
    default: return "Unknown";
    }
}

namespace
{

// The maker's word, vendor 0, the storage type, collection index 0 and the
// object index in bytes 12-15 (low byte first).
Poco::UUID makeBuiltInObjectUuid(unsigned char storageType, uint32_t objectIndex)
{
    // Starting from zeros supplies the vendor and collection index, which are not set below.
    UuidBytes bytes = {};
    std::memcpy(bytes.data(), BuiltInUuid::makerWord, 4);
    bytes[BuiltInUuid::storageTypeByte] = storageType;
    // Shifting makes the order independent of the machine: index 258 (0x0102) is stored as 02 01
    // 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[BuiltInUuid::objectIndexByte + i] = static_cast<unsigned char>((objectIndex >> (8 * i)) & 0xFF);
    return uuidFromByteArray(bytes);
}

} // namespace

Poco::UUID makeBuiltInEffectUuid(uint32_t objectIndex)
{
    return makeBuiltInObjectUuid(BuiltInUuid::storageTypeEffect, objectIndex);
}

Poco::UUID makeBuiltInVoiceModelUuid(uint32_t objectIndex)
{
    return makeBuiltInObjectUuid(BuiltInUuid::storageTypeVoiceModel, objectIndex);
}

} // namespace Calypter
