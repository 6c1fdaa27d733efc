// Importing into the instrument's sound library: folder trees, files,
// buffers, collection files, ObjectInfo updates, the rebuild and the drop
// folders, on a real database file under a temporary storage root.
#include "Bank/PCM/SampleResources.h"
#include "Parameter/ProgressResources.h"
#include "SoundLibrary/SoundLibrary.h"

#include "../samples/TestBank.h"
#include "../support/TempFolder.h"
#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleBankMetadata.h"
#include "Context/Context.h"
#include "Database/SoundDatabase.h"
#include "Database/SqlText.h"
#include "FileSystem/FileSystem.h"
#include "LibraryTestRoot.h"
#include "Parameter/ProgressItem.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/StoredFile.h"
#include "Utility/FileHelpers.h"
#include "Utility/ObjectUuid.h"
#include "Utility/SoundLibraryNames.h"

#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;
using ObjectInfo = ZarvProtocolMessage::ObjectInfo;
using Record = SoundLibraryBase::Record;
using RowIds = SoundLibraryBase::RowIds;
using ImportOptions = SoundLibraryBase::ImportOptions;
using ImportResult = SoundLibraryBase::ImportResult;
using TestSupport::readWholeFile;
using LibraryTest::bytesOf;
using LibraryTest::exists;
using LibraryTest::newUuid;

// The least an object needs to be imported under a known identity: a name and the UUID in its raw
// 16-byte form. Tests add further fields such as rating or write protection on top.
ObjectInfo infoOf(const std::string& name, const Poco::UUID& uuid)
{
    ObjectInfo info;
    info.set_name(name);
    info.set_uuid(bytesOf(uuid));
    return info;
}

/** The text as the one unknown field (number 1000) of a message: it parses
    as the record of any stored type. */
std::string recordOf(const std::string& text)
{
    // The tag of field 1000 with a length-delimited value is 1000 * 8 + 2 = 8002. As a varint that
    // is the low seven bits 0x42 with the continuation bit, 0xC2, followed by 8002 >> 7 = 0x3E.
    std::string bytes = "\xC2\x3E";
    // Writes the length as a varint, seven bits at a time with the lowest group first and the top
    // bit set while more follow. A length of 300 gives 0xAC 0x02. The loop tests its end after
    // appending, so an empty text still gets its one zero byte.
    for (std::size_t size = text.size();; size >>= 7)
    {
        bytes += static_cast<char>((size & 0x7F) | (size >= 0x80 ? 0x80 : 0));
        if (size < 0x80)
            break;
    }
    return bytes + text;
}

/** A stored object of the type, at the version the instrument reads: one
    payload record, then the ObjectInfo. */
std::string stored(const std::string& type, const ObjectInfo& info, const std::string& payload = "payload")
{
    std::string bytes;
    // The payload goes through recordOf() because the importer refuses a record that does not
    // parse as its type; bare text would make the object unusable. The result depends on the
    // arguments alone, so tests call this again to get the bytes they expect in the library.
    EXPECT_TRUE(writeStoredBytesToString(bytes, recordOf(payload), type, readableStorageVersion(type), &info));
    return bytes;
}

// One length-prefixed record: four bytes of size, lowest first, then the bytes. A record of 300
// bytes starts with 2C 01 00 00. The same layout is taken apart by hand in the tests that cut or
// forge files.
void appendRecord(std::string& out, const std::string& bytes)
{
    const auto size = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((size >> (8 * i)) & 0xFF);
    out += bytes;
}

/** An object collection: a section of objects of the type, then a section
    of their ObjectInfo records. */
std::string collectionFile(const std::string& type, const std::vector<ObjectInfo>& members)
{
    // The header announces both sections with the same count, so the i-th ObjectInfo belongs to
    // the i-th object. A reader can tell from these counts that a file ends too early, which the
    // cut collection relies on.
    ZarvProtocolMessage::FileInfo header = FileInfo::create();
    const auto count = static_cast<int32_t>(members.size());
    FileInfo::addPayloadInfo(header, type, readableStorageVersion(type), count);
    FileInfo::addPayloadInfo(header, objectInfoPayloadType, 0, count);
    std::string bytes(FileInfo::magic, 4);
    appendRecord(bytes, header.SerializeAsString());
    // These texts are not valid messages: "o" is 0x6F, whose low three bits name a wire type that
    // does not exist. The import succeeds all the same, so it takes the member rows from the
    // ObjectInfo section without parsing the objects.
    for (std::size_t i = 0; i < members.size(); ++i)
        appendRecord(bytes, "object " + std::to_string(i));
    for (const ObjectInfo& member : members)
        appendRecord(bytes, member.SerializeAsString());
    return bytes;
}

/** A built-in UUID of the maker: vendor, storage type, collection, object index. */
Poco::UUID importedBuiltIn(uint8_t vendor, uint8_t storageType, uint16_t collection, uint32_t objectIndex)
{
    return uuidFromByteArray(builtInUuidBytes(vendor, storageType, collection, objectIndex));
}

// Creates the missing parent folders and replaces an existing file, so tests reuse a path to put a
// changed version in place. Empty bytes give an empty file.
void writeFile(const std::string& path, const std::string& bytes)
{
    Poco::File(Poco::Path(path).parent()).createDirectories();
    FILE* file = std::fopen(path.c_str(), "wb");
    // A fatal assertion leaves only this helper; the calling test is marked as failed but carries
    // on.
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

/** Records the progress items that appear under a context, and the done
    count of an item each time its percentage moves. */
struct ProgressWatch : Object::Listener
{
    // Name and total of each item, taken at the moment it is added. Items are gone again when the
    // work is done, so their data has to be copied here instead of keeping pointers.
    std::vector<std::pair<std::string, int32_t>> items;
    std::vector<int32_t> doneSteps;

    void objectChildAdded(Object* parent, int start, int count) override
    {
        // The notification covers a range of children, and the cast passes over any that are not
        // progress items.
        for (int i = start; i < start + count; ++i)
            if (auto* item = dynamic_cast<ProgressItem*>(parent->getChild(i)))
                items.emplace_back(item->getName(), item->getTotal());
    }
    void objectValueChanged(Object* object, int) override
    {
        // Reached for an object the watch itself listens to. Listening to the progress manager
        // brings in new items; to follow an item's steps, the watch must be added to that item as
        // well.
        if (auto* item = dynamic_cast<ProgressItem*>(object))
            doneSteps.push_back(item->getDone());
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& item : items)
            out.push_back(item.first);
        return out;
    }
};

// Each test puts files or buffers together with the helpers above, imports them, and then compares
// three views: the rows, the bytes in the library folders, and what the listener heard. Rows
// written by storeRow() have no file behind them.
class SoundLibraryImportTest : public LibraryTest::Fixture
{
protected:
    // Sets the path and leaves the rest at its defaults. In particular there is no context, which
    // importing a sample bank needs.
    ImportOptions optionsFor(const std::string& path) const
    {
        ImportOptions options;
        options.path = Poco::Path(path);
        return options;
    }

