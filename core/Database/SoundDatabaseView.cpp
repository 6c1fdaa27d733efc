/*
 * Shows sounds as an ordered list of rowids and reads their records one page at a time. The search
 * and sort settings are turned into SQL; the rowid query fills a cached list, and readRecords
 * fetches the records for a slice of it. When a sound list object with an "Items" child is given,
 * the rowids come from the values of its children instead. Library and settings events mark the
 * cache dirty and the next read rebuilds it, while list events mostly patch it in place. viewMutex
 * guards this shared state and is released before listeners are registered or refresh is called.
 */
#include "Database/SoundDatabaseView.h"

#include "Database/SQLiteExtraction.h"
#include "Database/SqlText.h"

#include <Poco/Data/Extraction.h>

#include <algorithm>
#include <utility>

namespace Calypter
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

namespace
{

using Search = Sound::SearchCondition;
using Sort = Sound::SortCondition;

// Dereferences the column without a check, so the number must be valid. Callers pass column
// constants or numbers that isReadColumn has accepted.
const std::string& columnName(const SoundDatabase& table, int column)
{
    return table.getColumn(column)->name;
}

/** Appends condition to where, after " AND " when where holds one already. */
void addCondition(std::string& where, const std::string& condition)
{
    // Ignoring an empty condition lets callers pass the result of group straight in, even when it
    // had no parts.
    if (condition.empty())
        return;
    if (!where.empty())
        where += " AND ";
    where += condition;
}

/** "(" + the parts joined by separator + ")"; empty for no parts. */
std::string group(const std::vector<std::string>& parts, const char* separator)
{
    // The parts "a" and "b" with " OR " give "(a OR b)". The parentheses keep an OR group together
    // once addCondition joins it to others with AND, which binds more tightly.
    if (parts.empty())
        return std::string();
    std::string text = "(";
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        if (i > 0)
            text += separator;
        text += parts[i];
    }
    text += ')';
    return text;
}

// The blanks belong to the operator, because the caller puts column name, operator and number
// together without any. Equality also covers values outside the listed ones.
const char* ratingOperator(int op)
{
    switch (op)
    {
    case Search::INT_OPERATOR_NOT_EQUAL_TO: return " != ";
    case Search::INT_OPERATOR_GREATER_THAN: return " > ";
    case Search::INT_OPERATOR_LESS_THAN: return " < ";
    case Search::INT_OPERATOR_GREATER_THAN_OR_EQUAL_TO: return " >= ";
    case Search::INT_OPERATOR_LESS_THAN_OR_EQUAL_TO: return " <= ";
    default: return " == ";
    }
}

std::string keywordCondition(const SoundDatabase& table, const Search& search, SqlValues& values)
{
    const std::string& keyword = search.keyword();
    const int option = search.keyword_search_option();
    std::string pattern;
    // For the keyword "drum" the patterns are "drum%", "%drum", "drum" and, by default, "%drum%".
    switch (option)
    {
    case Search::KEYWORD_SEARCH_OPTION_STARTS_WITH: pattern = keyword + "%"; break;
    case Search::KEYWORD_SEARCH_OPTION_ENDS_WITH: pattern = "%" + keyword; break;
    case Search::KEYWORD_SEARCH_OPTION_MATCHES_EXACTLY: pattern = keyword; break;
    default: pattern = "%" + keyword + "%"; break;
    }
    // A search column that the table does not know, or one without the NoCase flag, does not fail;
    // the search falls through to all NoCase columns below.
    const SQLiteDatabase::Column* column = table.getColumn(search.column_to_search());
    if (column != nullptr && (column->flags & SQLiteDatabase::NoCase) != 0)
    {
        values.emplace_back(pattern);
        return column->name + (option == Search::KEYWORD_SEARCH_OPTION_MATCHES_EXACTLY ? " = ?" : " LIKE ?");
    }
    // The pattern is added once per column because every placeholder takes its own value. An exact
    // search uses LIKE here as well; without "%" in the pattern it has to match the whole text.
    std::vector<std::string> names;
    table.getNoCaseColumnNames(names);
    std::vector<std::string> parts;
    for (const std::string& name : names)
    {
        parts.push_back(name + " LIKE ?");
        values.emplace_back(pattern);
    }
    // Without any NoCase column this is empty, and the keyword then does not restrict the result.
    return group(parts, " OR ");
}

