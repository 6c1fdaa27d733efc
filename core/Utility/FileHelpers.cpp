/*
 * Opens POSIX descriptors, cleans file names, converts UTF-8 to UTF-16, tallies folders, places
 * files by UUID and resolves paths. The functions share no mutable state, so each result depends
 * on the arguments and the file system alone. pathForUuid and uuidFromFileName are counterparts:
 * one writes the UUID as the file name, the other parses it back. isPathWithin compares text only,
 * so both of its arguments have to come from canonicalPathOf first.
 */
#include "Utility/FileHelpers.h"

#include <Poco/DirectoryIterator.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace Calypter
{

namespace
{

constexpr std::size_t maxLegalNameBytes = 128;

bool isAsciiWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Files count at every depth, but folders only directly below the starting one, because the
// recursion passes false. With file a and folder s holding file b and folder t, countFolders gives
// 3: a, s and b.
void countEntries(const Poco::Path& folder, bool countFolders, std::int32_t& count)
{
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
    {
        if (it->isDirectory())
        {
            if (countFolders)
                ++count;
            countEntries(it.path(), false, count);
        }
        else if (it->isFile())
        {
            ++count;
        }
    }
}

void sumBlocks(const Poco::Path& folder, std::uint32_t blockSize, std::uint32_t& sum)
{
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
    {
        if (it->isDirectory())
            sumBlocks(it.path(), blockSize, sum);
        else if (it->isFile())
        {
            const std::uint64_t size = it->getSize();
            // Rounds each file up to whole blocks: 4097 bytes in blocks of 4096 add 2, an empty
            // file adds 0. The sum is therefore in blocks, not bytes.
            sum += static_cast<std::uint32_t>((size + blockSize - 1) / blockSize);
        }
    }
}

} // namespace

std::string makeLegalFileName(const std::string& name, bool removeBlanks)
{
    static const char illegal[] = "\"#@,;:<>*^|?\\/.\r\n";
    std::string result;
    result.reserve(name.size());
    for (char c : name)
    {
        if (std::strchr(illegal, c) != nullptr && c != '\0')
            continue;
        if (removeBlanks && (c == ' ' || c == '\t'))
            continue;
        result.push_back(c);
    }
    if (result.size() > maxLegalNameBytes)
        result.resize(maxLegalNameBytes);
    // Trimmed after the length cut, since the cut itself can leave a blank at the end.
    while (!result.empty() && isAsciiWhiteSpace(result.back()))
        result.pop_back();
    return result;
}

// Decodes strictly: one malformed sequence makes the whole result empty, which a caller cannot
// tell from empty input.
std::u16string toWidePath(const std::string& utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = p + utf8.size();
    while (p < end)
    {
        char32_t cp;
        int extra;
        const unsigned char lead = *p++;
        if (lead < 0x80)
        {
            cp = lead;
            extra = 0;
        }
        else if ((lead & 0xE0) == 0xC0)
        {
            cp = lead & 0x1F;
            extra = 1;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            cp = lead & 0x0F;
            extra = 2;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            cp = lead & 0x07;
            extra = 3;
        }
        else
            return {};
        // Checked before the loop so that a sequence cut off at the end never reads past the
        // string.
        if (end - p < extra)
            return {};
        for (int i = 0; i < extra; ++i)
        {
            const unsigned char c = *p++;
            if ((c & 0xC0) != 0x80)
                return {};
            cp = (cp << 6) | (c & 0x3F);
        }
        // Smallest code point for each number of continuation bytes. It rejects overlong forms: C0
        // 80 decodes to 0, below the 0x80 that two bytes require.
        static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return {};
        if (cp >= 0x10000)
        {
            // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
        else
            out.push_back(static_cast<char16_t>(cp));
    }
    return out;
}

int openFileWithFlags(const std::string& utf8Path, int flags, unsigned permission)
{
    // An embedded NUL would end the C string early and open a different, shorter path.
    if (utf8Path.empty() || utf8Path.find('\0') != std::string::npos)
        return -1;
    int fd;
    do
        fd = ::open(utf8Path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(permission));
    while (fd < 0 && errno == EINTR);
    return fd;
}

int openFileForReading(const std::string& utf8Path)
{
    return openFileWithFlags(utf8Path, O_RDONLY);
}

int openFileForWriting(const std::string& utf8Path, bool truncate)
{
    // The process umask still removes bits from 0666 when the file is created.
    return openFileWithFlags(utf8Path, O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0), 0666);
}

bool fileExists(const Poco::File& file)
{
    try
    {
        return file.exists();
    }
    catch (...)
    {
        return false;
    }
}

std::int32_t countFolderEntries(const Poco::Path& folder, bool countFolders)
{
    std::int32_t count = 0;
    try
    {
        // The count is passed by reference, so entries tallied before an exception are still
        // returned.
        countEntries(folder, countFolders, count);
    }
    catch (...)
    {
    }
    return count;
}

std::uint32_t getFolderSize(const Poco::Path& folder, std::uint32_t blockSizeBytes)
{
    std::uint32_t sum = 0;
    try
    {
        // A block size of 0 becomes 1, which avoids a division by zero and makes the sum a byte
        // count.
        sumBlocks(folder, blockSizeBytes == 0 ? 1 : blockSizeBytes, sum);
    }
    catch (...)
    {
    }
    return sum;
}

std::uint8_t uuidByteSum(const Poco::UUID& uuid)
{
    char bytes[16];
    uuid.copyTo(bytes);
    unsigned sum = 0;
    // The cast keeps bytes from 0x80 up positive where char is signed.
    for (char b : bytes)
        sum += static_cast<unsigned char>(b);
    return static_cast<std::uint8_t>(sum & 0xFF);
}

// Two upper-case hex digits, so at most 256 different folders: a byte sum of 0x1A3 wraps to A3.
std::string uuidBucketName(const Poco::UUID& uuid)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(uuidByteSum(uuid)));
    return text;
}

