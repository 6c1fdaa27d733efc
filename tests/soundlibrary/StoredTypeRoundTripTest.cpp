// Every type the sound library stores comes back as it was: written to the
// library and read into a fresh object, and exported and imported exactly as
// exported into a fresh instrument (another storage root and context).

#include "../support/EngineOptions.h"
#include "../support/TempFolder.h"
#include "../support/TestProductBase.h"
#include "../support/WaitFor.h"
#include "Database/SoundDatabase.h"
#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Engine/EngineResources.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/QftManager.h"
#include "Engine/SystemCost.h"
#include "FileSystem/FileSystem.h"
#include "Object/EditResources.h"
#include "Object/SynchronousEditQueue.h"
#include "Performance/Oscillators/MultiSampleSet.h"
#include "Performance/Oscillators/TqpPianoType.h"
#include "Performance/Oscillators/XR9WaveSequencer.h"
#include "Performance/Performance.h"
#include "Performance/PerformancePool.h"
#include "Performance/PerformanceResources.h"
#include "Performance/Programs/Program.h"
#include "Performance/Scales/Scale.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/Track.h"
#include "Performance/Tracks/TrackList.h"
#include "Performance/Tracks/TrackType.h"
#include "Pool/BackgroundLoader.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/StorableObjectBase.h"
#include "Storage/StoredFile.h"
#include "SubRate/Components/Modulator/DynamicCommonModulator.h"
#include "SubRate/Components/Modulator/ModulatorWithTriggerBaseSubRateParams.h"
#include "SubRate/Components/Modulator/StepSequencer/StepSequencer.h"
#include "SubRate/Components/Modulator/VectorEG/ClassicVectorEG.h"
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysics.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneList.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorMasterControl.h"
#include "SubRate/Components/RhythmicStepGenerator/TimingLane.h"
#include "TestSoundList.h"
#include "Utility/ObjectUuid.h"
#include "Utility/SoundLibraryNames.h"
#include "Utility/StorageTypeName.h"

#include <Poco/UUIDGenerator.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

/** The stored object of a row and whatever it lives in. */
struct Made
{
    // Typed as void so that it can own either the stored object itself or a larger object that
    // contains it. The shared_ptr remembers the deleter of the real type, so the right destructor
    // still runs.
    std::shared_ptr<void> holder;
    // Points into what holder owns and is valid only as long as holder is. Assigning an empty Made
    // drops both together, which is how the tests destroy an object at a chosen moment.
    ServerObject* object = nullptr;
};

// For objects that stand alone: the holder and the object are the same thing. Types that live
// inside a generator fill in Made by hand instead.
template <class T>
Made own(std::shared_ptr<T> made)
{
    return {made, made.get()};
}

