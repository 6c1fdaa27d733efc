/*
 * Checks a set of integers kept as sorted, disjoint, half-open ranges. The tests look at it
 * through its flat boundary list, where {0, 3, 10, 12} means 0 to 2 and 10 to 11. Ranges that
 * overlap or touch are expected to become one, whether they arrive by range insert, as single row
 * ids or from a stored range list.
 */
#include "Utility/SparseSet.h"

#include <google/protobuf/repeated_field.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

using Calypter::SparseSet;
using RowIds = SparseSet<long long>;

namespace
{

RowIds makeSet(std::initializer_list<std::pair<long long, long long>> ranges)
{
    RowIds set;
    for (const auto& [first, end] : ranges)
        set.insertRange(first, end);
    return set;
}

std::vector<long long> boundariesOf(const RowIds& set)
{
    return set.getBoundaries();
}

google::protobuf::RepeatedField<int64_t> field(std::initializer_list<int64_t> values)
{
    google::protobuf::RepeatedField<int64_t> out;
    for (const int64_t v : values)
        out.Add(v);
    return out;
}

} // namespace

TEST(SparseSetTest, InsertAndEraseKeepRangesSortedDisjointAndMerged)
{
    struct Case
    {
        const char* what;
        RowIds start;
        bool insert;
        long long first;
        long long end;
        std::vector<long long> expected;
    };
    // Each case applies one operation to its start set. In the first, [3, 4) touches the end of
    // [0, 3) and the start of [4, 8), so all three become [0, 8). A range whose first is equal to
    // or above its end changes nothing, for insert and erase alike.
    const Case cases[] = {
        {"insert joins both neighbours", makeSet({{0, 3}, {4, 8}}), true, 3, 4, {0, 8}},
        {"insert bridges a gap", makeSet({{0, 5}, {10, 15}}), true, 5, 10, {0, 15}},
        {"insert inside a range", makeSet({{0, 20}}), true, 5, 10, {0, 20}},
        {"insert covering several ranges", makeSet({{2, 3}, {5, 6}, {8, 9}}), true, 1, 10, {1, 10}},
        {"insert apart", makeSet({{10, 20}}), true, 30, 31, {10, 20, 30, 31}},
        {"empty insert", makeSet({{0, 3}}), true, 7, 7, {0, 3}},
        {"reversed insert", makeSet({{0, 3}}), true, 9, 3, {0, 3}},
        {"erase splits", makeSet({{10, 20}}), false, 12, 15, {10, 12, 15, 20}},
        {"erase everything", makeSet({{10, 20}, {30, 40}}), false, 0, 100, {}},
        {"erase after the end", makeSet({{30, 40}}), false, 40, 50, {30, 40}},
        {"erase the front", makeSet({{5, 10}}), false, 3, 7, {7, 10}},
        {"erase between ranges", makeSet({{0, 10}, {20, 30}}), false, 10, 20, {0, 10, 20, 30}},
        {"erase across ranges", makeSet({{0, 10}, {20, 30}}), false, 5, 25, {0, 5, 25, 30}},
        {"empty erase", makeSet({{10, 20}}), false, 15, 15, {10, 20}},
        {"reversed erase", makeSet({{10, 20}}), false, 18, 12, {10, 20}},
    };
    for (const Case& c : cases)
    {
        RowIds set = c.start;
        if (c.insert)
            set.insertRange(c.first, c.end);
        else
            set.eraseRange(c.first, c.end);
        EXPECT_EQ(boundariesOf(set), c.expected) << c.what;
    }
}