    bool row(const Poco::UUID& uuid, Record& record) { return library->readRecordByUuid(uuid, record); }

    uint64_t rowCount() { return library->getDatabase()->countRows(); }

    /** The names of every row of the table. */
    std::set<std::string> rowNames()
    {
        // A set, so two rows with the same name count once. Tests that care about doubled rows
        // check rowCount() as well.
        std::set<std::string> names;
        RowIds all;
        library->getDatabase()->getRowIds(all);
        google::protobuf::RepeatedPtrField<Record> records;
        EXPECT_TRUE(library->readMultipleRecords(all, records));
        for (const Record& record : records)
            names.insert(record.info().name());
        return names;
    }

    /** Every file of the library's data and collection folders, with its bytes. */
    std::map<std::string, std::string> libraryFiles()
    {
        // Comparing two of these maps finds added, removed and changed files in one step. Folders
        // without files do not appear, so the folders that tests place in the way of a file leave
        // the map unchanged.
        std::map<std::string, std::string> files;
        std::function<void(const std::string&)> walk = [&](const std::string& folder) {
            if (!exists(folder))
                return;
            std::vector<std::string> names;
            Poco::File(folder).list(names);
            for (const std::string& name : names)
            {
                const std::string path = folder + "/" + name;
                if (Poco::File(path).isDirectory())
                    walk(path);
                else
                    files[path] = readWholeFile(path);
            }
        };
        walk(internal + "/Database/Data");
        walk(internal + "/Collections");
        return files;
    }

    // Occupies a name in the table without placing a file or telling the listener. The default
    // UUID is made anew for each call, so repeated calls add separate rows.
    void storeRow(const std::string& name, Sound::DataType type, const Poco::UUID& uuid = newUuid())
    {
        Record record;
        record.set_data_type(type);
        *record.mutable_info() = infoOf(name, uuid);
        library->getDatabase()->insertOrReplaceRecord(record);
    }
};

} // namespace

TEST_F(SoundLibraryImportTest, AFolderTreeImportsItsStoredObjectsAndListsTheRest)
{
    const Poco::UUID program = newUuid();
    const Poco::UUID performance = newUuid();
    const Poco::UUID hidden = newUuid();
    const std::string folder = external + "/Drop";
    writeFile(folder + "/lead", stored("Program", infoOf("Lead", program)));
    // A name with a leading dot is passed over silently: this file is neither imported nor listed
    // as skipped, unlike notes.txt, which is looked at and rejected.
    writeFile(folder + "/.hidden", stored("Program", infoOf("Hidden", hidden)));
    writeFile(folder + "/notes.txt", "not a stored object");
    writeFile(folder + "/songs/song", stored("Performance", infoOf("Song", performance)));

    ImportResult result;
    ASSERT_TRUE(library->importFolder(optionsFor(folder), result));
    EXPECT_EQ(result.numFilesImported, 2);
    EXPECT_EQ(result.numRecordsImported, 2);
    EXPECT_EQ(result.numRecordsUpdated, 0);
    // Paths in the result are relative to the imported folder, here as well as in the files of
    // each entry.
    EXPECT_EQ(result.skippedFiles, std::vector<std::string>{"notes.txt"});
    ASSERT_EQ(result.importedRecords.size(), 2u);
    // The files of a folder are handled before its sub-folders, so the entry from songs comes
    // second.
    EXPECT_EQ(result.importedRecords[1].files, std::vector<std::string>{"songs/song"});

    Record record;
    ASSERT_TRUE(row(program, record));
    EXPECT_EQ(record.data_type(), Sound::DATA_TYPE_PROGRAM);
    EXPECT_EQ(record.info().name(), "Lead");
    // The relative source path goes into the row. The stored file does not receive it: the next
    // comparison but two finds it identical to the source.
    EXPECT_EQ(record.info().original_file_path(), "lead");
    ASSERT_TRUE(row(performance, record));
    EXPECT_EQ(record.data_type(), Sound::DATA_TYPE_PERFORMANCE);
    EXPECT_FALSE(row(hidden, record));
    EXPECT_EQ(readWholeFile(libraryFile(program)), readWholeFile(folder + "/lead"));
    EXPECT_TRUE(exists(folder + "/lead")) << "a copy leaves the source";
    EXPECT_TRUE(exists(folder + "/.hidden"));
    // Both rows arrive in a single notification, sent for the import as a whole and not per file.
    ASSERT_EQ(heard.added.size(), 1u);
    EXPECT_EQ(heard.added[0].count(), 2u);
    EXPECT_TRUE(heard.changed.empty());

    // The same folder again changes nothing.
    ImportResult again;
    ASSERT_TRUE(library->importFolder(optionsFor(folder), again));
    // A file that was read successfully counts as imported even when the library already holds the
    // same content; the record counters are the ones that stay at zero.
    EXPECT_EQ(again.numFilesImported, 2);
    EXPECT_EQ(again.numRecordsImported, 0);
    EXPECT_EQ(again.numRecordsUpdated, 0);
    for (const auto& entry : again.importedRecords)
    {
        EXPECT_TRUE(entry.alreadyExisted);
        EXPECT_FALSE(entry.isUpdated);
        EXPECT_FALSE(entry.hasVariation);
    }
    EXPECT_EQ(rowCount(), 2u);
    EXPECT_EQ(heard.added.size(), 1u);
    EXPECT_TRUE(heard.changed.empty());
}