// Follows the path one child name at a time and sets the last one. "Timing Lane/Swing" looks up
// "Timing Lane" in the object, then "Swing" in that child. A name that is not found makes at null,
// which ends the walk and fails the assertion with the whole path as its message.
void set(ServerObject& object, const std::string& path, const ParameterValue& value)
{
    ServerObject* at = &object;
    std::size_t start = 0;
    while (at != nullptr && start <= path.size())
    {
        const std::size_t end = path.find('/', start);
        // For the last segment end is npos, so end - start is far larger than the rest of the
        // string. substr() cuts the count at the end of the string, so the last name needs no case
        // of its own.
        at = dynamic_cast<ServerObject*>(at->findChildByName(path.substr(start, end - start)));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // A fatal assertion returns from this function only. The change function that called it
    // carries on with its next setting, though the test is already marked as failed.
    ASSERT_NE(at, nullptr) << path;
    at->setValue(value, Object::ChangedInternallyDirect);
}

ParameterValue text(const char* value)
{
    return ParameterValue(std::string(value));
}

ParameterValue number(int32_t value)
{
    return ParameterValue(value);
}

// One stored type and all that the parameterised tests need to know about it. The members from
// storedVersion on have defaults, so a table entry may stop early; the tests check refer before
// they use it or referencesOf.
struct Row
{
    // Also becomes the suffix of the test's name, so it must be unique in the table and consist of
    // letters, digits or underscores.
    const char* name;
    // What the data_type column of the row must hold once the object has been written or imported.
    Sound::DataType dataType;
    /** A fresh object of the row's type in that context. */
    std::function<Made(Context&)> make;
    /** Settings other than the defaults. */
    std::function<void(ServerObject&)> change;
    /** The version its files carry. */
    int32_t storedVersion = 0;
    /** Points the object's multisample references at the UUID; empty for
        a type without them. */
    std::function<void(ServerObject&, const Poco::UUID&)> refer = nullptr;
    /** The multisample references of its stored message. */
    std::function<std::vector<std::string>(const std::string& record)> referencesOf = nullptr;
    /** Older versions this instrument wrote it at, which still read. */
    std::vector<int32_t> olderVersions = {};
};

std::string uuidText(const Poco::UUID& uuid)
{
    std::string bytes;
    uuidToBytes(uuid, bytes);
    return bytes;
}

// One velocity zone with one reference is enough for the remap test, which expects exactly one
// UUID back. The name has to be set here too, because reading this message into a MultiSampleSet
// takes the place of the earlier change.
ZarvProtocolMessage::MultiSampleSet setReferring(const Poco::UUID& uuid)
{
    ZarvProtocolMessage::MultiSampleSet set;
    set.set_name("Round Trip");
    set.add_velocity_zone()->mutable_multisample_reference()->set_uuid(uuidText(uuid));
    return set;
}

// Keeps the order of the zones and leaves out those without a reference, so the result can be
// compared as a whole with the expected UUIDs.
std::vector<std::string> referencesOfSet(const ZarvProtocolMessage::MultiSampleSet& set)
{
    std::vector<std::string> out;
    for (const auto& zone : set.velocity_zone())
        if (zone.has_multisample_reference())
            out.push_back(zone.multisample_reference().uuid());
    return out;
}

// GoogleTest finds this by argument-dependent lookup when it prints the parameter of a test, so it
// has to stay in the namespace of Row. Without it a failure would show the raw bytes of the
// struct.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// The table is a local static, built on the first call. The suite is instantiated during static
// initialisation, and this way the table exists by then whatever the order of initialisation.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        {"Performance", Sound::DATA_TYPE_PERFORMANCE,
         [](Context& context) { return own(std::make_shared<Performance>("Pool Object", context)); },
         [](ServerObject& object)
         {
             auto& performance = dynamic_cast<Performance&>(object);
             set(performance, "Name", text("Round Trip"));
             TrackList& tracks = performance.getTrackList();
             // The assertion stops the change function if no track was added. Otherwise the lines
             // below would take the last existing track for the new one and change its type.
             // ASSERT macros are allowed here because the lambda returns nothing.
             ASSERT_EQ(1, tracks.createChildren(-1, 1, Object::ChangedInternallyDirect));
             tracks.getSignal(tracks.getNumChildren() - 1)
                 ->getTypeParameter()
                 .setValue(number(TrackTypeInstrument), Object::ChangedInternallyDirect);
             set(performance, "Whirla Physics/X Tilt", number(-40));
         },
         2},
        {"Program", Sound::DATA_TYPE_PROGRAM,
         [](Context& context) { return own(std::make_shared<Program>("Program", &context, nullptr)); },
         [](ServerObject& object)
         {
             auto& program = dynamic_cast<Program&>(object);
             set(program, "Name", text("Round Trip"));
             CommonModulatorList& modulators = program.getModulators();
             ASSERT_EQ(1, modulators.createChildren(-1, 1, Object::ChangedInternallyDirect));
             // The new slot is the last one, so it is found from the slot count and not by a fixed
             // index, whatever slots the program already has.
             modulators.getSlot(modulators.getNumSlots() - 1)
                 ->getTypeParameter()
                 .setValue(number(1), Object::ChangedInternallyDirect);
         },
         2},
        {"MultiSampleSet",
         Sound::DATA_TYPE_MULTISAMPLE_SET,
         [](Context&) { return own(std::make_shared<MultiSampleSet>()); },
         [](ServerObject& object) { set(object, "Name", text("Round Trip")); },
         1,
         [](ServerObject& object, const Poco::UUID& uuid)
         { ASSERT_TRUE(object.readFromBuffer(setReferring(uuid).SerializeAsString())); },
         [](const std::string& record)
         {
             ZarvProtocolMessage::MultiSampleSet set;
             // An EXPECT, since this lambda returns a value and an ASSERT would not compile in it.
             // If parsing fails, the test is marked as failed and whatever was parsed is still
             // returned.
             EXPECT_TRUE(set.ParseFromString(record));
             return referencesOfSet(set);
         },
         {0}},
        {"TqpPianoType", Sound::DATA_TYPE_PIANO_TYPE, [](Context&) { return own(std::make_shared<TqpPianoType>()); },
         [](ServerObject& object) { set(object, "Resonance Attack", number(55)); }, 0,
         [](ServerObject& object, const Poco::UUID& uuid)
         {
             TqpPianoType::Message piano;
             // Starts from the object's current message and replaces just the multisample set in
             // it, so the resonance setting made by change is still there after the object reads
             // the result.
             dynamic_cast<TqpPianoType&>(object).writeToMessage(piano);
             *piano.mutable_osc()->mutable_multi_sample_set() = setReferring(uuid);
             ASSERT_TRUE(object.readFromBuffer(piano.SerializeAsString()));
         },
         [](const std::string& record)
         {
             TqpPianoType::Message piano;
             EXPECT_TRUE(piano.ParseFromString(record));
             return referencesOfSet(piano.osc().multi_sample_set());
         }},
        {"Scale", Sound::DATA_TYPE_SCALE, [](Context& context) { return own(std::make_shared<Scale>(context)); },
         [](ServerObject& object)
         {
             // Gives the twelve pitches different offsets, from 0.0 to 1.1, so that a lost or
             // swapped entry would show in the stored message.
             Scale::Message message;
             for (int i = 0; i < 12; ++i)
                 message.mutable_octave()->add_pitch_offset(static_cast<float>(i) * 0.1f);
             dynamic_cast<Scale&>(object).readFromMessage(message);
         }},
        {"WaveSequencer", Sound::DATA_TYPE_WAVE_SEQUENCER,
         [](Context&) { return own(std::make_shared<XR9WaveSequencer>("Wave Sequencer", 0)); },
         [](ServerObject& object)
         {
             set(object, "Name", text("Round Trip"));
             set(object, "Sync All Notes", number(1));
             set(object, "Timing Lane/Swing", number(120));
         }},
        {"StepSequencer", Sound::DATA_TYPE_STEP_SEQUENCER,
         [](Context&) { return own(std::make_shared<StepSequencer>()); },
         [](ServerObject& object)
         {
             set(object, "Name", text("Round Trip"));
             set(object, "Timing Lane/Swing", number(120));
         }},
        {"ClassicVectorEG", Sound::DATA_TYPE_CLASSIC_VECTOR_EG,
         [](Context&) { return own(std::make_shared<ClassicVectorEG>()); },
         [](ServerObject& object)
         {
             set(object, "Name", text("Round Trip"));
             set(object, "Timing Lane/Swing", number(120));
         }},
        {"MasterControl", Sound::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL,
         [](Context&) { return own(std::make_shared<RhythmicStepGeneratorMasterControl>("Master Control", false)); },
         [](ServerObject& object)
         {
             set(object, "Name", text("Round Trip"));
             dynamic_cast<RhythmicStepGeneratorMasterControl&>(object).getDurationTime().setValue(
                 number(3000), Object::ChangedInternallyDirect);
         }},
        {"TimingLane", Sound::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE,
         [](Context&)
         {
             // The lane is a part of the sequencer, so the sequencer is what must be kept alive.
             // Returning the lane with a holder of its own would destroy it twice.
             auto generator = std::make_shared<StepSequencer>();
             TimingLane* lane = &generator->getTimingLane();
             return Made{generator, lane};
         },
         [](ServerObject& object)
         {
             set(object, "Name", text("Round Trip"));
             set(object, "Swing", number(120));
         }},
        {"LaneSlot", Sound::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE,
         [](Context&)
         {
             // As with the timing lane, the holder is the whole sequencer and the object is a slot
             // inside it.
             auto generator = std::make_shared<StepSequencer>();
             ServerObject* slot = generator->getLaneList().getSlot(0);
             return Made{generator, slot};
         },
         [](ServerObject& object) { set(object, "Type", number(8)); }},
        {"SoundList", Sound::DATA_TYPE_SOUND_LIST,
         [](Context&) { return own(std::make_shared<TestSupport::TestSoundList>()); },
         [](ServerObject& object)
         {
             set(object, "Name", text("Round Trip"));
             // An item without a row. It needs no other record in the library, so the list can be
             // imported alone into the second instrument.
             dynamic_cast<TestSupport::TestSoundList&>(object).appendItem(0);
         }},
        {"WhirlaPhysics", Sound::DATA_TYPE_WHIRLA_PHYSICS,
         [](Context&) { return own(std::make_shared<WhirlaPhysics>(nullptr, 1, true)); },
         [](ServerObject& object)
         {
             set(object, "Name", text("Round Trip"));
             set(object, "X Tilt", number(30));
             set(object, "Trigger/Trigger Threshold", number(-20));
         }},
    };
    return table;
}

