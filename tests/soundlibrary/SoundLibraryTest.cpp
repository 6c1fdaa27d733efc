/*
 * Tests the sound library against a real folder tree and SQLite database in a temporary root. The
 * fixture points the file system at that root, and each test lays out collection folders, rows or
 * a preferences file before starting a library, because initialization is what reads them. The
 * helpers at the top build UUIDs, records and file bytes whose sizes are known exactly, so the
 * expected storage and RAM sizes can be worked out by hand. Results are checked through the
 * library's own calls, through recorded listener calls, through the files left on disk and through
 * a trace of the SQL texts.
 */
#include "SoundLibrary/SoundLibrary.h"

#include "../database/StatementTrace.h"
#include "../support/TempFolder.h"
#include "LibraryTestRoot.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Database/SoundDatabase.h"
#include "Database/SqlText.h"
#include "FileSystem/FileSystem.h"
#include "Storage/StoredFile.h"
#include "Utility/FileHelpers.h"
#include "Utility/ObjectUuid.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

using namespace Calypter;

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;
using Record = SoundLibraryBase::Record;
using RowIds = SoundLibraryBase::RowIds;
using Preferences = SoundLibrary::Preferences;
using LibraryTest::bytesOf;

/** A library of the test's own (the process's one is made by getInstance). */
class CollectionTestLibrary : public SoundLibrary
{
public:
    using SoundLibrary::changeSampleCollection;
};

/** A built-in UUID: maker word, vendor, storage type, collection and object index. */
Poco::UUID builtInUuid(unsigned vendor, unsigned storageType, unsigned collection, uint32_t objectIndex)
{
    // The array starts zeroed, so bytes 5 to 8, which nothing here sets, stay 0. Collection and
    // object index are stored low byte first: vendor 1, storage type 1, collection 3 and index
    // 0xFFFFFFFF give 5a617276-0100-0000-0001-0300ffffffff, where "0300" is collection 3.
    UuidBytes bytes{};
    std::copy_n(BuiltInUuid::makerWord, 4, bytes.begin());
    bytes[4] = static_cast<unsigned char>(vendor);
    bytes[9] = static_cast<unsigned char>(storageType);
    bytes[10] = static_cast<unsigned char>(collection);
    bytes[11] = static_cast<unsigned char>(collection >> 8);
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(12 + i)] = static_cast<unsigned char>(objectIndex >> (8 * i));
    return uuidFromByteArray(bytes);
}

// A collection is itself named by a built-in UUID, with storage type 1 and the highest object
// index, 0xFFFFFFFF. Its folder is named after the vendor and collection in hex, so vendor 2 with
// collection 0x10 belongs to "02-0010".
Poco::UUID collectionUuid(unsigned vendor, unsigned collection)
{
    return builtInUuid(vendor, 1, collection, 0xFFFFFFFFu);
}

// Leaving the UUID out, or passing a null one, gives the record a random UUID. Tests that need the
// UUID later must therefore pass their own or read it back from the record.
Record makeRecord(const std::string& name, Sound::DataType type, const Poco::UUID& uuid = Poco::UUID::null())
{
    Record record;
    record.set_data_type(type);
    record.mutable_info()->set_name(name);
    uuidToBytes(uuid.isNull() ? Poco::UUIDGenerator::defaultGenerator().createRandom() : uuid,
                *record.mutable_info()->mutable_uuid());
    return record;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    // The parent folders are made first because an output stream creates the file but not its
    // folders. This lets a test create a whole collection folder just by writing one file into it.
    Poco::File(Poco::Path(path).parent()).createDirectories();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/** A precache file: a 60-byte header, the size word, then size bytes (none
    for a negative size). */
std::string precacheBytes(int32_t size)
{
    std::string bytes(60, 'h');
    // The conversion to unsigned keeps the shifts below well defined for negative sizes. The word
    // is written low byte first: 4096 becomes 00 10 00 00, and -5 becomes FB FF FF FF.
    const auto word = static_cast<uint32_t>(size);
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((word >> (8 * i)) & 0xFF);
    // The whole file is 64 bytes plus the payload, so a size of 16 gives 80 bytes and -5 gives
    // just the 64. The storage sizes expected in the tests count on this.
    bytes += std::string(size > 0 ? static_cast<std::size_t>(size) : 0u, 'p');
    return bytes;
}

// Lists only the direct sub-folders, without files. The names are sorted because a directory
// iterator promises no order, and the callers index into the result.
std::vector<std::string> folderNames(const std::string& path)
{
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(path), end; it != end; ++it)
        if (it->isDirectory())
            names.push_back(it.name());
    std::sort(names.begin(), names.end());
    return names;
}

