#pragma once

#include <Poco/UUID.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Calypter
{

/** Pieces of SQL text and the text form of 16-byte keys in the sound table.

    UUID text: the UUID's 16 bytes in network order (as Poco::UUID::copyTo
    writes them) in standard Base64, always 24 characters ending in "==". The
    first 16 characters are the text of the first 12 bytes, so a prefix query
    finds every UUID that shares them. None of these functions keeps state or
    throws on bad input. */

/** The 24-character Base64 text of the UUID. */
std::string uuidToBase64(const Poco::UUID& uuid);

/** The Base64 text of the UUID's first byteCount bytes (a multiple of 3;
    callers pass 12, which gives 16 characters). */
std::string uuidPrefixToBase64(const Poco::UUID& uuid, int byteCount);

/** Replaces out by the Base64 text of the first byteCount bytes: whole groups
    of three, then, only when byteCount is 16, the last byte and "==". */
void base64Encode(const unsigned char* bytes, std::string& out, int byteCount);

/** The UUID of a 24-character text; the null UUID for an empty text, another
    length or a character outside the alphabet and "=" among the first 20. */
Poco::UUID uuidFromBase64(const std::string& text);

/** Decodes a UUID text into 16 bytes. The empty text gives 16 zero bytes and
    true; another length gives zeros and false; a bad character gives false
    (the groups before it are written). */
bool bytesFromBase64(const std::string& text, unsigned char out[16]);

/** Appends the value in decimal, with a leading "-" when negative. */
void appendInteger(std::string& sql, long long value);

/** Appends " ORDER BY a ASC,b ASC" (DESC when not ascending); nothing for no
    column. */
void appendOrderBy(std::string& sql, const std::vector<std::string>& columns, bool ascending);
/** As above with one direction per column (ascending[i] for column i). */
void appendOrderBy(std::string& sql, const std::vector<std::string>& columns, const std::vector<bool>& ascending);

/** Appends " LIMIT n" when limit > 0, then " OFFSET m" when offset > 0. */
void appendLimit(std::string& sql, int32_t limit, int32_t offset);

/** "'" + text with every "'" doubled + "'". Statements bind their values
    instead; this is kept for texts shown to people. */
std::string sqlQuote(const std::string& text);

/** The name without double quotes, tabs, line feeds, carriage returns and
    blanks. */
std::string sanitizeSqlName(const std::string& name);

/** prefix + the 32 lowercase hex digits of a new time-based UUID. */
std::string makeUniqueName(const std::string& prefix);

/** Calls take with every element of a list text ("a;b;" holds a and b);
    text after the last ";" is ignored. */
void forEachListElement(const std::string& text, const std::function<void(std::string)>& take);

/** Appends every element of a list text to out, which is not emptied. Out is
    a vector of strings or a repeated string field of a protobuf message. */
template <class Out>
void splitList(const std::string& text, Out& out)
{
    forEachListElement(text, [&out](std::string element) { *out.Add() = std::move(element); });
}

inline void splitList(const std::string& text, std::vector<std::string>& out)
{
    forEachListElement(text, [&out](std::string element) { out.push_back(std::move(element)); });
}

/** The elements of a list, each followed by ";". Works on a vector of strings
    or a repeated string field. */
template <class List>
std::string joinList(const List& list)
{
    std::string text;
    text.reserve(256);
    for (const auto& element : list)
    {
        text += element;
        text += ';';
    }
    return text;
}

} // namespace Calypter
