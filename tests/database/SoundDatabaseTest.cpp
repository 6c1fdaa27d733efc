/*
 * Exercises the SQLite table of sound records on a temporary file: creating and upgrading the
 * schema, writing and reading records, searching, converting column values and listing instrument
 * categories. The fixture opens a new table for each of its tests, and its insert() turns a Record
 * into a row whose rowid the later lookups are compared with. A StatementTrace attached to the
 * session captures the SQL that runs, so several tests pin the statement as well as its result.
 * Raw SQL on the same session supplies rows with NULLs or out-of-range values, which are then read
 * back as records.
 */
#include "Database/SoundDatabase.h"

#include "Database/SqlText.h"
#include "StatementTrace.h"
#include "../support/TempFolder.h"

#include <Poco/Exception.h>
#include <Poco/UUIDGenerator.h>
#include <gtest/gtest.h>

#include <cctype>
#include <regex>

using Calypter::SoundDatabase;
using Calypter::SparseSet;
using Record = SoundDatabase::Record;
using RowIds = SparseSet<long long>;
namespace Sound = ZarvProtocolMessage::SoundDatabase;

namespace
{

// Compared character for character with the text SQLite keeps in sqlite_master, so spacing and
// order matter. The upgrade test also cuts this string at ",Product VARCHAR", which relies on the
// three newer columns staying at the end.
const char* const fullTable =
    "CREATE TABLE SoundDatabase(ID INTEGER PRIMARY KEY AUTOINCREMENT,UUID VARCHAR,DataType INTEGER,Name VARCHAR,"
    "FilePath VARCHAR,ReferenceUUID VARCHAR,Genre VARCHAR,InstrumentMainCategory VARCHAR,InstrumentSubCategory VARCHAR,"
    "Author VARCHAR,SongTitle VARCHAR,SongArtist VARCHAR,CreatedDateTime INTEGER,LastModifiedDateTime INTEGER,"
    "LastAccessedDateTime INTEGER,TotalPlayTime INTEGER,Tag VARCHAR,Rating INTEGER,Collection VARCHAR,"
    "IndexInCollection INTEGER,PCMMemorySize INTEGER,SystemMemorySize INTEGER,Color INTEGER,Note VARCHAR,"
    "IsInProgramBank INTEGER,BankAndProgram INTEGER,Product VARCHAR,AdditionalType VARCHAR,WriteProtected INTEGER)";

std::string uuidBytes(const Poco::UUID& uuid)
{
    char bytes[16];
    uuid.copyTo(bytes);
    return std::string(bytes, 16);
}

// The id stays 0, which lets SQLite choose the rowid. Each call draws a random UUID, so two
// records with the same name can still be told apart.
Record makeRecord(const std::string& name, int type, const std::string& collection = "")
{
    Record record;
    record.set_data_type(static_cast<Sound::DataType>(type));
    record.mutable_info()->set_name(name);
    record.mutable_info()->set_uuid(uuidBytes(Poco::UUIDGenerator::defaultGenerator().createRandom()));
    record.mutable_info()->set_collection_name(collection);
    return record;
}

// Keeps one entry per notification, so a test can check both how often the table reported a change
// and which rows it named.
struct Heard : Calypter::SQLiteDatabase::Listener
{
    std::vector<RowIds> inserted, replaced;
    void rowsInserted(Calypter::SQLiteDatabase&, const RowIds& rows) override { inserted.push_back(rows); }
    void rowsReplaced(Calypter::SQLiteDatabase&, const RowIds& rows) override { replaced.push_back(rows); }
};

// Member order matters: path is built from folder, and destruction runs backwards, so the table
// goes away before the folder that holds its file.
class SoundDatabaseTest : public ::testing::Test
{
protected:
    TestSupport::TempFolder folder{"zarv-sounddb"};
    std::string path = folder.file("calypter.db");
    SoundDatabase table;

    void SetUp() override { table.open(path, false, true); }

    // The rowid has to be fetched right after the write, because the next insert on the connection
    // replaces it.
    long long insert(const Record& record)
    {
        table.insertOrReplaceRecord(record);
        return table.lastInsertRowId();
    }
};

} // namespace

