#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace Calypter
{

/** A set of integer ids kept as sorted half-open ranges [first, end).

    The ranges are stored as one array of boundaries b0, e0, b1, e1, ...; they
    never overlap or touch (touching ranges are merged), so b0 < e0 < b1 < ...
    T is a signed integer type (64-bit rowids, int positions).

    Wire form: a repeated int64 field holding the boundaries in pairs
    (toRangeList / fromRangeList); any container with Clear(), Add(v), size()
    and Get(i), such as a protobuf RepeatedField, serves.

    No lock: a set belongs to one operation or one notification copy.
*/
template <typename T>
class SparseSet
{
public:
    struct Range
    {
        T first;
        T end;
        bool operator==(const Range& other) const { return first == other.first && end == other.end; }
    };

    /** Iterates over the ranges in ascending order. */
    class const_iterator
    {
    public:
        const_iterator(const T* boundary) : at(boundary) {}
        Range operator*() const { return Range{at[0], at[1]}; }
        const_iterator& operator++()
        {
            at += 2;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at == other.at; }
        bool operator!=(const const_iterator& other) const { return at != other.at; }

    private:
        const T* at;
    };

    SparseSet() = default;
    /** The set holding [first, end); empty when end <= first. */
    SparseSet(T first, T end) { insertRange(first, end); }

    bool isEmpty() const { return boundaries.empty(); }
    std::size_t getNumRanges() const { return boundaries.size() / 2; }
    Range getRange(std::size_t index) const { return Range{boundaries[2 * index], boundaries[2 * index + 1]}; }
    const_iterator begin() const { return const_iterator(boundaries.data()); }
    const_iterator end() const { return const_iterator(boundaries.data() + boundaries.size()); }
    /** The boundaries b0, e0, b1, e1, ... */
    const std::vector<T>& getBoundaries() const { return boundaries; }

    /** Number of ids in the set. */
    unsigned long long count() const
    {
        unsigned long long n = 0;
        for (std::size_t i = 0; i + 1 < boundaries.size(); i += 2)
            n += static_cast<unsigned long long>(boundaries[i + 1]) - static_cast<unsigned long long>(boundaries[i]);
        return n;
    }

    void clear() { boundaries.clear(); }

    /** True when x lies in one of the ranges. */
    bool contains(T x) const
    {
        const auto above = std::upper_bound(boundaries.begin(), boundaries.end(), x);
        return above != boundaries.end() && ((above - boundaries.begin()) % 2) == 1;
    }

    /** Adds every id of [first, end); an empty or reversed range changes nothing. */
    void insertRange(T first, T end)
    {
        if (end <= first)
            return;
        eraseRange(first, end);
        insertBoundary(first);
        insertBoundary(end);
        merge();
    }

    /** Removes every id of [first, end); an empty or reversed range changes nothing. */
    void eraseRange(T first, T end)
    {
        if (end <= first || boundaries.empty() || first >= boundaries.back() || boundaries.front() >= end)
            return;
        const bool cut = first != std::numeric_limits<T>::min() && contains(first - 1);
        const T last = std::min(end, boundaries.back());
        const bool keep = contains(last);
        const auto from = std::lower_bound(boundaries.begin(), boundaries.end(), first);
        const auto to = std::upper_bound(from, boundaries.end(), last);
        boundaries.erase(from, to);
        if (cut)
            insertBoundary(first);
        if (keep)
            insertBoundary(last);
        merge();
    }

    /** Adds one id while the rows of a query are extracted: ascending ids extend
        or append the last range without a search. The largest value of T cannot
        be held in a half-open range and is ignored. */
    void appendRowId(T id)
    {
        if (id == std::numeric_limits<T>::max())
            return;
        if (!boundaries.empty() && boundaries.back() >= id)
        {
            if (boundaries.back() == id)
                boundaries.back() = id + 1;
            else
                insertRange(id, id + 1);
            return;
        }
        boundaries.push_back(id);
        boundaries.push_back(id + 1);
    }

    /** Clears the field, then appends the boundaries of every range in order. */
    template <class Field>
    void toRangeList(Field& field) const
    {
        field.Clear();
        for (std::size_t i = 0; i + 1 < boundaries.size(); i += 2)
        {
            field.Add(boundaries[i]);
            field.Add(std::max(boundaries[i], boundaries[i + 1]));
        }
    }

    /** Clears the set, then inserts every complete pair of the field; pairs
        need not be sorted or disjoint, reversed or empty pairs are skipped and
        a trailing unpaired value is ignored. */
    template <class Field>
    void fromRangeList(const Field& field)
    {
        clear();
        // Sorted and merged in one pass: a peer's long list costs n log n,
        // not n insertions into the boundary array.
        const auto n = static_cast<std::size_t>(field.size());
        std::vector<Range> ranges;
        ranges.reserve(n / 2);
        for (std::size_t i = 0; i + 1 < n; i += 2)
        {
            const T first = static_cast<T>(field.Get(static_cast<int>(i)));
            const T end = static_cast<T>(field.Get(static_cast<int>(i + 1)));
            if (end > first)
                ranges.push_back(Range{first, end});
        }
        std::sort(ranges.begin(), ranges.end(),
                  [](const Range& a, const Range& b) { return a.first < b.first; });
        for (const Range& range : ranges)
        {
            if (!boundaries.empty() && range.first <= boundaries.back())
                boundaries.back() = std::max(boundaries.back(), range.end);
            else
            {
                boundaries.push_back(range.first);
                boundaries.push_back(range.end);
            }
        }
    }

    bool operator==(const SparseSet& other) const { return boundaries == other.boundaries; }
    bool operator!=(const SparseSet& other) const { return boundaries != other.boundaries; }

private:
    void insertBoundary(T value)
    {
        boundaries.insert(std::lower_bound(boundaries.begin(), boundaries.end(), value), value);
    }

    // Removes each pair of equal neighbours, from the end towards the start:
    // an end equal to the next begin joins two touching ranges.
    void merge()
    {
        std::size_t i = boundaries.size();
        while (i >= 2)
        {
            if (boundaries[i - 1] == boundaries[i - 2])
            {
                boundaries.erase(boundaries.begin() + static_cast<std::ptrdiff_t>(i - 2),
                                 boundaries.begin() + static_cast<std::ptrdiff_t>(i));
                i -= 2;
            }
            else
                --i;
        }
    }

    std::vector<T> boundaries;
};

} // namespace Calypter