// Records what a library tells its listeners, in the order of the calls, so that a test can check
// both the arguments and that nothing was said. The library is given a plain pointer to it, so it
// has to be removed, or the library destroyed, before it goes out of scope.
struct HeardLibraryChanges : SoundLibraryBase::Listener
{
    std::vector<std::pair<Poco::UUID, bool>> preloadChanges;
    std::vector<SoundLibraryBase::UuidNameMap> added;
    std::vector<RowIds> changed;
    int deleted = 0;

    void sampleCollectionPreloadChanged(SoundLibraryBase&, const Poco::UUID& collection, bool preload) override
    {
        preloadChanges.emplace_back(collection, preload);
    }
    void sampleCollectionsAdded(SoundLibraryBase&, const SoundLibraryBase::UuidNameMap& collections) override
    {
        added.push_back(collections);
    }
    void soundsChanged(SoundLibraryBase&, const RowIds& rows) override { changed.push_back(rows); }
    void soundLibraryDeleted(SoundLibraryBase&) override { ++deleted; }
};

class SoundLibraryTest : public ::testing::Test
{
protected:
    // Must stay the first member: the paths below are initialised from it and from each other in
    // the order of declaration.
    TestSupport::TempFolder root{"zarv-library"};
    std::string internal = root.file("Internal");
    std::string sampleCollections = internal + "/Collections/Sample";
    std::string preferencesPath = internal + "/SoundLibrary.preferences";

    void SetUp() override { FileSystem::getInstance().initialise(root.path, false); }

    // Starts a library on whatever the test has put under the root so far. Folders, rows and
    // preferences that initialization should find have to be written before this call.
    std::unique_ptr<CollectionTestLibrary> initialized()
    {
        auto library = std::make_unique<CollectionTestLibrary>();
        library->initialize();
        return library;
    }

    /** Rows written before the library starts, as an earlier run left them. */
    void storeRows(const std::vector<Record>& records)
    {
        Poco::File(internal + "/Database").createDirectories();
        // A separate table object writes to the same database path that the library uses. It is
        // local, so it is gone before the test goes on to start its library.
        SoundDatabase table;
        table.open(internal + "/Database/calypter.db", false, true);
        for (const Record& record : records)
            table.insertOrReplaceRecord(record);
    }

    void writePreferences(const Preferences& preferences)
    {
        // ASSERT_TRUE returns from the function it stands in, so a failed write ends this helper
        // and marks the test as failed, but the test body still runs on.
        ASSERT_TRUE(writeStoredMessageFile(preferencesPath, preferences, "SoundLibraryPreferences", 0, nullptr, true));
    }

    Preferences readPreferences()
    {
        Preferences preferences;
        // EXPECT_TRUE is used because the ASSERT forms contain a plain return and do not compile
        // in a function that returns a value. After a failed read the caller still gets a message,
        // with the failure already reported.
        EXPECT_TRUE(readStoredMessageFile(preferencesPath, preferences, "SoundLibraryPreferences", 0, nullptr));
        return preferences;
    }

    // Returns the rowid the database gave the new row. The rowid has to be fetched right after the
    // insert, since another insert on the same connection would replace it.
    long long insert(SoundLibrary& library, const Record& record)
    {
        library.getDatabase()->insertOrReplaceRecord(record);
        return library.getDatabase()->lastInsertRowId();
    }
};

// Takes the UUID as raw bytes and not as a UUID object, so that a test can also store an entry of
// the wrong length.
void addEntry(Preferences& preferences, const std::string& uuidBytes, bool preload)
{
    auto* entry = preferences.add_preload_collection();
    entry->set_uuid(uuidBytes);
    entry->set_preload(preload);
}

} // namespace

