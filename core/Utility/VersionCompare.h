#pragma once

#include <string_view>

namespace Calypter
{

/** Compares two version texts as dotted numbers.

    The texts are split at "."; parts are compared in order, each first by its
    leading decimal number (no digits count as 0, any length, leading zeros
    ignored), then by the rest of the part as plain text (byte by byte, which
    for UTF-8 is code point order, case-sensitive). A missing part counts as
    "0", so "1.0" equals "1.0.0" and "1.0.3" is below "1.0.10" and "1.0.3a".

    Returns a negative number when a is older than b, 0 when they are equal in
    this order, a positive number when a is newer. Pure; any thread. */
int compareVersions(std::string_view a, std::string_view b);

/** True when candidate is newer than current (compareVersions above 0). */
inline bool isNewerVersion(std::string_view candidate, std::string_view current)
{
    return compareVersions(candidate, current) > 0;
}

} // namespace Calypter
