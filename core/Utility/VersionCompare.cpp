#include "Utility/VersionCompare.h"

#include <cstddef>

namespace Calypter
{
namespace
{

/** One dotted part: its leading digits (leading zeros dropped) and the rest. */
struct Part
{
    std::string_view number;
    std::string_view rest;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

Part splitPart(std::string_view part)
{
    std::size_t digits = 0;
    while (digits < part.size() && isDigit(part[digits]))
        ++digits;
    auto number = part.substr(0, digits);
    while (! number.empty() && number.front() == '0')
        number.remove_prefix(1);
    return { number, part.substr(digits) };
}

/** The dotted parts of a text, one at a time; after the last part, "0". */
class Parts
{
public:
    explicit Parts(std::string_view text) : rest(text) {}

    bool done() const { return finished; }

    Part next()
    {
        if (finished)
            return {};
        const auto dot = rest.find('.');
        const auto part = rest.substr(0, dot);
        if (dot == std::string_view::npos)
            finished = true;
        else
            rest.remove_prefix(dot + 1);
        return splitPart(part);
    }

private:
    std::string_view rest;
    bool finished = false;
};

int sign(int value)
{
    return (value > 0) - (value < 0);
}

int compareParts(const Part& a, const Part& b)
{
    // Numbers without leading zeros: the longer one is larger, else by digits.
    if (a.number.size() != b.number.size())
        return a.number.size() < b.number.size() ? -1 : 1;
    if (const int byDigits = a.number.compare(b.number); byDigits != 0)
        return sign(byDigits);
    return sign(a.rest.compare(b.rest));
}

} // namespace

int compareVersions(std::string_view a, std::string_view b)
{
    // An empty text is one empty part, which compares as "0", like the parts
    // beyond the end of the shorter text.
    Parts partsA(a);
    Parts partsB(b);
    while (! partsA.done() || ! partsB.done())
        if (const int result = compareParts(partsA.next(), partsB.next()); result != 0)
            return result;
    return 0;
}

} // namespace Calypter