/** Options of a context with a measured clock and the machine's core count. */
EngineContext::Options machineOptions()
{
    EngineContext::Options options;
    options.numCores = 0;
    return options;
}

/** One instrument: an engine context with the process's sound library on a
    storage root of its own. */
class Instrument
{
public:
    // The context is built first, then the file system is pointed at the root, and after that the
    // library is initialised on it. File system and library are shared by the process, so making a
    // second Instrument moves both to the new root. Use the library through the instrument made
    // last.
    explicit Instrument(const std::string& root, const EngineContext::Options& options = machineOptions())
        : context(options)
    {
        FileSystem::getInstance().initialise(root, false);
        library = SoundLibrary::getInstance();
        library->initialize();
    }

    EngineContext context;
    SoundLibrary* library = nullptr;
};

/** What the first instrument kept of a row's object. */
struct Written
{
    // The serialised object as it was right after the write. Every later copy, in either
    // instrument, is compared with these bytes.
    std::string message;
    std::string exported;
    long long rowId = 0;
};

// Uses EXPECT so that it can return a value. On a failed write the test is marked as failed and
// the caller gets what was written so far.
std::string messageOf(const ServerObject& object)
{
    std::string bytes;
    EXPECT_TRUE(object.writeToBuffer(bytes));
    return bytes;
}

/** The stored object with its type named without the package, as files
    made elsewhere carry it; empty when it has sections besides the record
    and its ObjectInfo. */
std::string withBareTypeName(const std::string& stored)
{
    CodedStreamInput input;
    ZarvProtocolMessage::FileInfo header;
    std::string record;
    ZarvProtocolMessage::ObjectInfo info;
    // The stream is read front to back, so the header has to come before the record, and && stops
    // at the first failure. The object info is fetched by a separate read of the whole string.
    EXPECT_TRUE(input.openBuffer(stored.data(), static_cast<int>(stored.size())) && FileInfo::readFrom(header, input)
                && input.readBytes(record) && readStoredObjectInfoFromString(stored, info));
    // The two sections are the record and its ObjectInfo, and the writer below takes just these
    // two. An object with more would lose the rest, so the empty string tells the caller to skip
    // this check.
    if (header.payload_info_size() != 2)
        return std::string();
    const ZarvProtocolMessage::PayloadInfo& main = header.payload_info(0);
    std::string bare;
    // The record, the version and the info are passed on unchanged; the type name is the one thing
    // that differs from the original.
    EXPECT_TRUE(writeStoredBytesToString(bare, record, bareStorageTypeName(main.type()), main.version(), &info));
    return bare;
}

