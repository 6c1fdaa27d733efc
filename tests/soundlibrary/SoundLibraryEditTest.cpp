// Changing stored sounds in place and copying them out: metadata, tags,
// deletion, duplication, collections, stored-file rewriting and export, on a
// real database file under a temporary storage root.
#include "SoundLibrary/SoundLibrary.h"

#include "../support/TempFolder.h"
#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/Performance.pb.h"
#include "Bank/Program.pb.h"
#include "Context/Context.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundList.pb.h"
#include "FileSystem/FileSystem.h"
#include "LibraryTestRoot.h"
#include "SoundLibrary/StoredObjectRewriting.h"
#include "Storage/StoredFile.h"
#include "Utility/ObjectUuid.h"

#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

namespace PB = ZarvProtocolMessage;
namespace Sound = ZarvProtocolMessage::SoundDatabase;
using ObjectInfo = PB::ObjectInfo;
using Record = SoundLibraryBase::Record;
using RowIds = SoundLibraryBase::RowIds;
using TestSupport::readWholeFile;
using LibraryTest::bytesOf;
using LibraryTest::exists;
using LibraryTest::newUuid;

// Walks the folder depth-first and returns the paths of its files relative to it. Names are sorted
// within each folder, so results can be compared with fixed lists: "000_Loose.program" comes
// before "x/001_Member.program" because "0" sorts before "x". A missing folder gives an empty
// list, and an empty sub-folder leaves no trace, so a check for "nothing written" here means no
// files, not no folders.
std::vector<std::string> filesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    // Held in a std::function captured by reference, because a lambda has no name of its own with
    // which to call itself for the sub-folders.
    std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& path,
                                                                            const std::string& prefix) {
        if (!exists(path))
            return;
        std::vector<std::string> names;
        Poco::File(path).list(names);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
        {
            if (Poco::File(path + "/" + name).isDirectory())
                walk(path + "/" + name, prefix + name + "/");
            else
                files.push_back(prefix + name);
        }
    };
    walk(folder, "");
    return files;
}

// Builds library content without going through an import: add() writes the row and its file
// directly, and the read helpers fetch the two sides separately. Tests can therefore bring a row
// and its file out of step and see which of them an operation changed.
class SoundLibraryEditTest : public LibraryTest::Fixture
{
protected:
    /** Stores bytes as the library file of a new row of the type; its row id. */
    long long add(Sound::DataType type, const ObjectInfo& info, const std::string& bytes)
    {
        Record record;
        record.set_data_type(type);
        *record.mutable_info() = info;
        // Inserting through the database object bypasses the library's own operations, so the
        // listener is not told of an added row; the duplicate test relies on this when it expects
        // exactly one entry in heard.added.
        library->getDatabase()->insertOrReplaceRecord(record);
        Poco::UUID uuid;
        uuidFromBytes(info.uuid(), uuid);
        // The path is derived from the UUID in the ObjectInfo, which is also what fileOfRow()
        // derives it from later. The info must therefore carry a 16-byte UUID before add() is
        // called.
        const std::string path = libraryFile(uuid);
        Poco::File(Poco::Path(path).parent()).createDirectories();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // it, so the file is complete before anyone reads it.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Still the id of the record above, since nothing else is inserted in between.
        return library->getDatabase()->lastInsertRowId();
    }

    // Puts the same name into the program message, the ObjectInfo stored behind it and the row, so
    // a test can check that a rename reaches all three. The caller gets the ObjectInfo as written
    // when it passes a pointer; null is allowed.
    long long addProgram(const std::string& name, ObjectInfo* out = nullptr)
    {
        ObjectInfo info;
        info.set_name(name);
        info.set_uuid(bytesOf(newUuid()));
        PB::Program program;
        program.set_name(name);
        std::string bytes;
        // EXPECT instead of ASSERT, because a fatal GoogleTest assertion can only be used in a
        // function that returns void. The other helpers with a return value do the same, so a
        // failure inside them is recorded but the test runs on.
        EXPECT_TRUE(writeStoredMessageToString(bytes, program, "Program", 2, &info));
        if (out != nullptr)
            *out = info;
        return add(Sound::DATA_TYPE_PROGRAM, info, bytes);
    }

