// Importing a folder of 2000 stored programs of about 1.5 KB with distinct
// UUIDs into an empty library (SoundLibrary::importFolder), against copying
// the same files into the 256 data folders and inserting the same 2000 rows
// with one prepared statement of the plain sqlite3 API in one transaction.
// Prints the median time of each (three repetitions) and their ratio.

#include "SoundTableBench.h"

#include "BenchGoal.h"

#include "Database/SoundDatabase.h"
#include "Database/SqlText.h"
#include "FileSystem/FileSystem.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Storage/StoredFile.h"
#include "Utility/FileHelpers.h"
#include "Utility/ObjectUuid.h"
#include "Utility/SoundLibraryNames.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/UUIDGenerator.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

namespace Sound = ZarvProtocolMessage::SoundDatabase;

// Sets the number of files written, the record count an import has to report and the item count
// behind the throughput of both benchmarks, so the two sides stay comparable when it changes.
constexpr int numFiles = 2000;

// Remembers what was written to one source file, so that the baseline can fill its row without
// parsing the file and emptyLibrary can work out where the copy went.
struct Program
{
    std::string file;
    Poco::UUID uuid;
    std::string name;
};

// Owns the temporary root, the source files below it and the library. Both benchmarks share one
// instance, so each has to call emptyLibrary before a timed pass.
struct Fixture
{
    std::string root;
    std::string source;
    std::vector<Program> programs;
    Calypter::SoundLibrary* library = nullptr;

    Fixture()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and root
        // can be taken from pattern only after the call.
        std::string pattern = Poco::Path::temp() + "zarv-bench-import-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        // The storage root has to be set before the library is initialised, so that the library
        // works in the temporary folder.
        Calypter::FileSystem::getInstance().initialise(root, true);
        library = Calypter::SoundLibrary::getInstance();
        library->initialize();
        source = root + "/External/Programs";
        Poco::File(source).createDirectories();
        Poco::UUIDGenerator& uuids = Poco::UUIDGenerator::defaultGenerator();
        // The 1400 payload bytes plus the stored object info make up the file size of roughly 1.5
        // KB.
        const std::string payload(1400, 'p');
        for (int i = 0; i < numFiles; ++i)
        {
            // For i = 7 the file is "program7", without an extension, and the display name is
            // "Program 7".
            Program program{source + "/program" + std::to_string(i), uuids.createRandom(),
                            "Program " + std::to_string(i)};
            ZarvProtocolMessage::ObjectInfo info;
            Calypter::uuidToBytes(program.uuid, *info.mutable_uuid());
            info.set_name(program.name);
            info.set_author("Sound Design Team");
            std::string bytes;
            Calypter::writeStoredBytesToString(bytes, payload, "Program", Calypter::readableStorageVersion("Program"),
                                               &info);
            // The stream is a temporary, so it is flushed and closed at the end of this statement.
            std::ofstream(program.file, std::ios::binary).write(bytes.data(),
                                                                static_cast<std::streamsize>(bytes.size()));
            programs.push_back(program);
        }
    }

    ~Fixture()
    {
        // The library goes first, because its database lies in the folder that is removed next.
        delete library;
        // A destructor is noexcept by default, so an exception from the removal would end the
        // program; a folder that can't be removed is left behind instead.
        try
        {
            Poco::File(root).remove(true);
        }
        catch (...)
        {
        }
    }

    /** Empties the table and the data folders. */
    void emptyLibrary()
    {
        library->getDatabase()->getSession()->execute("DELETE FROM SoundDatabase");
        // The path follows from the UUID alone, and the baseline copies to the same paths, so this
        // clears the files of either benchmark. Before the first pass there is nothing to remove,
        // and the failed calls are ignored.
        for (const Program& program : programs)
            std::remove(library->classifyObjectUuid(program.uuid).toString().c_str());
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_ImportFolder_Library(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state)
    {
        // Emptying is kept out of the measured time but is needed in each iteration, since
        // otherwise later passes would meet the rows and files of the one before.
        state.PauseTiming();
        f.emptyLibrary();
        state.ResumeTiming();
        Calypter::SoundLibraryBase::ImportOptions options;
        options.path = Poco::Path(f.source);
        Calypter::SoundLibraryBase::ImportResult result;
        // The count is checked as well as the result, so a pass that skips files isn't timed as a
        // full import.
        if (!f.library->importFolder(options, result) || result.numRecordsImported != numFiles)
        {
            const std::string error = "import failed: " + result.failure;
            state.SkipWithError(error.c_str());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * numFiles);
}

// Copies through a buffer that the caller owns and reuses, which saves an allocation per file. The
// buffer must not be empty: fread would return 0 at once and leave an empty target.
bool copyPlain(const std::string& from, const std::string& to, std::vector<char>& buffer)
{
    FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr)
        return false;
    FILE* out = std::fopen(to.c_str(), "wb");
    bool ok = out != nullptr;
    while (ok)
    {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0)
            break;
        ok = std::fwrite(buffer.data(), 1, n, out) == n;
    }
    std::fclose(in);
    // Buffered bytes may reach the disk only at fclose, so its result counts too. It stands before
    // "&& ok" so that the file is closed even after a failed write.
    if (out != nullptr)
        ok = std::fclose(out) == 0 && ok;
    return ok;
}