// Starting on an empty root must create the data folders and the database but no preferences file.
// The test also checks where object files are placed and that a repeated start loses nothing.
TEST_F(SoundLibraryTest, InitializeLaysOutAnEmptyRoot)
{
    auto library = initialized();

    // One folder is expected for each byte value, named with two upper-case hex digits. Digits
    // sort before upper-case letters, so the sorted position equals the value: entry 0x3A is "3A"
    // and the last of the 256 is "FF".
    const std::vector<std::string> folders = folderNames(internal + "/Database/Data");
    ASSERT_EQ(folders.size(), 256u);
    EXPECT_EQ(folders.front(), "00");
    EXPECT_EQ(folders[0x3A], "3A");
    EXPECT_EQ(folders.back(), "FF");

    EXPECT_EQ(library->getDatabaseFile().toString(), internal + "/Database/calypter.db");
    auto& session = *library->getDatabase()->getSession();
    EXPECT_EQ(session.getPath().toString(), internal + "/Database/calypter.db");
    std::vector<std::string> tables;
    session.getTableNames(tables);
    EXPECT_EQ(tables, std::vector<std::string>{"SoundDatabase"});
    std::vector<std::string> mode;
    session.selectStrings("PRAGMA journal_mode", mode);
    EXPECT_EQ(mode, std::vector<std::string>{"wal"});

    EXPECT_TRUE(library->getSampleCollections().empty());
    EXPECT_FALSE(Poco::File(preferencesPath).exists());

    // Collection-level files lie in their collection's folder, every other
    // object in the data folder of its byte sum.
    const Poco::UUID collection = collectionUuid(1, 3);
    EXPECT_EQ(library->classifyObjectUuid(collection).toString(),
              sampleCollections + "/01-0003/5a617276-0100-0000-0001-0300ffffffff");
    // This object has the same vendor and collection as the one above but an object index of 0, so
    // it goes to the data folder and not to the collection's folder.
    const Poco::UUID program = builtInUuid(1, 6, 3, 0);
    EXPECT_EQ(library->classifyObjectUuid(program).toString(),
              internal + "/Database/Data/" + uuidBucketName(program) + "/" + program.toString());

    // A second start keeps the rows.
    insert(*library, makeRecord("Kept", Sound::DATA_TYPE_PROGRAM));
    library->initialize();
    EXPECT_EQ(library->getDatabase()->countRows(), 1u);
}

// Initialization builds the collection table from the folders on disk and takes the names from
// rows in the database. Three folders here are valid collections, each with a different precache
// situation, and two entries must be passed over.
TEST_F(SoundLibraryTest, InitializeRegistersTheSampleCollectionFolders)
{
    Record multiSampleZero = makeRecord("Violin C3", Sound::DATA_TYPE_MULTISAMPLE, builtInUuid(1, 2, 3, 0));
    multiSampleZero.mutable_info()->set_collection_name("Dunmo Strings");
    Record multiSampleOne = makeRecord("Violin C4", Sound::DATA_TYPE_MULTISAMPLE, builtInUuid(1, 2, 3, 1));
    multiSampleOne.mutable_info()->set_collection_name("Other Name");
    // The multisample with index 1 is stored first, so it comes first in the table. The expected
    // name is still that of index 0, which shows that the object index and not the row order picks
    // the collection's name.
    storeRows({multiSampleOne, multiSampleZero});

    // 01-0003: metadata, precache (4096 bytes of preload data), a file in a sub-folder.
    const std::string strings = sampleCollections + "/01-0003/";
    writeBytes(strings + collectionUuid(1, 3).toString(), std::string(100, 'm'));
    // A precache file is recognised by its name: the collection's vendor and number, storage type
    // 4 and object index 0xFFFFFFFE.
    writeBytes(strings + builtInUuid(1, 4, 3, 0xFFFFFFFEu).toString(), precacheBytes(4096));
    writeBytes(strings + "sub/extra", std::string(10, 'x'));
    // 02-0010: no precache file; 00-0001: a precache file with a negative size word.
    writeBytes(sampleCollections + "/02-0010/data", std::string(7, 'd'));
    writeBytes(sampleCollections + "/00-0001/" + builtInUuid(0, 4, 1, 0xFFFFFFFEu).toString(), precacheBytes(-5));
    // Not collections: a folder whose name is no collection name, and a file.
    writeBytes(sampleCollections + "/notes/readme", "text");
    writeBytes(sampleCollections + "/01-0004", "a file");

    auto library = initialized();
    const auto table = library->getSampleCollections();

    EXPECT_EQ(collectionUuid(1, 3).toString(), "5a617276-0100-0000-0001-0300ffffffff");
    struct Expected
    {
        Poco::UUID uuid;
        const char* name;
        const char* vendor;
        uint64_t storage;
        uint64_t ram;
        bool preload;
    };
    // Storage counts each file in the folder, sub-folders included: 100 + (64 + 4096) + 10 = 4270
    // bytes for 01-0003. RAM is the size word of the precache file, with a negative one taken as
    // 0. Preload starts on when a precache file exists, even if its size is 0, and off when there
    // is none, as for 02-0010.
    const Expected expected[] = {
        {collectionUuid(0, 1), "", "Zarv", 64, 0, true},
        {collectionUuid(1, 3), "Dunmo Strings", "Dunmo", 100 + 64 + 4096 + 10, 4096, true},
        {collectionUuid(2, 0x10), "", "User", 7, 0, false},
    };
    ASSERT_EQ(table.size(), 3u);
    for (const Expected& e : expected)
    {
        const auto found = table.find(e.uuid);
        ASSERT_NE(found, table.end()) << e.uuid.toString();
        EXPECT_EQ(found->second.name, e.name) << e.uuid.toString();
        EXPECT_EQ(found->second.vendorName, e.vendor) << e.uuid.toString();
        EXPECT_EQ(found->second.storageSizeBytes, e.storage) << e.uuid.toString();
        EXPECT_EQ(found->second.ramSizeBytes, e.ram) << e.uuid.toString();
        EXPECT_EQ(found->second.preload, e.preload) << e.uuid.toString();
    }

    // No bank is open, so the manager gives every collection no RAM size.
    SampleBankManager manager(nullptr);
    library->updateCollectionRamSizes(manager);
    for (const auto& entry : library->getSampleCollections())
        EXPECT_EQ(entry.second.ramSizeBytes, 0u) << entry.first.toString();

    // A collection added later is announced with its name.
    HeardLibraryChanges heard;
    library->addListener(&heard);
    writeBytes(sampleCollections + "/01-0005/" + builtInUuid(1, 4, 5, 0xFFFFFFFEu).toString(), precacheBytes(8));
    // The preload argument decides here, not the folder: a precache file of 8 bytes is present,
    // yet the collection ends up with preload off. Its RAM size is still read from the file. The
    // announced name is empty because no multisample row belongs to collection 5.
    library->addSampleCollection(collectionUuid(1, 5), false);
    ASSERT_EQ(heard.added.size(), 1u);
    EXPECT_EQ(heard.added[0], (SoundLibraryBase::UuidNameMap{{collectionUuid(1, 5), ""}}));
    SoundLibraryBase::SampleCollectionInfo info;
    ASSERT_TRUE(library->getSampleCollection(collectionUuid(1, 5), info));
    EXPECT_FALSE(info.preload);
    EXPECT_EQ(info.ramSizeBytes, 8u);
    // The listener is declared after the library and so is destroyed before it. Removing it here
    // keeps the library from holding a dangling pointer.
    library->removeListener(&heard);
}