// Placeholders are matched to values by position, so every "?" must enter the text in the same
// order as its value enters the list. Conditions on different fields are joined by AND, and a
// field that is not set adds nothing. When adding a condition, push its values at the point where
// its text is built.
std::string whereText(const SoundDatabase& table, const Search& search, SqlValues& values)
{
    std::string where;
    if (search.data_type_size() > 0)
    {
        std::string list;
        for (int i = 0; i < search.data_type_size(); ++i)
        {
            if (i > 0)
                list += ',';
            // Numbers are written into the SQL as digits and need no placeholder: the types 1 and
            // 3 give "IN (1,3)".
            appendInteger(list, search.data_type(i));
        }
        addCondition(where, columnName(table, Sound::COLUMN_DATA_TYPE) + " IN (" + list + ")");
    }
    // The added ";" is the separator that ends each stored list element. A search for "Rock"
    // therefore looks for "Rock;", which "Rocky;" does not contain.
    if (!search.genre().empty())
        addCondition(where, likeCondition(columnName(table, Sound::COLUMN_GENRE), search.genre() + ";", values));
    // Within one entry both categories must match; between entries one match is enough. Two full
    // entries give "((main AND sub) OR (main AND sub))".
    if (search.instrument_size() > 0)
    {
        std::vector<std::string> groups;
        for (const auto& instrument : search.instrument())
        {
            std::vector<std::string> parts;
            if (!instrument.main_category().empty())
                parts.push_back(likeCondition(columnName(table, Sound::COLUMN_INSTRUMENT_MAIN_CATEGORY),
                                              instrument.main_category() + ";", values));
            if (!instrument.sub_category().empty())
                parts.push_back(likeCondition(columnName(table, Sound::COLUMN_INSTRUMENT_SUB_CATEGORY),
                                              instrument.sub_category() + ";", values));
            // An entry with neither category adds nothing ("()" is no SQL).
            if (!parts.empty())
                groups.push_back(group(parts, " AND "));
        }
        // If every entry was empty, group returns the empty text and the instruments do not
        // restrict the search.
        addCondition(where, group(groups, " OR "));
    }
    // Tests for presence, not for a value, so a search for rating 0 is still applied.
    if (search.has_rating())
    {
        std::string condition = columnName(table, Sound::COLUMN_RATING);
        condition += ratingOperator(search.rating().comparison_operator());
        appendInteger(condition, search.rating().rating());
        addCondition(where, condition);
    }
    // Works the other way round from the instruments: one tag of a group is enough, but every
    // group has to be met. The groups {a, b} and {c} select sounds with c and at least one of a
    // and b.
    if (search.tag_group_size() > 0)
    {
        std::vector<std::string> groups;
        for (const auto& tagGroup : search.tag_group())
        {
            std::vector<std::string> parts;
            for (const std::string& tag : tagGroup.tag())
            {
                parts.push_back(columnName(table, Sound::COLUMN_TAG) + " LIKE ?");
                // The leading "%" lets the tag stand anywhere in the list, and the ";" fixes its
                // end. "Bass" finds "Kick;Bass;" but not "Bassline;"; it also finds "Sub Bass;",
                // since the start of the element is not fixed.
                values.emplace_back("%" + tag + ";%");
            }
            // An empty group adds nothing.
            if (!parts.empty())
                groups.push_back(group(parts, " OR "));
        }
        addCondition(where, group(groups, " AND "));
    }
    if (!search.keyword().empty())
        addCondition(where, keywordCondition(table, search, values));
    // Colors are compared as whole numbers, so a row matches when its value equals one of those
    // listed.
    if (search.color_size() > 0)
    {
        std::string list;
        for (int i = 0; i < search.color_size(); ++i)
        {
            if (i > 0)
                list += ',';
            appendInteger(list, search.color(i));
        }
        addCondition(where, columnName(table, Sound::COLUMN_COLOR) + " IN (" + list + ")");
    }
    if (search.collection_name_size() > 0)
    {
        std::string list;
        for (int i = 0; i < search.collection_name_size(); ++i)
        {
            // Names are free text and so go in as bound values; three names give "?,?,?".
            list += i > 0 ? ",?" : "?";
            values.emplace_back(search.collection_name(i));
        }
        addCondition(where, columnName(table, Sound::COLUMN_COLLECTION_NAME) + " IN (" + list + ")");
    }
    // Compares the whole product text, unlike the list columns, where an element is looked for
    // inside the text.
    if (!search.product().empty())
    {
        values.emplace_back(search.product());
        addCondition(where, columnName(table, Sound::COLUMN_PRODUCT) + "=?");
    }
    const std::string& additional = columnName(table, Sound::COLUMN_ADDITIONAL_TYPE);
    if (search.additional_type_size() > 0)
    {
        std::vector<std::string> parts;
        for (const std::string& type : search.additional_type())
            parts.push_back(likeCondition(additional, type + ";", values));
        addCondition(where, group(parts, " OR "));
    }
    // Joined by AND, so a row is dropped as soon as it holds one of the excluded types. With OR, a
    // row would pass by lacking any single one of them.
    if (search.exclude_additional_type_size() > 0)
    {
        std::vector<std::string> parts;
        for (const std::string& type : search.exclude_additional_type())
        {
            parts.push_back(additional + " NOT LIKE ?");
            values.emplace_back("%" + type + ";%");
        }
        addCondition(where, group(parts, " AND "));
    }
    // Presence decides again, so a search for sounds that are not write protected can be told from
    // no condition at all. Every operator except not-equal counts as equality.
    if (search.has_write_protected())
    {
        const auto& flag = search.write_protected();
        addCondition(where, columnName(table, Sound::COLUMN_WRITE_PROTECTED)
                                + (flag.comparison_operator() == Search::INT_OPERATOR_NOT_EQUAL_TO ? " != " : " == ")
                                + (flag.write_protected() ? "1" : "0"));
    }
    return where;
}

