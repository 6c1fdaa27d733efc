/*
 * Checks how an object is written to the sound library and read back: a table row holds its
 * metadata, and a file found through the row's UUID holds its contents. TestScale is the object
 * under test, with a name that travels in the ObjectInfo and a step count that travels in the
 * stored message. The fixture builds a library in a temporary folder and records the row changes
 * it announces. The tests write a scale, change the table or the file directly, and then see
 * through copyFromDatabase which of the two is used. The file system must be set up before the
 * library is initialised.
 */
#include "Engine/EngineContext.h"
#include "SoundLibrary/DatabaseObject.h"

#include "../support/TempFolder.h"
#include "Bank/Scale.pb.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/IntParameter.h"
#include "Parameter/StringParameter.h"
#include "Parameter/StringParameterDescriptor.h"
#include "PooledTestObjects.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/StoredFile.h"
#include "UndoRoot.h"
#include "Undo/UndoManager.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

using namespace Calypter;

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;
using SoundRecord = Sound::Record;
using RowIds = SoundLibraryBase::RowIds;

// Static, because the scales are handed a pointer to it and so it has to outlive them.
StringParameterDescriptor& nameDescriptor()
{
    static StringParameterDescriptor descriptor("Database Test Name", 64);
    return descriptor;
}

BasicParameterDescriptor& stepsDescriptor()
{
    static BasicParameterDescriptor descriptor("Database Test Steps", 0, 127, nullptr,
                                               ParameterDescriptor::TypeNumericInt, nullptr, true);
    return descriptor;
}

using ScaleBase = TypedStorableObjectBase<ZarvProtocolMessage::Scale, ServerObject>;

/** A scale bound to the library: a "Name" (kept in the ObjectInfo) and a
    step count stored as the pitch offsets of one octave. */
class TestScale : public DatabaseObject<ScaleBase>
{
public:
    explicit TestScale(const std::string& objectName = "Scale") : DatabaseObject(objectName)
    {
        addParameter(&name, "Name", &nameDescriptor(), ParameterValue(std::string("Unnamed")), 1);
        addParameter(&steps, "Steps", &stepsDescriptor(), ParameterValue(int32_t(12)), 1);
    }
    // The parameters are members of this class and are destroyed before the base class. They are
    // taken out of the child list first, so the base destructor finds no pointers to dead members.
    ~TestScale() override { removeChildren(0, getNumChildren(), false); }

    // The list ends with 0, and it is static because the caller gets a bare pointer.
    const int32_t* getDatabaseTypes() const override
    {
        static const int32_t types[] = {Sound::DATA_TYPE_SCALE, 0};
        return types;
    }

    // The count of entries carries the value: 7 steps give the offsets 0 to 6. With 0 steps the
    // octave is not even created.
    void writeToMessage(ZarvProtocolMessage::Scale& message) const override
    {
        for (int i = 0; i < steps.getValue().toInt(); ++i)
            message.mutable_octave()->add_pitch_offset(static_cast<float>(i));
    }
    // Counts the offsets and ignores their values. A message without an octave reads as an empty
    // one and gives 0 steps.
    void readFromMessage(const ZarvProtocolMessage::Scale& message) override
    {
        steps.setValue(ParameterValue(int32_t(message.octave().pitch_offset_size())), ChangedInternallyDirect);
    }

    int32_t getSteps() const { return steps.getValue().toInt(); }
    void setSteps(int32_t count) { steps.setValue(ParameterValue(count), ChangedInternallyDirect); }
    std::string getNameValue() const { return name.getValue().toString(); }
    void setNameValue(const std::string& text) { name.setValue(ParameterValue(text), ChangedInternallyDirect); }

    StringParameter name;
    IntParameter steps;
};

/** A pooled scale that is its own library record (like a pooled performance). */
class PooledScale : public TestScale, public PoolObject
{
public:
    explicit PooledScale(const std::string& objectName) : TestScale(objectName) {}
    // Keeps the object bound to its row after a write, where a plain TestScale is unbound again
    // and just remembers the row as its source.
    bool isLibraryRecord() const override { return true; }
    // Moves the object to its new row id in the pool, so that a lookup by row finds it.
    void databaseRowIdChanged(int64_t, int64_t newRowId) override { setPoolId(newRowId); }
    LoadState load(const std::atomic<bool>*) override { return Loaded; }
    Context* getContext() const override { return PoolObject::getContext(); }
    std::string getName() const override { return TestScale::getName(); }
};