    Record recordOf(long long rowId)
    {
        Record record;
        EXPECT_TRUE(library->readRecord(rowId, record));
        return record;
    }

    // Looks the path up through the row, so the row must still exist; the file need not. Tests
    // that delete rows collect the paths beforehand.
    std::string fileOfRow(long long rowId)
    {
        Poco::UUID uuid;
        uuidFromBytes(recordOf(rowId).info().uuid(), uuid);
        return libraryFile(uuid);
    }

    // Reads the ObjectInfo from the stored file and not from the row, which makes it the
    // counterpart of recordOf() when both sides have to agree.
    ObjectInfo fileInfo(long long rowId)
    {
        ObjectInfo info;
        EXPECT_TRUE(readStoredObjectInfoFromFile(fileOfRow(rowId), info));
        return info;
    }
};

} // namespace

TEST_F(SoundLibraryEditTest, ANewNameReachesTheRowTheObjectInfoAndTheStoredMessage)
{
    const long long program = addProgram("Old Program");
    ObjectInfo multiInfo;
    multiInfo.set_name("Old Multi");
    multiInfo.set_uuid(bytesOf(newUuid()));
    std::string multiBytes;
    // The multisample payload is plain text, not a message with a name field, so its name lives in
    // the ObjectInfo alone. A rename must rewrite that part and hand the payload through
    // unchanged, which is checked after the loop.
    ASSERT_TRUE(writeStoredBytesToString(multiBytes, "raw multisample", "MultiSample", 0, &multiInfo));
    const long long multi = add(Sound::DATA_TYPE_MULTISAMPLE, multiInfo, multiBytes);
    ObjectInfo listInfo;
    listInfo.set_name("Old List");
    listInfo.set_uuid(bytesOf(newUuid()));
    PB::SoundList list;
    list.set_name("Old List");
    std::string listBytes;
    ASSERT_TRUE(writeStoredMessageToString(listBytes, list, "SoundList", 0, &listInfo));
    const long long soundList = add(Sound::DATA_TYPE_SOUND_LIST, listInfo, listBytes);

    for (const long long row : {program, multi, soundList})
    {
        SCOPED_TRACE(row);
        Record example;
        example.mutable_info()->set_name("New Name");
        example.mutable_info()->set_rating(5); // not a chosen column
        // Cleared on each pass so that the exact comparison below sees just the one notification
        // for this row.
        heard.rewritten.clear();
        ASSERT_TRUE(library->updateMetadataForRow(row, {Sound::COLUMN_NAME}, example));
        EXPECT_EQ(recordOf(row).info().name(), "New Name");
        EXPECT_EQ(recordOf(row).info().rating(), 0u);
        EXPECT_EQ(fileInfo(row).name(), "New Name");
        // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so
        // the commas inside them would split the macro's arguments.
        EXPECT_EQ(heard.rewritten, (std::vector<std::pair<long long, bool>>{{row, true}}));
    }
    PB::Program storedProgram;
    ASSERT_TRUE(readStoredMessageFile(fileOfRow(program), storedProgram, "Program", 2, nullptr));
    EXPECT_EQ(storedProgram.name(), "New Name");
    std::string raw;
    ASSERT_TRUE(readStoredBytesFile(fileOfRow(multi), raw, "MultiSample", 0, nullptr));
    EXPECT_EQ(raw, "raw multisample");
    PB::SoundList storedList;
    ASSERT_TRUE(readStoredMessageFile(fileOfRow(soundList), storedList, "SoundList", 0, nullptr));
    EXPECT_EQ(storedList.name(), "New Name");

    // A row whose file is gone changes only its row; a file that cannot be rewritten answers false.
    ::unlink(fileOfRow(multi).c_str());
    Record example;
    example.mutable_info()->set_name("Row Only");
    EXPECT_TRUE(library->updateMetadataForRow(multi, {Sound::COLUMN_NAME}, example));
    EXPECT_EQ(recordOf(multi).info().name(), "Row Only");
    // The row stays intact while its file stops being a stored object, so the next update can
    // change the row but has no ObjectInfo to rewrite.
    std::ofstream(fileOfRow(program), std::ios::trunc) << "damaged";
    example.mutable_info()->set_name("Both");
    // Ranges are half-open, so (program, program + 1) holds a single row id. The second range adds
    // the multisample, whose file was removed above.
    RowIds both(program, program + 1);
    both.insertRange(multi, multi + 1);
    // The result is false because of the program's damaged file, yet the batch is not abandoned:
    // the multisample's row still takes the new name, and the damaged bytes are left as they were.
    EXPECT_FALSE(library->updateMetadata(both, {Sound::COLUMN_NAME}, example));
    EXPECT_EQ(recordOf(multi).info().name(), "Both");
    EXPECT_EQ(readWholeFile(fileOfRow(program)), "damaged");
}