std::string orderByText(const SoundDatabase& table, const Sort& sort)
{
    // Collects the columns first because one key can stand for two. The order of the pairs is the
    // sort priority, and keys not listed below are skipped.
    std::vector<std::pair<int, bool>> columns; // column, descending
    for (const auto& keyOrder : sort.sort_key_order())
    {
        const bool descending = keyOrder.order() == Sort::ORDER_DESCENDING;
        switch (keyOrder.key())
        {
        case Sort::KEY_DATA_TYPE: columns.emplace_back(Sound::COLUMN_DATA_TYPE, descending); break;
        case Sort::KEY_NAME: columns.emplace_back(Sound::COLUMN_NAME, descending); break;
        case Sort::KEY_INSTRUMENT_CATEGORY:
            columns.emplace_back(Sound::COLUMN_INSTRUMENT_MAIN_CATEGORY, descending);
            columns.emplace_back(Sound::COLUMN_INSTRUMENT_SUB_CATEGORY, descending);
            break;
        case Sort::KEY_AUTHOR: columns.emplace_back(Sound::COLUMN_AUTHOR, descending); break;
        case Sort::KEY_SONG_TITLE: columns.emplace_back(Sound::COLUMN_SONG_TITLE, descending); break;
        case Sort::KEY_SONG_ARTIST: columns.emplace_back(Sound::COLUMN_SONG_ARTIST, descending); break;
        case Sort::KEY_CREATED_TIME: columns.emplace_back(Sound::COLUMN_CREATED_DATE_TIME, descending); break;
        case Sort::KEY_LAST_MODIFIED_TIME:
            columns.emplace_back(Sound::COLUMN_LAST_MODIFIED_DATE_TIME, descending);
            break;
        case Sort::KEY_LAST_ACCESSED_TIME:
            columns.emplace_back(Sound::COLUMN_LAST_ACCESSED_DATE_TIME, descending);
            break;
        case Sort::KEY_TOTAL_PLAY_TIME: columns.emplace_back(Sound::COLUMN_TOTAL_PLAY_TIME, descending); break;
        case Sort::KEY_RATING: columns.emplace_back(Sound::COLUMN_RATING, descending); break;
        case Sort::KEY_COLLECTION_AND_INDEX:
            columns.emplace_back(Sound::COLUMN_COLLECTION_NAME, descending);
            columns.emplace_back(Sound::COLUMN_INDEX_IN_COLLECTION, descending);
            break;
        case Sort::KEY_COLOR: columns.emplace_back(Sound::COLUMN_COLOR, descending); break;
        // The bank flag is sorted descending whatever the requested direction, so sounds in a
        // program bank come first both ways. The direction applies to the bank and program number
        // alone.
        case Sort::KEY_BANK_AND_PROGRAM:
            columns.emplace_back(Sound::COLUMN_IS_IN_PROGRAM_BANK, true);
            columns.emplace_back(Sound::COLUMN_BANK_AND_PROGRAM, descending);
            break;
        case Sort::KEY_PRODUCT: columns.emplace_back(Sound::COLUMN_PRODUCT, descending); break;
        case Sort::KEY_ADDITIONAL_TYPE: columns.emplace_back(Sound::COLUMN_ADDITIONAL_TYPE, descending); break;
        case Sort::KEY_WRITE_PROTECTED: columns.emplace_back(Sound::COLUMN_WRITE_PROTECTED, descending); break;
        default: break;
        }
    }
    // The unique id settles ties, so rows with equal keys keep one order from query to query.
    // Paging relies on this: the page query sorts again and has to agree with the rowid list. It
    // also means the clause is never left without a column.
    columns.emplace_back(Sound::COLUMN_ID, false);

    std::string text = " ORDER BY ";
    for (std::size_t i = 0; i < columns.size(); ++i)
    {
        const SQLiteDatabase::Column* column = table.getColumn(columns[i].first);
        if (i > 0)
            text += ", ";
        text += column->name;
        // SQLite's default order compares bytes and would put "Zoo" before "apple"; NOCASE ignores
        // the case of ASCII letters.
        if (column->type == SQLiteDatabase::Varchar)
            text += " COLLATE NOCASE";
        text += columns[i].second ? " DESC" : " ASC";
    }
    return text;
}

