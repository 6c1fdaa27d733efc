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

Poco::UUID makeBuiltInEffectUuid(uint32_t objectIndex)
{
    UuidBytes bytes = {};
    std::memcpy(bytes.data(), BuiltInUuid::makerWord, 4);
    bytes[BuiltInUuid::storageTypeByte] = BuiltInUuid::storageTypeEffect;
    for (int i = 0; i < 4; ++i)
        bytes[BuiltInUuid::objectIndexByte + i] = static_cast<unsigned char>((objectIndex >> (8 * i)) & 0xFF);
    return uuidFromByteArray(bytes);
}

} // namespace Calypter
