#pragma once

#include <cstdint>
#include <string>

namespace Calypter::Midi::MidiCi
{

/** The parsed header of a Property Exchange inquiry (a plain value). */
struct HeaderProperties
{
    std::string resource;
    std::string resId;
    std::string mutualEncoding = "ASCII";
    int32_t offset = -1;
    int32_t limit = -1;
    bool setPartial = false;
};

} // namespace Calypter::Midi::MidiCi