// Used by both buildQueries and buildHandlers, so the two drop the same numbers and their lists
// stay the same length.
bool isReadColumn(int column)
{
    return column >= 0 && column < SoundDatabase::numColumns;
}

} // namespace

// --- Extraction and preparation ------------------------------------------------------------

SoundDatabaseView::RepeatedRecordExtraction::RepeatedRecordExtraction(Records& output, const Handlers& columns)
    : AbstractExtraction(Poco::Data::Limit::LIMIT_UNLIMITED, 0), records(output), handlers(columns)
{
}

// Handler i reads the column at position + i, so the handlers must stand in the order of the
// SELECT list. The record is newly added, which gives the appending list handlers an empty field
// to start from.
std::size_t SoundDatabaseView::RepeatedRecordExtraction::extract(std::size_t position)
{
    Record* record = records.Add();
    Poco::Data::AbstractExtractor& extractor = *getExtractor();
    for (std::size_t i = 0; i < handlers.size(); ++i)
        handlers[i]->extract(position + i, extractor, *record);
    return handlers.size();
}

// Uses the same handlers as the extraction, so each column is prepared with the type in which it
// will be read.
Poco::Data::AbstractPreparation::Ptr
SoundDatabaseView::RepeatedRecordExtraction::createPreparation(PreparatorPtr& preparator, std::size_t position)
{
    return new RecordPreparation(preparator, position, handlers);
}

SoundDatabaseView::RecordPreparation::RecordPreparation(PreparatorPtr preparator, std::size_t first,
                                                        const Handlers& columns)
    : AbstractPreparation(preparator), position(first), handlers(columns)
{
}

void SoundDatabaseView::RecordPreparation::prepare()
{
    Poco::Data::AbstractPreparator& preparator = *preparation();
    for (std::size_t i = 0; i < handlers.size(); ++i)
        handlers[i]->prepare(position + i, preparator);
}

// --- Construction ----------------------------------------------------------------------------

SoundDatabaseView::SoundDatabaseView(SoundDatabase& table) : database(&table), createdWithList(false)
{
    // This view covers the whole table, with no condition and no ORDER BY, until a change of the
    // settings rebuilds the queries.
    queries.rowIdQuery = "SELECT rowid FROM " + table.getTableName();
    queries.recordQueryPrefix = "SELECT * FROM " + table.getTableName() + " WHERE rowid IN ";
    // An empty column list yields the handlers of all columns, which matches the "SELECT *" above.
    extractionHandlers = buildHandlers(Columns());
    if (SoundLibraryBase* library = SoundLibraryBase::getLocal())
        library->addListener(this);
}

SoundDatabaseView::SoundDatabaseView(SoundDatabase& table, Object* listObject, const Columns& readColumns,
                                     const SortCondition& sortCondition, const SearchCondition& searchCondition)
    : SoundDatabaseViewBase(readColumns, sortCondition, searchCondition),
      database(&table),
      soundListObject(listObject),
      createdWithList(listObject != nullptr)
{
    if (soundListObject != nullptr)
        itemsObject = soundListObject->findChildByName("Items");
    // A list object without an "Items" child is not listened to, and the view then takes its
    // rowids from the database query.
    if (itemsObject != nullptr)
    {
        listenTo(itemsObject);
        // The children are listened to one by one because each holds a rowid as its value, and a
        // change of that value is reported for the child.
        for (int i = 0; i < itemsObject->getNumChildren(); ++i)
            listenTo(itemsObject->getChild(i));
        listenTo(soundListObject);
    }
    extractionHandlers = buildHandlers(readColumns);
    queries = buildQueries(table, readColumns, sortCondition, searchCondition);
    // Registers last, when queries and handlers are in place, since library events may lead to
    // reads.
    if (SoundLibraryBase* library = SoundLibraryBase::getLocal())
        library->addListener(this);
}