TEST_F(SoundDatabaseTest, ANewFileHoldsTheTableItsIndexesAndWal)
{
    auto& session = *table.getSession();
    std::vector<std::string> sql;
    session.selectStrings("SELECT sql FROM sqlite_master WHERE type='table' AND name='SoundDatabase'", sql);
    EXPECT_EQ(sql, std::vector<std::string>{fullTable});

    std::vector<std::string> indexes;
    // ID is an INTEGER PRIMARY KEY, which is the rowid itself and gets no automatic index, so
    // these seven are the ones the table defines.
    session.selectStrings("SELECT sql FROM sqlite_master WHERE type='index' ORDER BY name", indexes);
    ASSERT_EQ(indexes.size(), 7u);
    // The 32 hex digits in an index name are not predictable here, so the pattern accepts whatever
    // stands there and captures the leading name and the key columns.
    const std::regex form("CREATE INDEX (UUID|Name|DataType|BankAndIndex|Rating|Color|BankAndProgram)_[0-9a-f]{32} "
                          "ON SoundDatabase\\((.*)\\)");
    std::map<std::string, std::string> keys;
    for (const std::string& index : indexes)
    {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(index, match, form)) << index;
        keys[match[1]] = match[2];
    }
    // SQLite uses an index for a comparison only if the collations agree, so NOCASE is part of
    // what is checked. The UUID key below has none, since its Base64 text differs by case.
    EXPECT_EQ(keys["BankAndIndex"], "Collection COLLATE NOCASE, IndexInCollection");
    EXPECT_EQ(keys["Name"], "Name COLLATE NOCASE");
    EXPECT_EQ(keys["BankAndProgram"], "IsInProgramBank, BankAndProgram");
    EXPECT_EQ(keys["UUID"], "UUID");

    std::vector<std::string> mode;
    session.selectStrings("PRAGMA journal_mode", mode);
    EXPECT_EQ(mode, std::vector<std::string>{"wal"});

    // The table has 29 columns and 7 indexes, so 28 and 6 are the last valid positions. Positions
    // on either side of the range give null rather than an exception.
    EXPECT_EQ(table.getColumn(29), nullptr);
    EXPECT_EQ(table.getColumn(-1), nullptr);
    EXPECT_EQ(table.getIndex(7), nullptr);
    EXPECT_EQ(table.getIndex(-1), nullptr);
    EXPECT_EQ(SoundDatabase::columnTypeHandlers(29), nullptr);
    // The index definitions belong to the object and are there before any file is opened.
    SoundDatabase second;
    EXPECT_EQ(second.getIndexCount(), 7);
}

TEST_F(SoundDatabaseTest, AnOlderTableGainsTheNewColumnsAndKeepsItsRows)
{
    const std::string older = folder.file("older.db");
    {
        auto session = Calypter::SQLiteSession::getSession(Poco::Path(older));
        std::string create = fullTable;
        // Cuts off Product, AdditionalType and WriteProtected together with the closing
        // parenthesis, then puts the parenthesis back, which leaves a valid table of 26 columns.
        create = create.substr(0, create.find(",Product VARCHAR")) + ")";
        session->execute(create);
        session->execute("INSERT INTO SoundDatabase(Name, DataType, BankAndProgram) VALUES('Old', 4, 7)");
    }
    SoundDatabase upgraded;
    // The trace must be in place before open(), which runs the ALTER statements. It sees them
    // because open() works on the same session that getSession() hands out for this path.
    auto session = Calypter::SQLiteSession::getSession(Poco::Path(older));
    StatementTrace trace(*session);
    upgraded.open(older, false, true);
    EXPECT_EQ(trace.startingWith("ALTER"), (std::vector<std::string>{
                                               "ALTER TABLE SoundDatabase ADD COLUMN Product VARCHAR",
                                               "ALTER TABLE SoundDatabase ADD COLUMN AdditionalType VARCHAR",
                                               "ALTER TABLE SoundDatabase ADD COLUMN WriteProtected INTEGER",
                                           }));
    Record record;
    ASSERT_TRUE(upgraded.selectRecordByRowId(Sound::COLUMN_ID, 1, record));
    EXPECT_EQ(record.info().name(), "Old");
    EXPECT_EQ(record.data_type(), Sound::DATA_TYPE_PROGRAM);
    EXPECT_EQ(record.info().bank_and_program(), 7u);
    // The added columns are NULL in rows that existed before, and a NULL text reads back as an
    // empty string.
    EXPECT_EQ(record.info().product(), "");
}

