#include "SoundLibrary/StoredObjectRewriting.h"

#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Bank/Scale.pb.h"
#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundList.pb.h"
#include "Storage/StoredFile.h"
#include "SubRate/Components/Modulator/MultiLaneStepSequencer/MultiLaneStepSequencer.pb.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.pb.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.pb.h"
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysics.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/TqpPianoType/TqpPianoType.pb.h"
#include "SubRate/Components/WaveSequencer/WaveSequencer.pb.h"
#include "SubRate/Fx/Effect.pb.h"
#include "Utility/ReplacementFile.h"
#include "Utility/SoundLibraryNames.h"

#include <sys/stat.h>

namespace Calypter
{

namespace PB = ZarvProtocolMessage;

#define CALYPTER_STORED_OBJECT_KIND(Message)                                                                           \
    template <>                                                                                                        \
    struct StoredObjectKind<PB::Message>                                                                               \
    {                                                                                                                  \
        static constexpr const char* typeName = #Message;                                                              \
    };

CALYPTER_STORED_OBJECT_KIND(MultiSampleSet)
CALYPTER_STORED_OBJECT_KIND(Program)
CALYPTER_STORED_OBJECT_KIND(Performance)
CALYPTER_STORED_OBJECT_KIND(TqpPianoType)
CALYPTER_STORED_OBJECT_KIND(Scale)
CALYPTER_STORED_OBJECT_KIND(WaveSequencer)
CALYPTER_STORED_OBJECT_KIND(StepSequencer)
CALYPTER_STORED_OBJECT_KIND(ClassicVectorEG)
CALYPTER_STORED_OBJECT_KIND(Effect)
CALYPTER_STORED_OBJECT_KIND(RhythmicStepGeneratorMasterControl)
CALYPTER_STORED_OBJECT_KIND(TimingLane)
CALYPTER_STORED_OBJECT_KIND(RhythmicStepGeneratorLane)
CALYPTER_STORED_OBJECT_KIND(SoundList)
CALYPTER_STORED_OBJECT_KIND(MultiLaneStepSequencer)
CALYPTER_STORED_OBJECT_KIND(WhirlaPhysics)

#undef CALYPTER_STORED_OBJECT_KIND

namespace
{

bool fileExists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Objects store themselves under the message's full name; files made
// elsewhere carry the short one. Both read, and a rewrite keeps the name the
// file had, so whoever wrote it can still load it.
template <class Message>
std::string storedTypeNameOf(const std::string& path)
{
    const std::string shortName = StoredObjectKind<Message>::typeName;
    const std::string fullName = Message::descriptor()->full_name();
    std::string type;
    if (readStoredTypeNameFromFile(path, type) && type == fullName)
        return fullName;
    return shortName;
}

template <class Message>
bool readKind(const std::string& path, Message& message, PB::ObjectInfo& info)
{
    const std::string type = storedTypeNameOf<Message>(path);
    return readStoredMessageFile(path, message, type, readableStorageVersion(type), &info);
}

template <class Message>
bool writeKind(const std::string& path, const Message& message, const PB::ObjectInfo& info)
{
    const std::string type = storedTypeNameOf<Message>(path);
    std::string bytes;
    return writeStoredMessageToString(bytes, message, type, readableStorageVersion(type), &info)
           && ReplacementFile::replaceWithBytes(path, bytes);
}

} // namespace

template <class Message>
bool readObjectFileForRemap(const Poco::Path& path, Message& message, PB::ObjectInfo& info, std::string& log)
{
    const std::string text = path.toString();
    const std::string type = StoredObjectKind<Message>::typeName;
    if (!fileExists(text))
    {
        log += "ERROR: Unable to find file for " + type + " at " + text + "\n";
        return false;
    }
    if (!readKind(text, message, info))
    {
        log += "ERROR: Unable to read file for " + type + " at " + text + "\n";
        return false;
    }
    return true;
}

template <class Message>
bool writeRemappedObjectFile(const Poco::Path& path, const Message& message, const PB::ObjectInfo& info,
                             int32_t count, std::string& log)
{
    const std::string text = path.toString();
    const std::string type = StoredObjectKind<Message>::typeName;
    if (writeKind(text, message, info))
    {
        log += "Success: Rewrote " + type + " '" + info.name() + "' with " + std::to_string(count)
               + " remappings at " + text + "\n";
        return true;
    }
    log += "ERROR: Error rewriting modified file for " + type + "'" + info.name() + "' at " + text + "\n";
    return false;
}

template <class Message>
bool setStoredObjectName(const Poco::Path& path, const std::string& name)
{
    const std::string text = path.toString();
    Message message;
    PB::ObjectInfo info;
    if (!readKind(text, message, info))
        return true;
    // Some messages mark their name deprecated: it belongs to the library
    // record, and only a rename writes it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    message.set_name(name);
#pragma GCC diagnostic pop
    return writeKind(text, message, info);
}

#define CALYPTER_REMAP_INSTANCES(Message)                                                                        \
    template bool readObjectFileForRemap<PB::Message>(const Poco::Path&, PB::Message&, PB::ObjectInfo&,           \
                                                      std::string&);                                             \
    template bool writeRemappedObjectFile<PB::Message>(const Poco::Path&, const PB::Message&,                    \
                                                       const PB::ObjectInfo&, int32_t, std::string&);

CALYPTER_REMAP_INSTANCES(MultiSampleSet)
CALYPTER_REMAP_INSTANCES(Performance)
CALYPTER_REMAP_INSTANCES(Program)
CALYPTER_REMAP_INSTANCES(TqpPianoType)

#undef CALYPTER_REMAP_INSTANCES

bool setStoredObjectNameOfDataType(int dataType, const Poco::Path& path, const std::string& name)
{
    namespace Sound = PB::SoundDatabase;
    switch (dataType)
    {
    case Sound::DATA_TYPE_MULTISAMPLE_SET:
        return setStoredObjectName<PB::MultiSampleSet>(path, name);
    case Sound::DATA_TYPE_PROGRAM:
        return setStoredObjectName<PB::Program>(path, name);
    case Sound::DATA_TYPE_PERFORMANCE:
        return setStoredObjectName<PB::Performance>(path, name);
    case Sound::DATA_TYPE_SCALE:
        return setStoredObjectName<PB::Scale>(path, name);
    case Sound::DATA_TYPE_WAVE_SEQUENCER:
        return setStoredObjectName<PB::WaveSequencer>(path, name);
    case Sound::DATA_TYPE_STEP_SEQUENCER:
        return setStoredObjectName<PB::StepSequencer>(path, name);
    case Sound::DATA_TYPE_CLASSIC_VECTOR_EG:
        return setStoredObjectName<PB::ClassicVectorEG>(path, name);
    case Sound::DATA_TYPE_EFFECT:
        return setStoredObjectName<PB::Effect>(path, name);
    case Sound::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL:
        return setStoredObjectName<PB::RhythmicStepGeneratorMasterControl>(path, name);
    case Sound::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE:
        return setStoredObjectName<PB::TimingLane>(path, name);
    case Sound::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE:
        return setStoredObjectName<PB::RhythmicStepGeneratorLane>(path, name);
    case Sound::DATA_TYPE_SOUND_LIST:
        return setStoredObjectName<PB::SoundList>(path, name);
    case Sound::DATA_TYPE_MULTI_LANE_STEP_SEQUENCER:
        return setStoredObjectName<PB::MultiLaneStepSequencer>(path, name);
    case Sound::DATA_TYPE_WHIRLA_PHYSICS:
        return setStoredObjectName<PB::WhirlaPhysics>(path, name);
    default:
        return true;
    }
}

} // namespace Calypter
