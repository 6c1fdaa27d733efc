/*
 * Supplies the table, the row decoding and the timing that benchmarks of library reads have in
 * common. A program calls runBenchmarks, which builds the shared fixture, runs the registered
 * benchmarks through a MedianReporter and hands back two medians in seconds. The baseline body,
 * readAllWithPlainSqlite, opens the fixture's database file on a connection of its own and turns
 * rows into messages with readRow. Three things have to stay in step: the column order readRow
 * expects, the table the fixture fills, and numRows, against which each pass is checked.
 */
#pragma once

// The sound table that the read benchmarks share: 20000 rows of realistic
// records in a library on a temporary storage root, the plain-sqlite3
// conversion of a row into a Record, and a reporter that keeps the medians.

#include "Database/SoundDatabase.h"
#include "Database/SqlText.h"
#include "FileSystem/FileSystem.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Utility/ObjectUuid.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace SoundTableBench
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;
using Record = Sound::Record;
using Records = google::protobuf::RepeatedPtrField<Record>;

// Serves both as the number of rows inserted and as the number a pass must return, so a query
// given to readAllWithPlainSqlite has to select the whole table.
constexpr long long numRows = 20000;

// Owns the temporary folder and the library inside it; the rows are in the table by the time the
// constructor returns.
struct Fixture
{
    std::string root;
    Calypter::SoundLibrary* library = nullptr;

    Fixture()
    {
        std::string pattern = Poco::Path::temp() + "zarv-bench-library-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        Calypter::FileSystem::getInstance().initialise(root, false);
        library = Calypter::SoundLibrary::getInstance();
        library->initialize();

        Calypter::SoundDatabase& table = *library->getDatabase();
        // One transaction around all inserts avoids a commit per row.
        Calypter::SQLiteDatabase::ScopedTransaction transaction(table);
        Poco::UUIDGenerator& uuids = Poco::UUIDGenerator::defaultGenerator();
        for (long long i = 0; i < numRows; ++i)
        {
            Record record;
            // Every third row is a program: 6667 of the 20000, and the other 13333 are
            // performances.
            record.set_data_type(i % 3 == 0 ? Sound::DATA_TYPE_PROGRAM : Sound::DATA_TYPE_PERFORMANCE);
            ZarvProtocolMessage::ObjectInfo& info = *record.mutable_info();
            Calypter::uuidToBytes(uuids.createRandom(), *info.mutable_uuid());
            Calypter::uuidToBytes(uuids.createRandom(), *info.add_reference_uuid());
            // The numbers aren't padded, so name order differs from insertion order: "Sound number
            // 10" sorts before "Sound number 2". A query sorted by name therefore has real work to
            // do.
            info.set_name("Sound number " + std::to_string(i));
            info.set_original_file_path("/Imports/Factory/Sound number " + std::to_string(i));
            info.add_genre("Pop");
            info.add_genre("Electronic");
            info.add_instrument_main_category("Keyboard");
            info.add_instrument_sub_category("Electric Piano");
            info.set_author("Sound Design Team");
            info.add_tag("Bright");
            info.add_tag("Warm");
            info.set_created_unix_time(1700000000ULL + static_cast<uint64_t>(i));
            info.set_last_modified_unix_time(1700000500ULL + static_cast<uint64_t>(i));
            info.set_rating(static_cast<uint32_t>(i % 6));
            info.set_collection_name("Factory Keys");
            info.set_index_in_collection(static_cast<uint32_t>(i));
            info.set_color_ahsv(0xFF00FF00u);
            info.set_note("A note about this sound.");
            info.set_product("Zarv");
            table.insertOrReplaceRecord(record);
        }
        // The transaction is marked for commit and finished here, because the baseline reads the
        // file through a second connection, which sees committed rows only.
        transaction.setCommit(true);
        transaction.finish();
    }

    ~Fixture()
    {
        // The library is deleted before the folder that holds its database, and errors of the
        // removal are swallowed because they must not leave a destructor.
        delete library;
        try
        {
            Poco::File(root).remove(true);
        }
        catch (...)
        {
        }
    }
};

inline Fixture& fixture()
{
    // Built on the first call and destroyed at program exit; runBenchmarks makes that first call
    // before any timing.
    static Fixture instance;
    return instance;
}