class StoredTypeRoundTripTest : public ::testing::TestWithParam<Row>
{
protected:
    /** Made and changed in the first instrument, written to its library,
        read back into a fresh object and exported. */
    void writeInFirstInstrument(Written& written)
    {
        const Row& row = GetParam();
        // Local to this function, so the first context is destroyed before the test body builds
        // the second instrument. What survives is the data in written, and nothing that refers to
        // the old context.
        Instrument first(rootA.path);
        Made original = row.make(first.context);
        ASSERT_NE(original.object, nullptr);
        row.change(*original.object);
        // Row id 0 and a null UUID stand for an object that has no row yet, and the id of the new
        // row comes back.
        written.rowId = original.object->writeToDatabase(0, Poco::UUID::null());
        ASSERT_GT(written.rowId, 0);
        Sound::Record record;
        ASSERT_TRUE(first.library->getDatabase()->selectRecordByRowId(Sound::COLUMN_ID, written.rowId, record));
        EXPECT_EQ(row.dataType, record.data_type());
        written.message = messageOf(*original.object);

        // Built by the same function but left at its defaults. Equal messages therefore mean that
        // each changed setting really came back from the library.
        Made loaded = row.make(first.context);
        ASSERT_TRUE(loaded.object->copyFromDatabase(written.rowId, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY));
        EXPECT_EQ(written.message, messageOf(*loaded.object)) << "written:\n"
                                                              << original.object->getDebugString() << "read back:\n"
                                                              << loaded.object->getDebugString();

        ASSERT_TRUE(first.library->exportToBuffer(written.rowId, written.exported, false));
        std::string type;
        ASSERT_TRUE(readStoredTypeNameFromString(written.exported, type));
        EXPECT_EQ(original.object->getStorageTypeName(), type) << "the export names the type as its writer does";
        // The objects are destroyed under the context's write lock. exclusive is declared last, so
        // it is released before first, and with it the context, goes away. loaded and original are
        // already empty by then.
        Context::WriteLock exclusive(first.context);
        loaded = Made();
        original = Made();
    }

    // Two roots keep the instruments' files apart. GoogleTest makes a new fixture for each
    // parameter, so no stored type sees the files of another.
    TestSupport::TempFolder rootA{"zarv-roundtrip-a"};
    TestSupport::TempFolder rootB{"zarv-roundtrip-b"};
};

} // namespace

TEST_P(StoredTypeRoundTripTest, WrittenReadBackExportedAndImportedIntoAFreshInstrument)
{
    const Row& row = GetParam();
    Written written;
    writeInFirstInstrument(written);
    // A fatal assertion in the helper returns from the helper only. Without this check the test
    // would go on and import an empty buffer.
    if (HasFatalFailure())
        return;

    Instrument second(rootB.path);
    SoundLibraryBase::ImportOptions options;
    // The import is told which context to work in, here that of the instrument that receives the
    // object.
    options.context = &second.context;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(second.library->importFromBuffer({written.exported}, options, result, 1)) << result.failure;
    EXPECT_EQ(1, result.numRecordsImported);
    ASSERT_EQ(1u, result.importedRecords.size());
    // Taken from the import result because the row id is local to each library; the one in written
    // belongs to the first instrument.
    const long long rowId = result.importedRecords[0].rowId;
    Sound::Record record;
    ASSERT_TRUE(second.library->getDatabase()->selectRecordByRowId(Sound::COLUMN_ID, rowId, record));
    EXPECT_EQ(row.dataType, record.data_type());

    Made imported = row.make(second.context);
    ASSERT_TRUE(imported.object->copyFromDatabase(rowId, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY));
    // Compares across the two instruments: the bytes written in the first against those of an
    // object loaded from the second one's library.
    EXPECT_EQ(written.message, messageOf(*imported.object)) << imported.object->getDebugString();

    // The same object named by the bare type imports onto its row and loads alike.
    const std::string bare = withBareTypeName(written.exported);
    if (!bare.empty())
    {
        SoundLibraryBase::ImportResult again;
        ASSERT_TRUE(second.library->importFromBuffer({bare}, options, again, 1)) << again.failure;
        ASSERT_EQ(1u, again.importedRecords.size());
        // The second import must land on the row of the first. A different id would mean that the
        // change of type name alone had made a duplicate.
        EXPECT_EQ(rowId, again.importedRecords[0].rowId);
        Made reread = row.make(second.context);
        ASSERT_TRUE(reread.object->copyFromDatabase(rowId, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY));
        EXPECT_EQ(written.message, messageOf(*reread.object)) << reread.object->getDebugString();
        // This lock ends with the block, so it is released before the one below is taken on the
        // same context.
        Context::WriteLock exclusive(second.context);
        reread = Made();
    }
    Context::WriteLock exclusive(second.context);
    imported = Made();
}