TEST_F(SoundDatabaseTest, RecordsAreWrittenAndReadWhole)
{
    Heard heard;
    table.addListener(&heard);
    Record record = makeRecord("Grand", Sound::DATA_TYPE_PROGRAM, "Pianos");
    record.mutable_info()->add_genre("Pop");
    record.mutable_info()->add_genre("House");
    // The largest 32-bit unsigned value. Passing it through a signed 32-bit integer would turn it
    // into -1; bank_and_program below has its top bit set for the same check.
    record.mutable_info()->set_rating(4294967295u);
    record.mutable_info()->set_created_unix_time(1700000000123ULL);
    record.mutable_info()->set_is_in_program_bank(true);
    record.mutable_info()->set_bank_and_program(0x80010203u);
    record.mutable_info()->set_note("it's");

    // Both inserts send the same record with id 0, so they create two rows that share one UUID.
    // The lookup by UUID further down depends on this.
    const long long first = insert(record);
    const long long second = insert(record);
    EXPECT_NE(first, second);
    EXPECT_EQ(table.getLastRowId(), second);
    ASSERT_EQ(heard.inserted.size(), 2u);
    // Row sets are built from half-open ranges, so a single row is written as (id, id + 1).
    EXPECT_EQ(heard.inserted[1], RowIds(second, second + 1));
    EXPECT_TRUE(heard.replaced.empty());

    std::string genre;
    table.getSession()->executeInto("SELECT Genre FROM SoundDatabase WHERE ID=" + std::to_string(first),
                                    Poco::Data::Keywords::into(genre));
    // Every list element is followed by a semicolon, the last one included.
    EXPECT_EQ(genre, "Pop;House;");

    Record stored;
    ASSERT_TRUE(table.selectRecordByRowId(Sound::COLUMN_ID, first, stored));
    Record expected = record;
    expected.set_id(first);
    // Comparing the serialized form covers all fields at once; the id is the only one the database
    // was expected to fill in.
    EXPECT_EQ(stored.SerializeAsString(), expected.SerializeAsString()) << stored.DebugString();

    // An existing id replaces its row.
    stored.mutable_info()->set_name("Upright");
    table.insertOrReplaceRecord(stored);
    ASSERT_EQ(heard.replaced.size(), 1u);
    EXPECT_EQ(heard.replaced[0], RowIds(first, first + 1));
    EXPECT_EQ(table.countRows(), 2u);
    Record byUuid;
    Poco::UUID uuid;
    uuid.copyFrom(stored.info().uuid().data());
    // The UUID column holds Base64 text while the record holds 16 raw bytes, so the key has to be
    // converted before it can match.
    ASSERT_TRUE(table.selectRecordWhere(Sound::COLUMN_UUID, Calypter::uuidToBase64(uuid), byUuid));
    EXPECT_EQ(byUuid.info().name(), "Upright"); // the first row with that UUID

    Record untouched = makeRecord("Keep", 1);
    EXPECT_FALSE(table.selectRecordByRowId(Sound::COLUMN_ID, 999, untouched));
    EXPECT_EQ(untouched.info().name(), "Keep");
    // The quotes are matched as part of a name. Had the text been spliced into the statement, its
    // OR would have matched every row.
    EXPECT_FALSE(table.selectRecordWhere(Sound::COLUMN_NAME, "x' OR '1'='1", untouched));

    long long found = 0;
    table.selectColumnValue(Sound::COLUMN_NOTE, "it's", Sound::COLUMN_ID, found, 0, 1);
    EXPECT_EQ(found, first);
    long long notFound = -5;
    table.selectColumnValue(Sound::COLUMN_UUID, Calypter::uuidToBase64(Poco::UUID()), Sound::COLUMN_ID, notFound, 0, 0);
    EXPECT_EQ(notFound, -5);

    // Whole records of a rowid set.
    Poco::Data::AbstractExtractionVec extractions;
    std::vector<Record> records(3);
    // This call only ties the vector to the extractions and empties it, dropping the three preset
    // records. Rows arrive when the query below runs with extractions[0].
    table.selectRecords(extractions, records);
    EXPECT_TRUE(records.empty());
    RowIds both;
    both.insertRange(first, first + 1);
    both.insertRange(second, second + 1);
    table.getSession()->selectForRowIdSet("SELECT * FROM SoundDatabase", extractions[0], both, 2, 50);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].info().name(), "Upright");
    // The listener is a local object and dies before the fixture's table does, so it has to be
    // unregistered here.
    table.removeListener(&heard);
}