TEST_F(SoundLibraryImportTest, MakeUniqueFindsTheNextFreeNameAndANewUuid)
{
    struct Case
    {
        std::vector<std::string> taken;
        std::string imported;
        bool writeProtected;
        std::string expected;
    };
    // A trailing number is taken off before the search, so "Pad_1" becomes "Pad_4" and not
    // "Pad_1_2". The "$" must be matched as plain text: "50_2" does not belong to "50$", whose
    // next name is therefore "50$_2". A name that is not taken stays, and a write-protected object
    // keeps its name even when it is.
    const std::vector<Case> cases = {
        {{"Pad", "Pad_2"}, "Pad", false, "Pad_3"},
        {{"Pad_1", "Pad_2", "Pad_3"}, "Pad_1", false, "Pad_4"},
        {{"Pad_12"}, "Pad_12", false, "Pad_13"},
        {{"50$", "50_2"}, "50$", false, "50$_2"},
        {{"Bells"}, "Strings", false, "Strings"},
        {{"Pad"}, "Pad", true, "Pad"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.imported);
        // Empties the table but leaves the files placed by earlier cases. They do no harm, because
        // each case works with new UUIDs.
        library->getDatabase()->getSession()->execute("DELETE FROM SoundDatabase");
        for (const std::string& name : c.taken)
            storeRow(name, Sound::DATA_TYPE_PROGRAM);
        storeRow(c.imported, Sound::DATA_TYPE_PERFORMANCE); // another type never counts

        const Poco::UUID original = newUuid();
        ObjectInfo info = infoOf(c.imported, original);
        info.set_write_protected(c.writeProtected);
        const std::string source = external + "/unique";
        writeFile(source, stored("Program", info));
        ImportOptions options = optionsFor(source);
        options.makeUnique = true;
        ImportResult result;
        ASSERT_TRUE(library->importFile(options, result));
        ASSERT_EQ(result.importedRecords.size(), 1u);
        const auto& entry = result.importedRecords[0];
        EXPECT_EQ(entry.name, c.expected);
        // The UUID is kept exactly when the object is write-protected. "Strings" shows that a new
        // UUID is given even where the name needed no change.
        EXPECT_EQ(entry.uuid == original, c.writeProtected);

        Record record;
        ASSERT_TRUE(row(entry.uuid, record));
        EXPECT_EQ(record.info().name(), c.expected);
        ObjectInfo placed;
        // The name and UUID are part of the stored file too, so it has to be rewritten along with
        // the row; otherwise the two would disagree, and a rebuild from the files would bring the
        // old identity back.
        ASSERT_TRUE(readStoredObjectInfoFromFile(libraryFile(entry.uuid), placed));
        EXPECT_EQ(placed.name(), c.expected);
        EXPECT_EQ(placed.uuid(), bytesOf(entry.uuid));
    }
}

TEST_F(SoundLibraryImportTest, VariationsOfOneUuidCountByTheLastFile)
{
    const Poco::UUID uuid = newUuid();
    const std::string first = stored("Program", infoOf("Pad", uuid), "first");
    writeFile(external + "/pad", first);
    ImportResult initial;
    ASSERT_TRUE(library->importFile(optionsFor(external + "/pad"), initial));
    EXPECT_EQ(initial.numRecordsImported, 1);
    Record before;
    // Remembered because the second import must end on this same row.
    ASSERT_TRUE(row(uuid, before));

    // Files come before sub-folders: the differing file is met first.
    const std::string folder = external + "/Variations";
    writeFile(folder + "/a", stored("Program", infoOf("Pad", uuid), "second"));
    writeFile(folder + "/later/b", first);
    ImportResult result;
    ASSERT_TRUE(library->importFolder(optionsFor(folder), result));
    EXPECT_EQ(result.numFilesImported, 2);
    EXPECT_EQ(result.numRecordsImported, 0);
    EXPECT_EQ(result.numRecordsUpdated, 0);
    // Two files with one UUID make one entry, with files and fileDifferences running in parallel.
    ASSERT_EQ(result.importedRecords.size(), 1u);
    const auto& entry = result.importedRecords[0];
    EXPECT_EQ(entry.files, (std::vector<std::string>{"a", "later/b"}));
    // The second file is judged against the copy the library had before this import, not against
    // "a", which was placed a moment earlier. Against "a" it would count as different.
    EXPECT_EQ(entry.fileDifferences, (std::vector<bool>{true, false}));
    EXPECT_TRUE(entry.hasVariation);
    // The last file restores the original content, so the object ends as it began: there was a
    // variation on the way, but no update is counted and no change is told.
    EXPECT_FALSE(entry.isUpdated);
    EXPECT_TRUE(entry.alreadyExisted);
    EXPECT_EQ(entry.rowId, before.id());
    EXPECT_EQ(readWholeFile(libraryFile(uuid)), first) << "the last file placed wins";
    EXPECT_TRUE(heard.changed.empty());
}

TEST_F(SoundLibraryImportTest, AWriteProtectedNewerLibraryObjectIsKept)
{
    const Poco::UUID uuid = newUuid();
    ObjectInfo newer = infoOf("Kept", uuid);
    newer.set_write_protected(true);
    // The library's object is both write-protected and newer, 2000 against 1000 for the file that
    // tries to replace it.
    newer.set_last_modified_unix_time(2000);
    writeFile(external + "/newer", stored("Program", newer, "library copy"));
    ImportResult first;
    ASSERT_TRUE(library->importFile(optionsFor(external + "/newer"), first));
    const std::string kept = readWholeFile(libraryFile(uuid));

    ObjectInfo older = infoOf("Older", uuid);
    older.set_last_modified_unix_time(1000);
    writeFile(external + "/older", stored("Program", older, "older copy"));
    ImportResult result;
    ASSERT_TRUE(library->importFile(optionsFor(external + "/older"), result));
    // Declining to replace the object is not a failure: the call succeeds and the file counts as
    // read, while the row and the stored bytes stay as they were.
    EXPECT_EQ(result.numFilesImported, 1);
    EXPECT_EQ(result.numRecordsUpdated, 0);
    ASSERT_EQ(result.importedRecords.size(), 1u);
    EXPECT_TRUE(result.importedRecords[0].alreadyExisted);
    EXPECT_FALSE(result.importedRecords[0].isUpdated);
    // The entry describes the incoming file, so it carries that file's name although the row below
    // is still called "Kept".
    EXPECT_EQ(result.importedRecords[0].name, "Older");
    Record record;
    ASSERT_TRUE(row(uuid, record));
    EXPECT_EQ(record.info().name(), "Kept");
    EXPECT_EQ(readWholeFile(libraryFile(uuid)), kept);
}

