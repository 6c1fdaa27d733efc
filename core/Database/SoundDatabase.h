#pragma once

#include "Database/SQLiteDatabase.h"
#include "Database/SoundDatabaseRecord.pb.h"

#include <Poco/Data/AbstractBinder.h>
#include <Poco/Data/AbstractExtractor.h>
#include <Poco/Data/AbstractPreparator.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/UUID.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Calypter
{

/** The sound table: one row per object of the sound library, the flat form of
    one ZarvProtocolMessage::SoundDatabase::Record (its id, its data type and
    the fields of its ObjectInfo), in 29 columns numbered as the Column enum
    and with 7 indexes.

    UUIDs stand in the table as their 24-character Base64 text (uuidToBase64),
    list fields as their elements each followed by ";", booleans as 0 and 1.
    Columns are only ever appended, so an older table is upgraded in place.

    The column and index descriptions, the column handlers and the
    vocabularies are process-wide constants. The operations run on the table's
    shared session and take no lock (see SQLiteDatabase). */
class SoundDatabase : public SQLiteDatabase
{
public:
    using Record = ZarvProtocolMessage::SoundDatabase::Record;
    using CategoryPair = std::pair<std::string, std::string>;

    static constexpr int numColumns = 29;

    /** Where one column's value lives in a Record and how it is converted.
        Handlers have no state and are shared by every table and thread. */
    class ColumnTypeHandler
    {
    public:
        virtual ~ColumnTypeHandler() = default;
        /** Binds the column's value of the record to the placeholder at position. */
        virtual void bind(std::size_t position, Poco::Data::AbstractBinder& binder, const Record& record,
                          Poco::Data::AbstractBinder::Direction direction) const = 0;
        /** Declares the value type at position. */
        virtual void prepare(std::size_t position, Poco::Data::AbstractPreparator& preparator) const = 0;
        /** Reads the column at position of the current row into the record;
            NULL reads as 0, false or the empty text. */
        virtual void extract(std::size_t position, Poco::Data::AbstractExtractor& extractor,
                             Record& record) const = 0;
        /** The column's value. */
        virtual Poco::Dynamic::Var toVar(const Record& record) const = 0;
        /** Converts the variant by Poco's rules and stores it; an empty variant
            fails with "Can not convert empty value.", the record unchanged. */
        virtual void fromVar(Record& record, const Poco::Dynamic::Var& value) const = 0;
        /** Replaces the destination's field by the source's. */
        virtual void copyValue(const Record& source, Record& destination) const = 0;
    };

    explicit SoundDatabase(const std::string& tableName = "SoundDatabase");
    ~SoundDatabase() override;

    int getColumnCount() const override;
    const Column* getColumn(int column) const override;
    int getIndexCount() const override;
    const Index* getIndex(int index) const override;

    /** The handler of column 0 to 28; null for any other number. */
    static const ColumnTypeHandler* columnTypeHandlers(int column);

    // --- Queries ------------------------------------------------------------------
    /** The row's UUID; the null UUID without a row or a valid UUID text. */
    Poco::UUID getUuidForRowId(long long rowId);
    /** The UUIDs of the set's rows that exist (out emptied first). */
    void getUuidsForRowIds(SparseSet<long long> rows, std::vector<Poco::UUID>& out);
    /** Appends (UUID, name) of every multisample of the collections (of every
        collection for an empty set), in the database's order. */
    void selectMultiSamplesOfCollections(const std::set<std::string>& collections,
                                         std::vector<std::pair<Poco::UUID, std::string>>& out);
    /** The UUID of the first row with exactly that name in one of the
        collections, or the null UUID (unique then unchanged); unique tells
        whether that row was the only match. */
    Poco::UUID findUuidByName(const std::string& name, const std::set<std::string>& collections, bool& unique);
    /** The ids of the rows of those data types, of all rows for none (out
        emptied first). */
    void selectIdsByDataType(const std::vector<int>& types, SparseSet<long long>& out);
    /** The id of one row of that type and name, or 0. */
    long long findIdByTypeAndName(int type, const std::string& name);
    /** Adds the UUIDs of the rows of that data type to out. */
    void getUuidsOfDataType(int type, std::set<Poco::UUID>& out);
    /** The distinct names of rows of the type (and with the additional type
        among their AdditionalType elements, when given) matching the LIKE
        pattern; the caller has escaped the pattern with escape. Out emptied. */
    void selectNamesLike(int type, const std::string& additionalType, const std::string& pattern, char escape,
                         std::vector<std::string>& out);
    /** Sets the listed columns of every row of the set to the record's values;
        numbers outside 0 to 28 are skipped. */
    void updateRecords(const SparseSet<long long>& rows, std::set<int> columns, const Record& record);
    /** The distinct collection names of rows of those types (of all rows for
        none), in byte order (out emptied first). */
    void selectCollectionNames(const std::vector<int>& types, std::vector<std::string>& out);
    /** Appends the built-in category pairs, sets presetCount to their number,
        then appends the pairs found in rows of the data type (every row for 0)
        that are not listed yet. A failing query ends quietly. */
    void getInstruments(int type, std::vector<CategoryPair>& pairs, int& presetCount);
    /** The id of the row registered in the program bank under that bank and
        number, or 0. */
    long long getRowIdOfProgramBankEntry(int bankHigh, int bankLow, int number);
    /** Appends the pair to the record's main and sub category lists. */
    static void addInstrument(const CategoryPair& pair, Record& record);
    /** The first row whose column equals the text; false (out unchanged) when
        there is none. */
    bool selectRecordWhere(int column, const std::string& value, Record& out);
    /** The first row whose UUID column holds the UUID's Base64 text; false
        (out unchanged) when there is none. */
    bool selectRecordByUuid(const Poco::UUID& uuid, Record& out);

    // --- Vocabularies -------------------------------------------------------------
    struct Color
    {
        uint32_t value; // AHSV: alpha 24-31, hue 16-23, saturation 8-15, value 0-7
        const char* name;
    };
    static const Color colorTable[16];
    /** The name of the colour-table entry with exactly that value, else the
        value in upper-case hexadecimal without leading zeros. */
    static std::string colorName(uint32_t value);

    /** Display names by DataType code. */
    static const char* const dataTypeNames[20];
    static const char* const genreNames[27];
    static const char* const instrumentMainCategoryNames[11];
    struct SubCategory
    {
        const char* main;
        const char* sub; // empty: the main category has none
    };
    static const SubCategory instrumentSubCategories[26];
    static const char* const characterNames[12];

    /** The program categories whose pairs getInstruments lists first. */
    struct ProgramCategory
    {
        const char* main;
        const char* subs[8]; // null after the last
    };
    static const ProgramCategory programCategoryTable[16];
};

/** column + " LIKE ?" and appends "%" + value + "%" to values; "%" and "_" in
    the value keep their pattern meaning. */
std::string likeCondition(const std::string& column, const std::string& value, SqlValues& values);

} // namespace Calypter