TEST_F(SoundLibraryEditTest, TagsAreAddedOnceRemovedEverywhereAndNeverSplit)
{
    const long long row = addProgram("Tagged");
    const RowIds rows(row, row + 1);
    // The same tag twice in one call must end up in the row once; the later call with "warm"
    // covers a tag that is already there.
    ASSERT_TRUE(library->addTag(rows, {"warm", "warm"}));
    const ObjectInfo once = recordOf(row).info();
    EXPECT_EQ(std::vector<std::string>(once.tag().begin(), once.tag().end()), std::vector<std::string>{"warm"});
    ASSERT_TRUE(library->addTag(rows, {"bright", "warm"}));
    // A second "warm" around "bright", as an older file may hold it.
    Record record = recordOf(row);
    record.mutable_info()->add_tag("warm");
    // The record carries its row id, so this replaces the row in place. The file is not touched
    // and still holds a single "warm", so the removal has to bring two differing tag lists to the
    // same result.
    library->getDatabase()->insertOrReplaceRecord(record);
    ASSERT_TRUE(library->removeTag(rows, {"warm"}));
    const ObjectInfo info = recordOf(row).info();
    EXPECT_EQ(std::vector<std::string>(info.tag().begin(), info.tag().end()), std::vector<std::string>{"bright"});
    const ObjectInfo stored = fileInfo(row);
    EXPECT_EQ(std::vector<std::string>(stored.tag().begin(), stored.tag().end()), std::vector<std::string>{"bright"});
    EXPECT_FALSE(heard.changed.empty());

    const std::size_t told = heard.changed.size();
    // The tag containing a semicolon makes the whole call fail: "fine" is not added either, the
    // row keeps its one tag and no change is told.
    EXPECT_FALSE(library->addTag(rows, {"fine", "a;b"}));
    EXPECT_EQ(recordOf(row).info().tag_size(), 1);
    EXPECT_EQ(heard.changed.size(), told);
}

TEST_F(SoundLibraryEditTest, DeletionRemovesRowsAndFilesAndTellsOnce)
{
    std::vector<long long> rows;
    for (int i = 0; i < 10; ++i)
        rows.push_back(addProgram("Sound " + std::to_string(i)));
    // The literal ids used below depend on a fresh table numbering its rows from 1, so the ten
    // sounds have the ids 1 to 10. If that changes, the test stops here instead of deleting the
    // wrong rows.
    ASSERT_EQ(rows.front(), 1);
    std::vector<std::string> files;
    for (const long long row : rows)
        files.push_back(fileOfRow(row));

    // The last id is the largest signed 64-bit value and names no row. A half-open range around it
    // would need an end one higher, which does not fit the type, so it must drop out without
    // disturbing the other four ids.
    ASSERT_TRUE(library->deleteSounds({3, 4, 5, 9, 9223372036854775807LL}, 10));
    // The range 3 to 6 stands for ids 3, 4 and 5, and 9 to 10 for id 9 alone. All of them must
    // arrive in a single notification holding existing rows only.
    RowIds expected(3, 6);
    expected.insertRange(9, 10);
    ASSERT_EQ(heard.removed.size(), 1u);
    EXPECT_EQ(heard.removed[0], expected);
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const bool gone = expected.contains(rows[i]);
        Record record;
        EXPECT_EQ(library->readRecord(rows[i], record), !gone) << rows[i];
        EXPECT_EQ(exists(files[i]), !gone) << rows[i];
    }

    EXPECT_FALSE(library->deleteAllSoundsForType({})) << "an empty type list deletes nothing";
    // Ten rows less the four deleted leaves six, so the refused call above removed nothing. All
    // six are programs, which is why the next call empties the table.
    EXPECT_EQ(library->getDatabase()->countRows(), 6u);
    EXPECT_TRUE(library->deleteAllSoundsForType({Sound::DATA_TYPE_PROGRAM}));
    EXPECT_EQ(library->getDatabase()->countRows(), 0u);
}