TEST_F(SoundLibraryImportTest, CopiesReportProgressAboveTheThresholdAndKeepPermissions)
{
    Context& context = *engine;
    ProgressWatch watch;
    // The manager announces new items to its listeners. It outlives this test body, so the watch
    // has to be removed again before it goes out of scope.
    context.get<ProgressResources>().progressManager->addListener(&watch);
    struct Case
    {
        std::size_t size;
        bool ownItem;
    };
    // The limit is exclusive: 100000 bytes are copied silently and 100001 get an item of their
    // own. The empty file checks that a copy with nothing to transfer still creates the
    // destination.
    for (const Case c : {Case{0, false}, Case{100000, false}, Case{100001, true}, Case{300000, true}})
    {
        SCOPED_TRACE(c.size);
        watch.items.clear();
        const std::string source = external + "/copy" + std::to_string(c.size);
        std::string bytes(c.size, '\0');
        // As 7 and 256 have no common factor, the bytes run through all 256 values, zero included,
        // so a copy that treated the content as text would show.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7);
        writeFile(source, bytes);
        const Poco::Path destination(internal + "/Database/Data/00/copy" + std::to_string(c.size));
        ASSERT_TRUE(library->copyFileIntoLibrary(&context, destination, Poco::Path(source), nullptr));
        EXPECT_EQ(readWholeFile(destination.toString()), bytes);
        // An item that the copy creates itself counts in bytes, so its total is the file size.
        // This differs from an item passed in by the caller, which is advanced in KiB below.
        if (c.ownItem)
            EXPECT_EQ(watch.items, (std::vector<std::pair<std::string, int32_t>>{
                                       {"Copying file", static_cast<int32_t>(c.size)}}));
        else
            EXPECT_TRUE(watch.items.empty());
    }

    // The caller's item counts KiB per chunk of 131072 bytes.
    GlobalProgressItem caller(context, "Caller", 1000);
    caller.addListener(&watch);
    ASSERT_TRUE(library->copyFileIntoLibrary(&context, Poco::Path(internal + "/Database/Data/00/again"),
                                             Poco::Path(external + "/copy300000"), &caller));
    // 300000 bytes are two full chunks and a rest of 37856 bytes. The count after each chunk is
    // 128, then 256, then 256 plus 36.97 rounded up to 37, which makes 293.
    EXPECT_EQ(watch.doneSteps, (std::vector<int32_t>{128, 256, 293}));
    caller.removeListener(&watch);

    // A read-only source gives a read-only copy; a missing source changes nothing.
    const std::string readOnly = external + "/readonly";
    writeFile(readOnly, "fixed");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const std::string copy = internal + "/Database/Data/01/readonly";
    ASSERT_TRUE(library->copyFileIntoLibrary(&context, Poco::Path(copy), Poco::Path(readOnly), nullptr));
    struct stat status {};
    ASSERT_EQ(::stat(copy.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444u);
    // The destination exists from the copy before. A failure to open the source must come before
    // anything happens to it, so its old content is still there.
    EXPECT_FALSE(library->copyFileIntoLibrary(&context, Poco::Path(copy), Poco::Path(external + "/missing"), nullptr));
    EXPECT_EQ(readWholeFile(copy), "fixed");
    context.get<ProgressResources>().progressManager->removeListener(&watch);
}

TEST_F(SoundLibraryImportTest, DigestsAndFinalizing)
{
    uint8_t digest[16];
    // Filled with a value that shows whether the buffer was written to; the failing call must
    // leave it alone.
    std::fill(std::begin(digest), std::end(digest), 0xAA);
    EXPECT_FALSE(library->computeFileDigest(nullptr, Poco::Path(external + "/none"), digest));
    EXPECT_EQ(digest[0], 0xAA) << "untouched on failure";
    writeFile(external + "/abc", "abc");
    ASSERT_TRUE(library->computeFileDigest(nullptr, Poco::Path(external + "/abc"), digest));
    const uint8_t abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                             0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_TRUE(std::equal(std::begin(abc), std::end(abc), digest));

    Context& context = *engine;
    ProgressWatch watch;
    context.get<ProgressResources>().progressManager->addListener(&watch);
    // A null context means no progress display, and the work is done without one.
    library->finalizeImport(nullptr);
    EXPECT_TRUE(watch.items.empty());
    library->finalizeImport(&context);
    EXPECT_EQ(watch.names(), std::vector<std::string>{"Finalizing"});
    // The item was announced to the watch and is gone from the manager by the time the call
    // returns, so it belongs to the call and not to the caller.
    EXPECT_EQ(context.get<ProgressResources>().progressManager->getNumChildren(), 0);
    context.get<ProgressResources>().progressManager->removeListener(&watch);
}

TEST_F(SoundLibraryImportTest, PathsIntoInternalStorageOrOutOfTheRootAreRefused)
{
    const Poco::UUID uuid = newUuid();
    // A valid object in internal storage, so a refusal below is due to where the path leads and
    // not to what the file contains.
    writeFile(internal + "/Database/Data/AutoLike/prog", stored("Program", infoOf("Inside", uuid)));
    // One link to a folder and one to a single file, both lying in the external root. Following
    // them leads into internal storage, so a check of the written path alone would let them
    // through.
    ASSERT_EQ(::symlink((internal + "/Database").c_str(), (external + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((internal + "/Database/Data/AutoLike/prog").c_str(), (external + "/filelink").c_str()), 0);
    TestSupport::TempFolder outside{"zarv-outside"};
    writeFile(outside.file("prog"), stored("Program", infoOf("Outside", newUuid())));

    struct Case
    {
        std::string path;
        bool folder;
    };
    // The cases combine "..", a redundant ".", links, a folder below a link, the direct path and a
    // place outside the root, for importFolder() and importFile() alike.
    const std::vector<Case> cases = {
        {external + "/../Internal/Database/Data", true},
        {external + "/./../Internal", true},
        {external + "/link", true},
        {external + "/link/Data/AutoLike", true},
        {internal, true},
        {outside.path, true},
        {external + "/../Internal/Database/Data/AutoLike/prog", false},
        {external + "/filelink", false},
        {outside.file("prog"), false},
    };
    // Taken after the set-up, which itself puts a file below the data folder; what matters is that
    // the calls change nothing from here on.
    const auto filesBefore = libraryFiles();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        ImportResult result;
        const ImportOptions options = optionsFor(c.path);
        EXPECT_FALSE(c.folder ? library->importFolder(options, result) : library->importFile(options, result));
        EXPECT_EQ(result.numFilesImported, 0);
    }
    EXPECT_EQ(rowCount(), 0u);
    EXPECT_EQ(libraryFiles(), filesBefore);
    EXPECT_TRUE(heard.added.empty());

    // Only auto-import reaches into internal storage, and never the library itself.
    EXPECT_TRUE(library->isInsideInternalStorage(Poco::Path(external + "/link/x")));
    // "InternalX" starts with the same characters as "Internal" but is a separate folder beside
    // it, so the test must compare whole path components. In the next line a folder merely has the
    // same name in another place.
    EXPECT_FALSE(library->isInsideInternalStorage(Poco::Path(root.path + "/InternalX")));
    EXPECT_FALSE(library->isInsideInternalStorage(Poco::Path(external + "/Internal")));
}

TEST_F(SoundLibraryImportTest, DamagedFilesAreSkippedAndLeaveTheLibraryAsItWas)
{
    const Poco::UUID kept = newUuid();
    writeFile(external + "/kept", stored("Program", infoOf("Kept", kept), "kept"));
    ImportResult first;
    ASSERT_TRUE(library->importFile(optionsFor(external + "/kept"), first));
    const auto filesBefore = libraryFiles();
    const uint64_t rowsBefore = rowCount();

    const std::string whole = stored("Program", infoOf("Cut", newUuid()));
    // A section length that claims 2^31 - 1 bytes in place of the ObjectInfo's.
    std::string huge = whole;
    // The name has the same length and the UUID the same 16 bytes as those in the whole file, so
    // both ObjectInfos have the same size. Taking off that size and the four length bytes leaves
    // the file just before its last record.
    const ObjectInfo cutInfo = infoOf("Cut", newUuid());
    huge.resize(whole.size() - cutInfo.ByteSizeLong() - 4);
    // Stored lowest byte first, FF FF FF 7F reads as 0x7FFFFFFF, while just two bytes follow. A
    // reader has to hold the length against what is left in the file before relying on it.
    huge += std::string("\xFF\xFF\xFF\x7F", 4) + "xx";
    ObjectInfo infoOnly = infoOf("Info", kept);
    // A file holding only an ObjectInfo has to name an existing row by its UUID. With 15 bytes,
    // and with 17 further down, it cannot, so the file is skipped.
    infoOnly.set_uuid(std::string(15, '\x01'));
    std::string shortInfoFile;
    ASSERT_TRUE(writeStoredMessageToString(shortInfoFile, infoOnly, objectInfoPayloadType, 0, nullptr));
    infoOnly.set_uuid(std::string(17, '\x01'));
    std::string longInfoFile;
    ASSERT_TRUE(writeStoredMessageToString(longInfoFile, infoOnly, objectInfoPayloadType, 0, nullptr));
    // The library path of this one is taken by a folder: its placement fails.
    const Poco::UUID blocked = newUuid();
    // A folder at the path where the file belongs makes the write fail whatever permissions the
    // test runs with.
    Poco::File(libraryFile(blocked)).createDirectories();

    const std::string folder = external + "/Damaged";
    const std::map<std::string, std::string> files = {
        {"cut", whole.substr(0, whole.size() - 3)},
        {"huge", huge},
        {"short-info", shortInfoFile},
        {"long-info", longInfoFile},
        {"blocked", stored("Program", infoOf("Blocked", blocked))},
        {"empty", ""},
    };
    for (const auto& file : files)
        writeFile(folder + "/" + file.first, file.second);
    ImportResult result;
    // The walk succeeds although none of its files could be used; a damaged file is put on the
    // skipped list and the next one is tried.
    ASSERT_TRUE(library->importFolder(optionsFor(folder), result));
    EXPECT_EQ(result.numFilesImported, 0);
    std::vector<std::string> skipped = result.skippedFiles;
    // Sorted before comparing, so the check does not depend on the order in which the folder is
    // walked.
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"blocked", "cut", "empty", "huge", "long-info", "short-info"}));
    EXPECT_EQ(result.numRecordsImported, 0);
    EXPECT_EQ(result.numObjectInfosUpdated, 0);
    EXPECT_TRUE(result.importedRecords.empty());
    EXPECT_EQ(rowCount(), rowsBefore);
    auto filesAfter = libraryFiles();
    EXPECT_EQ(filesAfter, filesBefore);
    EXPECT_EQ(heard.added.size(), 1u) << "only the first import was told";
}

