/*
 * Describes the sound table's columns and indexes to the SQLiteDatabase base class and builds the
 * SQL that searches and updates it. Integers and column names are written into the SQL text, while
 * strings travel as bound values, so values must be appended in the order of their question marks.
 * Statements run on the session from requireSession(), some through its helpers and some row by
 * row through Poco. UUIDs are turned from and to their Base64 text at this boundary, so callers
 * handle only Poco::UUID.
 */
#include "Database/SoundDatabase.h"

#include "Database/SQLiteExtraction.h"
#include "Database/SoundDatabaseRecordHandler.h"
#include "Database/SqlText.h"

#include <Poco/Data/Limit.h>
#include <Poco/Data/Range.h>
#include <Poco/Data/RecordSet.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/StringTokenizer.h>

#include <algorithm>

namespace Calypter
{
namespace
{

using Column = SQLiteDatabase::Column;
using Index = SQLiteDatabase::Index;
namespace Sound = ZarvProtocolMessage::SoundDatabase;

// An entry's position is its column number, so the order must stay in step with the Sound::COLUMN_
// constants. The fixed bound rejects too many entries, but too few would compile and leave blank
// ones at the end.
const Column columns[SoundDatabase::numColumns] = {
    {"ID", SQLiteDatabase::Integer, SQLiteDatabase::PrimaryKey | SQLiteDatabase::AutoIncrement},
    {"UUID", SQLiteDatabase::Varchar, 0},
    {"DataType", SQLiteDatabase::Integer, 0},
    {"Name", SQLiteDatabase::Varchar, SQLiteDatabase::NoCase},
    {"FilePath", SQLiteDatabase::Varchar, 0},
    {"ReferenceUUID", SQLiteDatabase::Varchar, 0},
    {"Genre", SQLiteDatabase::Varchar, SQLiteDatabase::NoCase},
    {"InstrumentMainCategory", SQLiteDatabase::Varchar, SQLiteDatabase::NoCase},
    {"InstrumentSubCategory", SQLiteDatabase::Varchar, SQLiteDatabase::NoCase},
    {"Author", SQLiteDatabase::Varchar, SQLiteDatabase::NoCase},
    {"SongTitle", SQLiteDatabase::Varchar, SQLiteDatabase::NoCase},
    {"SongArtist", SQLiteDatabase::Varchar, SQLiteDatabase::NoCase},
    {"CreatedDateTime", SQLiteDatabase::Integer, 0},
    {"LastModifiedDateTime", SQLiteDatabase::Integer, 0},
    {"LastAccessedDateTime", SQLiteDatabase::Integer, 0},
    {"TotalPlayTime", SQLiteDatabase::Integer, 0},
    {"Tag", SQLiteDatabase::Varchar, SQLiteDatabase::NoCase},
    {"Rating", SQLiteDatabase::Integer, 0},
    {"Collection", SQLiteDatabase::Varchar, SQLiteDatabase::NoCase},
    {"IndexInCollection", SQLiteDatabase::Integer, 0},
    {"PCMMemorySize", SQLiteDatabase::Integer, 0},
    {"SystemMemorySize", SQLiteDatabase::Integer, 0},
    {"Color", SQLiteDatabase::Integer, 0},
    {"Note", SQLiteDatabase::Varchar, SQLiteDatabase::NoCase},
    {"IsInProgramBank", SQLiteDatabase::Integer, 0},
    {"BankAndProgram", SQLiteDatabase::Integer, 0},
    {"Product", SQLiteDatabase::Varchar, SQLiteDatabase::NoCase},
    {"AdditionalType", SQLiteDatabase::Varchar, SQLiteDatabase::NoCase},
    {"WriteProtected", SQLiteDatabase::Integer, 0},
};

// Column order within an index matters: SQLite can use the leading column alone, so "BankAndIndex"
// also serves a search by collection only. "BankAndProgram" covers both conditions of
// getRowIdOfProgramBankEntry.
const Index indexes[] = {
    {"UUID", {{Sound::COLUMN_UUID, 0}}},
    {"Name", {{Sound::COLUMN_NAME, 0}}},
    {"DataType", {{Sound::COLUMN_DATA_TYPE, 0}}},
    {"BankAndIndex", {{Sound::COLUMN_COLLECTION_NAME, 0}, {Sound::COLUMN_INDEX_IN_COLLECTION, 0}}},
    {"Rating", {{Sound::COLUMN_RATING, 0}}},
    {"Color", {{Sound::COLUMN_COLOR, 0}}},
    {"BankAndProgram", {{Sound::COLUMN_IS_IN_PROGRAM_BANK, 0}, {Sound::COLUMN_BANK_AND_PROGRAM, 0}}},
};
// Derived from the array, so a new index needs no second edit here.
constexpr int numIndexes = static_cast<int>(sizeof(indexes) / sizeof(indexes[0]));

// "?,?,?" for the names, which go to values.
std::string placeholdersFor(const std::set<std::string>& names, SqlValues& values)
{
    std::string list;
    // Each name adds one mark and one value in the same set order. The values go behind those
    // already in the list, so the caller must place this text after the marks that are already
    // filled.
    for (const std::string& name : names)
    {
        if (!list.empty())
            list += ',';
        list += '?';
        values.emplace_back(name);
    }
    return list;
}

// "4" or "4,5": data-type codes in vector order.
std::string codeList(const std::vector<int>& codes)
{
    std::string list;
    for (std::size_t i = 0; i < codes.size(); ++i)
    {
        if (i > 0)
            list += ',';
        appendInteger(list, codes[i]);
    }
    return list;
}

} // namespace

std::string likeCondition(const std::string& column, const std::string& value, SqlValues& values)
{
    // The wildcards belong in the bound value, since a question mark inside a quoted pattern would
    // be plain text to SQLite. The value "Pad" is bound as "%Pad%".
    values.emplace_back("%" + value + "%");
    return column + " LIKE ?";
}

SoundDatabase::SoundDatabase(const std::string& tableName) : SQLiteDatabase(tableName)
{
    columnTypeHandlers(0); // builds the handler table on first use
}

SoundDatabase::~SoundDatabase() = default;

int SoundDatabase::getColumnCount() const
{
    return numColumns;
}

const SQLiteDatabase::Column* SoundDatabase::getColumn(int column) const
{
    return column >= 0 && column < numColumns ? &columns[column] : nullptr;
}

int SoundDatabase::getIndexCount() const
{
    return numIndexes;
}

const SQLiteDatabase::Index* SoundDatabase::getIndex(int index) const
{
    return index >= 0 && index < numIndexes ? &indexes[index] : nullptr;
}

// --- Queries ---------------------------------------------------------------------------

Poco::UUID SoundDatabase::getUuidForRowId(long long rowId)
{
    std::string text;
    selectColumnByRowId(Sound::COLUMN_ID, rowId, Sound::COLUMN_UUID, text, 0, 0);
    return uuidFromBase64(text);
}

void SoundDatabase::getUuidsForRowIds(SparseSet<long long> rows, std::vector<Poco::UUID>& out)
{
    out.clear();
    std::vector<std::string> texts;
    // The set's count may far exceed the rows that exist, so the reservation stops at 1,048,576
    // entries. A set of 5,000,000 ids reserves that many, and the vector grows by itself if more
    // rows turn up.
    texts.reserve(static_cast<std::size_t>(std::min<unsigned long long>(rows.count(), 1u << 20)));
    selectColumnForRowIds(rows, Sound::COLUMN_UUID, texts);
    out.reserve(texts.size());
    for (const std::string& text : texts)
        out.push_back(uuidFromBase64(text));
}

void SoundDatabase::selectMultiSamplesOfCollections(const std::set<std::string>& collections,
                                                    std::vector<std::pair<Poco::UUID, std::string>>& out)
{
    std::string sql = "SELECT UUID, Name FROM " + getTableName() + " WHERE DataType=";
    appendInteger(sql, Sound::DATA_TYPE_MULTISAMPLE);
    SqlValues values;
    // An empty set must leave the condition out, because SQLite accepts "IN ()" but matches no row
    // with it, and here empty means every collection.
    if (!collections.empty())
        sql += " AND Collection IN (" + placeholdersFor(collections, values) + ")";

    std::string uuidText;
    std::string name;
    Poco::Data::Statement statement(requireSession().getPocoSession());
    statement << sql;
    bindSqlValues(statement, values);
    statement.addExtract(Poco::Data::Keywords::into(uuidText));
    statement.addExtract(Poco::Data::Keywords::into(name));
    // Limits each execute() to one row, which lands in the two local strings. The loop repeats
    // until the statement is done. An execution can yield no row, as with an empty result, and the
    // count test then keeps old or empty strings from being appended.
    statement, Poco::Data::Keywords::range(0, 1);
    while (!statement.done())
        if (statement.execute() > 0)
            out.emplace_back(uuidFromBase64(uuidText), name);
}

Poco::UUID SoundDatabase::findUuidByName(const std::string& name, const std::set<std::string>& collections,
                                         bool& unique)
{
    // The name comes first because its mark stands first in the text; placeholdersFor then appends
    // the collections. With two collections the marks are "Name = ?" and "(?,?)", for three
    // values. An empty set gives "IN ()", which matches nothing, so the result is the null UUID.
    SqlValues values{name};
    const std::string sql = "SELECT UUID FROM " + getTableName() + " WHERE Name = ? AND Collection IN (" +
                            placeholdersFor(collections, values) + ")";
    std::string uuidText;
    Poco::Data::Statement statement(requireSession().getPocoSession());
    statement << sql;
    bindSqlValues(statement, values);
    statement.addExtract(Poco::Data::Keywords::into(uuidText));
    statement, Poco::Data::Keywords::range(0, 1);
    if (statement.execute() == 0)
        return Poco::UUID::null();
    // Only one row was fetched, so done() tells whether another match is waiting. This detects
    // duplicates without a second query.
    unique = statement.done();
    return uuidFromBase64(uuidText);
}

void SoundDatabase::selectIdsByDataType(const std::vector<int>& types, SparseSet<long long>& out)
{
    std::string sql = "SELECT ID FROM " + getTableName();
    // No types leave the query without a condition, one type gives "DataType=4", and several give
    // "DataType IN(4,5)".
    if (types.size() == 1)
    {
        sql += " WHERE DataType=";
        appendInteger(sql, types.front());
    }
    else if (types.size() > 1)
        sql += " WHERE DataType IN(" + codeList(types) + ")";
    requireSession().selectRowIdSet(sql, out);
}

long long SoundDatabase::findIdByTypeAndName(int type, const std::string& name)
{
    std::string sql = "SELECT ID FROM " + getTableName() + " WHERE DataType = ";
    appendInteger(sql, type);
    sql += " AND Name = ? LIMIT 1";
    // Stays 0 when no row matches. Ids that SQLite assigns itself start at 1, so 0 can stand for
    // "none".
    long long id = 0;
    requireSession().selectInt64(sql, id, {name});
    return id;
}

void SoundDatabase::getUuidsOfDataType(int type, std::set<Poco::UUID>& out)
{
    std::vector<std::string> texts;
    selectDistinctWhere(Sound::COLUMN_DATA_TYPE, type, Sound::COLUMN_UUID, texts);
    for (const std::string& text : texts)
        out.insert(uuidFromBase64(text));
}

void SoundDatabase::selectNamesLike(int type, const std::string& additionalType, const std::string& pattern,
                                    char escape, std::vector<std::string>& out)
{
    std::string sql;
    sql.reserve(pattern.size() + 64);
    sql += "SELECT DISTINCT Name FROM ";
    sql += getTableName();
    sql += " WHERE DataType=";
    appendInteger(sql, type);
    sql += " AND ";
    SqlValues values;
    if (!additionalType.empty())
    {
        // List elements are stored with a ";" behind each, so the search text gets one as well:
        // "%Pad;%" finds "Pad;" but not "Pads;". Its value must be added before the pattern and
        // the escape character, whose marks come later in the text.
        sql += likeCondition("AdditionalType", additionalType + ";", values);
        sql += " AND ";
    }
    sql += "Name LIKE ? ESCAPE ?";
    values.emplace_back(pattern);
    // SQLite's ESCAPE takes a text of exactly one character, hence the one-character string.
    values.emplace_back(std::string(1, escape));
    requireSession().selectStrings(sql, out, values);
}

void SoundDatabase::updateRecords(const SparseSet<long long>& rows, std::set<int> columnNumbers, const Record& record)
{
    // Each value is read from the record once, and the same map is then applied to the whole row
    // set. A number without a handler adds no entry, so it never reaches the update.
    std::map<int, Poco::Dynamic::Var> values;
    for (const int column : columnNumbers)
        if (const ColumnTypeHandler* handler = columnTypeHandlers(column))
            values[column] = handler->toVar(record);
    updateColumns(rows, values);
}

void SoundDatabase::selectCollectionNames(const std::vector<int>& types, std::vector<std::string>& out)
{
    std::string sql = "SELECT DISTINCT Collection FROM " + getTableName();
    if (!types.empty())
        sql += " WHERE DataType IN(" + codeList(types) + ")";
    appendOrderBy(sql, {"Collection"}, true);
    requireSession().selectStrings(sql, out);
}

void SoundDatabase::getInstruments(int type, std::vector<CategoryPair>& pairs, int& presetCount)
{
    // The built-in pairs go in first, so that the duplicate check further down also covers them.
    // Unused slots in a category's list are null and skipped.
    for (const ProgramCategory& category : programCategoryTable)
        for (const char* sub : category.subs)
            if (sub != nullptr)
                pairs.emplace_back(category.main, sub);
    // This is the vector's whole size, so pairs present on entry are counted too. With a vector
    // that came in empty, the entries from this index on are those found in the table.
    presetCount = static_cast<int>(pairs.size());

    std::string sql = "SELECT DISTINCT InstrumentMainCategory,InstrumentSubCategory FROM " + getTableName();
    if (type != 0)
    {
        sql += " WHERE DataType=";
        appendInteger(sql, type);
    }
    sql += " ORDER BY InstrumentMainCategory";
    try
    {
        Poco::Data::Statement statement(requireSession().getPocoSession());
        statement << sql;
        statement.execute();
        Poco::Data::RecordSet rows(statement);
        for (std::size_t row = 0; row < rows.rowCount(); ++row)
        {
            // Both columns are lists matched by position. "Piano;Organ;" with "Grand;" gives the
            // pairs (Piano, Grand) and (Organ, empty). A main category without a partner gets an
            // empty sub category, and surplus sub categories are ignored.
            const Poco::StringTokenizer mains(rows.value(0, row).convert<std::string>(), ";");
            const Poco::StringTokenizer subs(rows.value(1, row).convert<std::string>(), ";");
            for (std::size_t k = 0; k < mains.count(); ++k)
            {
                CategoryPair pair(mains[k], k < subs.count() ? subs[k] : std::string());
                // An empty token on both sides, as from an empty column, is no category and is
                // dropped.
                if (pair.first.empty() && pair.second.empty())
                    continue;
                // DISTINCT compares whole column texts, so rows with "Piano;" and "Piano;Organ;"
                // both come back and can repeat a pair. This search keeps the list free of such
                // repeats.
                if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end())
                    pairs.push_back(std::move(pair));
            }
        }
    }
    catch (const Poco::Exception&)
    {
        // The pairs gathered so far stand.
    }
}

