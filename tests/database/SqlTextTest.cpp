/*
 * Pins down the exact texts that the SQL helpers write and read: base64 for UUIDs, clauses
 * appended to a statement, quoted and generated names, and lists with semicolons. The appending
 * helpers add to the string they are given, so the tests clear it where a case needs a fresh
 * start.
 */
#include "Database/SqlText.h"

#include <gtest/gtest.h>

#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

Poco::UUID uuidOfBytes(const unsigned char (&bytes)[16])
{
    Poco::UUID uuid;
    uuid.copyFrom(reinterpret_cast<const char*>(bytes));
    return uuid;
}

} // namespace

TEST(SqlTextTest, UuidTextsEncodeAndDecode)
{
    EXPECT_EQ(uuidToBase64(Poco::UUID::null()), "AAAAAAAAAAAAAAAAAAAAAA==");
    EXPECT_EQ(uuidFromBase64("AAAAAAAAAAAAAAAAAAAAAA=="), Poco::UUID::null());

    const unsigned char builtIn[16] = {'Z', 'a', 'r', 'v', 0x01, 0, 0, 0, 0, 0x01, 0x03, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const Poco::UUID uuid = uuidOfBytes(builtIn);
    EXPECT_EQ(uuidToBase64(uuid), "WmFydgEAAAAAAQMA/////w==");
    // Twelve bytes fill exactly 16 base64 characters, so the prefix text has no padding and equals
    // the first 16 characters of the full text.
    EXPECT_EQ(uuidPrefixToBase64(uuid, 12), "WmFydgEAAAAAAQMA");
    EXPECT_EQ(uuidFromBase64("WmFydgEAAAAAAQMA/////w=="), uuid);

    for (int i = 0; i < 20; ++i)
    {
        const Poco::UUID random = Poco::UUIDGenerator::defaultGenerator().createRandom();
        const std::string text = uuidToBase64(random);
        ASSERT_EQ(text.size(), 24u);
        EXPECT_EQ(uuidFromBase64(text), random);
        EXPECT_EQ(text.substr(0, 16), uuidPrefixToBase64(random, 12));
    }
}

TEST(SqlTextTest, BadUuidTextsGiveTheNullUuid)
{
    const std::string good = "WmFydgEAAAAAAQMA/////w==";
    const std::string bad[] = {
        "",
        good.substr(0, 23),
        good + "A",
        "WmFydgEAAAAA-QMA/////w==", // "-" among the first 20
        "-mFydgEAAAAAAQMA/////w==",
    };
    for (const std::string& text : bad)
        EXPECT_EQ(uuidFromBase64(text), Poco::UUID::null()) << text;

    unsigned char bytes[16];
    // The nonzero fill shows that the 16 zeros after the empty text are written by the call. Empty
    // text succeeds here, while short or malformed text returns false; uuidFromBase64 gives the
    // null UUID in all three cases.
    std::fill(std::begin(bytes), std::end(bytes), 0x55);
    EXPECT_TRUE(bytesFromBase64("", bytes));
    EXPECT_EQ(std::count(std::begin(bytes), std::end(bytes), 0), 16);
    EXPECT_FALSE(bytesFromBase64(good.substr(0, 23), bytes));
    EXPECT_FALSE(bytesFromBase64("WmFydgEAAAAA-QMA/////w==", bytes));
    EXPECT_TRUE(bytesFromBase64(good, bytes));
    EXPECT_EQ(bytes[0], 'Z');
    EXPECT_EQ(bytes[15], 0xFF);
}

TEST(SqlTextTest, SqlPieces)
{
    std::string sql = "SELECT";
    appendOrderBy(sql, {"Name", "Rating"}, true);
    EXPECT_EQ(sql, "SELECT ORDER BY Name ASC,Rating ASC");
    sql.clear();
    appendOrderBy(sql, {"Name", "Rating"}, std::vector<bool>{true, false});
    EXPECT_EQ(sql, " ORDER BY Name ASC,Rating DESC");
    sql.clear();
    // Without columns no clause is added, not even a bare ORDER BY.
    appendOrderBy(sql, {}, true);
    EXPECT_EQ(sql, "");

    appendLimit(sql, 0, 0);
    EXPECT_EQ(sql, "");
    appendLimit(sql, 10, 20);
    EXPECT_EQ(sql, " LIMIT 10 OFFSET 20");

    sql.clear();
    appendInteger(sql, -5);
    sql += ' ';
    appendInteger(sql, 9876543210123LL);
    EXPECT_EQ(sql, "-5 9876543210123");

    EXPECT_EQ(sqlQuote("it's"), "'it''s'");
    EXPECT_EQ(sanitizeSqlName("My \"Ta\tble\r\n"), "MyTable");
    EXPECT_EQ(sanitizeSqlName("a'b[c];"), "a'b[c];");

    const std::string unique = makeUniqueName("Temp_");
    // Five prefix characters plus 32 lowercase hexadecimal digits make 37.
    EXPECT_EQ(unique.size(), 37u);
    EXPECT_EQ(unique.substr(0, 5), "Temp_");
    EXPECT_EQ(unique.find_first_not_of("0123456789abcdef", 5), std::string::npos);
    EXPECT_NE(makeUniqueName("Temp_"), unique);
}

TEST(SqlTextTest, ListTexts)
{
    struct Case
    {
        std::string text;
        std::vector<std::string> expected;
    };
    // A semicolon ends an entry rather than separating two: the b of "a;b" has no terminator and
    // is dropped, and ";;" holds two empty entries.
    const Case cases[] = {
        {"Pop;House;", {"Pop", "House"}},
        {"a;b", {"a"}},
        {";;", {"", ""}},
        {"", {}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> out;
        splitList(c.text, out);
        EXPECT_EQ(out, c.expected) << c.text;
    }
    std::vector<std::string> kept = {"Jazz"};
    // splitList appends to the vector, so Jazz stays in front.
    splitList("Pop;", kept);
    EXPECT_EQ(kept, (std::vector<std::string>{"Jazz", "Pop"}));
    EXPECT_EQ(joinList(std::vector<std::string>{"Pop", "House"}), "Pop;House;");
    EXPECT_EQ(joinList(std::vector<std::string>{}), "");
}