SoundDatabaseView::~SoundDatabaseView()
{
    // Unregisters from the library before anything is taken down, so its events no longer reach a
    // half-destroyed view.
    if (SoundLibraryBase* library = SoundLibraryBase::getExistingLocal())
        library->removeListener(this);
    std::set<Object*> objects;
    {
        std::lock_guard<std::mutex> guard(viewMutex);
        // Taking the whole set out under the lock lets the loop below call removeListener without
        // holding viewMutex. Deleted objects are already gone from the set, because objectDeleted
        // erases them.
        objects.swap(listenedObjects);
    }
    for (Object* object : objects)
        object->removeListener(this);
    deleteCache();
}

void SoundDatabaseView::listenTo(Object* object)
{
    if (object == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(viewMutex);
        // The insert doubles as the test: an object already in the set is not registered a second
        // time, so one removeListener in the destructor is enough.
        if (!listenedObjects.insert(object).second)
            return;
    }
    // Called after the lock has ended, so code run by the object cannot block on viewMutex.
    object->addListener(this);
}

// --- The SQL builder ----------------------------------------------------------------------------

SoundDatabaseView::Queries SoundDatabaseView::buildQueries(const SoundDatabase& table, const Columns& readColumns,
                                                           const SortCondition& sortCondition,
                                                           const SearchCondition& searchCondition)
{
    // Works from its arguments alone and touches no member, so it needs no lock and can run while
    // other threads read the view.
    Queries built;
    const std::string where = whereText(table, searchCondition, built.rowIdValues);
    built.orderByClause = orderByText(table, sortCondition);
    built.rowIdQuery = "SELECT rowid FROM " + table.getTableName();
    if (!where.empty())
        built.rowIdQuery += " WHERE " + where;
    built.rowIdQuery += built.orderByClause;

    // Keeps the order and any duplicates of readColumns, exactly as buildHandlers does. That is
    // what lets handler i read selected column i.
    std::string select;
    for (int column : readColumns)
        if (isReadColumn(column))
        {
            if (!select.empty())
                select += ',';
            select += columnName(table, column);
        }
    // With no usable column everything is read. buildHandlers has the same fallback, and the two
    // must change together.
    if (select.empty())
        select = "*";
    // Ends at IN; readRecords adds the rowids of the page in parentheses and then the ORDER BY
    // clause.
    built.recordQueryPrefix = "SELECT " + select + " FROM " + table.getTableName() + " WHERE rowid IN";
    return built;
}

SoundDatabaseView::Handlers SoundDatabaseView::buildHandlers(const Columns& readColumns)
{
    Handlers handlers;
    for (int column : readColumns)
        if (isReadColumn(column))
            handlers.push_back(SoundDatabase::columnTypeHandlers(column));
    // Column number order matches "SELECT *" as long as the table's columns stand in that order.
    if (handlers.empty())
        for (int column = 0; column < SoundDatabase::numColumns; ++column)
            handlers.push_back(SoundDatabase::columnTypeHandlers(column));
    return handlers;
}

void SoundDatabaseView::rebuildQueries()
{
    // Both parts are built before the lock is taken and then stored together. readRecords copies
    // them under the same lock, so it cannot pair a new SELECT list with old handlers.
    Queries built = buildQueries(*database, getReadColumns(), getSortCondition(), getSearchCondition());
    Handlers handlers = buildHandlers(getReadColumns());
    std::lock_guard<std::mutex> guard(viewMutex);
    queries = std::move(built);
    extractionHandlers = std::move(handlers);
}

// Returns a copy, so the caller can run the SQL without holding the lock.
SoundDatabaseView::Queries SoundDatabaseView::getQueries() const
{
    std::lock_guard<std::mutex> guard(viewMutex);
    return queries;
}

// --- The rowid list -------------------------------------------------------------------------------