namespace
{

/** The stored file's header and main record. */
bool readMainRecord(const std::string& path, ZarvProtocolMessage::FileInfo& header, std::string& record)
{
    // Reads in file order and stops at the first step that fails, so header and record may be
    // partly filled when the result is false.
    CodedStreamInput input;
    return input.openFile(path, 0) && FileInfo::readFrom(header, input) && input.readBytes(record);
}

/** The "name" field of the record as the message its header names; none
    when that message has no such field. */
std::optional<std::string> storedNameOf(const std::string& type, const std::string& record)
{
    using namespace google::protobuf;
    // The bare name is put behind the package again, so the lookup works the same whether the file
    // names its type with the package or without it.
    const Descriptor* descriptor =
        DescriptorPool::generated_pool()->FindMessageTypeByName("ZarvProtocolMessage." + bareStorageTypeName(type));
    EXPECT_NE(descriptor, nullptr) << type;
    if (descriptor == nullptr)
        return std::nullopt;
    // Not every stored message has a name. The caller skips its rename check when nothing is
    // returned, so a missing or non-string field is no failure here.
    const FieldDescriptor* name = descriptor->FindFieldByName("name");
    if (name == nullptr || name->type() != FieldDescriptor::TYPE_STRING)
        return std::nullopt;
    // New() hands over a message that the caller owns, hence the unique_ptr. Reflection lets one
    // function read the name of any stored type without a case for each.
    std::unique_ptr<Message> message(MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
    EXPECT_TRUE(message->ParseFromString(record));
    return message->GetReflection()->GetString(*message, name);
}

// Adds a database row alone and writes no multisample file. The rows made here share the name
// "Grand" and differ in UUID and collection, so a remap that looks for "Grand" in one collection
// has a single match.
void addMultisample(SoundLibrary& library, const Poco::UUID& uuid, const std::string& collection)
{
    Sound::Record record;
    record.set_data_type(Sound::DATA_TYPE_MULTISAMPLE);
    record.mutable_info()->set_uuid(uuidText(uuid));
    record.mutable_info()->set_name("Grand");
    record.mutable_info()->set_collection_name(collection);
    library.getDatabase()->insertOrReplaceRecord(record);
}

} // namespace

// The file of every stored type carries its stored version, and each reader
// takes it, also at an older version the instrument wrote: a copy back from
// the library, a rename that reaches the stored name, a remap that moves its
// multisample references, and an export imported into a fresh instrument
// that exports the same bytes again.
TEST_P(StoredTypeRoundTripTest, TheWriterTakesTheTablesVersionAndEveryReaderRefusesANewerOne)
{
    const Row& row = GetParam();
    Instrument first(rootA.path);
    Made original = row.make(first.context);
    ASSERT_NE(original.object, nullptr);
    auto* written = dynamic_cast<StorableObjectBase*>(original.object);
    ASSERT_NE(written, nullptr);
    // The version is known in two places, by type name and by the object itself. They have to
    // agree, or an object could write files that its own readers turn down.
    const int32_t table = readableStorageVersion(written->getStorageTypeName());
    EXPECT_EQ(table, written->getStorageVersion());
    const long long rowId = original.object->writeToDatabase(0, Poco::UUID::null());
    ASSERT_GT(rowId, 0);
    Sound::Record record;
    ASSERT_TRUE(first.library->getDatabase()->selectRecordByRowId(Sound::COLUMN_ID, rowId, record));
    Poco::UUID uuid;
    ASSERT_TRUE(uuidFromBytes(record.info().uuid(), uuid));
    // The record gives the UUID, and the library turns that into the path of the file. This lets
    // the test replace the file behind the library's back while the row stays as it is.
    const std::string file = first.library->classifyObjectUuid(uuid).toString();
    ZarvProtocolMessage::FileInfo header;
    std::string main;
    ASSERT_TRUE(readMainRecord(file, header, main));
    EXPECT_EQ(table, header.payload_info(0).version()) << "the file carries the table's version";

    // The same message under the next version number, which no reader takes.
    ZarvProtocolMessage::ObjectInfo info;
    // Has to happen before the file is truncated below, since the info is written back into the
    // new bytes together with the unchanged record.
    ASSERT_TRUE(readStoredObjectInfoFromFile(file, info));
    std::string newer;
    // For a type at version 2 this writes the same record as version 3. The number is the only
    // difference, so a refusal can have no other cause.
    ASSERT_TRUE(writeStoredBytesToString(newer, main, header.payload_info(0).type(), table + 1, &info));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the reads below open it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << newer;
    Made loaded = row.make(first.context);
    auto* reader = dynamic_cast<StorableObjectBase*>(loaded.object);
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(loaded.object->copyFromDatabase(rowId, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY))
        << "a copy from the library";
    // The three reads take different ways in: through the library row, straight from the file and
    // from bytes in memory. Each has to make the version check.
    EXPECT_FALSE(reader->readStoredObjectFromFile(file, nullptr)) << "a read of the file";
    EXPECT_FALSE(reader->readStoredObjectFromString(newer, nullptr)) << "a read of its bytes";
    Context::WriteLock exclusive(first.context);
    loaded = Made();
    original = Made();
}

// Runs once for each version a type may have on disk. Each pass puts the file at that version,
// copies it back from the library, renames it and, for types with multisample references, remaps
// those. The passes work on the same row and file, so a later one starts from what the earlier one
// left.
TEST_P(StoredTypeRoundTripTest, EveryReaderTakesTheVersionsTheInstrumentWrites)
{
    const Row& row = GetParam();
    const Poco::UUID grandA = Poco::UUIDGenerator::defaultGenerator().createRandom();
    const Poco::UUID grandB = Poco::UUIDGenerator::defaultGenerator().createRandom();
    Instrument first(rootA.path);
    Made original = row.make(first.context);
    ASSERT_NE(original.object, nullptr);
    row.change(*original.object);
    // Has to follow change: the piano's refer builds on the current settings, and a change made
    // later could alter the message the references were put into.
    if (row.refer)
        row.refer(*original.object, grandA);
    // The table in this test states the version as a fixed number, so raising a type's version
    // without updating its row here fails.
    EXPECT_EQ(row.storedVersion, original.object->getStorageVersion());
    const long long rowId = original.object->writeToDatabase(0, Poco::UUID::null());
    ASSERT_GT(rowId, 0);
    Sound::Record record;
    ASSERT_TRUE(first.library->getDatabase()->selectRecordByRowId(Sound::COLUMN_ID, rowId, record));
    Poco::UUID uuid;
    ASSERT_TRUE(uuidFromBytes(record.info().uuid(), uuid));
    const std::string file = first.library->classifyObjectUuid(uuid).toString();
    addMultisample(*first.library, grandA, "A");
    addMultisample(*first.library, grandB, "B");

    // The current version comes first. For MultiSampleSet this gives {1, 0}, and for types without
    // older versions a single pass.
    std::vector<int32_t> versions{row.storedVersion};
    versions.insert(versions.end(), row.olderVersions.begin(), row.olderVersions.end());
    // Remembers which of the two multisamples the file refers to now. Each remap moves the
    // reference to the other one, so the next pass has to start from there.
    bool referencesInB = false;
    for (const int32_t version : versions)
    {
        SCOPED_TRACE("version " + std::to_string(version));
        ZarvProtocolMessage::FileInfo header;
        std::string main;
        ASSERT_TRUE(readMainRecord(file, header, main));
        const std::string type = header.payload_info(0).type();
        if (version != row.storedVersion)
        {
            // As the instrument wrote it before: the same message under the older number.
            ZarvProtocolMessage::ObjectInfo info;
            ASSERT_TRUE(readStoredObjectInfoFromFile(file, info));
            // The rewrite below stores the record and its info and nothing else, so it is faithful
            // only for a file with exactly these two sections.
            ASSERT_EQ(2, header.payload_info_size());
            std::string older;
            ASSERT_TRUE(writeStoredBytesToString(older, main, type, version, &info));
            std::ofstream(file, std::ios::binary | std::ios::trunc) << older;
        }
        // Read again because the file may just have been replaced; header would otherwise still
        // show the version from before.
        ASSERT_TRUE(readMainRecord(file, header, main));
        EXPECT_EQ(version, header.payload_info(0).version());

        Made loaded = row.make(first.context);
        EXPECT_TRUE(loaded.object->copyFromDatabase(rowId, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY))
            << "a copy from the library";

        // The version is part of the name, so the second pass cannot succeed on the name that the
        // first one left behind.
        const std::string name = "Renamed " + std::to_string(version);
        Sound::Record example;
        example.mutable_info()->set_name(name);
        // The range is half open, so rowId to rowId + 1 is this one row. The column set limits the
        // update to the name, and the other fields of example stay unused.
        ASSERT_TRUE(
            first.library->updateMetadata(SoundLibraryBase::RowIds(rowId, rowId + 1), {Sound::COLUMN_NAME}, example));
        // The rename rewrites the file, so the record in main is out of date until this read. The
        // lines below also use it as the source for the older file.
        ASSERT_TRUE(readMainRecord(file, header, main));
        const std::optional<std::string> storedName = storedNameOf(type, main);
        if (storedName)
            EXPECT_EQ(name, *storedName) << "the rename reaches the stored name";
        EXPECT_EQ(row.storedVersion, header.payload_info(0).version()) << "a rewrite writes the stored version";

        if (row.refer)
        {
            // Older files are rewritten at the stored version: put the number back.
            if (version != row.storedVersion)
            {
                ZarvProtocolMessage::ObjectInfo info;
                // Read after the rename, so the info that goes back into the older file already
                // has the new name.
                ASSERT_TRUE(readStoredObjectInfoFromFile(file, info));
                std::string older;
                ASSERT_TRUE(writeStoredBytesToString(older, main, type, version, &info));
                std::ofstream(file, std::ios::binary | std::ios::trunc) << older;
            }
            // The first pass moves the reference from grandA to grandB, the second from grandB
            // back to grandA.
            const Poco::UUID from = referencesInB ? grandB : grandA;
            const Poco::UUID to = referencesInB ? grandA : grandB;
            std::string log;
            // The lookup names the old UUID with "Grand" and gives the collection to search. The
            // object has one reference, so one change is expected; log explains any other count.
            EXPECT_EQ(1, first.library->remapMultiSampleReferences({{from, "Grand"}}, {referencesInB ? "A" : "B"}, log))
                << log;
            referencesInB = !referencesInB;
            ASSERT_TRUE(readMainRecord(file, header, main));
            // Comparing the whole list shows two things at once: the new UUID is there and the old
            // one is gone.
            EXPECT_EQ(std::vector<std::string>{uuidText(to)}, row.referencesOf(main))
                << "the remap moves its references";
            // The same object is loaded a second time, which shows that the file is still readable
            // after the remap rewrote it.
            EXPECT_TRUE(loaded.object->copyFromDatabase(rowId, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY));
        }
        // Taken and released within each pass, so that the library calls of the next pass do not
        // run under this lock.
        Context::WriteLock exclusive(first.context);
        loaded = Made();
    }

    // Exported, imported into a fresh instrument and exported again: the same bytes.
    std::string exported;
    ASSERT_TRUE(first.library->exportToBuffer(rowId, exported, false));
    {
        // The block ends the lock before the second instrument is built. first itself lives on to
        // the end of the test, but its library is not used again, as the second instrument takes
        // it over.
        Context::WriteLock exclusive(first.context);
        original = Made();
    }
    Instrument second(rootB.path);
    SoundLibraryBase::ImportOptions options;
    options.context = &second.context;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(second.library->importFromBuffer({exported}, options, result, 1)) << result.failure;
    ASSERT_EQ(1u, result.importedRecords.size());
    std::string again;
    ASSERT_TRUE(second.library->exportToBuffer(result.importedRecords[0].rowId, again, false));
    // Compared with == inside EXPECT_TRUE, so a failure prints this message and not two long
    // binary strings.
    EXPECT_TRUE(exported == again) << "the round trip keeps every byte";
}

INSTANTIATE_TEST_SUITE_P(EveryStoredType, StoredTypeRoundTripTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

namespace
{

// A product whose hooks do nothing and which has no settings of its own, so the test runs the
// engine without any product-specific behaviour.
class SoundingProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
};

/** Clears every trigger's trigger_at_note_on, as a file written without it. */
void leaveOutNoteOnFlags(google::protobuf::Message& message)
{
    using google::protobuf::FieldDescriptor;
    const google::protobuf::Reflection* reflection = message.GetReflection();
    // ListFields() reports the fields that are set and copies them into this vector, so clearing
    // one of them inside the loop does not disturb the walk.
    std::vector<const FieldDescriptor*> fields;
    reflection->ListFields(message, &fields);
    for (const FieldDescriptor* field : fields)
    {
        // Must come before the type check. The flag is a plain value and no message, so the next
        // branch would skip it. Other plain fields are skipped there, and messages, single or
        // repeated, are entered recursively.
        if (message.GetDescriptor()->name() == "Trigger" && field->name() == "trigger_at_note_on")
            reflection->ClearField(&message, field);
        else if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE)
            continue;
        else if (field->is_repeated())
            for (int i = 0; i < reflection->FieldSize(message, field); ++i)
                leaveOutNoteOnFlags(*reflection->MutableRepeatedMessage(&message, field, i));
        else
            leaveOutNoteOnFlags(*reflection->MutableMessage(&message, field));
    }
}

/** The modulator types of the program's common slots, in slot order. */
constexpr int32_t slotTypes[] = {1, 7, 10};
// Matches slotTypes index by index and is used for failure messages. Keep both arrays in step, and
// at three entries, since the loops below count to 3.
constexpr const char* slotNames[] = {"LFO", "Step Sequencer", "Classic Vector EG"};

} // namespace