TEST_F(SoundLibraryImportTest, AnObjectWhoseUuidIsNotSixteenBytesEntersUnderANewOne)
{
    // One byte too few and one too many. Unlike an ObjectInfo on its own, a whole object is still
    // usable without its identity, so it is imported under a new UUID instead of being skipped.
    for (const std::size_t length : {15u, 17u})
    {
        SCOPED_TRACE(length);
        ObjectInfo info = infoOf("Odd " + std::to_string(length), newUuid());
        info.set_uuid(std::string(length, '\x05'));
        writeFile(external + "/odd", stored("Program", info));
        ImportResult result;
        ASSERT_TRUE(library->importFile(optionsFor(external + "/odd"), result));
        ASSERT_EQ(result.importedRecords.size(), 1u);
        const Poco::UUID uuid = result.importedRecords[0].uuid;
        EXPECT_FALSE(uuid.isNull());
        Record record;
        ASSERT_TRUE(row(uuid, record));
        EXPECT_EQ(record.info().name(), info.name());
        ObjectInfo placed;
        ASSERT_TRUE(readStoredObjectInfoFromFile(libraryFile(uuid), placed));
        // The new UUID must be written into the placed file as well, since the odd one would not
        // lead from the file back to its row.
        EXPECT_EQ(placed.uuid(), bytesOf(uuid));
    }
}

TEST_F(SoundLibraryImportTest, CollectionFilesReplaceTheirRowsAndACutOneLeavesThemAlone)
{
    // An object index of 0xFFFFFFFF names the collection; its members share the first three values
    // and count up from 0.
    const Poco::UUID collection = importedBuiltIn(2, 6, 7, 0xFFFFFFFFu);
    std::vector<ObjectInfo> members;
    for (uint32_t i = 0; i < 3; ++i)
        members.push_back(infoOf("Member " + std::to_string(i), importedBuiltIn(2, 6, 7, i)));
    const std::string bytes = collectionFile("Program", members);
    // The collection's UUID appears nowhere in the bytes, which list just the members, so the file
    // name is what carries it.
    const std::string path = external + "/" + collection.toString();
    writeFile(path, bytes);

    ImportResult first;
    ASSERT_TRUE(library->importFile(optionsFor(path), first));
    // Collection files are counted here whatever they contain, even though this one holds programs
    // and no PCM data.
    EXPECT_EQ(first.numPcmBankFilesImported, 1);
    EXPECT_EQ(first.numRecordsImported, 3);
    EXPECT_EQ(rowCount(), 3u);
    EXPECT_EQ(readWholeFile(libraryFile(collection)), bytes);
    Record member;
    ASSERT_TRUE(row(importedBuiltIn(2, 6, 7, 1), member));
    EXPECT_EQ(member.info().name(), "Member 1");
    const long long firstRow = member.id();

    // Again: every member gets a new row and counts as imported.
    ImportResult second;
    ASSERT_TRUE(library->importFile(optionsFor(path), second));
    EXPECT_EQ(second.numRecordsImported, 3);
    ASSERT_TRUE(row(importedBuiltIn(2, 6, 7, 1), member));
    // The old rows are removed and new ones added, so row ids do not survive a second import.
    // Whoever needs to refer to a member over time has to use its UUID.
    EXPECT_NE(member.id(), firstRow);
    const long long secondRow = member.id();

    // Cut after its first ObjectInfo: skipped, and the rows stay.
    const std::size_t cutAt = bytes.size() - (members[1].ByteSizeLong() + 4) - (members[2].ByteSizeLong() + 4);
    // The cut takes off the last two ObjectInfos with their four length bytes each, while the
    // header still announces three. The old rows must not be removed before the new file has
    // proved complete.
    writeFile(path, bytes.substr(0, cutAt));
    // Added and removed notifications are counted together, so a row set that was deleted and
    // restored would be noticed too.
    const std::size_t heardBefore = heard.added.size() + heard.removed.size();
    ImportResult cut;
    EXPECT_FALSE(library->importFile(optionsFor(path), cut));
    EXPECT_EQ(rowCount(), 3u);
    ASSERT_TRUE(row(importedBuiltIn(2, 6, 7, 1), member));
    EXPECT_EQ(member.id(), secondRow);
    EXPECT_EQ(readWholeFile(libraryFile(collection)), bytes);
    EXPECT_EQ(heard.added.size() + heard.removed.size(), heardBefore);
}

