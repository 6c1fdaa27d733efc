/*
 * Checks the buffered state and error paths of a file reader against small files in a temporary
 * folder. One reader is opened, read, moved and reopened, and after each step its size, position
 * and results are compared. Failed opens go to an error handler that is shared by the readers, so
 * tests install it only for a scope. Leaks are found by counting the process's open descriptors
 * before and after.
 */
#include "Utility/BinaryFileRead.h"

#include "TempFolder.h"

#include <Poco/DirectoryIterator.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using Calypter::BinaryFileRead;

namespace
{

// Asks for another try on its first "retries" calls and then gives up. With 2 retries, calls 1 and
// 2 return true and call 3 returns false, so a file that stays missing is reported three times.
struct CountingHandler : BinaryFileRead::ErrorHandler
{
    int calls = 0;
    int retries = 0;
    std::string lastPath;
    bool handleOpenError(BinaryFileRead&, const std::string& path) override
    {
        ++calls;
        lastPath = path;
        return calls <= retries;
    }
};

// Keeps a handler installed for one block and resets it to null even when an ASSERT leaves the
// test early. It has to be declared after the handler, so that the reset comes before the handler
// is destroyed. It doesn't bring back a handler set earlier.
struct HandlerScope
{
    explicit HandlerScope(BinaryFileRead::ErrorHandler* h) { BinaryFileRead::setErrorHandler(h); }
    ~HandlerScope() { BinaryFileRead::setErrorHandler(nullptr); }
};

// Listing the folder takes a descriptor of its own, which is counted as well, so the result is
// only good for comparing with another call.
int countOpenDescriptors()
{
    int n = 0;
    for (Poco::DirectoryIterator it(std::string("/proc/self/fd")), end; it != end; ++it)
        ++n;
    return n;
}

} // namespace

TEST(BinaryFileRead, ReadsSeeksAndReportsShortReads)
{
    TempFolder dir;
    const std::string path = dir.write("data", "0123456789abcdef");

    BinaryFileRead reader;
    EXPECT_FALSE(reader.isOpen());
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.getSize(), 16);
    EXPECT_EQ(reader.getPosition(), 0);

    char buf[16];
    ASSERT_TRUE(reader.read(buf, 4));
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(reader.getPosition(), 4);

    // The second argument selects the origin: 0 the start, 1 the current position, 2 the end. From
    // position 4, two bytes on is 6, where "67" begins.
    ASSERT_TRUE(reader.seek(2, 1));
    ASSERT_TRUE(reader.read(buf, 2));
    EXPECT_EQ(std::string(buf, 2), "67");

    ASSERT_TRUE(reader.seek(-4, 2));
    EXPECT_EQ(reader.getPosition(), 12);
    EXPECT_FALSE(reader.read(buf, 10));  // only 4 left

    EXPECT_FALSE(reader.seek(-1, 0));

    std::string all;
    // Returns the whole file from its first byte, although the position was near the end after the
    // short read.
    ASSERT_TRUE(reader.readAll(all));
    EXPECT_EQ(all, "0123456789abcdef");

    reader.close();
    EXPECT_EQ(reader.getSize(), 0);
    EXPECT_FALSE(reader.readAll(all));
}

TEST(BinaryFileRead, EmptyFileAndLargeOffsets)
{
    TempFolder dir;
    BinaryFileRead reader;
    ASSERT_TRUE(reader.open(dir.write("empty", "")));
    // Filled beforehand to show that reading an empty file succeeds and clears the target.
    std::string all = "junk";
    EXPECT_TRUE(reader.readAll(all));
    EXPECT_EQ(all, "");

    // A sparse file past 4 GiB: sizes and positions are 64-bit.
    const std::string big = dir.file("sparse");
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The cast comes before the shift because 5 << 30 doesn't fit a 32-bit int. Cut to 32 bits,
    // the size would read as 1 GiB + 3, so the checks below would notice a narrow type.
    const off_t size = (off_t(5) << 30) + 3;
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    ASSERT_TRUE(reader.open(big));
    EXPECT_EQ(reader.getSize(), size);
    ASSERT_TRUE(reader.seek(-3, 2));
    EXPECT_EQ(reader.getPosition(), size - 3);
    char buf[3];
    EXPECT_TRUE(reader.read(buf, 3));
}

TEST(BinaryFileRead, ErrorHandlerDecidesRetries)
{
    TempFolder dir;
    const std::string missing = dir.file("missing");

    {
        // The default handler never retries.
        BinaryFileRead reader;
        EXPECT_FALSE(reader.open(missing));
        EXPECT_FALSE(reader.isOpen());
    }
    {
        CountingHandler handler;
        HandlerScope scope(&handler);
        BinaryFileRead reader;
        EXPECT_FALSE(reader.open(missing));
        EXPECT_EQ(handler.calls, 1);
        EXPECT_EQ(handler.lastPath, missing);
    }
    {
        CountingHandler handler;
        handler.retries = 2;
        HandlerScope scope(&handler);
        BinaryFileRead reader;
        EXPECT_FALSE(reader.open(missing));
        EXPECT_EQ(handler.calls, 3);
    }
}

// Reopening swaps one descriptor for another, so the count stays at one above the start. A failed
// open has already given up the old file, which leaves the reader closed with size 0.
TEST(BinaryFileRead, OpenClosesThePreviousFileEvenWhenItFails)
{
    TempFolder dir;
    const int before = countOpenDescriptors();
    BinaryFileRead reader;
    ASSERT_TRUE(reader.open(dir.write("one", "1")));
    EXPECT_EQ(countOpenDescriptors(), before + 1);

    ASSERT_TRUE(reader.open(dir.write("two", "22")));
    EXPECT_EQ(reader.getSize(), 2);
    EXPECT_EQ(countOpenDescriptors(), before + 1);

    EXPECT_FALSE(reader.open(dir.file("missing")));
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.getSize(), 0);
    EXPECT_EQ(countOpenDescriptors(), before);
}