TEST_F(SoundLibraryEditTest, DuplicatesDifferOnlyInUuidAndWhatWasAskedFor)
{
    ObjectInfo sourceInfo;
    const long long source = addProgram("Lead", &sourceInfo);
    Record record = recordOf(source);
    record.mutable_info()->set_rating(3);
    record.mutable_info()->set_write_protected(true);
    record.mutable_info()->add_tag("mine");
    library->getDatabase()->insertOrReplaceRecord(record);
    // Read back after the write, so that the comparison further down starts from what the database
    // returns for the source and not from the record as it was handed in.
    record = recordOf(source);

    SoundLibraryBase::DuplicateOptions options;
    SoundLibraryBase::DuplicateResult result;
    // Id 0 stands for "no sound". It keeps its place in the results with id 0 and a null UUID, and
    // is not counted as a failure, so results[i] still belongs to the i-th requested id.
    ASSERT_TRUE(library->duplicateSound({0, source}, options, result, 10));
    ASSERT_EQ(result.resultIds.size(), 2u);
    EXPECT_EQ(result.resultIds[0], 0);
    EXPECT_TRUE(result.failedIds.empty());
    ASSERT_EQ(result.resultUuids.size(), 2u);
    EXPECT_TRUE(result.resultUuids[0].isNull());
    const long long copy = result.resultIds[1];
    EXPECT_NE(copy, 0);
    Record duplicate = recordOf(copy);
    EXPECT_EQ(duplicate.info().uuid(), bytesOf(result.resultUuids[1]));
    // The expected record is the source with just the id and UUID exchanged. Comparing the
    // serialized forms covers the set fields together, including rating, write protection and
    // tags, without naming them one by one.
    Record expected = record;
    expected.set_id(copy);
    *expected.mutable_info()->mutable_uuid() = bytesOf(result.resultUuids[1]);
    EXPECT_EQ(duplicate.SerializeAsString(), expected.SerializeAsString());
    EXPECT_EQ(fileInfo(copy).uuid(), bytesOf(result.resultUuids[1]));
    ASSERT_EQ(heard.added.size(), 1u);
    EXPECT_EQ(heard.added[0], RowIds(copy, copy + 1));

    // Renamed and writable on request; a source without its file fails alone.
    options.shouldRename = true;
    options.shouldClearWriteProtect = true;
    const long long orphan = addProgram("Orphan");
    ::unlink(fileOfRow(orphan).c_str());
    SoundLibraryBase::DuplicateResult second;
    ASSERT_TRUE(library->duplicateSound({source, orphan}, options, second, 10));
    // A failed source is listed in failedIds and leaves 0 and a null UUID in its slot, while the
    // call as a whole still returns true.
    EXPECT_EQ(second.failedIds, std::vector<long long>{orphan});
    EXPECT_EQ(second.resultIds[1], 0);
    EXPECT_TRUE(second.resultUuids[1].isNull());
    const Record renamed = recordOf(second.resultIds[0]);
    // The first duplicate kept the name "Lead", so two rows bear it by now; the renamed copy gets
    // the next free number, in its row and in its file.
    EXPECT_EQ(renamed.info().name(), "Lead_2");
    EXPECT_FALSE(renamed.info().write_protected());
    EXPECT_EQ(fileInfo(second.resultIds[0]).name(), "Lead_2");
}