// The folder's total size is returned and the preload size goes to the second argument, which is
// written only when a precache file is found. The start value 77 makes it visible whether the call
// wrote to it.
TEST_F(SoundLibraryTest, CollectionFolderSizes)
{
    int32_t preload = 77;
    EXPECT_EQ(SampleBankManager::getCollectionFolderSize(collectionUuid(1, 9), preload), 0);
    EXPECT_EQ(preload, 77); // no folder: untouched

    writeBytes(sampleCollections + "/01-0009/a", std::string(5, 'a'));
    EXPECT_EQ(SampleBankManager::getCollectionFolderSize(collectionUuid(1, 9), preload), 5);
    EXPECT_EQ(preload, 77); // no precache file: untouched

    // The precache file is found by name wherever it lies in the folder; one
    // too short for its size word counts as 0.
    writeBytes(sampleCollections + "/01-0009/deeper/" + builtInUuid(1, 4, 9, 0xFFFFFFFEu).toString(), "short");
    EXPECT_EQ(SampleBankManager::getCollectionFolderSize(collectionUuid(1, 9), preload), 10);
    EXPECT_EQ(preload, 0);
    // A data file (object index 0) is no precache file.
    writeBytes(sampleCollections + "/01-0009/" + builtInUuid(1, 4, 9, 0).toString(), precacheBytes(16));
    preload = 77;
    // The 10 bytes are the two earlier files of 5 bytes each, and the new file adds 60 + 4 + 16 =
    // 80. Had the data file been taken for the precache file, the preload size would be 16. It is
    // 0, from the short file in the sub-folder.
    EXPECT_EQ(SampleBankManager::getCollectionFolderSize(collectionUuid(1, 9), preload), 10 + 80);
    EXPECT_EQ(preload, 0);

    SampleBankManager manager(nullptr);
    // The folder with its precache file is still there, but this call gives 0 for a manager
    // without an open bank. The static folder call above works without a manager object.
    EXPECT_EQ(manager.getCollectionPreloadSize(collectionUuid(1, 9)), 0);
}

