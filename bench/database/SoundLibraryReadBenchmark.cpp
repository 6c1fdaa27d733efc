// Reading 20000 consecutive rows of the sound table as Record messages:
// SoundLibrary::readMultipleRecords against one prepared statement of the
// plain sqlite3 API that fills the same messages with the same conversions.
// Prints the median time of each (three repetitions) and their ratio.

#include "SoundTableBench.h"

#include <cstdio>

namespace
{

using namespace SoundTableBench;

void BM_ReadMultipleRecords_Library(benchmark::State& state)
{
    Calypter::SoundLibrary& library = *fixture().library;
    const Calypter::SparseSet<long long> rows(1, numRows + 1);
    Records records;
    for (auto _ : state)
    {
        records.Clear();
        if (!library.readMultipleRecords(rows, records) || records.size() != numRows)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * numRows);
}

void BM_ReadMultipleRecords_PlainSqlite(benchmark::State& state)
{
    const std::string path = fixture().library->getDatabaseFile().toString();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    {
        state.SkipWithError("open failed");
        sqlite3_close(db);
        return;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM SoundDatabase WHERE rowid BETWEEN ? AND ?", -1, &statement, nullptr);
    Records records;
    for (auto _ : state)
    {
        records.Clear();
        sqlite3_bind_int64(statement, 1, 1);
        sqlite3_bind_int64(statement, 2, numRows);
        while (sqlite3_step(statement) == SQLITE_ROW)
            readRow(statement, *records.Add());
        sqlite3_reset(statement);
        if (records.size() != numRows)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(records);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * numRows);
}

BENCHMARK(BM_ReadMultipleRecords_Library)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_ReadMultipleRecords_PlainSqlite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    fixture();
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double library = reporter.median("BM_ReadMultipleRecords_Library");
    const double plain = reporter.median("BM_ReadMultipleRecords_PlainSqlite");
    if (library > 0 && plain > 0)
        std::printf("\n%lld records: readMultipleRecords %.2f ms, plain sqlite3 %.2f ms (medians of three), "
                    "ratio %.2f (goal <= 2)\n",
                    numRows, library * 1e3, plain * 1e3, library / plain);
    return 0;
}