TEST_F(SoundLibraryEditTest, CollectionsGoOnlyByTheirBuiltInUuid)
{
    // The four values are vendor, storage type, collection number and object index. An index of
    // 0xFFFFFFFF marks the collection itself, while its member below shares vendor 2 and
    // collection 5 but has index 0.
    const Poco::UUID collection = uuidFromByteArray(builtInUuidBytes(2, 1, 5, 0xFFFFFFFFu));
    const Poco::UUID member = uuidFromByteArray(builtInUuidBytes(2, 2, 5, 0));
    ObjectInfo info;
    info.set_name("Member");
    info.set_collection_name("User Bank");
    info.set_uuid(bytesOf(member));
    Record record;
    record.set_data_type(Sound::DATA_TYPE_MULTISAMPLE);
    *record.mutable_info() = info;
    library->getDatabase()->insertOrReplaceRecord(record);
    const std::string folder = getUuidFolderPath(library->getCollectionsFolder(), collection).toString();
    Poco::File(folder).createDirectories();
    std::ofstream(folder + "/data") << "pcm";

    // Differs from the collection's UUID in the object index alone, which is enough to have the
    // deletion refused with folder and row left in place.
    const Poco::UUID notACollection = uuidFromByteArray(builtInUuidBytes(2, 1, 5, 0));
    EXPECT_FALSE(library->deleteCollection(engine.get(), notACollection));
    EXPECT_TRUE(exists(folder + "/data"));
    EXPECT_EQ(library->getDatabase()->countRows(), 1u);

    // Registered first, so that the lookup at the end can show that deleting also takes the
    // collection off the list.
    library->addSampleCollection(collection, false);
    ASSERT_TRUE(library->deleteSampleCollection(engine.get(), collection));
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(library->getDatabase()->countRows(), 0u);
    ASSERT_EQ(heard.removed.size(), 1u);
    ASSERT_EQ(heard.collectionsRemoved.size(), 1u);
    // The name told to listeners equals the member row's collection_name; registering the
    // collection above passed no name.
    EXPECT_EQ(heard.collectionsRemoved[0], (SoundLibraryBase::UuidNameMap{{collection, "User Bank"}}));
    SoundLibraryBase::SampleCollectionInfo entry;
    EXPECT_FALSE(library->getSampleCollection(collection, entry));
}