// For an object with a random UUID the collection comes from its record, and only if there is
// exactly one reference and it is a whole UUID. A built-in UUID is returned as it is.
TEST_F(SoundLibraryTest, AnObjectsCollectionIsItsOneReference)
{
    auto library = initialized();
    const Poco::UUID collection = collectionUuid(1, 4);
    struct Case
    {
        const char* name;
        std::vector<std::string> references;
        Poco::UUID expected;
    };
    // The answer when no collection can be named: the maker word followed by zeros. It is not the
    // null UUID, so a caller testing for null would not notice it.
    const Poco::UUID makerOnly = builtInUuid(0, 0, 0, 0);
    const Case cases[] = {
        {"one reference", {bytesOf(collection)}, collection},
        {"two references", {bytesOf(collection), bytesOf(collectionUuid(1, 5))}, makerOnly},
        {"no reference", {}, makerOnly},
        {"a reference of 15 bytes", {bytesOf(collection).substr(0, 15)}, makerOnly},
    };
    for (const Case& c : cases)
    {
        // A new object for each case keeps the references of an earlier case from being found
        // again.
        const Poco::UUID object = Poco::UUIDGenerator::defaultGenerator().createRandom();
        Record record = makeRecord(c.name, Sound::DATA_TYPE_PROGRAM, object);
        for (const std::string& reference : c.references)
            record.mutable_info()->add_reference_uuid(reference);
        insert(*library, record);
        EXPECT_EQ(SampleBankManager::collectionUuidOf(object, library->getDatabase()), c.expected) << c.name;
    }
    EXPECT_EQ(SampleBankManager::collectionUuidOf(Poco::UUIDGenerator::defaultGenerator().createRandom(),
                                                  library->getDatabase()),
              makerOnly)
        << "no record";
    // The object index 3 is kept in the result: the call does not turn a built-in object's UUID
    // into its collection's UUID with index 0xFFFFFFFF.
    const Poco::UUID builtInObject = builtInUuid(1, 2, 4, 3);
    EXPECT_EQ(SampleBankManager::collectionUuidOf(builtInObject, library->getDatabase()), builtInObject);
}

// Follows the preload flag from the file into the library, through changes, and back into the file
// for the next start. Only entries of installed collections take effect, and the file is written
// on each set call but not on initialization.
TEST_F(SoundLibraryTest, PreloadPreferencesAreAppliedAndSaved)
{
    const Poco::UUID installed = collectionUuid(1, 3);
    const Poco::UUID missing = collectionUuid(1, 4);
    writeBytes(sampleCollections + "/01-0003/" + builtInUuid(1, 4, 3, 0xFFFFFFFEu).toString(), precacheBytes(16));
    Preferences stored;
    addEntry(stored, bytesOf(missing), true);
    addEntry(stored, bytesOf(installed).substr(0, 15), true); // not a UUID
    addEntry(stored, bytesOf(installed), false);
    writePreferences(stored);

    auto library = initialized();
    SoundLibraryBase::SampleCollectionInfo info;
    ASSERT_TRUE(library->getSampleCollection(installed, info));
    EXPECT_FALSE(info.preload); // the file turned the folder's preload off
    EXPECT_FALSE(library->getSampleCollection(missing, info));
    // Applying the file did not write it back.
    EXPECT_EQ(readPreferences().preload_collection_size(), 3);

    HeardLibraryChanges heard;
    library->addListener(&heard);

    // The same value: nobody is told, but the file is written anew, now
    // without the entries of collections that are not installed.
    Poco::File(preferencesPath).remove();
    EXPECT_TRUE(library->setSampleCollectionPreload(installed, false));
    EXPECT_TRUE(heard.preloadChanges.empty());
    Preferences saved = readPreferences();
    ASSERT_EQ(saved.preload_collection_size(), 1);
    EXPECT_EQ(saved.preload_collection(0).uuid(), bytesOf(installed));
    EXPECT_FALSE(saved.preload_collection(0).preload());

    // A collection that is not installed changes nothing but the file is written.
    Poco::File(preferencesPath).remove();
    EXPECT_TRUE(library->setSampleCollectionPreload(missing, true));
    EXPECT_TRUE(heard.preloadChanges.empty());
    // The call succeeds, but the missing collection is not added: the one entry is still that of
    // the installed collection.
    EXPECT_EQ(readPreferences().preload_collection_size(), 1);

    // A change is told once and read back by the next start.
    EXPECT_TRUE(library->setSampleCollectionPreload(installed, true));
    ASSERT_EQ(heard.preloadChanges.size(), 1u);
    EXPECT_EQ(heard.preloadChanges[0], std::make_pair(installed, true));
    library->removeListener(&heard);
    // The first library is destroyed before the second one starts on the same root, so the flag
    // seen below must have come through the preferences file.
    library.reset();

    auto restarted = initialized();
    ASSERT_TRUE(restarted->getSampleCollection(installed, info));
    EXPECT_TRUE(info.preload);
}