using Root = TestSupport::UndoRoot;

// Stores one entry per call, so the size of a list is the number of notifications and not of rows.
struct Heard : SoundLibraryBase::Listener
{
    std::vector<RowIds> added, changed;
    void soundsAdded(SoundLibraryBase&, const RowIds& rows) override { added.push_back(rows); }
    void soundsChanged(SoundLibraryBase&, const RowIds& rows) override { changed.push_back(rows); }
};

struct IdWatcher : Object::Listener
{
    int databaseIdChanges = 0;
    int infoChanges = 0;
    void objectDatabaseIdChanged(Object*, bool) override { ++databaseIdChanges; }
    void objectInfoChanged(Object*) override { ++infoChanges; }
};

class DatabaseObjectTest : public ::testing::Test
{
protected:
    // Outlives the context, which saves its preferences there as it goes.
    TestSupport::TempFolder root{"zarv-dbobject"};
    // The process's library goes with the last engine context.
    EngineContext context;
    // Not owned; valid as long as the context lives.
    SoundLibrary* library = nullptr;
    Heard heard;

    void SetUp() override
    {
        // Comes first because the library takes its place on disk from the file system's root
        // folder.
        FileSystem::getInstance().initialise(root.path, false);
        library = SoundLibrary::getInstance();
        library->initialize();
        // Added after initialize, so the lists hold what the test itself causes.
        library->addListener(&heard);
    }
    // heard is destroyed before the context that keeps the library alive, so it must be taken off
    // here or the library would hold a dangling pointer.
    void TearDown() override { library->removeListener(&heard); }

    SoundDatabase& table() { return *library->getDatabase(); }

    // A missing row fails the test but does not end it; the caller then gets an empty record.
    SoundRecord row(int64_t id)
    {
        SoundRecord record;
        EXPECT_TRUE(table().selectRecordByRowId(Sound::COLUMN_ID, id, record));
        return record;
    }
};

} // namespace

TEST_F(DatabaseObjectTest, ANewCopyWritesANewRowAndForgetsIt)
{
    TestScale scale;
    scale.setNameValue("Just");
    EXPECT_EQ(scale.getObjectInfo()->name(), "Just");
    scale.setSteps(7);

    // Row 0 asks for a new row, and the null pointer leaves the choice of UUID to the library.
    const int64_t rowId = scale.writeToDatabase(0, nullptr);
    ASSERT_NE(rowId, 0);
    EXPECT_EQ(table().countRows(), 1u);
    ASSERT_EQ(heard.added.size(), 1u);
    // A single row is given as a range whose end is not included: rowId to rowId + 1.
    EXPECT_EQ(heard.added[0], RowIds(rowId, rowId + 1));
    EXPECT_TRUE(heard.changed.empty());

    // Unbound again, naming the row it wrote.
    EXPECT_EQ(scale.getDatabaseRowId(), 0);
    EXPECT_TRUE(scale.getUuid().isNull());
    // The new row is remembered as the source of the contents, while the object's own row and UUID
    // stay empty.
    EXPECT_EQ(scale.getCopiedFromDatabaseRowId(), rowId);
    const SoundRecord stored = row(rowId);
    Poco::UUID storedUuid;
    ASSERT_TRUE(uuidFromBytes(stored.info().uuid(), storedUuid));
    EXPECT_EQ(scale.getCopiedFromDatabaseUuid(), storedUuid);
    EXPECT_EQ(stored.data_type(), Sound::DATA_TYPE_SCALE);
    EXPECT_EQ(stored.info().name(), "Just");
    // Without a product that allows the clock, every time stamp is 0.
    EXPECT_EQ(stored.info().created_unix_time(), 0u);
    EXPECT_EQ(stored.info().last_modified_unix_time(), 0u);
    EXPECT_EQ(stored.info().last_accessed_unix_time(), 0u);
    EXPECT_TRUE(scale.isListeningToLibrary());

    // The library file holds the object and its ObjectInfo.
    const std::string file = library->classifyObjectUuid(storedUuid).toString();
    TestScale reread;
    ZarvProtocolMessage::ObjectInfo info;
    ASSERT_TRUE(reread.readStoredObjectFromFile(file, &info));
    EXPECT_EQ(reread.getSteps(), 7);
    EXPECT_EQ(info.name(), "Just");
    EXPECT_FALSE(Poco::File(file + ".tmp").exists());

    // A marker to show whether the string was written. It is replaced when the scale has a source
    // UUID and left alone when it has none.
    std::string copiedFrom = "kept";
    scale.getDatabaseUuid(copiedFrom);
    EXPECT_EQ(copiedFrom, stored.info().uuid());
    std::string none = "kept";
    TestScale().getDatabaseUuid(none);
    EXPECT_EQ(none, "kept");

    // Written again onto that row: replaced, a created time already set kept.
    ZarvProtocolMessage::ObjectInfo dated = *scale.getObjectInfo();
    // A nonzero time can be told from the 0 that a new stamp would give, so 123 in the row proves
    // that it was kept.
    dated.set_created_unix_time(123);
    scale.setObjectInfo(dated);
    scale.setSteps(9);
    // With an existing row the same id comes back, the table keeps one row, and listeners hear a
    // change instead of an addition.
    EXPECT_EQ(scale.writeToDatabase(rowId, nullptr), rowId);
    EXPECT_EQ(table().countRows(), 1u);
    ASSERT_EQ(heard.changed.size(), 1u);
    EXPECT_EQ(heard.changed[0], RowIds(rowId, rowId + 1));
    EXPECT_EQ(row(rowId).info().created_unix_time(), 123u);
    EXPECT_EQ(row(rowId).info().uuid(), stored.info().uuid()); // the row's UUID is taken
}

