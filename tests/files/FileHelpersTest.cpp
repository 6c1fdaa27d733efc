/*
 * Covers small file utilities one at a time: cleaning names, converting UTF-8 paths to UTF-16,
 * opening descriptors, counting and measuring folders, and placing files by UUID. Bad input is
 * answered with a plain value such as -1, 0, an empty string or a null UUID. The tests that touch
 * the disk work in a temporary folder.
 */
#include "Utility/FileHelpers.h"

#include "TempFolder.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace Calypter;

TEST(FileHelpers, MakeLegalFileName)
{
    EXPECT_EQ(makeLegalFileName("a/b:c.", false), "abc");
    EXPECT_EQ(makeLegalFileName("my name", true), "myname");
    EXPECT_EQ(makeLegalFileName("my name", false), "my name");
    EXPECT_EQ(makeLegalFileName("\"#@,;:<>*^|?\\/.\r\n", false), "");
    // A tab inside a name is kept unless white space is to be removed, while the space at the end
    // goes in either case.
    EXPECT_EQ(makeLegalFileName("tab\there ", false), "tab\there");
    EXPECT_EQ(makeLegalFileName("tab\there ", true), "tabhere");

    // 200 bytes in all. Eight of the spaces would fit within the 128-byte limit, yet none is left
    // at the end of the result.
    const std::string longName = std::string(120, 'x') + std::string(80, ' ');
    const std::string legal = makeLegalFileName(longName, false);
    EXPECT_EQ(legal, std::string(120, 'x'));

    // Cut at 128 bytes, not characters; bytes of 128 and above are no white space.
    const std::string accented = std::string(127, 'y') + "\xc3\xa9";
    // 127 + 2 bytes make 129, so just the last one is cut off and the first byte of the two-byte
    // character stays.
    EXPECT_EQ(makeLegalFileName(accented, false), std::string(127, 'y') + "\xc3");
}

TEST(FileHelpers, ToWidePath)
{
    EXPECT_EQ(toWidePath("abc"), u"abc");
    // Three characters of two, three and four bytes become four UTF-16 units, since the last one
    // lies beyond U+FFFF and needs a surrogate pair.
    EXPECT_EQ(toWidePath("\xc3\xa9\xe6\x97\xa5\xf0\x9f\x8e\xb9"), u"\u00e9\u65e5\U0001F3B9");
    // One malformed sequence empties the whole result; the readable "bad" before it isn't
    // returned.
    EXPECT_EQ(toWidePath("bad\xc3"), u"");          // truncated sequence
    EXPECT_EQ(toWidePath("\xc0\xaf"), u"");         // overlong slash
    EXPECT_EQ(toWidePath("\xed\xa0\x80"), u"");     // surrogate
}

TEST(FileHelpers, OpenHelpersUseUtf8PathsAndCloseOnExec)
{
    TempFolder dir;
    const std::string path = dir.file("\xe6\x97\xa5\xe6\x9c\xac.bin");

    EXPECT_EQ(openFileForReading(path), -1);

    int fd = openFileForWriting(path, false);
    ASSERT_GE(fd, 0);
    // Close-on-exec keeps the descriptor from being inherited by a program the process starts.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(::write(fd, "hello world", 11), 11);
    ::close(fd);

    // Without truncation the old tail stays.
    fd = openFileForWriting(path, false);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "HE", 2), 2);
    ::close(fd);
    EXPECT_EQ(readWholeFile(path), "HEllo world");

    fd = openFileForWriting(path, true);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    EXPECT_EQ(readWholeFile(path), "x");

    fd = openFileForReading(path);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(::write(fd, "y", 1), -1);  // read-only
    ::close(fd);

    // O_EXCL makes the open fail because the file is already there; with a new name the same flags
    // succeed.
    fd = openFileWithFlags(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    EXPECT_EQ(fd, -1);
    fd = openFileWithFlags(dir.file("new"), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The flag is set although the caller didn't pass O_CLOEXEC, so the helper adds it.
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ::close(fd);

    EXPECT_EQ(openFileForReading(""), -1);
    // The explicit length of 3 keeps the zero byte in the string, where a plain literal would end
    // at "a".
    EXPECT_EQ(openFileForReading(std::string("a\0b", 3)), -1);
}

TEST(FileHelpers, FileExists)
{
    TempFolder dir;
    EXPECT_TRUE(fileExists(Poco::File(dir.write("f", "1"))));
    EXPECT_FALSE(fileExists(Poco::File(dir.file("missing"))));
    EXPECT_FALSE(fileExists(Poco::File("")));
}

TEST(FileHelpers, CountAndSizeFolders)
{
    TempFolder dir;
    dir.write("a", std::string(1, 'a'));
    dir.write("b", std::string(1024, 'b'));
    dir.write("c", std::string(1025, 'c'));
    // Each file is rounded up to whole units by itself: 1, 1024 and 1025 bytes take 1 + 1 + 2 = 4
    // units of 1024, where their sum of 2050 bytes would take 3.
    EXPECT_EQ(getFolderSize(Poco::Path(dir.path), 1024), 4u);

    Poco::File(dir.file("sub/deeper")).createDirectories();
    dir.write("sub/d", "");
    dir.write("sub/deeper/e", std::string(2048, 'e'));
    // The empty file adds nothing and the 2048 bytes two folders down add 2. A unit of 0 in the
    // next check gives the plain byte total.
    EXPECT_EQ(getFolderSize(Poco::Path(dir.path), 1024), 6u);
    EXPECT_EQ(getFolderSize(Poco::Path(dir.path), 0), 1u + 1024 + 1025 + 2048);

    // Files at every depth; folders only on the first level and only when asked.
    EXPECT_EQ(countFolderEntries(Poco::Path(dir.path), false), 5);
    // Five files plus "sub"; the folder "deeper" inside it isn't counted.
    EXPECT_EQ(countFolderEntries(Poco::Path(dir.path), true), 6);

    EXPECT_EQ(countFolderEntries(Poco::Path(dir.file("missing")), true), 0);
    EXPECT_EQ(getFolderSize(Poco::Path(dir.file("missing")), 1), 0u);
}

TEST(FileHelpers, UuidNames)
{
    // Bytes 01 00 .. 00 FF 0A: sum 266, bucket "0A".
    const Poco::UUID uuid("01000000-0000-0000-0000-000000ff0a00");
    // The sum is kept to one byte: 266 - 256 = 10, which as two upper-case hex digits names the
    // bucket "0A".
    EXPECT_EQ(uuidByteSum(uuid), 10);
    EXPECT_EQ(uuidBucketName(uuid), "0A");
    EXPECT_EQ(uuidBucketName(Poco::UUID("ff000000-0000-0000-0000-000000000000")), "FF");
    EXPECT_EQ(uuidBucketName(Poco::UUID::null()), "00");

    const Poco::Path path = pathForUuid(Poco::Path("/base/folder"), uuid);
    EXPECT_EQ(path.toString(Poco::Path::PATH_UNIX), "/base/folder/0A/01000000-0000-0000-0000-000000ff0a00");
    // Only the last part of the path is parsed, so the bucket folder plays no role. A name that is
    // no UUID gives the null UUID instead of an exception.
    EXPECT_EQ(uuidFromFileName(path), uuid);
    EXPECT_EQ(uuidFromFileName(Poco::Path("/base/not-a-uuid")), Poco::UUID::null());
}