// A performance whose program has an LFO, a step sequencer and a vector EG in
// its common slots, read from a message that leaves trigger_at_note_on out,
// stored, exported and imported into a fresh instrument: once selected there,
// each slot's lane starts.
TEST(StoredTypeSoundingTest, ModulatorsStoredWithoutTheNoteOnFlagRunAfterTheRoundTrip)
{
    // Declared outside the block below so that both folders outlive the instruments that use them.
    TestSupport::TempFolder rootA{"zarv-sounding-a"};
    TestSupport::TempFolder rootB{"zarv-sounding-b"};
    // The exported bytes are all that passes from the first instrument to the second.
    std::string exported;
    {
        Instrument first(rootA.path);
        // The pool's default performance, whose first track plays a program.
        Performance* performance =
            first.context.get<PerformanceResources>().performancePool->acquireObject(0, BackgroundLoader::Immediate);
        ASSERT_NE(performance, nullptr);
        Program& program = *performance->getTrackList().getSignal(0)->getTrack()->getProgram();
        CommonModulatorList& modulators = program.getModulators();
        // The slots are addressed as 0 to 2 from here on, which relies on the default program
        // having no modulators in this list beforehand.
        ASSERT_EQ(3, modulators.createChildren(-1, 3, Object::ChangedInternallyDirect));
        for (int i = 0; i < 3; ++i)
            modulators.getSlot(i)->getTypeParameter().setValue(number(slotTypes[i]), Object::ChangedInternallyDirect);
        ZarvProtocolMessage::Performance message;
        // The flags are removed from the message and not from the objects. Reading it back makes
        // the performance take whatever its reader assumes for a missing flag, and that state is
        // what gets stored and exported.
        performance->writeToMessage(message);
        leaveOutNoteOnFlags(message);
        ASSERT_TRUE(performance->readFromBuffer(message.SerializeAsString()));
        const long long rowId = performance->writeToDatabase(0, nullptr);
        ASSERT_GT(rowId, 0);
        ASSERT_TRUE(first.library->exportToBuffer(rowId, exported, false));
        // Gives back what acquireObject() handed out, while the pool's context still exists.
        performance->release(true);
    }

    Instrument second(rootB.path, TestSupport::clockedOptions(2));
    SoundingProduct product;
    SoundLibraryBase::ImportOptions options;
    options.context = &second.context;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(second.library->importFromBuffer({exported}, options, result, 1)) << result.failure;
    ASSERT_EQ(1u, result.importedRecords.size());
    PerformancePool& pool = *second.context.get<PerformanceResources>().performancePool;
    // Loads through the pool, as playing the performance needs, and not into a free-standing
    // object. The immediate mode is why the load state can be checked right after the call.
    Performance* performance = pool.acquireObject(result.importedRecords[0].rowId, BackgroundLoader::Immediate);
    ASSERT_NE(performance, nullptr);
    ASSERT_EQ(PoolObject::Loaded, performance->getLoadState());
    CommonModulatorList& modulators =
        performance->getTrackList().getSignal(0)->getTrack()->getProgram()->getModulators();
    // The import has to bring all three slots along, or the indices used below would not refer to
    // the modulators set up in the first instrument.
    ASSERT_EQ(3, modulators.getNumSlots());

    OfflineAudioDriver driver{second.context, OfflineAudioDriver::Mode::freeRunning};
    second.context.get<EngineResources>().engine->getSystemCost()->setReactiveStealingEnabled(false);
    ASSERT_TRUE(driver.start());
    QftManager& qft = *second.context.get<EngineResources>().qftManager;
    // With the timer stopped, the one callback made by hand below handles the request. The check
    // that follows can therefore expect the performance to be current without waiting.
    qft.stopTimer();
    qft.requestPerformance(performance);
    qft.timerCallback();
    ASSERT_EQ(performance, qft.getCurrentPerformance());

    // Read between two blocks.
    const auto started = [&](int slot)
    {
        // Captured by reference in the lambda below. That works because callAndWait() returns only
        // after the lambda has run, so the variable is still there when it is written.
        bool triggered = false;
        second.context.get<EditResources>().synchronousEditQueue->callAndWait(
            [&]
            {
                // The cast is unchecked. It relies on the blocks of all three slot types having
                // this base, which is where triggered is declared.
                const auto* block = static_cast<const ModulatorWithTriggerBaseSubRateParams*>(
                    modulators.getSlot(slot)->getSubRateBlock(nullptr));
                // A slot that has no block yet counts as not started, so the caller asks again and
                // does not fail at once.
                triggered = block != nullptr && block->triggered[0] != 0;
            });
        return triggered;
    };
    // An EXPECT, so that one silent slot does not hide the state of the others. Each slot is
    // polled because its lane starts while the driver runs, at no fixed moment.
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_TRUE(TestSupport::waitFor([&] { return started(slot); })) << slotNames[slot] << ": its lane starts";

    // The driver stops first, so no block is rendered while the performance is let go. Then the
    // manager drops what it holds, and last the test returns its own reference.
    driver.stop();
    qft.releaseAll();
    performance->release(true);
}