TEST_F(DatabaseObjectTest, AFailedFileWriteLeavesNoRow)
{
    TestScale scale;
    // Chosen by the test so that the target path is known before the write and can be blocked.
    const Poco::UUID uuid = Poco::UUIDGenerator::defaultGenerator().create();
    const std::string file = library->classifyObjectUuid(uuid).toString();
    // The inner folder keeps the blocking one from being empty, so it cannot simply be replaced by
    // a file.
    Poco::File(file + "/blocked").createDirectories(); // a folder where the file would go

    IdWatcher watcher;
    scale.addListener(&watcher);
    // 0 reports the failure. The checks below ask that the row, the temporary file and the
    // object's own binding all be as if no write had been tried.
    EXPECT_EQ(scale.writeToDatabase(0, &uuid), 0);
    EXPECT_EQ(table().countRows(), 0u);
    EXPECT_TRUE(heard.added.empty());
    EXPECT_TRUE(scale.getUuid().isNull());
    EXPECT_EQ(scale.getDatabaseRowId(), 0);
    EXPECT_EQ(scale.getCopiedFromDatabaseRowId(), 0);
    EXPECT_EQ(watcher.infoChanges, 0);
    EXPECT_FALSE(Poco::File(file + ".tmp").exists());
    scale.removeListener(&watcher);
}

TEST_F(DatabaseObjectTest, ALibraryRecordStaysBoundAndIsRefiled)
{
    DynamicObjectPool<PooledScale> pool("Scales", context);
    // -7 stands in for a row id that does not exist yet, and NoLoad hands the object out without a
    // load.
    auto* scale = pool.acquireObject(-7, BackgroundLoader::NoLoad);
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->getNameValue(), "Unnamed");
    scale->setNameValue("Pooled");

    const int64_t rowId = scale->writeToDatabase(0, nullptr);
    ASSERT_NE(rowId, 0);
    EXPECT_EQ(scale->getDatabaseRowId(), rowId);
    EXPECT_FALSE(scale->getUuid().isNull());
    EXPECT_EQ(scale->getCopiedFromDatabaseRowId(), 0);
    // The write gave the object a real row, and databaseRowIdChanged moved its pool id from -7 to
    // that row.
    EXPECT_FALSE(pool.contains(-7));
    EXPECT_TRUE(pool.contains(rowId));
    // PooledScale has several bases, so the cast picks the PoolObject part for the comparison.
    EXPECT_EQ(pool.findObject(rowId), static_cast<PoolObject*>(scale));

    // A library record follows metadata changes of its own row.
    table().getSession()->execute("UPDATE SoundDatabase SET Name='Renamed' WHERE ID=" + std::to_string(rowId));
    library->notifyRowsChanged(RowIds(rowId, rowId + 1));
    EXPECT_EQ(scale->getObjectInfo()->name(), "Renamed");
    EXPECT_EQ(scale->getNameValue(), "Renamed");
    // Gives back the use taken by acquireObject before the pool goes out of scope.
    static_cast<PoolObject*>(scale)->release(true);
}

