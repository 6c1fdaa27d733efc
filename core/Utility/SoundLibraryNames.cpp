#include "Utility/SoundLibraryNames.h"

#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Utility/ObjectUuid.h"
#include "Utility/StorageTypeName.h"

#include <cstring>

namespace Calypter
{

using ZarvProtocolMessage::SoundDatabase::DataType;

std::string fileExtensionForDataType(DataType dataType)
{
    switch (dataType)
    {
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_SAMPLE: return ".sample";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_MULTISAMPLE: return ".multisample";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_MULTISAMPLE_SET: return ".multisampleset";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PROGRAM: return ".program";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PERFORMANCE: return ".performance";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_ARPEGGIO_PATTERN: return ".arpeggiopattern";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PIANO_TYPE: return ".tqppianotype";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_SCALE: return ".scale";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_WAVE_SEQUENCER: return ".waveseq";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_STEP_SEQUENCER: return ".stepseq";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_CLASSIC_VECTOR_EG: return ".classicveg";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_EFFECT: return ".effect";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL: return ".rsgmastercontrol";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE: return ".rsgtiminglane";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE: return ".rsgvaluelane";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_SOUND_LIST: return ".soundlist";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_MULTI_LANE_STEP_SEQUENCER: return ".multilanestepseq";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_WHIRLA_PHYSICS: return ".whirlaphysics";
    case ZarvProtocolMessage::SoundDatabase::DATA_TYPE_WAVE_TABLE: return ".wavetable";
    default: return ".calypter";
    }
}

DataType dataTypeFromStorageTypeName(const std::string& name)
{
    static const struct
    {
        const char* name;
        DataType type;
    } types[] = {
        {"Sample", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_SAMPLE},
        {"MultiSample", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_MULTISAMPLE},
        {"MultiSampleSet", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_MULTISAMPLE_SET},
        {"Program", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PROGRAM},
        {"Performance", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PERFORMANCE},
        {"ArpeggiatorPatternParams", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_ARPEGGIO_PATTERN},
        {"TqpPianoType", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PIANO_TYPE},
        {"Scale", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_SCALE},
        {"RhythmicStepGenerator", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_WAVE_SEQUENCER},
        {"WaveSequencer", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_WAVE_SEQUENCER},
        {"StepSequencer", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_STEP_SEQUENCER},
        {"ClassicVectorEG", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_CLASSIC_VECTOR_EG},
        {"Effect", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_EFFECT},
        {"RhythmicStepGeneratorMasterControl",
         ZarvProtocolMessage::SoundDatabase::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL},
        {"TimingLane", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE},
        {"RhythmicStepGeneratorLane", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE},
        {"SoundList", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_SOUND_LIST},
        {"MultiLaneStepSequencer", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_MULTI_LANE_STEP_SEQUENCER},
        {"WhirlaPhysics", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_WHIRLA_PHYSICS},
        {"WaveTable", ZarvProtocolMessage::SoundDatabase::DATA_TYPE_WAVE_TABLE},
    };
    const std::string bare = bareStorageTypeName(name);
    for (const auto& entry : types)
        if (bare == entry.name)
            return entry.type;
    return ZarvProtocolMessage::SoundDatabase::DATA_TYPE_UNKNOWN;
}

namespace
{

/** The stored versions that are not 0, with the oldest version of each that
    this instrument wrote and still reads. */
struct StoredVersion
{
    const char* name;
    int32_t version;
    int32_t oldestRead;
};

constexpr StoredVersion storedVersions[] = {
    {"Program", ZarvProtocolMessage::Program::CURRENT_VERSION, ZarvProtocolMessage::Program::CURRENT_VERSION},
    {"Performance", ZarvProtocolMessage::Performance::CURRENT_VERSION,
     ZarvProtocolMessage::Performance::CURRENT_VERSION},
    // Written at 0 before; the message is the same.
    {"MultiSampleSet", 1, 0},
};

const StoredVersion* storedVersionOf(const std::string& name)
{
    const std::string bare = bareStorageTypeName(name);
    for (const StoredVersion& entry : storedVersions)
        if (bare == entry.name)
            return &entry;
    return nullptr;
}

} // namespace

int32_t readableStorageVersion(const std::string& name)
{
    const StoredVersion* entry = storedVersionOf(name);
    return entry != nullptr ? entry->version : 0;
}

bool readsStorageVersion(const std::string& name, int32_t version)
{
    const StoredVersion* entry = storedVersionOf(name);
    if (entry == nullptr)
        return version == 0;
    return version >= entry->oldestRead && version <= entry->version;
}

bool readsStorageVersionAs(const std::string& name, int32_t version, int32_t expected)
{
    return version == expected || (expected == readableStorageVersion(name) && readsStorageVersion(name, version));
}

namespace
{
const char* const vendorNames[] = {"Zarv", "Dunmo", "User"};
constexpr int unknownVendor = 255;
} // namespace

const char* vendorName(int vendor)
{
    if (vendor >= 0 && vendor < static_cast<int>(sizeof vendorNames / sizeof vendorNames[0]))
        return vendorNames[vendor];
    return "Unknown";
}

int vendorFromName(const std::string& name)
{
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
    return bytes[BuiltInUuid::storageTypeByte] == storageType && bytes[BuiltInUuid::collectionIndexByte] == 0
           && bytes[BuiltInUuid::collectionIndexByte + 1] == 0 && builtInObjectIndex(bytes) == objectIndex;
}

// The maker's word, vendor 0, the storage type, collection index 0 and the
// object index in bytes 12-15 (low byte first).
Poco::UUID makeBuiltInObjectUuid(unsigned char storageType, uint32_t objectIndex)
{
    UuidBytes bytes = {};
    std::memcpy(bytes.data(), BuiltInUuid::makerWord, 4);
    bytes[BuiltInUuid::storageTypeByte] = storageType;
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
