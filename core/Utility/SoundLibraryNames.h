#pragma once

#include "Database/SoundDatabase.pb.h"

#include <Poco/UUID.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace google::protobuf
{
class Message;
}

namespace Calypter
{

// Names of the sound library: file extensions and storage-type names of data
// types, vendor names, and the built-in UUIDs of objects that come with the
// instrument. Texts returned as const char* are static.

/** A data type of the sound library as every place keyed by the type reads
    it: the import (its storage name), the library's file names (its
    extension), the writers and readers of its stored form (its version) and
    the rename of its stored files (its message). */
struct StoredDataType
{
    ZarvProtocolMessage::SoundDatabase::DataType type;
    /** The message name its objects store themselves as, without the package. */
    const char* storageName;
    /** Its library files' extension. */
    const char* fileExtension;
    /** Another storage name read as the type; null for none. */
    const char* otherStorageName = nullptr;
    /** The version it is stored at, and the oldest one this instrument wrote
        it at that is still read (the same message). */
    int32_t storedVersion = 0;
    int32_t oldestReadVersion = 0;
    /** The default instance of its stored message; null for a type stored
        without one of its own. A rename of a stored file sets the message's
        "name" field when it has one. */
    const google::protobuf::Message* (*message)() = nullptr;
};

/** The sound library's data types, one row each: a new type is registered
    by its row here. */
struct StoredDataTypes
{
    const StoredDataType* first;
    std::size_t count;
    const StoredDataType* begin() const { return first; }
    const StoredDataType* end() const { return first + count; }
};
StoredDataTypes storedDataTypes();

/** The row of a data type; null for 0 and any type without one. */
const StoredDataType* findStoredDataType(int dataType);

/** The library file extension of a data type (".program", ".waveseq" ...);
    ".calypter" for 0 and any type without one of its own. */
std::string fileExtensionForDataType(ZarvProtocolMessage::SoundDatabase::DataType dataType);

/** The data type of the message name an object class stores itself as
    ("Program" 4; "WaveSequencer" and "RhythmicStepGenerator" both 9), with
    or without the package ("ZarvProtocolMessage.Program" is 4 too). The
    comparison is exact and case-sensitive; any other name gives 0. */
ZarvProtocolMessage::SoundDatabase::DataType dataTypeFromStorageTypeName(const std::string& name);

/** The version at which this instrument stores objects of a storage type
    name, with or without the package: 2 for "Program" and "Performance", 1
    for "MultiSampleSet", 0 for "ObjectInfo" and every other name (a `Version`
    enum of the message does not count). Every writer writes it; every reader
    reads it and the older versions readsStorageVersion names. */
int32_t readableStorageVersion(const std::string& name);

/** Whether a section of the type at the version is read: the stored version,
    or an older one this instrument wrote the same message at (a multisample
    set at 0). */
bool readsStorageVersion(const std::string& name, int32_t version);

/** As readsStorageVersion, for a reader that asks for the expected version:
    that version itself, or an older one when expected is the type's stored
    version. */
bool readsStorageVersionAs(const std::string& name, int32_t version, int32_t expected);

/** The name of a vendor code (byte 4 of a built-in UUID): 0 "Zarv", 1 "Dunmo",
    2 "User", "Unknown" for any other code. */
const char* vendorName(int vendor);

/** The code of an exact, case-sensitive vendor name: "Zarv" 0, "Dunmo" 1,
    "User" 2; 255 for any other text. */
int vendorFromName(const std::string& name);

/** The name of a storage type (byte 9 of a built-in UUID): "Sample",
    "MultiSample", "MultiSampleSet", "Monolithic PCM", "Performance",
    "Program", "VoiceModel", "Effect" for 1 to 8, "Unknown" otherwise. */
const char* storageTypeFullName(unsigned storageType);

/** The folder name under which objects of a storage type (byte 9 of a
    built-in UUID) are kept: "Sample" for 1 to 4, "Performance" 5, "Program" 6,
    "VoiceModel" 7, "Effect" 8, "Unknown" otherwise. */
const char* storageTypeName(unsigned storageType);

/** The display name of what a built-in UUID names, chosen by its storage
    type: "Sample Library" for a collection (storage type 1, the maker's word,
    bytes 6 and 7 zero and object index 0xFFFFFFFF), else "Sample",
    "Multisample", "Multisample Set", "Monolithic PCM", "Performance",
    "Program", "Synth Engine", "Effect" for 1 to 8, "Unknown" otherwise. */
const char* builtInObjectKindName(const Poco::UUID& uuid);

/** The built-in UUID of effect algorithm objectIndex: the maker's word,
    vendor 0, storage type 8, collection index 0 and the index in bytes 12-15
    (low byte first). */
Poco::UUID makeBuiltInEffectUuid(uint32_t objectIndex);

/** The built-in UUID of voice model objectIndex: as above with storage type 7. */
Poco::UUID makeBuiltInVoiceModelUuid(uint32_t objectIndex);

/** True when byte 9 is 7, the collection index is 0 and the object index is
    objectIndex; bytes 0 to 8 are not looked at. */
bool isBuiltInVoiceModelUuid(const Poco::UUID& uuid, uint32_t objectIndex);

/** As isBuiltInVoiceModelUuid with storage type 8. */
bool isBuiltInEffectUuid(const Poco::UUID& uuid, uint32_t objectIndex);

} // namespace Calypter
