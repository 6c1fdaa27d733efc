// Reading 20000 consecutive rows of the sound table as Record messages:
// SoundLibrary::readMultipleRecords against one prepared statement of the
// plain sqlite3 API that fills the same messages with the same conversions.
// Prints the median time of each (three repetitions) and their ratio.

#include "SoundTableBench.h"

#include "BenchGoal.h"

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
    readAllWithPlainSqlite(state, "SELECT * FROM SoundDatabase WHERE rowid BETWEEN ? AND ?", [](sqlite3_stmt* statement) {
        sqlite3_bind_int64(statement, 1, 1);
        sqlite3_bind_int64(statement, 2, numRows);
    });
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
    double library = 0, plain = 0;
    if (!runBenchmarks(argc, argv, "BM_ReadMultipleRecords_Library", "BM_ReadMultipleRecords_PlainSqlite", library,
                       plain))
        return 1;
    if (library > 0 && plain > 0)
        std::printf("\n%lld records: readMultipleRecords %.2f ms, plain sqlite3 %.2f ms (medians of three), "
                    "ratio %.2f (goal <= 2)\n",
                    numRows, library * 1e3, plain * 1e3, library / plain);
    if (library > 0 && plain > 0)
        ZarvBench::reportGoal("sound_library_read", library / plain, "<=", 2);
    return 0;
}