long long SoundDatabase::getRowIdOfProgramBankEntry(int bankHigh, int bankLow, int number)
{
    // Packs the bank's high part into bits 24-31, its low part into bits 16-23 and the number into
    // bits 0-15. Bank 1, 2 with number 3 gives 0x01020003, or 16908291. The low part must be below
    // 256 and the number below 65536, or their bits run into the neighbouring field.
    const uint32_t key = (((static_cast<uint32_t>(bankHigh) << 8) | static_cast<uint32_t>(bankLow)) << 16) |
                         static_cast<uint32_t>(number);
    std::string sql = "SELECT rowid FROM " + getTableName() + " WHERE IsInProgramBank=1 AND BankAndProgram=";
    // The key is compared as a signed 32-bit number, so a high part of 128 or more makes it
    // negative: 128, 0, 0 becomes -2147483648. Rows must store the key in the same signed form to
    // be found.
    appendInteger(sql, static_cast<int32_t>(key));
    long long rowId = 0;
    requireSession().selectInt64(sql, rowId);
    return rowId;
}

void SoundDatabase::addInstrument(const CategoryPair& pair, Record& record)
{
    ZarvProtocolMessage::ObjectInfo* info = record.mutable_info();
    // Both lists grow together, even when the sub category is empty. getInstruments pairs them by
    // position, so leaving out one side would shift the later pairs.
    info->add_instrument_main_category(pair.first);
    info->add_instrument_sub_category(pair.second);
}