Poco::Path pathForUuid(const Poco::Path& base, const Poco::UUID& uuid)
{
    Poco::Path result(base);
    result.makeDirectory();
    result.pushDirectory(uuidBucketName(uuid));
    result.setFileName(uuid.toString());
    return result;
}

Poco::UUID uuidFromFileName(const Poco::Path& path)
{
    Poco::UUID uuid;
    if (!uuid.tryParse(path.getFileName()))
        return Poco::UUID::null();
    return uuid;
}

// Resolves the longest leading part realpath accepts, symbolic links included, then applies the
// remaining parts as text. If only /data exists, /data/new/../x becomes /data/x. The target itself
// therefore need not exist.
std::string canonicalPathOf(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::string();
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size())
    {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    const bool absolute = path[0] == '/';
    // The longest leading part that exists is resolved by the system.
    for (std::size_t count = parts.size(); count > 0; --count)
    {
        std::string prefix;
        for (std::size_t i = 0; i < count; ++i)
            prefix += (i == 0 ? "" : "/") + parts[i];
        // An absolute path starts with an empty part, so a prefix of that part alone stands for
        // the root.
        if (prefix.empty())
            prefix = absolute ? "/" : ".";
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(prefix.c_str(), nullptr), &std::free);
        if (!real)
            continue;
        std::vector<std::string> resolved;
        const std::string base(real.get());
        std::size_t from = 1;
        while (from < base.size())
        {
            std::size_t end = base.find('/', from);
            if (end == std::string::npos)
                end = base.size();
            resolved.push_back(base.substr(from, end - from));
            from = end + 1;
        }
        for (std::size_t i = count; i < parts.size(); ++i)
        {
            if (parts[i].empty() || parts[i] == ".")
                continue;
            if (parts[i] == "..")
            {
                // A ".." at the root stays at the root.
                if (!resolved.empty())
                    resolved.pop_back();
            }
            else
                resolved.push_back(parts[i]);
        }
        std::string text;
        for (const std::string& part : resolved)
            text += "/" + part;
        return text.empty() ? std::string("/") : text;
    }
    return std::string();
}

bool isPathWithin(const std::string& canonicalPath, const std::string& canonicalFolder)
{
    if (canonicalPath.empty() || canonicalFolder.empty())
        return false;
    if (canonicalFolder == "/")
        return canonicalPath[0] == '/';
    // The character after the shared prefix must be a slash, otherwise /a/bc would count as inside
    // /a/b. A folder is within itself.
    return canonicalPath.compare(0, canonicalFolder.size(), canonicalFolder) == 0
           && (canonicalPath.size() == canonicalFolder.size() || canonicalPath[canonicalFolder.size()] == '/');
}

} // namespace Calypter
