#pragma once

#include <Poco/UUID.h>

#include <cstdint>

namespace Calypter
{

/** The folder name under which objects of a storage type (byte 9 of a
    built-in UUID) are kept: "Sample" for 1 to 4, "Performance" 5, "Program" 6,
    "VoiceModel" 7, "Effect" 8, "Unknown" otherwise. A static text. */
const char* storageTypeName(unsigned storageType);

/** The built-in UUID of effect algorithm objectIndex: the maker's word,
    vendor 0, storage type 8, collection index 0 and the index in bytes 12-15
    (low byte first). */
Poco::UUID makeBuiltInEffectUuid(uint32_t objectIndex);

/** The built-in UUID of voice model objectIndex: as above with storage type 7. */
Poco::UUID makeBuiltInVoiceModelUuid(uint32_t objectIndex);

} // namespace Calypter