TEST_F(SoundLibraryEditTest, ExportedFilesAreNamedByIndexNameAndType)
{
    // Inputs of one export. An empty expected name means that exportOne() must return false and
    // leave no file behind.
    struct Case
    {
        uint32_t index;
        std::string name;
        std::string additionalType;
        bool infoOnly;
        bool fileMissing;
        std::string expected;
    };
    // 200 characters, of which the expected file name keeps the first 128. The index prefix and
    // the extension come on top of that limit.
    const std::string longName(200, 'n');
    // The index is padded to at least three digits, so 7 gives "007" while 1234 stays as it is. A
    // slash is dropped and the spaces around it remain, hence the double space; an additional type
    // loses its spaces. With ObjectInfo only, the sound's file may be missing, since the record
    // holds all that is written.
    const std::vector<Case> cases = {
        {7, "Warm Pad / Night", "", false, false, "007_Warm Pad  Night.program"},
        {7, "Warm Pad / Night", "", true, false, "007_Warm Pad  Night.ObjectInfo"},
        {7, "Warm Pad / Night", "", true, true, "007_Warm Pad  Night.ObjectInfo"},
        {1234, "Big", "", false, false, "1234_Big.program"},
        {1, "Split", "Split Keys", false, false, "001_Split_SplitKeys.program"},
        {2, longName, "", false, false, "002_" + longName.substr(0, 128) + ".program"},
        {3, "Gone", "", false, true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        // The position of c in the vector gives each case its own folder, so files of one case
        // cannot show up in the next. This needs c to be a reference into the vector, not a copy.
        const std::string folder = external + "/Export" + std::to_string(&c - cases.data());
        ObjectInfo info;
        const long long row = addProgram(c.name, &info);
        Record record = recordOf(row);
        // Changed in memory and not written back: exportOne() names the file by the record it is
        // given.
        record.mutable_info()->set_index_in_collection(c.index);
        if (!c.additionalType.empty())
            record.mutable_info()->add_additional_type(c.additionalType);
        if (c.fileMissing)
            ::unlink(fileOfRow(row).c_str());
        SoundLibraryBase::ExportOptions options;
        options.writeObjectInfoOnly = c.infoOnly;
        EXPECT_EQ(library->exportOne(options, Poco::Path(folder + "/"), record, -1), !c.expected.empty());
        EXPECT_EQ(filesBelow(folder), c.expected.empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{c.expected});
    }
}

TEST_F(SoundLibraryEditTest, ExportFoldersStayInsideTheRootAndOutsideInternalStorage)
{
    ObjectInfo info;
    const long long loose = addProgram("Loose", &info);
    const long long member = addProgram("Member");
    Record record = recordOf(member);
    // A collection name normally becomes a sub-folder. This one would climb out of the export
    // folder if used as it is; the expected list shows it reduced to "x".
    record.mutable_info()->set_collection_name("../../x");
    record.mutable_info()->set_index_in_collection(1);
    library->getDatabase()->insertOrReplaceRecord(record);
    RowIds rows(loose, loose + 1);
    rows.insertRange(member, member + 1);

    int32_t count = 0;
    SoundLibraryBase::ExportOptions options;
    options.folder = Poco::Path(external + "/F/");
    ASSERT_TRUE(library->exportAll(options, count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(filesBelow(external + "/F"),
              (std::vector<std::string>{"Library/000_Loose.program", "Library/x/001_Member.program"}));

    // An empty folder: the dated default folder.
    count = 0;
    options.folder = Poco::Path();
    ASSERT_TRUE(library->exportLibrary(rows, options, count, true));
    const std::vector<std::string> dated = filesBelow(external + "/Export");
    ASSERT_EQ(dated.size(), 2u);
    // The folder name depends on the time of the run, so only its shape is checked: eight digits,
    // an underscore and six digits make 15 characters, and the file name follows from there.
    EXPECT_EQ(dated[0].size(), std::string("20240131_235959/000_Loose.program").size());
    EXPECT_EQ(dated[0].substr(15), "/000_Loose.program");

    TestSupport::TempFolder outside{"zarv-export-outside"};
    // A link that lies inside the external root but leads into internal storage, so the text of
    // the path alone does not reveal where it ends.
    ASSERT_EQ(::symlink(internal.c_str(), (external + "/inside").c_str()), 0);
    const auto internalBefore = filesBelow(internal);
    // Three ways out of the allowed area: climbing with "..", following a link, and a folder
    // outside the storage root. The last component, Out, does not exist in any of them, so the
    // decision has to rest on the folders above it.
    for (const std::string& folder : {external + "/../Internal/Out", external + "/inside/Out", outside.path + "/Out"})
    {
        SCOPED_TRACE(folder);
        count = 0;
        options.folder = Poco::Path(folder);
        EXPECT_FALSE(library->exportLibrary(rows, options, count, true));
        EXPECT_EQ(count, 0);
        EXPECT_FALSE(library->exportAll(options, count));
    }
    EXPECT_EQ(filesBelow(internal), internalBefore);
    EXPECT_TRUE(filesBelow(outside.path).empty());
}

TEST_F(SoundLibraryEditTest, BuffersCanLeaveTheRatingOut)
{
    ObjectInfo info;
    const long long row = addProgram("Rated", &info);
    Record record = recordOf(row);
    record.mutable_info()->set_rating(3);
    library->getDatabase()->insertOrReplaceRecord(record);
    // The insert above changed the row alone. This call carries the rating into the stored file
    // too, without which there would be nothing to leave out of the exported bytes.
    ASSERT_TRUE(library->updateMetadataForRow(row, {Sound::COLUMN_RATING}, record));
    const std::string stored = readWholeFile(fileOfRow(row));

    std::vector<std::string> buffers;
    ASSERT_TRUE(library->exportManyToBuffers({row, row}, buffers, true, 10));
    ObjectInfo exported;
    ASSERT_TRUE(readStoredObjectInfoFromString(buffers[0], exported));
    // The rating is removed from the exported copy only: the name is still there, and the
    // library's file still says 3.
    EXPECT_EQ(exported.rating(), 0u);
    EXPECT_EQ(exported.name(), "Rated");
    EXPECT_EQ(fileInfo(row).rating(), 3u);
    std::string whole;
    ASSERT_TRUE(library->exportToBuffer(row, whole, false));
    // With the flag off, the buffer is the stored file byte for byte.
    EXPECT_EQ(whole, stored);
    std::vector<std::string> partial;
    EXPECT_FALSE(library->exportManyToBuffers({999, row}, partial, false, 10));
    // One unknown id fails the whole call. The output still has a slot for each requested id, both
    // empty, although row itself exists.
    EXPECT_EQ(partial, (std::vector<std::string>{"", ""}));
}

TEST_F(SoundLibraryEditTest, RewritingLogsEveryOutcome)
{
    const std::string path = external + "/performance";
    PB::Performance performance;
    ObjectInfo info;
    std::string bytes;
    ASSERT_TRUE(writeStoredMessageToString(bytes, performance, "Performance", 1, &info));
    std::ofstream(path, std::ios::binary) << bytes;
    std::string log;
    EXPECT_FALSE(readObjectFileForRemap(Poco::Path(path), performance, info, log));
    // The message tells a file that is there but cannot be read from one that is missing, which is
    // logged as "Unable to find" below. The refused file keeps its bytes.
    EXPECT_EQ(log, "ERROR: Unable to read file for Performance at " + path + "\n");
    EXPECT_EQ(readWholeFile(path), bytes);

    log.clear();
    EXPECT_FALSE(readObjectFileForRemap(Poco::Path(path + "-none"), performance, info, log));
    EXPECT_EQ(log, "ERROR: Unable to find file for Performance at " + path + "-none\n");

    log.clear();
    ASSERT_TRUE(writeRemappedObjectFile(Poco::Path(path), performance, info, 2, log));
    // The 2 is the count passed in by the caller, and the quotes are empty because this ObjectInfo
    // has no name yet. The rewritten file can now be read by the function that refused it before.
    EXPECT_EQ(log, "Success: Rewrote Performance '' with 2 remappings at " + path + "\n");
    log.clear();
    ASSERT_TRUE(readObjectFileForRemap(Poco::Path(path), performance, info, log));
    EXPECT_TRUE(log.empty());

    // A folder in the way of the file: the write fails and says so.
    info.set_name("Song");
    const std::string blocked = external + "/blocked";
    Poco::File(blocked).createDirectories();
    log.clear();
    EXPECT_FALSE(writeRemappedObjectFile(Poco::Path(blocked), performance, info, 1, log));
    EXPECT_EQ(log, "ERROR: Error rewriting modified file for Performance'Song' at " + blocked + "\n");
}

TEST_F(SoundLibraryEditTest, StartUpRepairsSignedColours)
{
    ObjectInfo info;
    const long long row = addProgram("Blue", &info);
    // Read as a signed 32-bit number, -16776961 has the same bits as 4294967296 - 16776961 =
    // 4278190335, or 0xFF0000FF. The table holds a single row, so no condition is needed.
    library->getDatabase()->getSession()->execute("UPDATE SoundDatabase SET Color=-16776961");
    // Opens the library on the same storage again, since the repair is part of starting up.
    start();
    EXPECT_EQ(recordOf(row).info().color_ahsv(), 4278190335u);
    std::vector<std::string> values;
    // The column is fetched as text to see the value that is really stored; a conversion to
    // unsigned while reading a record could hide a negative number that was never repaired.
    library->getDatabase()->getSession()->selectStrings("SELECT Color FROM SoundDatabase", values);
    EXPECT_EQ(values, std::vector<std::string>{"4278190335"});
    EXPECT_EQ(fileInfo(row).color_ahsv(), 4278190335u);
}