long long SoundDatabaseView::rowIdOf(const Object* object)
{
    if (object == nullptr)
        return 0;
    const ParameterValue value = object->getValue();
    // An item without a 64-bit integer value still counts as a row, with rowid 0, which keeps list
    // positions and item positions equal.
    return value.isInt64() ? value.toInt64() : 0;
}

void SoundDatabaseView::markDirty()
{
    // The mutex is not recursive, so this must not be called with viewMutex held; code inside the
    // lock sets dirty directly.
    std::lock_guard<std::mutex> guard(viewMutex);
    dirty = true;
}

void SoundDatabaseView::bringUpToDate()
{
    std::lock_guard<std::mutex> guard(viewMutex);
    if (dirty)
        rebuildRowIdsLocked();
}

// The caller must hold viewMutex. Fills rowIds from the items if there are any, otherwise by
// running the rowid query.
void SoundDatabaseView::rebuildRowIdsLocked()
{
    rowIds.clear();
    if (Object* items = itemsLocked())
    {
        // A list view reads its items on every use: dirty stays set.
        const int count = items->getNumChildren();
        rowIds.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (int i = 0; i < count; ++i)
            rowIds.push_back(rowIdOf(items->getChild(i)));
        return;
    }
    // The query runs with the lock held, so other readers wait for the finished list. dirty is
    // cleared after it; if the query throws, the flag stays set and the next read tries again.
    database->getSession()->executeInto(queries.rowIdQuery, Poco::Data::Keywords::into(rowIds), queries.rowIdValues);
    dirty = false;
}

std::string SoundDatabaseView::queryPlan()
{
    // Works on a copy, so explaining the query does not hold up readers.
    const Queries current = getQueries();
    return database->getSession()->explainQueryPlan(current.rowIdQuery, current.rowIdValues);
}

// --- Reads ----------------------------------------------------------------------------------------

Object* SoundDatabaseView::getSoundListObject() const
{
    std::lock_guard<std::mutex> guard(viewMutex);
    return soundListObject;
}

SoundLibraryBase* SoundDatabaseView::getSoundLibrary() const
{
    return SoundLibraryBase::getLocal();
}

int SoundDatabaseView::countResults()
{
    std::lock_guard<std::mutex> guard(viewMutex);
    // The list is rebuilt lazily: several changes in a row cost one query, at the next read.
    if (dirty)
        rebuildRowIdsLocked();
    return static_cast<int>(rowIds.size());
}

bool SoundDatabaseView::readRecords(Records& records, int count, int offset)
{
    // Cleared before the checks, so an empty request or an offset past the end returns true with
    // no records.
    records.Clear();
    if (offset < 0 || count <= 0)
        return true;

    std::vector<long long> page;
    bool fromItems = false;
    Queries current;
    Handlers handlers;
    {
        std::lock_guard<std::mutex> guard(viewMutex);
        if (dirty)
            rebuildRowIdsLocked();
        const std::size_t first = static_cast<std::size_t>(offset);
        if (first >= rowIds.size())
            return true;
        // Cuts the page at the end of the list: with 10 rowids, offset 8 and count 5, end is 10
        // and the page has 2. Adding as size_t avoids an int overflow for large counts.
        const std::size_t end = std::min(rowIds.size(), first + static_cast<std::size_t>(count));
        // The page and the query parts are copied, so the lock can be released before the database
        // is read.
        page.assign(rowIds.begin() + static_cast<std::ptrdiff_t>(first),
                    rowIds.begin() + static_cast<std::ptrdiff_t>(end));
        fromItems = itemsLocked() != nullptr;
        if (!fromItems)
        {
            current.recordQueryPrefix = queries.recordQueryPrefix;
            current.orderByClause = queries.orderByClause;
            handlers = extractionHandlers;
        }
    }

    if (fromItems)
    {
        // Reads row by row because a list has its own order and may name a rowid twice, while IN
        // returns each row once. The record is added before the lookup, so every item keeps its
        // place in the page.
        for (long long rowId : page)
            database->selectRecordByRowId(database->getPrimaryKeyColumn(), rowId, *records.Add());
        return true;
    }

    std::string sql;
    sql.reserve(current.recordQueryPrefix.size() + current.orderByClause.size() + 512);
    sql = current.recordQueryPrefix;
    sql += '(';
    for (std::size_t i = 0; i < page.size(); ++i)
    {
        if (i > 0)
            sql += ',';
        // The rowids are integers and are written as digits, so this query has no values to bind.
        appendInteger(sql, page[i]);
    }
    sql += ')';
    // IN does not return rows in the order of its list, so the sort has to be repeated. A row
    // deleted since the rowid list was built is simply missing from the result.
    sql += current.orderByClause;
    database->getSession()->executeInto(sql, new RepeatedRecordExtraction(records, handlers));
    return true;
}