// A preferences file that cannot be read must not stop the start. The collection keeps the preload
// flag that its precache file gave it, which is on.
TEST_F(SoundLibraryTest, UnreadablePreferencesChangeNothing)
{
    writeBytes(sampleCollections + "/01-0003/" + builtInUuid(1, 4, 3, 0xFFFFFFFEu).toString(), precacheBytes(16));
    writeBytes(preferencesPath, "not a stored file");
    auto library = initialized();
    SoundLibraryBase::SampleCollectionInfo info;
    ASSERT_TRUE(library->getSampleCollection(collectionUuid(1, 3), info));
    EXPECT_TRUE(info.preload);
    // The stored form itself refuses bytes that do not parse.
    EXPECT_FALSE(library->readFromBuffer("\x0a\x05\x0a"));
}

// Covers the read calls that take rowids, UUIDs, data types or columns. Much of it is about output
// arguments: which calls replace old content, and which leave it alone on failure.
TEST_F(SoundLibraryTest, RecordReads)
{
    auto library = initialized();
    SoundLibrary& lib = *library;
    Record a = makeRecord("A", Sound::DATA_TYPE_PROGRAM);
    Record b = makeRecord("B", Sound::DATA_TYPE_PERFORMANCE);
    const long long ra = insert(lib, a);
    const long long rb = insert(lib, b);

    // Rowids by UUID, 0 for an unknown one.
    const Poco::UUID unknown = Poco::UUIDGenerator::defaultGenerator().createRandom();
    Poco::UUID ua, ub;
    uuidFromBytes(a.info().uuid(), ua);
    uuidFromBytes(b.info().uuid(), ub);
    // The two old values must be replaced, not added to. The result has one entry for each UUID
    // asked for, in the same order, so an unknown UUID leaves a 0 in its place instead of
    // shortening the list.
    std::vector<long long> rowIds{99, 98};
    EXPECT_TRUE(lib.getRowIdsForUuids({ua, unknown, ub}, rowIds));
    EXPECT_EQ(rowIds, (std::vector<long long>{ra, 0, rb}));

    Record record;
    ASSERT_TRUE(lib.readRecordByUuid(ub, record));
    EXPECT_EQ(record.id(), rb);
    EXPECT_EQ(record.info().name(), "B");
    EXPECT_FALSE(lib.readRecordByUuid(unknown, record));
    // The failed lookup left the record from the previous read untouched, so callers have to check
    // the return value and not the record.
    EXPECT_EQ(record.id(), rb);
    ASSERT_TRUE(lib.readRecord(ra, record));
    EXPECT_EQ(record.info().name(), "A");
    EXPECT_FALSE(lib.readRecord(12345, record));

    // Rows 5 to 7 share their genre, not their rating.
    for (int id = 5; id < 8; ++id)
    {
        Record row = makeRecord("Row " + std::to_string(id), Sound::DATA_TYPE_PROGRAM);
        row.set_id(id);
        row.mutable_info()->add_genre("Pop");
        row.mutable_info()->set_rating(static_cast<uint32_t>(id));
        row.mutable_info()->set_collection_name(id == 7 ? "Keys" : "");
        lib.getDatabase()->insertOrReplaceRecord(row);
    }
    // The column set is both input and output: it names the columns to compare and comes back with
    // those whose value the rows share. Rows 5, 6 and 7 all have the genre "Pop" but ratings 5, 6
    // and 7, so only the genre remains.
    std::set<SoundLibraryBase::Column> columns{Sound::COLUMN_RATING, Sound::COLUMN_GENRE};
    Record example;
    // RowIds takes a first row and an end that is not included, so (5, 8) means rows 5, 6 and 7.
    // The example returned is the first of them.
    ASSERT_TRUE(lib.getExampleRecord(RowIds(5, 8), columns, example));
    EXPECT_EQ(columns, std::set<SoundLibraryBase::Column>{Sound::COLUMN_GENRE});
    EXPECT_EQ(example.id(), 5);
    EXPECT_EQ(example.info().name(), "Row 5");

    columns = {Sound::COLUMN_RATING, Sound::COLUMN_GENRE, Sound::COLUMN_NOTE};
    ASSERT_TRUE(lib.getExampleRecord(RowIds(6, 7), columns, example));
    // A single row agrees with itself, so no column is dropped, not even the note, which was never
    // set.
    EXPECT_EQ(columns.size(), 3u);
    EXPECT_EQ(example.id(), 6);

    // Neither an empty set nor a range without stored rows has an example. The columns are then
    // cleared, so none is reported as shared.
    for (const RowIds& nothing : {RowIds(), RowIds(500, 502)})
    {
        columns = {Sound::COLUMN_GENRE};
        EXPECT_FALSE(lib.getExampleRecord(nothing, columns, example));
        EXPECT_TRUE(columns.empty());
    }

    // Rowids by data type: none asked means every row.
    RowIds rows;
    EXPECT_TRUE(lib.getIdsMatchingDataTypes({}, rows));
    RowIds every(5, 8);
    every.insertRange(ra, ra + 1);
    every.insertRange(rb, rb + 1);
    EXPECT_EQ(rows, every);
    EXPECT_TRUE(lib.getIdsMatchingDataTypes({Sound::DATA_TYPE_PERFORMANCE}, rows));
    EXPECT_EQ(rows, RowIds(rb, rb + 1));

    std::vector<std::string> names{"old"};
    EXPECT_TRUE(lib.getCollectionNames({Sound::DATA_TYPE_PROGRAM}, names));
    // The old content is replaced, and each name is listed once, in sorted order. The empty name
    // stands for the programs without a collection name: "A" and rows 5 and 6.
    EXPECT_EQ(names, (std::vector<std::string>{"", "Keys"}));

    StatementTrace trace(*lib.getDatabase()->getSession());
    std::set<std::string> values{"old"};
    // Column numbers outside the known ones are refused before any SQL is run, as the empty trace
    // shows, and the values passed in are kept.
    for (const int column : {-1, 29, 1000})
    {
        EXPECT_FALSE(lib.getUniqueStringValues(static_cast<SoundLibraryBase::Column>(column), values,
                                               Sound::DATA_TYPE_UNKNOWN));
    }
    EXPECT_TRUE(trace.texts.empty());
    EXPECT_EQ(values, std::set<std::string>{"old"});
    // DATA_TYPE_UNKNOWN means no filter here, so the names of programs and the performance come
    // back together. With a real type the statement gets a WHERE clause, as checked below.
    EXPECT_TRUE(lib.getUniqueStringValues(Sound::COLUMN_NAME, values, Sound::DATA_TYPE_UNKNOWN));
    EXPECT_EQ(values, (std::set<std::string>{"A", "B", "Row 5", "Row 6", "Row 7"}));
    EXPECT_TRUE(lib.getUniqueStringValues(Sound::COLUMN_NAME, values, Sound::DATA_TYPE_PERFORMANCE));
    EXPECT_EQ(values, std::set<std::string>{"B"});
    EXPECT_EQ(trace.texts.back(), "SELECT DISTINCT Name FROM SoundDatabase WHERE DataType=5");

    EXPECT_EQ(lib.getTotalWaveMotionDataSize(), 0u);
    // The plain view lists every row of the table in rowid order.
    const std::unique_ptr<SoundDatabaseViewBase> view = lib.createView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->countResults(), static_cast<int>(lib.getDatabase()->countRows()));
    EXPECT_EQ(view->getSoundListObject(), nullptr);
}