TEST_F(SoundLibraryImportTest, BuffersImportInOrderUntilOneIsDamaged)
{
    const Poco::UUID good = newUuid();
    const Poco::UUID third = newUuid();
    // The first 20 bytes of an object: a beginning without its end.
    const std::string damaged = stored("Program", infoOf("Damaged", newUuid())).substr(0, 20);
    ImportResult result;
    // The list stops at the damaged buffer. The object before it stays imported and is told to
    // listeners, the one after it is not tried, and the result is false.
    EXPECT_FALSE(library->importFromBuffer(
        {stored("Program", infoOf("Good", good)), damaged, stored("Program", infoOf("Third", third))},
        ImportOptions(), result, 10));
    EXPECT_EQ(result.numRecordsImported, 1);
    Record record;
    ASSERT_TRUE(row(good, record));
    EXPECT_EQ(readWholeFile(libraryFile(good)), stored("Program", infoOf("Good", good)));
    EXPECT_FALSE(row(third, record));
    ASSERT_EQ(heard.added.size(), 1u);
    EXPECT_EQ(heard.added[0], RowIds(record.id(), record.id() + 1));
    // The flag is false for an object placed from a buffer, whereas the tests that update metadata
    // expect true in the same position.
    EXPECT_EQ(heard.rewritten, (std::vector<std::pair<long long, bool>>{{static_cast<long long>(record.id()), false}}));

    // A buffer whose write fails adds no row.
    const Poco::UUID blocked = newUuid();
    Poco::File(libraryFile(blocked)).createDirectories();
    ImportResult failed;
    EXPECT_FALSE(library->importFromBufferAndFinalize(stored("Program", infoOf("Blocked", blocked)),
                                                      ImportOptions(), failed));
    // The row must not outlive a failed write, as it would point to a file that was never placed.
    EXPECT_FALSE(row(blocked, record));
    EXPECT_EQ(failed.numRecordsImported, 0);
}

TEST_F(SoundLibraryImportTest, AnImportThatImportsNothingFailsWithItsReasonAndLeavesTheLibraryAsItWas)
{
    const Poco::UUID kept = newUuid();
    ImportResult first;
    // The first import uses the type name with its package in front, to set up content whose rows
    // and files must then survive the failures below.
    ASSERT_TRUE(library->importFromBuffer({stored("ZarvProtocolMessage.Program", infoOf("Kept", kept))},
                                          ImportOptions(), first, 1));
    ASSERT_EQ(first.numRecordsImported, 1) << "the full name imports like the bare one";
    const auto filesBefore = libraryFiles();
    const uint64_t rowsBefore = rowCount();
    const std::size_t heardBefore = heard.added.size();

    ObjectInfo unknownInfo = infoOf("Widget", newUuid());
    unknownInfo.set_original_file_path("widget.bin");
    ObjectInfo garbledInfo = infoOf("Garbled", newUuid());
    garbledInfo.set_original_file_path("garbled.program");
    std::string garbled;
    // Each of the three bytes has its continuation bit set, so they form a number that never ends
    // and the payload does not parse. The container around it is intact, which separates this case
    // from a damaged file.
    ASSERT_TRUE(writeStoredBytesToString(garbled, "\xFF\xFF\xFF", "ZarvProtocolMessage.Program", 2, &garbledInfo));
    const Poco::UUID blocked = newUuid();
    Poco::File(libraryFile(blocked)).createDirectories();
    ObjectInfo blockedInfo = infoOf("Blocked", blocked);
    blockedInfo.set_original_file_path("blocked.program");
    // The reason is the start of the expected message. It names the object by its
    // original_file_path where an ObjectInfo could be read, and says just "buffer" where there is
    // none.
    const struct
    {
        const char* name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"unknown type", stored("ZarvProtocolMessage.Widget", unknownInfo), "widget.bin: the library stores no"},
        {"unknown bare type", stored("Widget", unknownInfo), "widget.bin: the library stores no"},
        {"record that does not parse", garbled, "garbled.program: the stored ZarvProtocolMessage.Program"},
        {"not a stored object", "not a stored object", "buffer: not a stored object"},
        {"unwritable record", stored("Program", blockedInfo), "blocked.program: cannot write"},
    };
    for (const auto& c : cases)
    {
        ImportResult result;
        EXPECT_FALSE(library->importFromBuffer({c.bytes}, ImportOptions(), result, 1)) << c.name;
        // rfind() with position 0 looks at the start of the string alone, so this is a prefix
        // test; the rest of the message is left open.
        EXPECT_EQ(result.failure.rfind(c.reason, 0), 0u) << c.name << ": " << result.failure;
        EXPECT_EQ(result.numRecordsImported, 0) << c.name;
        EXPECT_TRUE(result.importedRecords.empty()) << c.name;
        EXPECT_EQ(rowCount(), rowsBefore) << c.name;
        EXPECT_EQ(libraryFiles(), filesBefore) << c.name;
    }
    EXPECT_EQ(heard.added.size(), heardBefore) << "nothing was told";

    // In a folder walk the same files are skipped, each on its own.
    const std::string folder = external + "/Unusable";
    writeFile(folder + "/widget", stored("Widget", unknownInfo));
    writeFile(folder + "/garbled", garbled);
    ImportResult walked;
    // The files that make importFromBuffer() fail do not fail a folder walk, which lists them and
    // returns true.
    ASSERT_TRUE(library->importFolder(optionsFor(folder), walked));
    EXPECT_EQ(walked.numFilesImported, 0);
    std::vector<std::string> skipped = walked.skippedFiles;
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"garbled", "widget"}));
    EXPECT_EQ(rowCount(), rowsBefore);
    EXPECT_EQ(libraryFiles(), filesBefore);
}