int SoundDatabaseView::getIndexOfRowId(long long rowId)
{
    std::lock_guard<std::mutex> guard(viewMutex);
    if (dirty)
        rebuildRowIdsLocked();
    // Searches from the front, so for a list that holds a rowid twice the first position is
    // returned; -1 means not found.
    const auto found = std::find(rowIds.begin(), rowIds.end(), rowId);
    return found != rowIds.end() ? static_cast<int>(found - rowIds.begin()) : -1;
}

void SoundDatabaseView::getRowIdVectorOfIndex(const Positions& positions, std::vector<long long>& rows)
{
    rows.clear();
    std::lock_guard<std::mutex> guard(viewMutex);
    if (dirty)
        rebuildRowIdsLocked();
    const long long count = static_cast<long long>(rowIds.size());
    for (const auto range : positions)
    {
        // Ranges are cut to the list and their end is exclusive. With 4 rowids, the range -2 to 10
        // becomes 0 to 4, and one that lies wholly outside gives nothing.
        const long long first = std::max<long long>(range.first, 0);
        const long long end = std::min<long long>(range.end, count);
        for (long long i = first; i < end; ++i)
            rows.push_back(rowIds[static_cast<std::size_t>(i)]);
    }
}

void SoundDatabaseView::getRowIdOfIndex(const Positions& positions, RowIds& rows)
{
    std::vector<long long> found;
    // Takes the lock itself, so it must be called before and not inside a locked section.
    getRowIdVectorOfIndex(positions, found);
    rows.clear();
    // The end is exclusive, so the single rowid 7 goes in as the range 7 to 8.
    for (long long rowId : found)
        rows.insertRange(rowId, rowId + 1);
}

long long SoundDatabaseView::getRowIdOfIndex(int position)
{
    std::lock_guard<std::mutex> guard(viewMutex);
    if (dirty)
        rebuildRowIdsLocked();
    // The cast to unsigned turns -1 into 4294967295, so one comparison rejects both negative
    // positions and those past the end. The answer is then 0.
    return static_cast<std::size_t>(static_cast<unsigned>(position)) < rowIds.size()
               ? rowIds[static_cast<std::size_t>(position)]
               : 0;
}

// --- Changes of the settings ---------------------------------------------------------------------

void SoundDatabaseView::readColumnsChanged()
{
    // Other columns do not change which rows are found or their order, so the rowid list stays
    // valid and is not marked dirty.
    rebuildQueries();
    refresh();
}

void SoundDatabaseView::sortConditionChanged()
{
    // The queries must be replaced before the list is marked dirty. The other way round, a reader
    // in between could rebuild with the old query and clear the flag, leaving a stale list.
    rebuildQueries();
    markDirty();
    refresh();
}

void SoundDatabaseView::searchConditionChanged()
{
    // Keeps the same order as a sort change: new queries, then dirty, then refresh.
    rebuildQueries();
    markDirty();
    refresh();
}

// --- Library events -------------------------------------------------------------------------------

void SoundDatabaseView::soundsAdded(SoundLibraryBase&, const RowIds&)
{
    markDirty();
    // A new sound in the library does not alter the items of a list, so such a view is not
    // refreshed. The flag is set in the constructor and stays true even after the list object is
    // deleted.
    if (!createdWithList)
        refresh();
}

void SoundDatabaseView::soundsRemoved(SoundLibraryBase&, const RowIds&)
{
    // Refreshes list views too, because an item may refer to a sound that is now gone.
    markDirty();
    refresh();
}

void SoundDatabaseView::soundsChanged(SoundLibraryBase&, const RowIds&)
{
    // A changed field can move a sound in the sort order or in and out of the search, so the
    // rowids are fetched again.
    markDirty();
    refresh();
}

// --- Sound-list events ----------------------------------------------------------------------------

void SoundDatabaseView::objectDeleted(Object* object)
{
    std::lock_guard<std::mutex> guard(viewMutex);
    // Erased so that the destructor does not call removeListener on an object that no longer
    // exists.
    listenedObjects.erase(object);
    if (object == soundListObject)
        soundListObject = nullptr;
    if (object == itemsObject)
    {
        // From now on a database view over the conditions; no refresh.
        itemsObject = nullptr;
        dirty = true;
    }
}