// Reads several rows in one call and adds up the sizes of their files. Row i has a file of 10 * (i
// + 1) bytes, so a sum shows which files were counted.
TEST_F(SoundLibraryTest, MultipleRecordsAndStorageSizes)
{
    auto library = initialized();
    SoundLibrary& lib = *library;
    std::vector<long long> ids;
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i)
    {
        const Record record = makeRecord("S" + std::to_string(i), Sound::DATA_TYPE_SCALE);
        ids.push_back(insert(lib, record));
        Poco::UUID uuid;
        uuidFromBytes(record.info().uuid(), uuid);
        files.push_back(lib.classifyObjectUuid(uuid).toString());
        writeBytes(files.back(), std::string(static_cast<std::size_t>(10 * (i + 1)), 'f'));
    }

    google::protobuf::RepeatedPtrField<Record> records;
    // A marker element with an id no row has. It shows that the read appends to the field instead
    // of clearing it, and that an empty request leaves the field alone.
    records.Add()->set_id(-1);
    StatementTrace trace(*lib.getDatabase()->getSession());
    EXPECT_FALSE(lib.readMultipleRecords(RowIds(), records));
    EXPECT_TRUE(trace.texts.empty());
    ASSERT_EQ(records.size(), 1);

    // A range and a single row: the range's statement first, then the list.
    RowIds some(ids[1], ids[4]);
    some.insertRange(ids[5], ids[5] + 1);
    EXPECT_TRUE(lib.readMultipleRecords(some, records));
    ASSERT_EQ(records.size(), 5);
    EXPECT_EQ(records[0].id(), -1);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(records[i].id(), ids[static_cast<std::size_t>(i == 4 ? 5 : i)]);
    EXPECT_EQ(records[4].info().name(), "S5");
    EXPECT_EQ(trace.texts.size(), 2u);

    // Read again into the cleared field, whose elements are reused: each
    // record is the row as a single read gives it, nothing left over.
    Record listed = makeRecord("Listed", Sound::DATA_TYPE_PROGRAM);
    listed.mutable_info()->add_genre("Pop");
    listed.mutable_info()->add_tag("Warm");
    const long long listedId = insert(lib, listed);
    // Clear sets the count to 0 but keeps the allocated messages for reuse, so values from the
    // first read could show through if the new read did not reset them.
    records.Clear();
    ASSERT_TRUE(lib.readMultipleRecords(RowIds(ids[1], listedId + 1), records));
    ASSERT_EQ(records.size(), 6);
    for (const Record& record : records)
    {
        Record single;
        ASSERT_TRUE(lib.readRecord(record.id(), single));
        EXPECT_EQ(record.SerializeAsString(), single.SerializeAsString()) << record.DebugString();
    }
    EXPECT_EQ(records[5].info().genre_size(), 1);

    uint64_t total = 99;
    EXPECT_TRUE(lib.getStorageSize(RowIds(), total));
    EXPECT_EQ(total, 0u);
    RowIds three(ids[0], ids[3]);
    EXPECT_TRUE(lib.getStorageSize(three, total));
    EXPECT_EQ(total, 10u + 20u + 30u);

    Poco::File(files[1]).remove();
    // The walk stops at the first file that cannot be found: 10 bytes for row 0 are already
    // counted, row 1 is missing, and the 30 of row 2 are not added. After a failure the total is
    // therefore only partial.
    EXPECT_FALSE(lib.getStorageSize(three, total));
    EXPECT_EQ(total, 10u);
}

