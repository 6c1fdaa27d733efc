/*
 * Checks a file writer through what ends up on disk and through the process's descriptors.
 * Contents are read back only after the writer has closed, by call or by destructor. The writer
 * holds at most one file, and opening another path gives up the held one first, whether or not the
 * new open succeeds.
 */
#include "Utility/BinaryFileWrite.h"
#include "Utility/FileHelpers.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace Calypter;

namespace
{

// fcntl fails with EBADF for a number that isn't open; a failure with another error still counts
// as open. errno is looked at only after the call has returned -1, since it means nothing
// otherwise.
bool isOpenDescriptor(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// The count includes "." and ".." as well as the descriptor opendir itself uses, so only
// differences between two calls mean anything. It is 0 when the folder can't be listed.
int countFdDirectoryEntries()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd"))
    {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count;
}

} // namespace

TEST(BinaryFileWrite, WritesAtOffsetsAndTruncatesOnlyWhenAsked)
{
    TempFolder dir;
    const std::string path = dir.file("\xe6\x97\xa5.bin");
    {
        BinaryFileWrite writer;
        EXPECT_FALSE(writer.isOpen());
        EXPECT_FALSE(writer.write("x", 1)) << "nothing open";
        ASSERT_TRUE(writer.open(path, false)) << "created when missing";
        EXPECT_TRUE(writer.write("hello world", 11));
        EXPECT_TRUE(writer.close());
        EXPECT_EQ(writer.getDescriptor(), -1);
        EXPECT_TRUE(writer.close()) << "closing twice is harmless";
    }
    {
        BinaryFileWrite writer;
        ASSERT_TRUE(writer.open(path, false));
        // Offset 6 is the "w" of "hello world". Opened without truncation, the file keeps the ten
        // other bytes.
        ASSERT_TRUE(writer.seek(6, 0));
        EXPECT_TRUE(writer.write("W", 1));
        // The destructor closes the file.
    }
    EXPECT_EQ(readWholeFile(path), "hello World");

    BinaryFileWrite writer;
    // With truncation the old text is dropped at the open, so two written bytes make up the whole
    // file.
    ASSERT_TRUE(writer.open(path, true));
    EXPECT_TRUE(writer.write("ab", 2));
    EXPECT_TRUE(writer.close());
    EXPECT_EQ(readWholeFile(path), "ab");
}

TEST(BinaryFileWrite, OpeningAgainClosesTheHeldFileFirstAlsoWhenTheNewPathFails)
{
    TempFolder dir;
    const std::string first = dir.file("first.bin");
    const std::string second = dir.file("second.bin");
    BinaryFileWrite writer;
    ASSERT_TRUE(writer.open(first, true));
    // Taken while one file is held, so a correct change of files leaves the count the same and a
    // closed writer gives one less.
    const int descriptors = countFdDirectoryEntries();

    ASSERT_TRUE(writer.open(second, true));
    EXPECT_EQ(countFdDirectoryEntries(), descriptors) << "the first file was closed";
    int held = writer.getDescriptor();
    ASSERT_TRUE(isOpenDescriptor(held));

    const std::string failing[] = {"", "/no/such/folder/file.bin", dir.file("")};
    for (const std::string& path : failing)
    {
        SCOPED_TRACE(path);
        EXPECT_FALSE(writer.open(path, false));
        EXPECT_EQ(writer.getDescriptor(), -1);
        // Has to come before the next open, which may be given the same descriptor number again.
        EXPECT_FALSE(isOpenDescriptor(held)) << "closed although the new path failed";
        // Reopens a good file so that the next path also starts with one held, and notes its
        // descriptor for the check.
        ASSERT_TRUE(writer.open(second, false));
        held = writer.getDescriptor();
    }
    EXPECT_FALSE(writer.open(dir.file("missing/sub.bin"), true));
    EXPECT_EQ(countFdDirectoryEntries(), descriptors - 1);
}