TEST_F(DatabaseObjectTest, CopyingFromARowAndUndoingIt)
{
    TestScale source;
    source.setNameValue("Source");
    source.setSteps(5);
    const int64_t rowId = source.writeToDatabase(0, nullptr);
    ASSERT_NE(rowId, 0);
    // Changes the table alone; the file still says "Source". The name that the copy ends up with
    // shows which of them was read.
    table().getSession()->execute("UPDATE SoundDatabase SET Name='In the table' WHERE ID=" + std::to_string(rowId));

    Root root(context);
    TestScale copy;
    // The copy gets its undo manager through this parent, so it has to be attached before
    // getUndoManager is called.
    root.appendChild(&copy);
    IdWatcher watcher;
    copy.addListener(&watcher);
    UndoManagerBase& undo = *copy.getUndoManager();

    // Internally: read, no undo step; the name comes from the table.
    ASSERT_TRUE(copy.copyFromDatabase(rowId, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY));
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(copy.getSteps(), 5);
    EXPECT_EQ(copy.getNameValue(), "In the table");
    EXPECT_EQ(copy.getObjectInfo()->name(), "In the table");
    EXPECT_EQ(copy.getDatabaseRowId(), 0); // keeps its own (no) row and UUID
    EXPECT_TRUE(copy.getUuid().isNull());
    EXPECT_EQ(copy.getCopiedFromDatabaseRowId(), rowId);
    // Naming a new source counts as one change of database id, although the object's own row stays
    // 0.
    EXPECT_EQ(watcher.databaseIdChanges, 1);

    // By the user: one undo step, which brings the earlier contents back.
    copy.setSteps(2);
    ASSERT_TRUE(copy.copyFromDatabase(rowId, ZarvProtocolMessage::OBJECT_CHANGED_BY_USER_ACTION));
    EXPECT_EQ(copy.getSteps(), 5);
    ASSERT_TRUE(undo.canUndo());
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(copy.getSteps(), 2);

    // A missing row or a missing file changes nothing.
    EXPECT_FALSE(copy.copyFromDatabase(rowId + 100, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY));
    // Here the row stays and its file is gone, so the lookup succeeds and the read fails.
    Poco::File(library->classifyObjectUuid(source.getCopiedFromDatabaseUuid()).toString()).remove();
    copy.setSteps(3);
    EXPECT_FALSE(copy.copyFromDatabase(rowId, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY));
    // The 3 set just before is still there: a failed read must not leave the object half changed.
    EXPECT_EQ(copy.getSteps(), 3);
    copy.removeListener(&watcher);
}