// Listeners may remove each other while they are being called, and an empty set of rows is not
// announced at all.
TEST_F(SoundLibraryTest, ListenersAndTheLibrarysEnd)
{
    auto library = initialized();

    // A listener that removes a later one keeps it from the running walk.
    HeardLibraryChanges later;
    struct Remover : SoundLibraryBase::Listener
    {
        SoundLibraryBase::Listener* victim = nullptr;
        int calls = 0;
        void soundsChanged(SoundLibraryBase& lib, const RowIds&) override
        {
            ++calls;
            lib.removeListener(victim);
        }
    } remover;
    remover.victim = &later;
    library->addListener(&remover);
    library->addListener(&later);
    library->notifyRowsChanged(RowIds());
    EXPECT_EQ(remover.calls, 0);
    library->notifyRowsChanged(RowIds(3, 5));
    EXPECT_EQ(remover.calls, 1);
    EXPECT_TRUE(later.changed.empty());
    // On this second call the remover asks again to remove a listener that is already gone, which
    // must do no harm.
    library->notifyRowsChanged(RowIds(3, 5));
    EXPECT_EQ(remover.calls, 2);
    EXPECT_TRUE(later.changed.empty());

    // The instrument's library tells nobody of its end.
    HeardLibraryChanges watcher;
    library->addListener(&watcher);
    // The remover and the watcher are still registered at this point. Destroying the library
    // before they go out of scope means that it never holds pointers to dead listeners.
    library.reset();
    EXPECT_EQ(watcher.deleted, 0);
}

// Two threads ask for the process's library at the same moment and must get the same object. The
// caller may delete it, after which the next request must work again.
TEST_F(SoundLibraryTest, OneInstanceForTheProcess)
{
    std::atomic<bool> go{false};
    SoundLibrary* seen[2] = {nullptr, nullptr};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&go, &seen, i] {
            // Both threads wait for the flag, so that thread start-up time does not separate their
            // calls and they are likely to overlap. Each writes only its own element of the array,
            // and it is read only after the joins, so no lock is needed.
            while (!go.load())
                std::this_thread::yield();
            seen[i] = SoundLibrary::getInstance();
        });
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(SoundLibrary::getInstance(), seen[0]);
    delete seen[0];
    SoundLibrary* fresh = SoundLibrary::getInstance();
    // Only checked for being non-null: a new object may be placed at the address of the deleted
    // one, so comparing it with the old pointer would prove nothing.
    EXPECT_NE(fresh, nullptr);
    delete fresh;
}