void SoundDatabaseView::objectValueChanged(Object* object, int)
{
    {
        std::lock_guard<std::mutex> guard(viewMutex);
        // Changes of the list object itself, or of other objects, say nothing about rowids and are
        // ignored.
        if (itemsObject == nullptr || object == nullptr || object->getParent() != itemsObject)
            return;
        const int index = itemsObject->indexOfChild(object);
        // The cache may not have been filled yet, or may be shorter than the item list; then there
        // is no entry to patch.
        if (index < 0 || static_cast<std::size_t>(index) >= rowIds.size())
            return;
        rowIds[static_cast<std::size_t>(index)] = rowIdOf(object);
    }
    // Called outside the locked block, because a refresh can lead to reads that lock viewMutex
    // again.
    refresh();
}

void SoundDatabaseView::objectChildChanged(Object* parent, int index, Object*)
{
    Object* child = nullptr;
    {
        std::lock_guard<std::mutex> guard(viewMutex);
        if (parent == nullptr || parent != itemsObject || index < 0 || index >= parent->getNumChildren())
            return;
        child = parent->getChild(index);
        // Another object now stands at this index, so its entry is replaced by the rowid of the
        // new child.
        if (static_cast<std::size_t>(index) < rowIds.size())
            rowIds[static_cast<std::size_t>(index)] = rowIdOf(child);
    }
    // listenTo locks viewMutex itself and would deadlock inside the block above.
    listenTo(child);
    refresh();
}

void SoundDatabaseView::objectChildAdded(Object* parent, int first, int count)
{
    std::vector<Object*> added;
    {
        std::lock_guard<std::mutex> guard(viewMutex);
        if (parent == nullptr || parent != itemsObject || first < 0)
            return;
        // Goes upwards so that each insert finds its predecessors in place: adding 2 items at
        // index 1 to [a, b] gives [a, x, b] and then [a, x, y, b].
        for (int k = 0; k < count; ++k)
        {
            const int index = first + k;
            if (index >= parent->getNumChildren())
                break;
            Object* child = parent->getChild(index);
            added.push_back(child);
            // An index equal to the size appends; a larger one would leave a gap and is skipped.
            if (static_cast<std::size_t>(index) <= rowIds.size())
                rowIds.insert(rowIds.begin() + index, rowIdOf(child));
        }
    }
    // The children are collected under the lock and registered after it, since listenTo takes the
    // lock for each of them.
    for (Object* child : added)
        listenTo(child);
    refresh();
}

void SoundDatabaseView::objectChildRemoved(Object* parent, int first, int count)
{
    {
        std::lock_guard<std::mutex> guard(viewMutex);
        if (parent == nullptr || parent != itemsObject)
            return;
        // Erases only when the whole range lies in the cache. The sum is formed in size_t, so
        // large values cannot overflow int.
        if (first >= 0 && count > 0 && static_cast<std::size_t>(first) + static_cast<std::size_t>(count) <= rowIds.size())
            rowIds.erase(rowIds.begin() + first, rowIds.begin() + first + count);
    }
    refresh();
}

void SoundDatabaseView::objectChildRearranged(Object* parent, const std::vector<int>& newOrder)
{
    {
        std::lock_guard<std::mutex> guard(viewMutex);
        if (parent == nullptr || parent != itemsObject)
            return;
        // Only a permutation of 0 .. n-1 is applied; anything else makes the list stale.
        std::vector<bool> seen(rowIds.size(), false);
        bool permutation = newOrder.size() == rowIds.size();
        for (std::size_t i = 0; permutation && i < newOrder.size(); ++i)
        {
            const int to = newOrder[i];
            // With equal lengths, every target in range and none used twice, each position is hit
            // exactly once. Without this test the loop below could write past the end or lose
            // rowids.
            permutation = to >= 0 && static_cast<std::size_t>(to) < seen.size() && !seen[static_cast<std::size_t>(to)];
            if (permutation)
                seen[static_cast<std::size_t>(to)] = true;
        }
        if (permutation)
        {
            std::vector<long long> reordered(rowIds.size());
            // newOrder[i] is the new place of the entry that was at i. The order {2, 0, 1} turns
            // [a, b, c] into [b, c, a].
            for (std::size_t i = 0; i < newOrder.size(); ++i)
                reordered[static_cast<std::size_t>(newOrder[i])] = rowIds[i];
            rowIds.swap(reordered);
        }
        else
            dirty = true;
    }
    refresh();
}

} // namespace Calypter