void BM_ImportFolder_PlainCopyAndSqlite(benchmark::State& state)
{
    Fixture& f = fixture();
    const std::string path = f.root + "/baseline.db";
    {
        // SoundDatabase creates the table, which gives the baseline the library's own columns. The
        // inner scope destroys it before the plain connection opens the file.
        Calypter::SoundDatabase table;
        table.open(path, true, true);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
    {
        state.SkipWithError("open failed");
        // sqlite3_open usually hands out a handle even when it fails, and that handle still has to
        // be closed.
        sqlite3_close(db);
        return;
    }
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // The first column is a literal NULL, so parameter n fills column n, counted from 0. With four
    // columns the text would be "VALUES(NULL,?,?,?)".
    std::string sql = "INSERT OR REPLACE INTO SoundDatabase VALUES(NULL";
    for (int i = 1; i < Calypter::SoundDatabase::numColumns; ++i)
        sql += ",?";
    sql += ")";
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    std::vector<char> buffer(131072);
    for (auto _ : state)
    {
        state.PauseTiming();
        f.emptyLibrary();
        sqlite3_exec(db, "DELETE FROM SoundDatabase", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        bool ok = true;
        // One transaction spans all rows; without it each insert would commit on its own and the
        // commits would weigh on the baseline.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const Program& program : f.programs)
        {
            // The copy stands before "&& ok", so the remaining files are still copied after one
            // has failed.
            ok = copyPlain(program.file, f.library->classifyObjectUuid(program.uuid).toString(), buffer) && ok;
            // Bindings survive sqlite3_reset, so all columns start again from 0 before the few
            // that matter are overwritten. The numbers used below match the column numbers in
            // readRow.
            for (int column = 1; column < Calypter::SoundDatabase::numColumns; ++column)
                sqlite3_bind_int64(statement, column, 0);
            const std::string uuid = Calypter::uuidToBase64(program.uuid);
            // SQLITE_TRANSIENT makes SQLite copy the text, as the strings here are locals of the
            // loop; the author is a literal and can be passed as SQLITE_STATIC.
            sqlite3_bind_text(statement, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(statement, 2, Sound::DATA_TYPE_PROGRAM);
            sqlite3_bind_text(statement, 3, program.name.c_str(), -1, SQLITE_TRANSIENT);
            const std::string file = Poco::Path(program.file).getFileName();
            sqlite3_bind_text(statement, 4, file.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(statement, 9, "Sound Design Team", -1, SQLITE_STATIC);
            ok = sqlite3_step(statement) == SQLITE_DONE && ok;
            // A statement that has been stepped refuses new bindings until it is reset.
            sqlite3_reset(statement);
        }
        ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
        if (!ok)
            state.SkipWithError("baseline failed");
    }
    // sqlite3_close refuses to close a connection that still has statements, so the statement is
    // finalized first.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * numFiles);
}

// Wall-clock time is used because waiting for the disk would not show up in CPU time.
BENCHMARK(BM_ImportFolder_Library)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)->Repetitions(3);
BENCHMARK(BM_ImportFolder_PlainCopyAndSqlite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Writing the source files happens here, after the arguments are accepted and before any
    // timing starts.
    fixture();
    SoundTableBench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The median is 0 if a command-line filter left the benchmark out or its runs failed; the
    // checks below then skip the ratio, which also avoids a division by zero.
    const double library = reporter.median("BM_ImportFolder_Library");
    const double plain = reporter.median("BM_ImportFolder_PlainCopyAndSqlite");
    if (library > 0 && plain > 0)
        std::printf("\n%d files: importFolder %.2f ms, plain copy and sqlite3 %.2f ms (medians of three), "
                    "ratio %.2f (goal <= 2.5)\n",
                    numFiles, library * 1e3, plain * 1e3, library / plain);
    if (library > 0 && plain > 0)
        ZarvBench::reportGoal("sound_library_import", library / plain, "<=", 2.5);
    return 0;
}
