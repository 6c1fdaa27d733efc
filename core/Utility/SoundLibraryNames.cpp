/*
 * Ties the sound library's data types to their storage names, file extensions and versions, and
 * makes and tests built-in UUIDs. One constant table holds a row per data type; the lookups by
 * type or by stored name scan it and hand the row to the small functions that read a single field.
 * Name lookups drop the message package first, so both spellings reach the same row. Vendor names
 * sit in a second table indexed by code, and storage-type names come from switches over the UUID's
 * type byte. The UUID functions convert to a byte array, work on single bytes and share two
 * private helpers.
 */
#include "Utility/SoundLibraryNames.h"

#include "Bank/Arpeggiator.pb.h"
#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Bank/Scale.pb.h"
#include "Database/SoundList.pb.h"
#include "SubRate/Components/Modulator/MultiLaneStepSequencer/MultiLaneStepSequencer.pb.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.pb.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.pb.h"
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysics.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/TqpPianoType/TqpPianoType.pb.h"
#include "SubRate/Components/WaveSequencer/WaveSequencer.pb.h"
#include "SubRate/Fx/Effect.pb.h"
#include "Utility/ObjectUuid.h"
#include "Utility/StorageTypeName.h"

#include <cstring>

namespace Calypter
{

using ZarvProtocolMessage::SoundDatabase::DataType;

namespace
{

namespace PB = ZarvProtocolMessage;
namespace Sound = ZarvProtocolMessage::SoundDatabase;

// Gives a table row a function to call instead of an object, so filling the table does not touch
// any message's default instance; that happens when a caller invokes the row's message.
template <class Message>
const google::protobuf::Message* messageOf()
{
    // The default instance belongs to protobuf: callers read it and must not delete it.
    return &Message::default_instance();
}

// Column order is type, storage name, extension, other storage name, stored version, oldest
// readable version, message. A row that stops after the extension, such as "Sample" or
// "WaveTable", takes the defaults: no other name, both versions 0 and no message. Searches return
// the first match, so a type or name repeated further down would not be found.
const StoredDataType storedDataTypeRows[] = {
    {Sound::DATA_TYPE_SAMPLE, "Sample", ".sample"},
    {Sound::DATA_TYPE_MULTISAMPLE, "MultiSample", ".multisample"},
    // Written at 0 before; the message is the same.
    {Sound::DATA_TYPE_MULTISAMPLE_SET, "MultiSampleSet", ".multisampleset", nullptr, 1, 0,
     messageOf<PB::MultiSampleSet>},
    {Sound::DATA_TYPE_PROGRAM, "Program", ".program", nullptr, PB::Program::CURRENT_VERSION,
     PB::Program::CURRENT_VERSION, messageOf<PB::Program>},
    {Sound::DATA_TYPE_PERFORMANCE, "Performance", ".performance", nullptr, PB::Performance::CURRENT_VERSION,
     PB::Performance::CURRENT_VERSION, messageOf<PB::Performance>},
    {Sound::DATA_TYPE_ARPEGGIO_PATTERN, "ArpeggiatorPatternParams", ".arpeggiopattern", nullptr, 0, 0,
     messageOf<PB::ArpeggiatorPatternParams>},
    {Sound::DATA_TYPE_PIANO_TYPE, "TqpPianoType", ".tqppianotype", nullptr, 0, 0, messageOf<PB::TqpPianoType>},
    {Sound::DATA_TYPE_SCALE, "Scale", ".scale", nullptr, 0, 0, messageOf<PB::Scale>},
    {Sound::DATA_TYPE_WAVE_SEQUENCER, "WaveSequencer", ".waveseq", "RhythmicStepGenerator", 0, 0,
     messageOf<PB::WaveSequencer>},
    {Sound::DATA_TYPE_STEP_SEQUENCER, "StepSequencer", ".stepseq", nullptr, 0, 0, messageOf<PB::StepSequencer>},
    {Sound::DATA_TYPE_CLASSIC_VECTOR_EG, "ClassicVectorEG", ".classicveg", nullptr, 0, 0,
     messageOf<PB::ClassicVectorEG>},
    {Sound::DATA_TYPE_EFFECT, "Effect", ".effect", nullptr, 0, 0, messageOf<PB::Effect>},
    {Sound::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL, "RhythmicStepGeneratorMasterControl", ".rsgmastercontrol",
     nullptr, 0, 0, messageOf<PB::RhythmicStepGeneratorMasterControl>},
    {Sound::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE, "TimingLane", ".rsgtiminglane", nullptr, 0, 0,
     messageOf<PB::TimingLane>},
    {Sound::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE, "RhythmicStepGeneratorLane", ".rsgvaluelane", nullptr, 0, 0,
     messageOf<PB::RhythmicStepGeneratorLane>},
    {Sound::DATA_TYPE_SOUND_LIST, "SoundList", ".soundlist", nullptr, 0, 0, messageOf<PB::SoundList>},
    {Sound::DATA_TYPE_MULTI_LANE_STEP_SEQUENCER, "MultiLaneStepSequencer", ".multilanestepseq", nullptr, 0, 0,
     messageOf<PB::MultiLaneStepSequencer>},
    {Sound::DATA_TYPE_WHIRLA_PHYSICS, "WhirlaPhysics", ".whirlaphysics", nullptr, 0, 0, messageOf<PB::WhirlaPhysics>},
    {Sound::DATA_TYPE_WAVE_TABLE, "WaveTable", ".wavetable"},
};

/** The row whose storage name, or other storage name, is name (with or
    without the package); null for none. */
const StoredDataType* findStoredDataTypeByName(const std::string& name)
{
    // Stripped once before the loop, so every row is compared with the bare name and the rows must
    // be written without the package.
    const std::string bare = bareStorageTypeName(name);
    for (const StoredDataType& row : storedDataTypeRows)
        if (bare == row.storageName || (row.otherStorageName != nullptr && bare == row.otherStorageName))
            return &row;
    // Callers turn this null into their own answer: unknown type, version 0, or version 0 as the
    // one readable version.
    return nullptr;
}

} // namespace

StoredDataTypes storedDataTypes()
{
    // The count comes from the array itself, so a new row needs no second edit.
    return {storedDataTypeRows, sizeof storedDataTypeRows / sizeof storedDataTypeRows[0]};
}

const StoredDataType* findStoredDataType(int dataType)
{
    for (const StoredDataType& row : storedDataTypeRows)
        if (row.type == dataType)
            return &row;
    return nullptr;
}

std::string fileExtensionForDataType(DataType dataType)
{
    const StoredDataType* row = findStoredDataType(dataType);
    // The null test covers types without a row; the extension in a found row is used as it stands.
    return row != nullptr ? row->fileExtension : ".calypter";
}

DataType dataTypeFromStorageTypeName(const std::string& name)
{
    const StoredDataType* row = findStoredDataTypeByName(name);
    return row != nullptr ? row->type : Sound::DATA_TYPE_UNKNOWN;
}

int32_t readableStorageVersion(const std::string& name)
{
    const StoredDataType* row = findStoredDataTypeByName(name);
    // An unknown name and a row stored at version 0 give the same answer here, so a result of 0
    // does not show that the name is known.
    return row != nullptr ? row->storedVersion : 0;
}

bool readsStorageVersion(const std::string& name, int32_t version)
{
    const StoredDataType* row = findStoredDataTypeByName(name);
    // Names without a row count as stored at version 0, in step with readableStorageVersion.
    if (row == nullptr)
        return version == 0;
    // Both ends are included. "MultiSampleSet" has the range 0 to 1, so 0 and 1 pass and 2 fails;
    // "Program" has the same version at both ends, so one version passes.
    return version >= row->oldestReadVersion && version <= row->storedVersion;
}

bool readsStorageVersionAs(const std::string& name, int32_t version, int32_t expected)
{
    // Older versions are let in when the caller expects the type's stored version. For
    // "MultiSampleSet", version 0 passes with expected 1, but version 1 fails with expected 0.
    return version == expected || (expected == readableStorageVersion(name) && readsStorageVersion(name, version));
}

namespace
{
// The position in this array is the vendor code, so the order must not change and new names belong
// at the end.
const char* const vendorNames[] = {"Zarv", "Dunmo", "User"};
// Lies outside the table, so vendorName turns it back into "Unknown".
constexpr int unknownVendor = 255;
} // namespace

const char* vendorName(int vendor)
{
    // The code is signed, so both ends are tested before it is used as an index.
    if (vendor >= 0 && vendor < static_cast<int>(sizeof vendorNames / sizeof vendorNames[0]))
        return vendorNames[vendor];
    return "Unknown";
}

int vendorFromName(const std::string& name)
{
    // The loop index is itself the code: "Dunmo" is found at position 1 and gives 1.
    for (int vendor = 0; vendor < static_cast<int>(sizeof vendorNames / sizeof vendorNames[0]); ++vendor)
        if (name == vendorNames[vendor])
            return vendor;
    return unknownVendor;
}

const char* storageTypeFullName(unsigned storageType)
{
    switch (storageType)
    {
    case 1: return "Sample";
    case 2: return "MultiSample";
    case 3: return "MultiSampleSet";
    case 4: return "Monolithic PCM";
    case 5: return "Performance";
    case 6: return "Program";
    case 7: return "VoiceModel";
    case 8: return "Effect";
    default: return "Unknown";
    }
}

// Differs from storageTypeFullName for types 2 to 4, which share the folder of type 1.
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

// Byte 9, collection index 0 and the object index; bytes 0 to 8 are ignored.
bool isBuiltInObjectOfType(const Poco::UUID& uuid, unsigned char storageType, uint32_t objectIndex)
{
    const UuidBytes bytes = uuidByteArray(uuid);
    // The collection index takes two bytes, and both must be 0.
    return bytes[BuiltInUuid::storageTypeByte] == storageType && bytes[BuiltInUuid::collectionIndexByte] == 0
           && bytes[BuiltInUuid::collectionIndexByte + 1] == 0 && builtInObjectIndex(bytes) == objectIndex;
}

// The maker's word, vendor 0, the storage type, collection index 0 and the
// object index in bytes 12-15 (low byte first).
Poco::UUID makeBuiltInObjectUuid(unsigned char storageType, uint32_t objectIndex)
{
    // Starting from zeros supplies vendor 0, collection index 0 and the other bytes that are not
    // written below.
    UuidBytes bytes = {};
    std::memcpy(bytes.data(), BuiltInUuid::makerWord, 4);
    bytes[BuiltInUuid::storageTypeByte] = storageType;
    // Shifting puts the low byte first whatever the byte order of the machine: index 0x0102 gives
    // the bytes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        bytes[BuiltInUuid::objectIndexByte + i] = static_cast<unsigned char>((objectIndex >> (8 * i)) & 0xFF);
    return uuidFromByteArray(bytes);
}

} // namespace