bool SoundDatabase::selectRecordWhere(int column, const std::string& value, Record& out)
{
    // A column name cannot be a bound value, so it is taken from the column table by number and
    // written into the text; only the value is bound. SELECT * delivers columns in table order,
    // which the extraction from position 0 depends on.
    std::string sql = "SELECT * FROM " + getTableName() + " WHERE " + requireColumn(column).name + "=?";
    bool found = false;
    requireSession().runPrepared(
        sql,
        [&value](Poco::Data::AbstractBinder::Ptr binder) { binder->bind(1, value, Poco::Data::AbstractBinder::PD_IN); },
        [&](const Poco::Data::AbstractExtractor::Ptr& extractor)
        {
            // The row is read into a local record and moved out only once complete, so an
            // exception during extraction leaves the caller's record as it was.
            Record record;
            Poco::Data::TypeHandler<Record>::extract(0, record, record, extractor);
            out = std::move(record);
            found = true;
            return false;
        });
    return found;
}

bool SoundDatabase::selectRecordByUuid(const Poco::UUID& uuid, Record& out)
{
    // The column holds text, so the UUID has to be encoded just as it was stored for the
    // comparison to match.
    return selectRecordWhere(Sound::COLUMN_UUID, uuidToBase64(uuid), out);
}

} // namespace Calypter