// The physics modulator's "Name", set by a client or read from a stored
// message, is the name of its library record.
TEST(StoredTypeNameTest, ThePhysicsNameReachesItsLibraryRecord)
{
    TestSupport::TempFolder root{"zarv-physics-name"};
    Instrument instrument(root.path);
    auto physics = std::make_shared<WhirlaPhysics>(nullptr, 1, true);
    physics->getNameParameter().setValue(ParameterValue(std::string("Orbit")), Object::ChangedInternallyDirect);
    // The object info has to exist before any write to the library, since setting the name alone
    // must already reach it.
    ASSERT_NE(physics->getObjectInfo(), nullptr);
    EXPECT_EQ(physics->getObjectInfo()->name(), "Orbit");
    const int64_t rowId = physics->writeToDatabase(0, Poco::UUID::null());
    ASSERT_GT(rowId, 0);
    Sound::Record record;
    ASSERT_TRUE(instrument.library->getDatabase()->selectRecordByRowId(Sound::COLUMN_ID, rowId, record));
    EXPECT_EQ(record.info().name(), "Orbit");

    // Holds a name and nothing else. Reading it must update the object info in memory at once,
    // with no write to the library in between.
    ZarvProtocolMessage::WhirlaPhysics stored;
    stored.set_name("Spin");
    physics->readFromMessage(stored);
    EXPECT_EQ(physics->getObjectInfo()->name(), "Spin");
    // The object is destroyed under the write lock while its context still exists, and the lock is
    // released before instrument goes out of scope.
    Context::WriteLock exclusive(instrument.context);
    physics.reset();
}