TEST_F(SoundDatabaseTest, LibraryLookupsRunTheirStatements)
{
    // Two multisamples of collection 01-0003, one of 01-0004 and a program.
    auto builtIn = [](unsigned char collectionLow, unsigned char objectIndex) {
        // Byte 10 selects the collection and byte 12 the object, so members of one collection
        // agree in their first 12 bytes. The prefix search below builds on that.
        const unsigned char bytes[16] = {'Z', 'a', 'r', 'v', 1, 0, 0, 0, 0, 2, collectionLow, 0, objectIndex, 0, 0, 0};
        Poco::UUID uuid;
        uuid.copyFrom(reinterpret_cast<const char*>(bytes));
        return uuid;
    };
    auto withUuid = [](Record record, const Poco::UUID& uuid) {
        record.mutable_info()->set_uuid(uuidBytes(uuid));
        return record;
    };
    const long long first = insert(withUuid(makeRecord("A", Sound::DATA_TYPE_MULTISAMPLE), builtIn(3, 0)));
    const long long second = insert(withUuid(makeRecord("B", Sound::DATA_TYPE_MULTISAMPLE), builtIn(3, 1)));
    insert(withUuid(makeRecord("C", Sound::DATA_TYPE_MULTISAMPLE), builtIn(4, 0)));
    Record colored = makeRecord("Red", Sound::DATA_TYPE_PROGRAM);
    colored.mutable_info()->set_color_ahsv(7);
    const long long program = insert(colored);

    StatementTrace trace(*table.getSession());
    Record record;
    EXPECT_FALSE(table.selectRecordByRowId(Sound::COLUMN_ID, 42, record));
    EXPECT_EQ(trace.texts, std::vector<std::string>{"SELECT * FROM SoundDatabase WHERE ID=42"});

    // A text key is bound, never part of the statement; the output keeps its
    // preset value without a row, and LIMIT 1 takes the first of duplicates.
    trace.clear();
    long long id = 7;
    table.selectColumnValue(Sound::COLUMN_UUID, "O'B", Sound::COLUMN_ID, id, 0, 1);
    EXPECT_EQ(trace.texts, std::vector<std::string>{"SELECT ID FROM SoundDatabase WHERE UUID=? LIMIT 1"});
    // The trace keeps two forms: texts has the statement with its placeholder, expanded has the
    // bound value filled in and its quote doubled.
    EXPECT_EQ(trace.expanded, std::vector<std::string>{"SELECT ID FROM SoundDatabase WHERE UUID='O''B' LIMIT 1"});
    EXPECT_EQ(id, 7);
    table.getSession()->execute("INSERT INTO SoundDatabase(UUID) VALUES(?)", {std::string("O'B")});
    // Read between the two inserts, so this is the first of the duplicates, the one LIMIT 1 is
    // expected to return.
    const long long quoted = table.lastInsertRowId();
    table.getSession()->execute("INSERT INTO SoundDatabase(UUID) VALUES(?)", {std::string("O'B")});
    table.selectColumnValue(Sound::COLUMN_UUID, "O'B", Sound::COLUMN_ID, id, 0, 1);
    EXPECT_EQ(id, quoted);

    trace.clear();
    RowIds uncolored;
    // Records without a color are stored as 0 and match. The two rows just inserted by raw SQL
    // have a NULL color, and NULL = 0 is not true in SQL, so they stay out.
    table.selectRowIdsEqual(uncolored, Sound::COLUMN_COLOR, 0, 0);
    EXPECT_EQ(trace.texts, std::vector<std::string>{"SELECT rowid FROM SoundDatabase WHERE Color=0"});
    EXPECT_FALSE(uncolored.contains(program));
    EXPECT_TRUE(uncolored.contains(first));

    // The 16-character prefix of a collection's UUID text selects exactly its
    // members; the same letters in another case select nothing.
    const std::string prefix = Calypter::uuidPrefixToBase64(builtIn(3, 0), 12);
    ASSERT_EQ(prefix.size(), 16u);
    RowIds members;
    table.selectRowIdsLike(members, Sound::COLUMN_UUID, prefix);
    EXPECT_EQ(members, RowIds(first, second + 1));
    std::string otherCase = prefix;
    // Swaps the case of every letter and leaves digits alone. SQLite's LIKE ignores ASCII case by
    // default, so this search would find the members if case sensitivity were not switched on.
    for (char& c : otherCase)
        c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                          : static_cast<char>(std::toupper(c));
    ASSERT_NE(otherCase, prefix);
    table.selectRowIdsLike(members, Sound::COLUMN_UUID, otherCase);
    // The set still held the two members from the previous search, so an empty result shows that
    // the output is replaced, not added to.
    EXPECT_TRUE(members.isEmpty());

    // A failing query still switches case-sensitive LIKE off again.
    SoundDatabase missing;
    missing.open(path, false, true);
    // The name changes after open(), so the file has no table called Missing and the query is
    // bound to throw.
    missing.setTableName("Missing");
    trace.clear();
    EXPECT_THROW(missing.selectRowIdsLike(members, Sound::COLUMN_UUID, prefix), Poco::Exception);
    ASSERT_FALSE(trace.texts.empty());
    EXPECT_EQ(trace.texts.back(), "PRAGMA case_sensitive_like = 0");

    Record byUuid;
    ASSERT_TRUE(table.selectRecordByUuid(builtIn(3, 1), byUuid));
    EXPECT_EQ(byUuid.id(), second);
    byUuid.mutable_info()->set_name("kept");
    EXPECT_FALSE(table.selectRecordByUuid(builtIn(9, 9), byUuid));
    EXPECT_EQ(byUuid.info().name(), "kept");
}

