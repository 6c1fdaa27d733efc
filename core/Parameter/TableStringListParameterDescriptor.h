#pragma once

#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace Calypter
{

/** A fixed string list of N entries whose entry i is stored as the wire
    number table[i]; a stored number that no entry holds reads back as entry
    D. P and E name the wire and engine enumerations. The texts and the table
    are given at construction; immutable afterwards; any thread. */
template <typename P, typename E, int N, int D>
class TableStringListParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter : public TableMappingStorageConverter<P, E, N, D>
    {
    public:
        explicit StorageConverter(const std::array<int32_t, N>& entries)
        {
            std::copy(entries.begin(), entries.end(), this->table);
        }
    };

    /** name and strings are not copied (static texts); strings holds N
        entries; the range is minimum..N-1. */
    TableStringListParameterDescriptor(const char* name, const char* const* strings,
                                       const std::array<int32_t, N>& table, bool modulatable = false,
                                       int32_t minimum = 0)
        : FixedStringListParameterDescriptor(name, strings, N, nullptr, modulatable, minimum), converter(table)
    {
        this->setStorageConverter(&converter);
    }

    const StorageConverter& getTableConverter() const { return converter; }

private:
    StorageConverter converter;
};

} // namespace Calypter