// The column conversions of the sound table's handlers, written against the
// plain API.
inline void readText(sqlite3_stmt* statement, int column, std::string& out)
{
    // The text is fetched before its length, so that sqlite3_column_bytes counts the bytes of the
    // UTF-8 form. A NULL column gives a null pointer and length 0, which ends up as an empty
    // string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    out.assign(text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

template <class List>
void readList(sqlite3_stmt* statement, int column, List& out)
{
    std::string text;
    readText(statement, column, text);
    Calypter::splitList(text, out);
}

// Reads columns by position, so it fits only a "SELECT *" on the sound table; a column inserted in
// the middle would shift all the numbers after it. Integer columns that are NULL come out as 0.
inline void readRow(sqlite3_stmt* statement, Record& record)
{
    std::string text;
    record.set_id(sqlite3_column_int64(statement, 0));
    ZarvProtocolMessage::ObjectInfo& info = *record.mutable_info();
    readText(statement, 1, text);
    unsigned char bytes[16];
    // Text that doesn't decode leaves the UUID unset instead of storing partly filled bytes.
    if (Calypter::bytesFromBase64(text, bytes))
        info.set_uuid(reinterpret_cast<const char*>(bytes), 16);
    const int type = sqlite3_column_int(statement, 2);
    // The cast to unsigned checks both ends with one comparison: -1 becomes 4294967295 and falls
    // to DATA_TYPE_UNKNOWN, as does 20, while 0 to 19 are kept.
    record.set_data_type(static_cast<unsigned>(type) <= 19u ? static_cast<Sound::DataType>(type)
                                                             : Sound::DATA_TYPE_UNKNOWN);
    readText(statement, 3, *info.mutable_name());
    readText(statement, 4, *info.mutable_original_file_path());
    readText(statement, 5, text);
    Calypter::forEachListElement(text, [&info](std::string element) {
        unsigned char reference[16];
        // Empty or undecodable elements are dropped, so the message can hold fewer references than
        // the column has elements.
        if (!element.empty() && Calypter::bytesFromBase64(element, reference))
            info.add_reference_uuid()->assign(reinterpret_cast<const char*>(reference), 16);
    });
    readList(statement, 6, *info.mutable_genre());
    readList(statement, 7, *info.mutable_instrument_main_category());
    readList(statement, 8, *info.mutable_instrument_sub_category());
    readText(statement, 9, *info.mutable_author());
    readList(statement, 10, *info.mutable_song_title());
    readList(statement, 11, *info.mutable_song_artist());
    info.set_created_unix_time(static_cast<uint64_t>(sqlite3_column_int64(statement, 12)));
    info.set_last_modified_unix_time(static_cast<uint64_t>(sqlite3_column_int64(statement, 13)));
    info.set_last_accessed_unix_time(static_cast<uint64_t>(sqlite3_column_int64(statement, 14)));
    info.set_total_play_second(static_cast<uint32_t>(sqlite3_column_int64(statement, 15)));
    readList(statement, 16, *info.mutable_tag());
    info.set_rating(static_cast<uint32_t>(sqlite3_column_int64(statement, 17)));
    readText(statement, 18, *info.mutable_collection_name());
    info.set_index_in_collection(static_cast<uint32_t>(sqlite3_column_int64(statement, 19)));
    info.set_pcm_memory_size(static_cast<uint32_t>(sqlite3_column_int64(statement, 20)));
    info.set_system_memory_size(static_cast<uint32_t>(sqlite3_column_int64(statement, 21)));
    // Read as 64 bits and then narrowed, because a colour can exceed a signed 32-bit integer: the
    // fixture's 0xFF00FF00 is 4278255360.
    info.set_color_ahsv(static_cast<uint32_t>(sqlite3_column_int64(statement, 22)));
    readText(statement, 23, *info.mutable_note());
    info.set_is_in_program_bank(sqlite3_column_int(statement, 24) != 0);
    info.set_bank_and_program(static_cast<uint32_t>(sqlite3_column_int64(statement, 25)));
    readText(statement, 26, *info.mutable_product());
    readList(statement, 27, *info.mutable_additional_type());
    info.set_write_protected(sqlite3_column_int64(statement, 28) != 0);
}

// Keeps the time per iteration of every repetition while printing as usual.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    // Collects a time for each successful repetition and leaves out the aggregate rows that the
    // library adds. The accumulated time covers all iterations of a run, so 0.9 s over 30
    // iterations is stored as 0.03 s. The key is the bare function name, without the suffixes for
    // minimum time or repetitions, which lets median be asked with the name used in BENCHMARK.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                seconds[run.run_name.function_name].push_back(run.real_accumulated_time /
                                                               static_cast<double>(run.iterations));
        ConsoleReporter::ReportRuns(runs);
    }

    // Sorts the stored times and takes the one at size / 2: index 1 of three, and the upper of the
    // two middle ones for an even count. A name without runs gives 0, which callers treat as not
    // measured.
    double median(const std::string& name)
    {
        std::vector<double>& times = seconds[name];
        if (times.empty())
            return 0;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> seconds;
};

/** Reads every row of one prepared statement of the plain sqlite3 API
    (bound by bind before each run) into records, per iteration; expects
    numRows rows. */
inline void readAllWithPlainSqlite(benchmark::State& state, const char* sql,
                                   void (*bind)(sqlite3_stmt* statement))
{
    const std::string path = fixture().library->getDatabaseFile().toString();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    {
        state.SkipWithError("open failed");
        // A failed open can still leave a handle that needs closing.
        sqlite3_close(db);
        return;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    Records records;
    for (auto _ : state)
    {
        // Clear keeps the allocated messages for reuse, so passes after the first mostly measure
        // filling them and not allocating them.
        records.Clear();
        // A null bind means that the SQL has no parameters.
        if (bind != nullptr)
            bind(statement);
        while (sqlite3_step(statement) == SQLITE_ROW)
            readRow(statement, *records.Add());
        // The reset ends the read and makes the statement ready for new bindings in the next
        // iteration.
        sqlite3_reset(statement);
        if (records.size() != numRows)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(records);
    }
    // The statement must be finalized before the close, which would otherwise fail as busy.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * numRows);
}

/** Builds the table, runs the registered benchmarks and answers the medians
    of the two named ones (0 when one did not run); false for bad arguments. */
inline bool runBenchmarks(int argc, char** argv, const char* measured, const char* baseline, double& measuredMedian,
                          double& baselineMedian)
{
    // Initialize removes the flags it knows from the arguments, so whatever remains is reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    // Filling the table here keeps its cost out of the first benchmark that asks for the fixture.
    fixture();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    measuredMedian = reporter.median(measured);
    baselineMedian = reporter.median(baseline);
    return true;
}

} // namespace SoundTableBench
