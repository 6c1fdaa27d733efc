#include "BinaryData.h"

#include "BinaryDataTable.h"

#include <cstdint>
#include <cstring>

namespace Calypter::BinaryData
{
namespace
{

// The identifier hash of the resource table: h = h * 31 + byte, bytes taken as
// signed 8-bit values, wrapping at 32 bits.
std::uint32_t hashIdentifier(const char* text)
{
    std::uint32_t hash = 0;
    for (; *text != 0; ++text)
        hash = hash * 31u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*text)));
    return hash;
}

} // namespace

const char* getNamedResource(const char* resourceNameUTF8, int& dataSizeInBytes)
{
    dataSizeInBytes = 0;
    if (resourceNameUTF8 == nullptr || *resourceNameUTF8 == 0)
        return nullptr;

    const auto hash = hashIdentifier(resourceNameUTF8);
    for (int i = 0; i < Detail::resourceCount; ++i)
    {
        const auto& entry = Detail::resourceTable[i];
        // The hash alone would hand out a resource for any identifier that
        // collides with one of the table's; the text must match too.
        if (hashIdentifier(entry.identifier) == hash && std::strcmp(entry.identifier, resourceNameUTF8) == 0)
        {
            dataSizeInBytes = static_cast<int>(entry.end - entry.begin);
            return entry.begin;
        }
    }
    return nullptr;
}

const char* getNamedResourceOriginalFilename(const char* resourceNameUTF8)
{
    if (resourceNameUTF8 == nullptr)
        return nullptr;
    for (int i = 0; i < Detail::resourceCount; ++i)
        if (std::strcmp(Detail::resourceTable[i].identifier, resourceNameUTF8) == 0)
            return Detail::resourceTable[i].originalFilename;
    return nullptr;
}

bool hasNamedResource(const char* resourceNameUTF8)
{
    return getNamedResourceOriginalFilename(resourceNameUTF8) != nullptr;
}

int getNamedResourceCount()
{
    return Detail::resourceCount;
}

const char* getNamedResourceIdentifier(int index)
{
    return index >= 0 && index < Detail::resourceCount ? Detail::resourceTable[index].identifier : nullptr;
}

} // namespace Calypter::BinaryData