const char* builtInObjectKindName(const Poco::UUID& uuid)
{
    const UuidBytes bytes = uuidByteArray(uuid);
    switch (bytes[BuiltInUuid::storageTypeByte])
    {
    case 1:
        // The object index alone does not make a collection; the UUID must also pass
        // isBuiltInObjectUuid. A type 1 UUID failing either test is a plain sample.
        return isBuiltInObjectUuid(uuid) && builtInObjectIndex(bytes) == BuiltInUuid::collectionObjectIndex
                   ? "Sample Library"
                   : "Sample";
    case 2: return "Multisample";
    case 3: return "Multisample Set";
    case 4: return "Monolithic PCM";
    case 5: return "Performance";
    case 6: return "Program";
    case 7: return "Synth Engine";
    case 8: return "Effect";
    default: return "Unknown";
    }
}

Poco::UUID makeBuiltInEffectUuid(uint32_t objectIndex)
{
    return makeBuiltInObjectUuid(BuiltInUuid::storageTypeEffect, objectIndex);
}

// Differs from makeBuiltInEffectUuid in the type byte alone, so the same index can name an effect
// and a voice model without a clash.
Poco::UUID makeBuiltInVoiceModelUuid(uint32_t objectIndex)
{
    return makeBuiltInObjectUuid(BuiltInUuid::storageTypeVoiceModel, objectIndex);
}

bool isBuiltInVoiceModelUuid(const Poco::UUID& uuid, uint32_t objectIndex)
{
    return isBuiltInObjectOfType(uuid, BuiltInUuid::storageTypeVoiceModel, objectIndex);
}

bool isBuiltInEffectUuid(const Poco::UUID& uuid, uint32_t objectIndex)
{
    return isBuiltInObjectOfType(uuid, BuiltInUuid::storageTypeEffect, objectIndex);
}

} // namespace Calypter