TEST(SoundDatabaseHandlerTest, ColumnsConvertAsTheTableStoresThem)
{
    struct Case
    {
        const char* what;
        int column;
        Poco::Dynamic::Var in;
        std::function<bool(const Record&)> check;
        Poco::Dynamic::Var out; // toVar afterwards, when not empty
    };
    // Type codes 25 and -1 fall back to 0, while 19 is kept. A play time of 2^32 does not fit 32
    // bits and becomes 0; 2^32-1 still fits. Empty UUID text means 16 zero bytes, but malformed
    // text means no bytes at all. Genre text is appended to the elements already there, and a last
    // element without its semicolon is dropped. References behave differently: the new list
    // replaces the old one, and the entry "bad" is skipped, which leaves two.
    const Case cases[] = {
        {"data type 25", Sound::COLUMN_DATA_TYPE, 25, [](const Record& r) { return r.data_type() == 0; }, 0},
        {"data type -1", Sound::COLUMN_DATA_TYPE, -1, [](const Record& r) { return r.data_type() == 0; }, 0},
        {"data type 19", Sound::COLUMN_DATA_TYPE, 19, [](const Record& r) { return r.data_type() == 19; }, 19},
        {"play time 2^32", Sound::COLUMN_TOTAL_PLAY_TIME, Poco::Int64(4294967296LL),
         [](const Record& r) { return r.info().total_play_second() == 0; }, Poco::Int64(0)},
        {"rating 2^32-1", Sound::COLUMN_RATING, Poco::Int64(4294967295LL),
         [](const Record& r) { return r.info().rating() == 4294967295u; }, Poco::Int64(4294967295LL)},
        {"rating text", Sound::COLUMN_RATING, std::string("12"), [](const Record& r) { return r.info().rating() == 12; },
         Poco::Int64(12)},
        {"write protected 2", Sound::COLUMN_WRITE_PROTECTED, 2,
         [](const Record& r) { return r.info().write_protected(); }, Poco::Int64(1)},
        {"empty UUID text", Sound::COLUMN_UUID, std::string(""),
         [](const Record& r) { return r.info().uuid() == std::string(16, '\0'); },
         std::string("AAAAAAAAAAAAAAAAAAAAAA==")},
        {"bad UUID text", Sound::COLUMN_UUID, std::string("WmFydgEAAAAA-QMA/////w=="),
         [](const Record& r) { return r.info().uuid().empty(); }, std::string("")},
        {"genre appended", Sound::COLUMN_GENRE, std::string("Pop;"),
         [](const Record& r) { return r.info().genre_size() == 2 && r.info().genre(1) == "Pop"; },
         std::string("Jazz;Pop;")},
        {"genre without last ;", Sound::COLUMN_GENRE, std::string("Pop;House"),
         [](const Record& r) { return r.info().genre_size() == 2 && r.info().genre(1) == "Pop"; },
         std::string("Jazz;Pop;")},
        {"references", Sound::COLUMN_REFERENCE_UUID,
         std::string("WmFydgEAAAAAAQMA/////w==;bad;AAAAAAAAAAAAAAAAAAAAAA=="),
         [](const Record& r) { return r.info().reference_uuid_size() == 2; },
         std::string("WmFydgEAAAAAAQMA/////w==;AAAAAAAAAAAAAAAAAAAAAA==;")},
    };
    for (const Case& c : cases)
    {
        Record record;
        // The preset genre and reference make appending distinguishable from replacing: Jazz must
        // survive the genre cases, while the reference of x bytes must vanish in the references
        // case.
        record.mutable_info()->add_genre("Jazz");
        record.mutable_info()->add_reference_uuid(std::string(16, 'x'));
        const SoundDatabase::ColumnTypeHandler* handler = SoundDatabase::columnTypeHandlers(c.column);
        ASSERT_NE(handler, nullptr);
        handler->fromVar(record, c.in);
        EXPECT_TRUE(c.check(record)) << c.what << ": " << record.DebugString();
        // Both sides are turned into text because the values have different types, such as int
        // against Int64.
        EXPECT_EQ(handler->toVar(record).convert<std::string>(), c.out.convert<std::string>()) << c.what;

        Record copy;
        handler->copyValue(record, copy);
        EXPECT_EQ(handler->toVar(copy).convert<std::string>(), c.out.convert<std::string>()) << c.what;
    }

    Record unchanged;
    unchanged.mutable_info()->set_rating(3);
    try
    {
        // An empty value makes the conversion throw before anything is assigned, so the rating of
        // 3 set above must still be there afterwards.
        SoundDatabase::columnTypeHandlers(Sound::COLUMN_RATING)->fromVar(unchanged, Poco::Dynamic::Var());
        ADD_FAILURE() << "an empty value converted";
    }
    catch (const Poco::InvalidAccessException& error)
    {
        EXPECT_EQ(error.message(), "Can not convert empty value.");
    }
    EXPECT_EQ(unchanged.info().rating(), 3u);
}

TEST_F(SoundDatabaseTest, StoredValuesReadBackThroughTheHandlers)
{
    // Values written by other means: NULLs, out-of-range codes and flags.
    auto& session = *table.getSession();
    session.execute("INSERT INTO SoundDatabase(ID, DataType, WriteProtected, Rating) VALUES(5, 25, 2, 4294967295)");
    session.execute("INSERT INTO SoundDatabase(ID, DataType) VALUES(6, -1)");
    Record five, six;
    ASSERT_TRUE(table.selectRecordByRowId(Sound::COLUMN_ID, 5, five));
    ASSERT_TRUE(table.selectRecordByRowId(Sound::COLUMN_ID, 6, six));
    EXPECT_EQ(five.data_type(), 0);
    EXPECT_EQ(six.data_type(), 0);
    EXPECT_TRUE(five.info().write_protected());
    EXPECT_EQ(five.info().rating(), 4294967295u);
    EXPECT_EQ(five.info().uuid(), std::string(16, '\0')); // a NULL UUID column
    EXPECT_EQ(five.info().name(), "");

    // A record with id 0 leaves ID to SQLite; one with id 5 binds 5.
    Record fresh = makeRecord("New", 1);
    table.insertOrReplaceRecord(fresh);
    // Rows 5 and 6 exist, and AUTOINCREMENT continues after the largest id used so far, hence 7.
    EXPECT_EQ(table.lastInsertRowId(), 7);
    fresh.set_id(5);
    fresh.mutable_info()->set_total_play_second(0);
    table.insertOrReplaceRecord(fresh);
    Record back;
    ASSERT_TRUE(table.selectRecordByRowId(Sound::COLUMN_ID, 5, back));
    EXPECT_EQ(back.info().name(), "New");
    // Replacing swaps the whole row: the flag of 2 from the raw insert is gone because the new
    // record never set it.
    EXPECT_FALSE(back.info().write_protected());
}

