// Reading the whole sound table sorted by name: a SoundDatabaseView (its rowid
// query, then readRecords in pages of 100 to the end) against one prepared
// statement of the plain sqlite3 API that reads the same rows in the same
// order into the same Record messages. Prints the median time of each (three
// repetitions) and their ratio.

#include "Database/SoundDatabaseView.h"
#include "SoundTableBench.h"

#include "BenchGoal.h"

#include <cstdio>

namespace
{

using namespace SoundTableBench;

constexpr int pageSize = 100;

void BM_ViewSortedByName_Pages(benchmark::State& state)
{
    Calypter::SoundLibrary& library = *fixture().library;
    Sound::SortCondition sort;
    auto* key = sort.add_sort_key_order();
    key->set_key(Sound::SortCondition::KEY_NAME);
    key->set_order(Sound::SortCondition::ORDER_ASCENDING);
    Calypter::SoundDatabaseView view(*library.getDatabase(), nullptr, google::protobuf::RepeatedField<int>(), sort,
                                     Sound::SearchCondition());
    std::vector<Records> pages(numRows / pageSize + 1);
    for (auto _ : state)
    {
        view.markDirty();
        const int count = view.countResults();
        long long read = 0;
        for (int offset = 0, page = 0; offset < count; offset += pageSize, ++page)
        {
            view.readRecords(pages[static_cast<std::size_t>(page)], pageSize, offset);
            read += pages[static_cast<std::size_t>(page)].size();
        }
        if (read != numRows)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(pages);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * numRows);
}

void BM_ViewSortedByName_PlainSqlite(benchmark::State& state)
{
    readAllWithPlainSqlite(state, "SELECT * FROM SoundDatabase ORDER BY Name COLLATE NOCASE ASC, ID ASC", nullptr);
}

BENCHMARK(BM_ViewSortedByName_Pages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_ViewSortedByName_PlainSqlite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    double view = 0, plain = 0;
    if (!runBenchmarks(argc, argv, "BM_ViewSortedByName_Pages", "BM_ViewSortedByName_PlainSqlite", view, plain))
        return 1;
    if (view > 0 && plain > 0)
        std::printf("\n%lld records sorted by name: view in pages of %d %.2f ms, plain sqlite3 %.2f ms "
                    "(medians of three), ratio %.2f (goal <= 2)\n",
                    numRows, pageSize, view * 1e3, plain * 1e3, view / plain);
    if (view > 0 && plain > 0)
        ZarvBench::reportGoal("sound_database_view", view / plain, "<=", 2);
    return 0;
}
