/*
 * Converts UUIDs to and from Base64 text and builds small pieces of SQL. Both UUID encoders end in
 * base64Encode and both decoders in decodeUuidText, which relies on its callers to have checked
 * the length. The append functions add to the caller's string, so the order of the calls is the
 * order of the clauses.
 */
#include "Database/SqlText.h"

#include <Poco/UUIDGenerator.h>

#include <algorithm>
#include <cstring>

namespace Calypter
{
namespace
{

// A character's index is its 6-bit value. base64Value is the inverse and must stay in step with
// this order.
const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a Base64 character; "=" counts as 0, -1 for others.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return 0;
    return -1;
}

// Decodes a 24-character text; false at the first bad character among the
// first 20 (out then holds the groups before it).
bool decodeUuidText(const std::string& text, unsigned char out[16])
{
    // Five groups of four characters give bytes 0 to 14; byte 15 is built after the loop.
    for (int group = 0; group < 5; ++group)
    {
        int values[4];
        for (int k = 0; k < 4; ++k)
        {
            values[k] = base64Value(text[static_cast<std::size_t>(group * 4 + k)]);
            if (values[k] < 0)
                return false;
        }
        // Four 6-bit values make three bytes: "QUJD" is 16, 20, 9, 3 and gives 0x41, 0x42, 0x43.
        out[group * 3] = static_cast<unsigned char>((values[0] << 2) | (values[1] >> 4));
        out[group * 3 + 1] = static_cast<unsigned char>(((values[1] & 0x0F) << 4) | (values[2] >> 2));
        out[group * 3 + 2] = static_cast<unsigned char>(((values[2] & 0x03) << 6) | values[3]);
    }
    // The last byte's two characters are not checked; "==" is not read.
    const int high = std::max(base64Value(text[20]), 0);
    const int low = std::max(base64Value(text[21]), 0);
    // The low four bits of the second value carry no data: 0xFF is written as "/w", that is 63 and
    // 48, and comes back as 252 | 3.
    out[15] = static_cast<unsigned char>((high << 2) | (low >> 4));
    return true;
}

} // namespace

void base64Encode(const unsigned char* bytes, std::string& out, int byteCount)
{
    out.clear();
    out.reserve(24);
    // The bound keeps bytes[i + 2] within byteCount. 16 bytes make five groups and leave one byte
    // for the branch below; 12 make four groups.
    for (int i = 0; i + 3 <= byteCount; i += 3)
    {
        out += alphabet[bytes[i] >> 2];
        out += alphabet[((bytes[i] & 0x03) << 4) | (bytes[i + 1] >> 4)];
        out += alphabet[((bytes[i + 1] & 0x0F) << 2) | (bytes[i + 2] >> 6)];
        out += alphabet[bytes[i + 2] & 0x3F];
    }
    if (byteCount == 16)
    {
        out += alphabet[bytes[15] >> 2];
        out += alphabet[(bytes[15] & 0x03) << 4];
        out += "==";
    }
}

std::string uuidToBase64(const Poco::UUID& uuid)
{
    return uuidPrefixToBase64(uuid, 16);
}

std::string uuidPrefixToBase64(const Poco::UUID& uuid, int byteCount)
{
    char bytes[16];
    uuid.copyTo(bytes);
    std::string text;
    // The clamp keeps the encoder inside the 16 bytes copied above; a count of 0 or less gives an
    // empty text.
    base64Encode(reinterpret_cast<const unsigned char*>(bytes), text, std::min(std::max(byteCount, 0), 16));
    return text;
}

Poco::UUID uuidFromBase64(const std::string& text)
{
    unsigned char bytes[16] = {};
    // The length is tested first because decodeUuidText reads up to character 21 without looking
    // at the size.
    if (text.size() != 24 || !decodeUuidText(text, bytes))
        return Poco::UUID::null();
    Poco::UUID uuid;
    uuid.copyFrom(reinterpret_cast<const char*>(bytes));
    return uuid;
}

bool bytesFromBase64(const std::string& text, unsigned char out[16])
{
    // Cleared before any return, so the bytes after a bad character's group are zero too.
    std::memset(out, 0, 16);
    if (text.empty())
        return true;
    if (text.size() != 24)
        return false;
    return decodeUuidText(text, out);
}

void appendInteger(std::string& sql, long long value)
{
    sql += std::to_string(value);
}

void appendOrderBy(std::string& sql, const std::vector<std::string>& columns, bool ascending)
{
    // Repeats the one direction for every column so that both overloads share the same loop.
    appendOrderBy(sql, columns, std::vector<bool>(columns.size(), ascending));
}

void appendOrderBy(std::string& sql, const std::vector<std::string>& columns, const std::vector<bool>& ascending)
{
    if (columns.empty())
        return;
    sql += " ORDER BY ";
    for (std::size_t i = 0; i < columns.size(); ++i)
    {
        if (i > 0)
            sql += ',';
        sql += columns[i];
        // A column without an entry in ascending sorts descending: columns a and b with {true}
        // give "a ASC,b DESC".
        sql += (i < ascending.size() && ascending[i]) ? " ASC" : " DESC";
    }
}

void appendLimit(std::string& sql, int32_t limit, int32_t offset)
{
    if (limit > 0)
    {
        sql += " LIMIT ";
        appendInteger(sql, limit);
    }
    if (offset > 0)
    {
        sql += " OFFSET ";
        appendInteger(sql, offset);
    }
}

std::string sqlQuote(const std::string& text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (const char c : text)
    {
        quoted += c;
        // SQL writes a quote inside a literal as two: it's becomes 'it''s'.
        if (c == '\'')
            quoted += '\'';
    }
    quoted += '\'';
    return quoted;
}

std::string sanitizeSqlName(const std::string& name)
{
    std::string clean;
    clean.reserve(name.size());
    // Characters are dropped, not replaced, so "My Name" and "MyName" give the same result.
    for (const char c : name)
        if (c != '"' && c != '\t' && c != '\n' && c != '\r' && c != ' ')
            clean += c;
    return clean;
}

std::string makeUniqueName(const std::string& prefix)
{
    std::string name = prefix;
    for (const char c : Poco::UUIDGenerator::defaultGenerator().createOne().toString())
        if (c != '-')
            name += c;
    return name;
}

void forEachListElement(const std::string& text, const std::function<void(std::string)>& take)
{
    std::string::size_type position = 0;
    // Empty elements are passed on as well: "a;;b" yields "a" and "", while "b" has no closing ";"
    // and is left out.
    for (auto found = text.find(';', position); found != std::string::npos; found = text.find(';', position))
    {
        take(text.substr(position, found - position));
        position = found + 1;
    }
}

} // namespace Calypter
