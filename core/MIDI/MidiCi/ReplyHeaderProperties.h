#pragma once

#include <cstdint>
#include <string>

namespace Calypter::Midi::MidiCi
{

/** The parsed header of a Property Exchange reply (a plain value).
    cacheTime: -1 for a braced header without the key, 0 for a header that
    is not a braced object at all. */
struct ReplyHeaderProperties
{
    int32_t status = -1;
    std::string message;
    std::string mutualEncoding = "ASCII";
    int32_t cacheTime = 0;
};

} // namespace Calypter::Midi::MidiCi
