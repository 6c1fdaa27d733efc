#pragma once

#include "MIDI/MidiCi/HeaderProperties.h"
#include "MIDI/MidiCi/ReplyHeaderProperties.h"

#include <cstdint>
#include <string>

namespace Calypter::Midi::MidiCi
{

/** Readers of Property Exchange JSON headers. They scan for a quoted key
    anywhere in the text (the first match counts, also inside a value) and
    give whitespace and escapes no special meaning. They never throw. */

/** The text strictly between the first opening delimiter after "key" and
    the first closing delimiter after that; fallback when the key or either
    delimiter is missing. */
std::string extractJsonValue(const std::string& json, const std::string& key, const std::string& fallback,
                             char opening = '"', char closing = '"');

/** The integer after the colon that follows "key"; the value runs to the
    next comma, or else to the next closing brace. fallback when the key,
    the colon or the end is missing, when the value does not begin with a
    digit or a minus sign, when no digits follow, or when the number lies
    outside int32. Characters after the number are ignored. */
int32_t extractJsonInt(const std::string& json, const std::string& key, int32_t fallback);

/** The value found as for extractJsonInt: true when it contains "true",
    else false when it contains "false", else fallback. */
bool extractJsonBool(const std::string& json, const std::string& key, bool fallback);

/** The header of an inquiry; the defaults for a header that is not a braced
    object or whose "resource" is missing or empty. */
HeaderProperties parseRequestHeader(const std::string& header);

/** The header of a reply; status -1 and cacheTime 0 for a header that is
    not a braced object. */
ReplyHeaderProperties parseReplyHeader(const std::string& header);

} // namespace Calypter::Midi::MidiCi