TEST_F(DatabaseObjectTest, ABuiltInObjectIsReadFromItsCollectionFile)
{
    // Object 2 of collection 01-0003 (storage type 1), held only in the
    // collection's file.
    UuidBytes bytes{};
    // The first four bytes mark the UUID as built in. Byte 4 is the storage type, bytes 9 and 10
    // give the collection 01-0003, and the object number starts at byte 12, low byte first.
    std::copy_n(BuiltInUuid::makerWord, 4, bytes.begin());
    bytes[4] = 1;
    bytes[9] = 1;
    bytes[10] = 3;
    bytes[12] = 2;
    // Taken before the next loop overwrites the object number. With 0xFF in bytes 12 to 15 the
    // UUID names the collection's file instead of one object.
    const Poco::UUID object = uuidFromByteArray(bytes);
    for (int i = 12; i < 16; ++i)
        bytes[static_cast<std::size_t>(i)] = 0xFF;
    const std::string collectionFile = library->classifyObjectUuid(uuidFromByteArray(bytes)).toString();

    ZarvProtocolMessage::FileInfo header = FileInfo::create();
    TestScale probe;
    // The 3 matches the number of scales written below, which follow the header in the same file.
    FileInfo::addPayloadInfo(header, probe.getStorageTypeName(), probe.getStorageVersion(), 3);
    // Opening a file for writing does not by itself promise its folder, so that is made first.
    Poco::File(Poco::Path(collectionFile).parent()).createDirectories();
    CodedStreamOutput output;
    ASSERT_TRUE(output.openFile(collectionFile, 0, true, true));
    FileInfo::writeTo(header, output);
    // The scales have 1, 2 and 3 steps, so the step count read back tells which one was picked.
    for (int steps : {1, 2, 3})
    {
        ZarvProtocolMessage::Scale scale;
        for (int i = 0; i < steps; ++i)
            scale.mutable_octave()->add_pitch_offset(0.0f);
        output.writeMessage(scale);
    }
    // Must come before the read, since buffered data may not have reached the file until then.
    ASSERT_TRUE(output.close());

    SoundRecord record;
    record.set_data_type(Sound::DATA_TYPE_SCALE);
    record.mutable_info()->set_name("Built in");
    uuidToBytes(object, *record.mutable_info()->mutable_uuid());
    table().insertOrReplaceRecord(record);
    // Asked for straight after the insert, before another one can change the answer.
    const long long rowId = table().lastInsertRowId();

    TestScale copy;
    ASSERT_TRUE(copy.copyFromDatabase(rowId, ZarvProtocolMessage::OBJECT_CHANGED_INTERNALLY));
    // Object numbers count from 0, so object 2 is the third scale, the one with 3 steps.
    EXPECT_EQ(copy.getSteps(), 3);
    EXPECT_EQ(copy.getNameValue(), "Built in");
}

TEST_F(DatabaseObjectTest, CopiedFromUuidsAndTheNameParameter)
{
    TestScale source;
    const int64_t rowId = source.writeToDatabase(0, nullptr);
    const Poco::UUID sourceUuid = source.getCopiedFromDatabaseUuid();
    std::string sourceBytes;
    uuidToBytes(sourceUuid, sourceBytes);

    TestScale scale;
    IdWatcher watcher;
    scale.addListener(&watcher);
    struct Case
    {
        const char* name;
        std::string bytes;
        int64_t row;
        bool nullUuid;
    };
    // Five bytes cannot be a UUID, so both the UUID and the row are cleared. Sixteen bytes that no
    // row holds are kept as the UUID, with row 0. The known UUID comes back in between to show
    // that a bad value does no lasting harm.
    const Case cases[] = {
        {"known UUID", sourceBytes, rowId, false},
        {"5 bytes", "abcde", 0, true},
        {"known again", sourceBytes, rowId, false},
        {"UUID no row holds", std::string(16, '\x42'), 0, false},
    };
    int changes = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        scale.setDatabaseUuid(c.bytes);
        EXPECT_EQ(scale.getCopiedFromDatabaseRowId(), c.row);
        EXPECT_EQ(scale.getCopiedFromDatabaseUuid().isNull(), c.nullUuid);
        ++changes;
        // Each case differs from the one before it, so each call must bring exactly one
        // notification.
        EXPECT_EQ(watcher.databaseIdChanges, changes);
    }
    scale.setCopiedFromDatabaseUuid(sourceUuid);
    EXPECT_EQ(scale.getCopiedFromDatabaseRowId(), rowId);
    scale.setCopiedFromDatabaseUuid(Poco::UUIDGenerator::defaultGenerator().create());
    EXPECT_EQ(scale.getCopiedFromDatabaseRowId(), 0);

    // "Name" feeds the ObjectInfo; other parameters do not.
    watcher.infoChanges = 0;
    scale.setNameValue("Pythagorean");
    EXPECT_EQ(scale.getObjectInfo()->name(), "Pythagorean");
    EXPECT_EQ(watcher.infoChanges, 1);
    scale.setSteps(3);
    EXPECT_EQ(watcher.infoChanges, 1);

    // setObjectInfo keeps the object's UUID and renames it.
    ZarvProtocolMessage::ObjectInfo info;
    info.set_name("Given");
    // Another object's UUID, put in on purpose: the scale must take the name from this info but
    // not the identity.
    info.set_uuid(sourceBytes);
    scale.setObjectInfo(info);
    EXPECT_EQ(scale.getNameValue(), "Given");
    EXPECT_TRUE(scale.getUuid().isNull());
    scale.removeListener(&watcher);
}
