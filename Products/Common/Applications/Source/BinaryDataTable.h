#pragma once

// The generated resource table behind BinaryData.h. Not for other users.
namespace Calypter::BinaryData::Detail
{

struct ResourceEntry
{
    const char* identifier;
    const char* originalFilename;
    const char* begin;
    const char* end;
};

extern const ResourceEntry resourceTable[];
extern const int resourceCount;

} // namespace Calypter::BinaryData::Detail