TEST(SparseSetTest, RangeListsReadAndWrite)
{
    struct Case
    {
        google::protobuf::RepeatedField<int64_t> in;
        std::vector<long long> expected;
    };
    // Values are taken in pairs. A pair whose first is not below its end is skipped, so {10, 5, 7,
    // 9} leaves [7, 9), and a last value without a partner is dropped. Pairs may come unsorted: 3
    // to 6 and 5 to 7 merge to [3, 7) although 9 to 10 came first.
    const Case cases[] = {
        {field({10, 5, 7, 9}), {7, 9}},
        {field({9, 10, 3, 6, 5, 7}), {3, 7, 9, 10}},
        {field({1, 2, 3}), {1, 2}},
        {field({1, 4, 6}), {1, 4}},
        {field({5, 5}), {}},
        {field({}), {}},
        {field({3, 5, 1, 3}), {1, 5}},
        {field({1, 9, 2, 3, 8, 12}), {1, 12}},
        {field({20, 30, 1, 2, 25, 26}), {1, 2, 20, 30}},
    };
    for (const Case& c : cases)
    {
        // The set starts with a range that appears in no expected list, so the read must replace
        // the contents and not add to them.
        RowIds set = makeSet({{100, 200}});
        set.fromRangeList(c.in);
        EXPECT_EQ(boundariesOf(set), c.expected);
    }

    RowIds set;
    for (const long long id : {3, 4, 5, 9})
        set.appendRowId(id);
    // The 42 must be gone afterwards, since toRangeList() replaces what the field holds.
    google::protobuf::RepeatedField<int64_t> out = field({42});
    set.toRangeList(out);
    EXPECT_EQ(std::vector<int64_t>(out.begin(), out.end()), (std::vector<int64_t>{3, 6, 9, 10}));
    RowIds().toRangeList(out);
    EXPECT_EQ(out.size(), 0);
}

TEST(SparseSetTest, ALongDescendingRangeListMergesInOnePass)
{
    // One million touching pairs in descending order, as a peer may send them.
    const int64_t pairs = 1000000;
    google::protobuf::RepeatedField<int64_t> in;
    in.Reserve(static_cast<int>(2 * pairs));
    // k runs from 999999 down to 0, and each pair ends where the one before it starts. Shifting
    // the stored ranges for every pair would take quadratic time here.
    for (int64_t k = pairs; k-- > 0;)
    {
        in.Add(k);
        in.Add(k + 1);
    }
    RowIds set;
    set.fromRangeList(in);
    EXPECT_EQ(boundariesOf(set), (std::vector<long long>{0, pairs}));
}

TEST(SparseSetTest, AppendedRowIdsFormRuns)
{
    RowIds set;
    // 4, 5 and 6 grow into [4, 7), 9 starts a new range, 2 lands before them, the second 5 is
    // already there and 10 extends [9, 10) to [9, 11). That makes 1 + 3 + 2 = 6 ids.
    for (const long long id : {4, 5, 6, 9, 2, 5, 10})
        set.appendRowId(id);
    EXPECT_EQ(boundariesOf(set), (std::vector<long long>{2, 3, 4, 7, 9, 11}));
    EXPECT_EQ(set.count(), 6u);
    EXPECT_EQ(set.getNumRanges(), 3u);

    // The largest rowid has no half-open range.
    set.appendRowId(std::numeric_limits<long long>::max());
    EXPECT_EQ(set.getNumRanges(), 3u);
}

TEST(SparseSetTest, ContainsAndIteration)
{
    const RowIds set = makeSet({{0, 3}, {10, 12}});
    for (const long long inside : {0, 2, 10, 11})
        EXPECT_TRUE(set.contains(inside)) << inside;
    for (const long long outside : {-1, 3, 9, 12, 100})
        EXPECT_FALSE(set.contains(outside)) << outside;
    EXPECT_FALSE(RowIds().contains(0));

    std::vector<long long> seen;
    for (const auto range : set)
        for (long long id = range.first; id < range.end; ++id)
            seen.push_back(id);
    EXPECT_EQ(seen, (std::vector<long long>{0, 1, 2, 10, 11}));

    // Positions use the same container.
    SparseSet<int> positions;
    // A range may start at the lowest int. Erasing from there up to -10 cuts off the front and
    // leaves [-10, -5).
    positions.insertRange(std::numeric_limits<int>::min(), -5);
    positions.eraseRange(std::numeric_limits<int>::min(), -10);
    EXPECT_EQ(positions.getBoundaries(), (std::vector<int>{-10, -5}));
}