TEST_F(SoundDatabaseTest, FixedQueries)
{
    const long long sample = insert(makeRecord("Kick", Sound::DATA_TYPE_SAMPLE, "Drums"));
    const long long program = insert(makeRecord("Grand", Sound::DATA_TYPE_PROGRAM, "Pianos"));
    const long long performance = insert(makeRecord("Show", Sound::DATA_TYPE_PERFORMANCE, "pianos"));
    Record banked = makeRecord("Banked", Sound::DATA_TYPE_PROGRAM);
    banked.mutable_info()->set_is_in_program_bank(true);
    // 16908291 is 0x01020003, with 1 in the top byte, 2 in the next and 3 at the bottom, which is
    // how the lookup for (1, 2, 3) finds it.
    banked.mutable_info()->set_bank_and_program(16908291u);
    const long long bank = insert(banked);
    // With 0x81 in the top byte the number exceeds the signed 32-bit range, so writing and
    // searching must both treat it as unsigned to meet.
    banked.mutable_info()->set_bank_and_program(0x81020003u); // a bank byte above 127
    const long long highBank = insert(banked);

    StatementTrace trace(*table.getSession());
    EXPECT_EQ(table.getRowIdOfProgramBankEntry(1, 2, 3), bank);
    EXPECT_EQ(trace.texts.back(), "SELECT rowid FROM SoundDatabase WHERE IsInProgramBank=1 AND BankAndProgram=16908291");
    EXPECT_EQ(table.getRowIdOfProgramBankEntry(0x81, 2, 3), highBank);
    // 0 stands for no such entry.
    EXPECT_EQ(table.getRowIdOfProgramBankEntry(1, 2, 4), 0);

    struct Case
    {
        std::vector<int> types;
        const char* sql;
        std::vector<long long> ids;
    };
    // One type gives a plain comparison, several give an IN list, and an empty list drops the
    // condition, so all rows qualify.
    const Case cases[] = {
        {{4}, "SELECT ID FROM SoundDatabase WHERE DataType=4", {program, bank, highBank}},
        {{4, 5}, "SELECT ID FROM SoundDatabase WHERE DataType IN(4,5)", {program, performance, bank, highBank}},
        {{}, "SELECT ID FROM SoundDatabase", {sample, program, performance, bank, highBank}},
    };
    for (const Case& c : cases)
    {
        // The preset range 100 to 199 must be gone afterwards, which shows that the result
        // overwrites the set.
        RowIds ids(100, 200);
        table.selectIdsByDataType(c.types, ids);
        EXPECT_EQ(trace.texts.back(), c.sql);
        RowIds expected;
        for (const long long id : c.ids)
            expected.insertRange(id, id + 1);
        EXPECT_EQ(ids, expected) << c.sql;
    }

    EXPECT_EQ(table.findIdByTypeAndName(Sound::DATA_TYPE_PROGRAM, "Grand"), program);
    EXPECT_EQ(table.findIdByTypeAndName(Sound::DATA_TYPE_SAMPLE, "Grand"), 0);

    std::vector<std::string> collections;
    table.selectCollectionNames({Sound::DATA_TYPE_PROGRAM}, collections);
    EXPECT_EQ(trace.texts.back(),
              "SELECT DISTINCT Collection FROM SoundDatabase WHERE DataType IN(4) ORDER BY Collection ASC");
    EXPECT_EQ(collections, (std::vector<std::string>{"", "Pianos"}));
    table.selectCollectionNames({}, collections);
    // The column compares bytewise, so Pianos and pianos count as two collections and capitals
    // sort first.
    EXPECT_EQ(collections, (std::vector<std::string>{"", "Drums", "Pianos", "pianos"}));

    Record withUuid;
    ASSERT_TRUE(table.selectRecordByRowId(Sound::COLUMN_ID, program, withUuid));
    Poco::UUID programUuid;
    programUuid.copyFrom(withUuid.info().uuid().data());
    EXPECT_EQ(table.getUuidForRowId(program), programUuid);
    EXPECT_EQ(table.getUuidForRowId(999), Poco::UUID::null());
    std::vector<Poco::UUID> uuids;
    RowIds some;
    some.insertRange(program, program + 1);
    // Rows 900 and 901 do not exist and are passed over without leaving null entries in the
    // result.
    some.insertRange(900, 902);
    table.getUuidsForRowIds(some, uuids);
    EXPECT_EQ(uuids, std::vector<Poco::UUID>{programUuid});
    std::set<Poco::UUID> ofType;
    table.getUuidsOfDataType(Sound::DATA_TYPE_PERFORMANCE, ofType);
    EXPECT_EQ(ofType.size(), 1u);

    // Columns of many rows at once; the same values go to every row.
    Record values;
    values.mutable_info()->set_rating(5);
    values.mutable_info()->add_tag("Live");
    values.mutable_info()->set_note("ignored");
    RowIds two;
    two.insertRange(sample, sample + 1);
    two.insertRange(performance, performance + 1);
    // Positions -1 and 29 lie outside the 29 columns and are ignored. Only listed columns are
    // written, so the note in values never reaches the rows.
    table.updateRecords(two, {Sound::COLUMN_RATING, Sound::COLUMN_TAG, -1, 29}, values);
    Record updated;
    ASSERT_TRUE(table.selectRecordByRowId(Sound::COLUMN_ID, performance, updated));
    EXPECT_EQ(updated.info().rating(), 5u);
    EXPECT_EQ(updated.info().tag_size(), 1);
    EXPECT_EQ(updated.info().note(), "");
    trace.clear();
    // With no columns or no rows there is nothing to update, and no statement may run at all.
    table.updateRecords(two, {}, values);
    table.updateRecords(RowIds(), {Sound::COLUMN_RATING}, values);
    EXPECT_TRUE(trace.texts.empty());
}