TEST_F(SoundLibraryImportTest, ObjectInfoUpdatesRewriteRowAndFile)
{
    const Poco::UUID uuid = newUuid();
    writeFile(external + "/pad", stored("Program", infoOf("Pad", uuid), "sound"));
    ImportResult imported;
    ASSERT_TRUE(library->importFile(optionsFor(external + "/pad"), imported));
    Record before;
    ASSERT_TRUE(row(uuid, before));

    ObjectInfo info = infoOf("Renamed", uuid);
    info.set_rating(4);
    // A value no row has, so it shows whether the call filled it in. The object is found by its
    // UUID, and the row id is an output.
    long long rowId = -1;
    ASSERT_TRUE(library->updateObjectInfoTotal(info, rowId));
    EXPECT_EQ(rowId, before.id());
    Record after;
    ASSERT_TRUE(row(uuid, after));
    EXPECT_EQ(after.info().name(), "Renamed");
    EXPECT_EQ(after.info().rating(), 4u);
    ObjectInfo placed;
    ASSERT_TRUE(readStoredObjectInfoFromFile(libraryFile(uuid), placed));
    EXPECT_EQ(placed.name(), "Renamed");
    std::string payload;
    ASSERT_TRUE(readStoredBytesFile(libraryFile(uuid), payload, "Program", readableStorageVersion("Program"), nullptr));
    // The sound data comes through the rewrite unchanged; only the ObjectInfo behind it is new.
    EXPECT_EQ(payload, recordOf("sound"));
    EXPECT_EQ(heard.rewritten.back(), std::make_pair(static_cast<long long>(before.id()), true));

    // Unknown UUID: false, output untouched; a file that cannot be rewritten rolls its row back.
    rowId = -1;
    EXPECT_FALSE(library->updateObjectInfoTotal(infoOf("Nobody", newUuid()), rowId));
    EXPECT_EQ(rowId, -1);
    // Replaces the stored file behind the library's back. The row is still valid, so the update
    // gets as far as the file and fails there.
    writeFile(libraryFile(uuid), "no longer a stored object");
    EXPECT_FALSE(library->updateObjectInfoTotal(infoOf("Broken", uuid), rowId));
    ASSERT_TRUE(row(uuid, after));
    // The name "Broken" was never kept: row and file change together or not at all.
    EXPECT_EQ(after.info().name(), "Renamed");

    // An ObjectInfo file in a folder walk updates the row it names.
    writeFile(libraryFile(uuid), stored("Program", infoOf("Renamed", uuid), "sound"));
    std::string infoFile;
    ASSERT_TRUE(writeStoredMessageToString(infoFile, infoOf("From File", uuid), objectInfoPayloadType, 0, nullptr));
    // A file of this kind holds an ObjectInfo and no sound. It looks up the object with the same
    // UUID and rewrites that one's row and file.
    writeFile(external + "/Infos/pad.info", infoFile);
    std::string orphan;
    ASSERT_TRUE(writeStoredMessageToString(orphan, infoOf("Orphan", newUuid()), objectInfoPayloadType, 0, nullptr));
    writeFile(external + "/Infos/orphan.info", orphan);
    heard.changed.clear();
    ImportResult result;
    ASSERT_TRUE(library->importFolder(optionsFor(external + "/Infos"), result));
    // The counter goes by the ObjectInfo files that were read, so it can be higher than the number
    // of rows changed. The notification below covers the single row that was.
    EXPECT_EQ(result.numObjectInfosUpdated, 2) << "the orphan counts, and is skipped";
    EXPECT_EQ(result.skippedFiles, std::vector<std::string>{"orphan.info"});
    ASSERT_TRUE(row(uuid, after));
    EXPECT_EQ(after.info().name(), "From File");
    ASSERT_EQ(heard.changed.size(), 1u);
    EXPECT_EQ(heard.changed[0], RowIds(before.id(), before.id() + 1));
}

TEST_F(SoundLibraryImportTest, RebuildRecreatesEveryRowFromTheLibraryFiles)
{
    std::set<std::string> names;
    const std::string folder = external + "/Many";
    for (int i = 0; i < 5; ++i)
    {
        const std::string name = "Program " + std::to_string(i);
        names.insert(name);
        writeFile(folder + "/p" + std::to_string(i), stored("Program", infoOf(name, newUuid())));
    }
    // One collection file with one member joins the five programs, because its rows have to be
    // recreated from the inside of the file. That makes six rows in all.
    const Poco::UUID collection = importedBuiltIn(2, 6, 9, 0xFFFFFFFFu);
    writeFile(folder + "/" + collection.toString(),
              collectionFile("Program", {infoOf("Member", importedBuiltIn(2, 6, 9, 0))}));
    names.insert("Member");
    ImportResult imported;
    ASSERT_TRUE(library->importFolder(optionsFor(folder), imported));
    ASSERT_EQ(rowCount(), 6u);

    // The order matters: the listener is detached while the library still exists, and the library
    // is destroyed so that it closes the database before the files are removed.
    library->removeListener(&heard);
    library.reset();
    // SQLite keeps recent changes in the "-wal" file beside the database and an index to it in
    // "-shm". They are removed along with the main file, so that nothing of the old database is
    // left for the new one.
    for (const char* suffix : {"", "-wal", "-shm"})
        ::unlink((internal + "/Database/calypter.db" + suffix).c_str());
    start();
    // Starting on an empty database does not rebuild it by itself, so the rows seen afterwards
    // come from the explicit call.
    ASSERT_EQ(rowCount(), 0u);
    heard.added.clear();

    ImportResult result;
    ImportOptions options;
    EXPECT_TRUE(library->rebuildDatabase(options, result));
    EXPECT_EQ(result.numRecordsImported, 6);
    EXPECT_EQ(rowNames(), names);
    RowIds all;
    library->getDatabase()->getRowIds(all);
    // All six rows are told together, programs and collection member alike.
    ASSERT_EQ(heard.added.size(), 1u);
    EXPECT_EQ(heard.added[0], all);
}

// The old table goes in the rebuild's transaction: a missing collections
// folder holds nothing, and a folder that cannot be walked keeps every row.
TEST_F(SoundLibraryImportTest, RebuildKeepsTheOldTableUnlessItSucceeds)
{
    const std::string folder = external + "/Three";
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i)
    {
        names.insert("Song " + std::to_string(i));
        writeFile(folder + "/s" + std::to_string(i),
                  stored("Performance", infoOf("Song " + std::to_string(i), newUuid())));
    }
    ImportResult imported;
    ASSERT_TRUE(library->importFolder(optionsFor(folder), imported));
    ASSERT_EQ(rowCount(), 3u);

    if (exists(internal + "/Collections"))
        Poco::File(internal + "/Collections").remove(true);
    ImportResult result;
    EXPECT_TRUE(library->rebuildDatabase(ImportOptions(), result));
    // The rebuild reads the library's own copies, not the external folder, and replaces the three
    // rows instead of adding to them.
    EXPECT_EQ(result.numFilesImported, 3);
    EXPECT_EQ(result.numRecordsImported, 3);
    EXPECT_EQ(rowNames(), names);

    // Collections is a file: the data folder registers, then the walk fails.
    writeFile(internal + "/Collections", "not a folder");
    // Remembered to show that the failed rebuild was rolled back: rows registered from the data
    // folder before the failure would have moved this id on.
    const long long lastRowId = library->getDatabase()->getLastRowId();
    heard.added.clear();
    ImportResult failed;
    EXPECT_FALSE(library->rebuildDatabase(ImportOptions(), failed));
    EXPECT_EQ(rowNames(), names);
    EXPECT_EQ(library->getDatabase()->getLastRowId(), lastRowId);
    // Listeners hear nothing of rows that were added and taken back.
    EXPECT_TRUE(heard.added.empty());
    // Reading again after a restart checks what is in the database file, not just what the open
    // library reports.
    start();
    EXPECT_EQ(rowNames(), names) << "after a restart";
}

