/*
 * Checks that ReplacementFile writes beside the target and puts the new content in place only on
 * commit(). A test opens the object, writes, then commits, abandons or simply destroys it, and
 * afterwards looks at the target and at all the names in its folder. Failing writes are produced
 * by a file size limit on the whole process, held for the one call that should fail. The last test
 * covers the names by which leftover temporary files are recognised.
 */
#include "Utility/ReplacementFile.h"

#include "TempFolder.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace Calypter;

namespace
{

// A folder that does not exist gives an empty list, since Poco's list() would throw for it.
std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    if (Poco::File(folder).exists())
        Poco::File(folder).list(names);
    return names;
}

/** Files may grow to 16 bytes while it lives: every longer write fails. */
class SmallFileLimit
{
public:
    SmallFileLimit()
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // A write past the limit raises SIGXFSZ, which by default ends the process. When the
        // signal is ignored, the write returns an error instead.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Only the soft limit is lowered. An unprivileged process may raise it again up to the
        // hard limit, which the destructor depends on.
        small.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    // The limit is lifted before the handler returns, so the signal cannot arrive with its default
    // action in between.
    ~SmallFileLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
};

} // namespace

TEST(ReplacementFile, AFailureLeavesThePreviousFileOrNoFileAndNothingElse)
{
    struct Case
    {
        const char* name;
        bool existed;
        bool writeFails;
        bool commit;
    };
    const Case cases[] = {
        {"new, written", false, false, true},          {"new, write fails", false, true, true},
        {"new, never committed", false, false, false}, {"existing, replaced", true, false, true},
        {"existing, write fails", true, true, true},   {"existing, never committed", true, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        // In the cases without a previous file nothing creates sub/dir beforehand, so open() has
        // to succeed without it.
        const std::string target = folder.file("sub/dir/target");
        if (c.existed)
        {
            Poco::File(Poco::Path(target).parent()).createDirectories();
            folder.write("sub/dir/target", "previous");
        }
        // 100 bytes exceed the 16-byte limit; 10 bytes would fit.
        const std::string bytes(c.writeFails ? 100 : 10, 'n');
        bool committed = false;
        {
            // The object is destroyed at the end of this block, so the checks after it also see
            // the clean-up of files that were never committed.
            ReplacementFile file(target);
            ASSERT_TRUE(file.open());
            EXPECT_FALSE(file.getWritingPath().empty());
            bool written = false;
            {
                // The limit covers the write alone; commit() and the test's own output run without
                // it.
                const auto limit = c.writeFails ? std::make_unique<SmallFileLimit>() : nullptr;
                written = file.write(bytes.data(), bytes.size());
            }
            EXPECT_EQ(written, !c.writeFails);
            // After a failed write commit() is not called, even in the cases that ask for it.
            if (c.commit && written)
                committed = file.commit(0640);
        }
        EXPECT_EQ(committed, c.commit && !c.writeFails);
        if (committed)
        {
            EXPECT_EQ(readWholeFile(target), bytes);
            struct stat status
            {
            };
            ASSERT_EQ(::stat(target.c_str(), &status), 0);
            // The mask keeps the permission bits and drops the file type that st_mode also holds.
            EXPECT_EQ(status.st_mode & 0777, 0640u);
        }
        else if (c.existed)
            EXPECT_EQ(readWholeFile(target), "previous");
        else
            EXPECT_FALSE(Poco::File(target).exists());
        const bool fileThere = committed || c.existed;
        EXPECT_EQ(entriesOf(folder.file("sub/dir")),
                  fileThere ? std::vector<std::string>{"target"} : std::vector<std::string>{})
            << "no temporary file is left behind";
    }
}

// A process killed while it writes a new file leaves no file at the
// destination, short or empty: the file appears there only on commit.
TEST(ReplacementFile, ANewFileAppearsOnlyWhenComplete)
{
    TempFolder folder;
    const std::string target = folder.file("Data/3F/new");
    ReplacementFile file(target);
    ASSERT_TRUE(file.open());
    EXPECT_FALSE(Poco::File(target).exists()) << "opened";
    ASSERT_TRUE(file.write("complete", 8));
    EXPECT_FALSE(Poco::File(target).exists()) << "written, not committed";
    for (const std::string& name : entriesOf(folder.file("Data/3F")))
        EXPECT_EQ('.', name[0]) << name << ": only a dot file while writing";
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(readWholeFile(target), "complete");
}

// The start-up knows the temporary files a killed writer left by their names
// alone, and no other file.
TEST(ReplacementFile, ItsTemporaryFilesAreKnownByName)
{
    TempFolder folder;
    const std::string uuid = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    ReplacementFile file(folder.file("Data/3F/" + uuid));
    ASSERT_TRUE(file.open());
    // The check takes a bare file name, so the folder is removed from the path first.
    const std::string written = Poco::Path(file.getWritingPath()).getFileName();
    EXPECT_TRUE(ReplacementFile::isTemporaryFileName(written)) << written;
    file.abandon();

    // The accepted names have a leading dot, a name that is not empty, another dot and six letters
    // or digits. Most of the rejected ones break a single part of this, such as five characters at
    // the end or a hyphen among them.
    const struct
    {
        const char* name;
        bool temporary;
    } cases[] = {
        {".6ba7b810-9dad-11d1-80b4-00c04fd430c8.a1B2c3", true},
        {".x.ZZZZZZ", true},
        {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", false},
        {"6ba7b810-9dad-11d1-80b4-00c04fd430c8.a1B2c3", false}, // no leading dot
        {".6ba7b810-9dad-11d1-80b4-00c04fd430c8.a1B2c", false}, // five letters
        {".6ba7b810-9dad-11d1-80b4-00c04fd430c8.a1-2c3", false},
        {"..a1B2c3", false}, // no name
        {".hidden", false},
        {"Calypter.preferences.tmp", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.temporary, ReplacementFile::isTemporaryFileName(c.name)) << c.name;
}