TEST_F(SoundDatabaseTest, NamesAreFoundAsData)
{
    insert(makeRecord("Rock 'n' Roll", Sound::DATA_TYPE_MULTISAMPLE, "Guitars"));
    insert(makeRecord("Twice", Sound::DATA_TYPE_MULTISAMPLE, "Guitars"));
    insert(makeRecord("Twice", Sound::DATA_TYPE_MULTISAMPLE, "Basses"));
    insert(makeRecord("Once", Sound::DATA_TYPE_PROGRAM, "Guitars"));

    bool unique = false;
    const Poco::UUID rock = table.findUuidByName("Rock 'n' Roll", {"Guitars"}, unique);
    EXPECT_NE(rock, Poco::UUID::null());
    EXPECT_TRUE(unique);

    // Preset to the opposite of the expected answer, so the check below proves that the call
    // really writes the flag.
    unique = true;
    std::vector<std::pair<Poco::UUID, std::string>> twice;
    table.selectMultiSamplesOfCollections({"Guitars", "Basses"}, twice);
    // Once is left out although its collection matches, because it is a program and not a
    // multisample.
    ASSERT_EQ(twice.size(), 3u);
    const Poco::UUID first = table.findUuidByName("Twice", {"Guitars", "Basses"}, unique);
    EXPECT_FALSE(unique);
    EXPECT_TRUE(first == twice[1].first || first == twice[2].first);

    unique = true;
    // An empty collection list finds nothing here and leaves the flag true, even though two rows
    // are named Twice. For selectMultiSamplesOfCollections below, an empty list means no
    // restriction.
    EXPECT_EQ(table.findUuidByName("Twice", {}, unique), Poco::UUID::null());
    EXPECT_TRUE(unique);
    EXPECT_EQ(table.findUuidByName("x' OR '1'='1", {"Guitars"}, unique), Poco::UUID::null());

    std::vector<std::pair<Poco::UUID, std::string>> all;
    table.selectMultiSamplesOfCollections({}, all);
    EXPECT_EQ(all.size(), 3u);
    std::vector<std::pair<Poco::UUID, std::string>> none;
    table.selectMultiSamplesOfCollections({"Pianos"}, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(SoundDatabaseTest, NamesLikeAPattern)
{
    Record tagged = makeRecord("Pad 1", Sound::DATA_TYPE_PROGRAM);
    tagged.mutable_info()->add_additional_type("Split");
    tagged.mutable_info()->add_additional_type("Layer");
    insert(tagged);
    insert(makeRecord("Pad 2", Sound::DATA_TYPE_PROGRAM));
    insert(makeRecord("100% Pad", Sound::DATA_TYPE_PROGRAM));

    StatementTrace trace(*table.getSession());
    std::vector<std::string> names;
    // The type is searched as %Split;% in the stored text "Split;Layer;", so the semicolon ties
    // the match to the end of an element. LIKE ignores case, which lets pad% find Pad 1; Pad 2 has
    // no such type and drops out.
    table.selectNamesLike(Sound::DATA_TYPE_PROGRAM, "Split", "pad%", '$', names);
    EXPECT_EQ(trace.texts.back(),
              "SELECT DISTINCT Name FROM SoundDatabase WHERE DataType=4 AND AdditionalType LIKE ? AND Name LIKE ? ESCAPE ?");
    EXPECT_EQ(trace.expanded.back(), "SELECT DISTINCT Name FROM SoundDatabase WHERE DataType=4 AND AdditionalType "
                                     "LIKE '%Split;%' AND Name LIKE 'pad%' ESCAPE '$'");
    EXPECT_EQ(names, std::vector<std::string>{"Pad 1"});
    // In "100$%%" the escape character makes the first percent sign literal and leaves the second
    // as a wildcard. An empty type removes that condition from the statement.
    table.selectNamesLike(Sound::DATA_TYPE_PROGRAM, "", "100$%%", '$', names);
    EXPECT_EQ(trace.texts.back(), "SELECT DISTINCT Name FROM SoundDatabase WHERE DataType=4 AND Name LIKE ? ESCAPE ?");
    EXPECT_EQ(names, std::vector<std::string>{"100% Pad"});

    Calypter::SqlValues values;
    // Wraps the text in percent signs and adds it to the bound values. The underscore is not
    // escaped and so still matches any single character.
    EXPECT_EQ(Calypter::likeCondition("Name", "a_b", values), "Name LIKE ?");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(std::get<std::string>(values[0]), "%a_b%");
}

TEST_F(SoundDatabaseTest, InstrumentCategories)
{
    Record record = makeRecord("Mixed", Sound::DATA_TYPE_PROGRAM);
    SoundDatabase::addInstrument({"m1", "s1"}, record);
    SoundDatabase::addInstrument({"m2", ""}, record);
    EXPECT_EQ(SoundDatabase::columnTypeHandlers(Sound::COLUMN_INSTRUMENT_MAIN_CATEGORY)->toVar(record).toString(),
              "m1;m2;");
    insert(record);
    // The sub list has one element less than the main list.
    table.getSession()->execute("UPDATE SoundDatabase SET InstrumentSubCategory='s1;'");
    Record builtIn = makeRecord("Piano", Sound::DATA_TYPE_PROGRAM);
    SoundDatabase::addInstrument({"Keyboard", "A.Piano"}, builtIn);
    insert(builtIn);
    insert(makeRecord("Performance", Sound::DATA_TYPE_PERFORMANCE));

    std::vector<SoundDatabase::CategoryPair> pairs;
    int presets = -1;
    table.getInstruments(0, pairs, presets);
    EXPECT_EQ(presets, 39);
    // The 39 presets come first, followed by m1 and m2 from the Mixed row, which makes 41.
    // Keyboard with A.Piano is already a preset and is not listed twice, and the performance has
    // no category to add. Type 0 does not filter, since Mixed is a program.
    ASSERT_EQ(pairs.size(), 41u);
    EXPECT_EQ(pairs.front(), SoundDatabase::CategoryPair("Keyboard", "A.Piano"));
    EXPECT_EQ(pairs[38], SoundDatabase::CategoryPair("Drums", "Perc"));
    EXPECT_EQ(pairs[39], SoundDatabase::CategoryPair("m1", "s1"));
    // The second main category has no partner in the shortened sub list and is paired with an
    // empty string.
    EXPECT_EQ(pairs[40], SoundDatabase::CategoryPair("m2", ""));

    // A NULL category ends the walk quietly with what was gathered.
    table.getSession()->execute("INSERT INTO SoundDatabase(DataType) VALUES(9)");
    pairs.clear();
    table.getInstruments(9, pairs, presets);
    // Filtering by type 9 leaves out the Mixed row as well, so only the presets remain.
    EXPECT_EQ(pairs.size(), 39u);
    EXPECT_EQ(presets, 39);
}

TEST(SoundDatabaseVocabularyTest, ListsAndColorNames)
{
    struct Case
    {
        uint32_t value;
        const char* name;
    };
    // Only an exact value has a name: 0xFF0091FF is Red, but one less is printed as hexadecimal.
    // The digits are not padded, so 255 gives FF, and 0 has the name Off.
    const Case colors[] = {{0xFF0091FFu, "Red"}, {0xFF0091FEu, "FF0091FE"}, {0, "Off"}, {255, "FF"},
                           {0x1234ABCDu, "1234ABCD"}, {0xFF6C9999u, "Teal"}};
    for (const Case& c : colors)
        EXPECT_EQ(SoundDatabase::colorName(c.value), c.name);

    // These lists are read by position, so an entry inserted in the middle would shift the names
    // of all that follow. Index 19 is also the data type the handler test accepts.
    EXPECT_STREQ(SoundDatabase::dataTypeNames[18], "Whirla Physics");
    EXPECT_STREQ(SoundDatabase::dataTypeNames[19], "Wave Table");
    EXPECT_STREQ(SoundDatabase::instrumentSubCategories[4].sub, "Tonewheel Orgran");
    EXPECT_STREQ(SoundDatabase::instrumentSubCategories[3].main, "Organ");
    EXPECT_STREQ(SoundDatabase::instrumentSubCategories[3].sub, "Harpsichord");
    for (const int empty : {0, 1, 23})
        EXPECT_STREQ(SoundDatabase::instrumentSubCategories[empty].sub, "") << empty;
    EXPECT_STREQ(SoundDatabase::genreNames[26], "70's Fusion");
    EXPECT_STREQ(SoundDatabase::characterNames[11], "Synthesized");
}