TEST_F(SoundLibraryImportTest, AutoImportMovesTheDropFolderIn)
{
    Context& context = *engine;
    ProgressWatch watch;
    context.get<ProgressResources>().progressManager->addListener(&watch);
    // A missing drop folder gives false, which makes it distinguishable from a run that had a
    // folder to work on.
    EXPECT_FALSE(library->autoImport(&context, false)) << "no drop folder";

    const std::string drop = internal + "/AutoImport";
    const Poco::UUID first = newUuid();
    const Poco::UUID second = newUuid();
    writeFile(drop + "/first", stored("Program", infoOf("First", first)));
    writeFile(drop + "/deeper/second", stored("Program", infoOf("Second", second)));
    // A file that cannot be imported does not make the run fail. It stays where it is, and because
    // of it the drop folder stays too.
    writeFile(drop + "/broken", "not a stored object");
    ASSERT_TRUE(library->hasAutoImportFolder());
    EXPECT_TRUE(library->autoImport(&context, false));
    Record record;
    EXPECT_TRUE(row(first, record));
    EXPECT_TRUE(row(second, record));
    EXPECT_FALSE(exists(drop + "/first")) << "moved";
    EXPECT_TRUE(exists(libraryFile(second)));
    EXPECT_TRUE(exists(drop + "/broken")) << "kept for the next start";
    const auto names = watch.names();
    // The internal run shows no item of this name; the external one below has one as its first
    // item.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Auto Import"), 0);

    ::unlink((drop + "/broken").c_str());
    // No files are left to import, but the run still returns true and clears away the folder
    // together with the emptied "deeper" below it.
    EXPECT_TRUE(library->autoImport(&context, false));
    EXPECT_FALSE(exists(drop)) << "emptied, so removed";
    EXPECT_FALSE(library->hasAutoImportFolder());

    // An external drop folder is copied, counted in KiB, and stays.
    const Poco::UUID third = newUuid();
    writeFile(external + "/AutoImport/third", stored("Program", infoOf("Third", third)));
    // Forgets the items of the internal runs, so that the first one in the list belongs to the
    // external run.
    watch.items.clear();
    EXPECT_TRUE(library->autoImport(&context, true));
    EXPECT_TRUE(row(third, record));
    EXPECT_TRUE(exists(external + "/AutoImport/third"));
    ASSERT_FALSE(watch.items.empty());
    // The total is in KiB and rounded up: the one small file is well below 1024 bytes and still
    // counts as 1.
    EXPECT_EQ(watch.items[0], std::make_pair(std::string("Auto Import"), int32_t{1}));
    context.get<ProgressResources>().progressManager->removeListener(&watch);
}

TEST_F(SoundLibraryImportTest, ASampleBankFileRecordsItsMultisamplesAndRegistersTheBank)
{
    // A user bank (vendor "User" = 2), collection 3, with one multisample and PCM file 0 beside it.
    namespace Meta = SampleBankMetadata;
    Meta::Bank bank;
    bank.collectionIndex = 3;
    bank.vendorName = "User";
    bank.bankName = "My Bank";
    Meta::MultiSample multi;
    multi.name = "Choir";
    multi.labels = {"Vocal"};
    multi.keyZones.resize(1);
    bank.multiSamples = {multi};
    Meta::Sample sample;
    // 1000 frames of 2 bytes each are 2000 bytes, which is the length of the image written below.
    // The two have to be changed together.
    sample.data.dataFrameCount = 1000;
    sample.data.bytesPerSample = 2;
    sample.data.startCaches = {{0, 0, 99}};
    sample.frameCount = 1000;
    bank.samples = {sample};
    const Poco::UUID collection = importedBuiltIn(2, 1, 3, 0xFFFFFFFFu);
    const std::string folder = external + "/Banks";
    const std::vector<uint8_t> metadata = Meta::build(bank);
    // The metadata file is named after the collection's UUID, in the same way as an object
    // collection.
    writeFile(folder + "/" + collection.toString(), std::string(metadata.begin(), metadata.end()));
    SampleTest::TestBank writer(nullptr, folder, 2, 3, 0);
    ASSERT_TRUE(writer.writeImage(0, std::string(2000, '\x05')));

    ImportOptions options = optionsFor(folder);
    // The bank manager is reached through the context, and the import needs it to open the bank;
    // the last part of this test shows what happens without one.
    options.context = engine.get();
    ImportResult result;
    ASSERT_TRUE(library->importFolder(options, result));
    // A lower bound, since the folder holds a PCM file beside the metadata and this test leaves
    // open whether both are counted.
    EXPECT_GE(result.numPcmBankFilesImported, 1);
    EXPECT_EQ(result.numRecordsImported, 1);
    EXPECT_TRUE(result.importedRecords.empty()) << "multisamples get no entries";
    SampleBankManager& manager = *engine->get<SampleResources>().sampleBankManager;
    // The import has to leave the bank registered, not just recorded in the table: the manager
    // must be able to find it by the collection's UUID straight afterwards.
    SampleBankBase* opened = manager.findBank(collection);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->getNumMultiSamples(), 1);
    // The multisample's UUID is taken from the opened bank, which also proves that the row in the
    // table and the object in the bank go by the same identity.
    const Poco::UUID member = opened->getMultiSample(0)->getUuid();
    Record record;
    ASSERT_TRUE(row(member, record));
    EXPECT_EQ(record.data_type(), Sound::DATA_TYPE_MULTISAMPLE);
    EXPECT_EQ(record.info().name(), "Choir");
    EXPECT_EQ(record.info().collection_name(), "My Bank");
    EXPECT_EQ(std::vector<std::string>(record.info().tag().begin(), record.info().tag().end()),
              std::vector<std::string>{"UserBank"});
    ASSERT_EQ(record.info().reference_uuid_size(), 1);
    // The one reference has vendor 2 and collection 3 like the bank itself, with storage type 2
    // and object index 0.
    EXPECT_EQ(record.info().reference_uuid(0), bytesOf(importedBuiltIn(2, 2, 3, 0)));
    EXPECT_EQ(readWholeFile(libraryFile(collection)), std::string(metadata.begin(), metadata.end()));
    SoundLibraryBase::SampleCollectionInfo entry;
    ASSERT_TRUE(library->getSampleCollection(collection, entry));
    EXPECT_EQ(entry.name, "My Bank");

    // Again: the multisample's row is replaced, not doubled.
    ImportResult again;
    ASSERT_TRUE(library->importFolder(options, again));
    // The row count stays at one because the old row is removed before or with the adding of the
    // new one; the removal is heard, as with a repeated object collection.
    EXPECT_EQ(rowCount(), 1u);
    EXPECT_FALSE(heard.removed.empty());

    // Without a context there is no bank manager: the file is skipped.
    ImportResult none;
    // These options come without a context. The walk still succeeds, the bank's file is listed as
    // skipped, and the row from the earlier import stays.
    ASSERT_TRUE(library->importFolder(optionsFor(folder), none));
    EXPECT_EQ(rowCount(), 1u);
    EXPECT_NE(std::find(none.skippedFiles.begin(), none.skippedFiles.end(), collection.toString()),
              none.skippedFiles.end());
}
