#include "Utility/VersionCompare.h"

#include <gtest/gtest.h>

#include <string>

using Calypter::compareVersions;
using Calypter::isNewerVersion;

namespace
{

struct Case
{
    const char* a;
    const char* b;
    int expected; // sign of compareVersions(a, b)
};

int sign(int v)
{
    return (v > 0) - (v < 0);
}

} // namespace

TEST(VersionCompare, OrdersDottedNumbers)
{
    const Case cases[] = {
        // Numbers, not text: the tenth patch release is newer than the third.
        { "1.0.10", "1.0.3", 1 },
        { "1.10.0", "1.9.0", 1 },
        { "2.0", "1.10.0", 1 },
        { "1.0.4", "1.0.3", 1 },
        { "1.1", "1.0.3", 1 },
        { "2", "1.0.3", 1 },
        // The rest of a part after its number compares as text.
        { "1.0.3a", "1.0.3", 1 },
        { "1.0.3b", "1.0.3a", 1 },
        { "1.0.3B", "1.0.3a", -1 },
        // Missing parts count as 0.
        { "1.0.3", "1.0.3", 0 },
        { "1.0.3.0", "1.0.3", 0 },
        { "1.0", "1.0.3", -1 },
        { "1.0.2", "1.0.3", -1 },
        { "", "0", 0 },
        { "", "0.0.1", -1 },
        // A part without digits is 0 followed by its text.
        { "1.x", "1.0", 1 },
        { "1.x", "1.1", -1 },
        // Leading zeros do not count; numbers of any length compare exactly.
        { "1.007", "1.7", 0 },
        { "1.99999999999999999999999", "1.99999999999999999999998", 1 },
        { "1.100000000000000000000000", "1.99999999999999999999999", 1 },
        // Empty parts between dots are 0.
        { "1..2", "1.0.2", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(sign(compareVersions(c.a, c.b)), c.expected);
        EXPECT_EQ(sign(compareVersions(c.b, c.a)), -c.expected);
        EXPECT_EQ(isNewerVersion(c.a, c.b), c.expected > 0);
    }
}
