#pragma once

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/UUID.h>

#include <cstdint>
#include <string>

namespace Calypter
{

/** Turns a display name into a legal file name: removes the characters
    " # @ , ; : < > * ^ | ? \ / . CR LF (and blank and tab when removeBlanks is
    set), keeps at most the first 128 bytes and drops trailing ASCII white space.
    The result may be empty. */
std::string makeLegalFileName(const std::string& name, bool removeBlanks);

/** Converts UTF-8 text to UTF-16; empty when the text is not valid UTF-8. */
std::u16string toWidePath(const std::string& utf8);

/** Opens a file by its UTF-8 path for binary, read-only access.
    Returns the descriptor (close-on-exec, 64-bit offsets) or -1. Never throws. */
int openFileForReading(const std::string& utf8Path);

/** Opens a file by its UTF-8 path for binary, write-only access, creating it
    when missing (read and write permission, less the umask) and truncating it
    only when truncate is set. Returns the descriptor or -1. Never throws. */
int openFileForWriting(const std::string& utf8Path, bool truncate);

/** Opens a file with the caller's open(2) flags; O_CLOEXEC is always added.
    permission is used when the flags create a file. Returns the descriptor
    or -1. Never throws. */
int openFileWithFlags(const std::string& utf8Path, int flags, unsigned permission = 0666);

/** Whether the file exists; false instead of any exception. */
bool fileExists(const Poco::File& file);

/** Counts the regular files below folder, at every depth. With countFolders
    set, the folders directly inside it count too (deeper folders never do).
    A failure ends the count and returns what was counted so far. */
std::int32_t countFolderEntries(const Poco::Path& folder, bool countFolders);

/** Total size of the regular files below folder, at every depth, in blocks of
    blockSizeBytes (each file rounded up; a block size of 0 counts as 1).
    A failure ends the walk and returns the sum so far; the sum wraps at 2^32. */
std::uint32_t getFolderSize(const Poco::Path& folder, std::uint32_t blockSizeBytes);

/** The sum of the 16 bytes of the UUID, modulo 256. */
std::uint8_t uuidByteSum(const Poco::UUID& uuid);

/** uuidByteSum as two upper-case hexadecimal digits ("0A", "FF"). */
std::string uuidBucketName(const Poco::UUID& uuid);

/** base / uuidBucketName(uuid) / the UUID's text form. */
Poco::Path pathForUuid(const Poco::Path& base, const Poco::UUID& uuid);

/** The UUID written as the path's file name, or the null UUID. */
Poco::UUID uuidFromFileName(const Poco::Path& path);

/** The absolute path that path really names, as "/"-separated text without
    a trailing "/": the deepest existing part is resolved through symbolic
    links (".." and "." included); below it, "." and empty parts are dropped
    and ".." removes the part before it. A relative path starts at the
    working folder. Empty when nothing of it can be resolved. */
std::string canonicalPathOf(const std::string& path);

/** Whether the canonical path is folder itself or lies below it, compared
    part by part (so "/a/bc" is not inside "/a/b"). Both must be canonical;
    an empty text is inside nothing and holds nothing. */
bool isPathWithin(const std::string& canonicalPath, const std::string& canonicalFolder);

} // namespace Calypter
