/*
 * Runs checkUpdaterFolder and computeFileMd5 on real files in temporary folders and compares what
 * they return, write and report. UpdaterFolder lays down two payload files of known size; a test
 * then adds an install.info text and calls check(), which hands a RecordingProgress to the
 * function. The return value carries the verdict: the summed size of the listed files when the
 * folder passes, 0 when it is rejected or the check is cancelled. The install.info text has to be
 * written before check(), since its digests must match the payloads already on disk.
 */
#include "FileSystem/UpdaterFolderCheck.h"

#include "TempFolder.h"
#include "Utility/Md5.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Calypter;

namespace
{

// Keeps the reported fractions in order, so that a test can tell both how many chunks were read
// and in which order the files were taken.
struct RecordingProgress : ProgressUpdater
{
    std::vector<float> fractions;
    // Optional hook, run from inside the check at each report. It may change the progress object
    // itself, which is how a test cancels half-way.
    std::function<void()> onProgress;
    void setProgress(float f) override
    {
        // The fraction is stored before the hook runs, so the report that triggers a cancel is
        // still counted.
        fractions.push_back(f);
        if (onProgress)
            onProgress();
    }
};

std::string md5Of(const std::string& bytes)
{
    return Md5::hexDigestOf(bytes.data(), bytes.size());
}

std::string upper(std::string s)
{
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, and char may be signed.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A good updater folder "upd" (two payload files and their install.info)
// inside a temporary folder.
struct UpdaterFolder
{
    // Must stay declared before path, whose initializer calls outer.file(); members are
    // initialized in declaration order.
    TempFolder outer;
    std::string path = outer.file("upd");
    // The sizes lie on either side of the 131072-byte chunk: a takes two chunks (131072 + 68928),
    // b fits into one. Together they give the 300000 the tests expect.
    std::string a = std::string(200000, 'a');
    std::string b = std::string(100000, 'b');

    UpdaterFolder()
    {
        Poco::File(path).createDirectories();
        write("a.bin", a);
        write("b.bin", b);
    }

    // Names are relative to the updater folder. To place a file beside it, a test calls
    // outer.write directly.
    void write(const std::string& name, const std::string& bytes) const { outer.write("upd/" + name, bytes); }
    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string lineA() const { return "a.bin " + md5Of(a); }
    std::string lineB() const { return "b.bin " + md5Of(b); }

    void writeInfo(const std::string& text) const { write("install.info", text); }

    // Passes 0 as the last argument; the small-total test below leaves that argument at its
    // default instead.
    std::uint64_t check(std::string& version, std::int32_t& time, RecordingProgress& progress) const
    {
        return checkUpdaterFolder(Poco::Path(path), version, time, progress, 0);
    }
};

} // namespace

TEST(UpdaterFolderCheck, GoodFolderGivesTotalVersionAndEstimate)
{
    UpdaterFolder folder;
    // CR LF endings, a blank line and a final line without terminator.
    folder.writeInfo("VERSION 1.2.3\r\nTIME_EST 300\r\n\r\n" + folder.lineB() + "\r\n   \n" + folder.lineA());

    RecordingProgress progress;
    // Both outputs start with values the check must replace, so an output left untouched fails the
    // test.
    std::string version = "old";
    std::int32_t time = -1;
    EXPECT_EQ(folder.check(version, time, progress), 300000u);
    EXPECT_EQ(version, "1.2.3");
    EXPECT_EQ(time, 300);
    EXPECT_EQ(progress.totalBytes, 300000u);
    EXPECT_EQ(progress.doneBytes, 300000u);
    EXPECT_FALSE(progress.cancelled);

    // One report per 131072-byte chunk: a.bin in two, b.bin in one.
    ASSERT_EQ(progress.fractions.size(), 3u);
    // install.info lists b.bin first, yet a.bin is expected to be read first: 131072, then 200000,
    // then 300000 bytes done. Reading in listed order would make the first fraction 100000 /
    // 300000.
    EXPECT_FLOAT_EQ(progress.fractions[0], 131072.0f / 300000.0f);
    EXPECT_FLOAT_EQ(progress.fractions[1], 200000.0f / 300000.0f);
    EXPECT_FLOAT_EQ(progress.fractions[2], 1.0f);
}

TEST(UpdaterFolderCheck, BadFoldersGiveZero)
{
    UpdaterFolder folder;
    Poco::File(folder.file("sub")).createDirectories();
    folder.write("sub/c.bin", "c");
    // A well-formed file just outside the updater folder.
    folder.outer.write("outside.bin", "outside");
    // These two parts together form an acceptable install.info. Most cases add one line to them or
    // alter one part, so that the named defect is what causes the 0.
    const std::string head = "VERSION 1.2.3\nTIME_EST 300\n";
    const std::string good = folder.lineA() + "\n" + folder.lineB() + "\n";

    // Where a row is about the name, as with ../outside.bin and sub/c.bin, the digest matches the
    // real content, so a digest mismatch cannot be the reason for the rejection. The 31-character
    // digest comes from dropping the first of 32 hex digits.
    const struct
    {
        const char* what;
        std::string info;
    } cases[] = {
        {"wrong digest", head + folder.lineA() + "\nb.bin " + md5Of("other") + "\n"},
        {"upper-case digest", head + folder.lineA() + "\nb.bin " + upper(md5Of(folder.b)) + "\n"},
        {"missing file", head + good + "missing.bin " + md5Of("") + "\n"},
        {"listed folder", head + good + "sub " + md5Of("") + "\n"},
        {"three tokens", head + good + folder.lineA() + " extra\n"},
        {"31-character digest", head + good + "a.bin " + md5Of(folder.a).substr(1) + "\n"},
        {"tab instead of blank", head + "a.bin\t" + md5Of(folder.a) + "\n"},
        {"parent folder name", head + good + ".. " + md5Of("") + "\n"},
        {"name leaving the folder", head + good + "../outside.bin " + md5Of("outside") + "\n"},
        {"absolute name", head + good + "/etc/hostname " + md5Of("") + "\n"},
        {"name with a folder", head + good + "sub/c.bin " + md5Of("c") + "\n"},
        {"slash alone", head + good + "/ " + md5Of("") + "\n"},
        {"no time estimate", "VERSION 1.2.3\n" + good},
        {"time estimate 0", "VERSION 1.2.3\nTIME_EST 0\n" + good},
        {"time keyword alone", "VERSION 1.2.3\nTIME_EST\n" + good},
        {"no version", "TIME_EST 300\n" + good},
        {"version keyword alone", "VERSION\nTIME_EST 300\n" + good},
        {"no file lines", head},
        {"only empty files", head + "empty.bin " + md5Of("") + "\n"},
    };
    // The file exists and its digest is right, but the total is 0 bytes, which a caller can't tell
    // from a failure. It is written after the table because the table holds only text; it has to
    // exist before the loop.
    folder.write("empty.bin", "");

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        folder.writeInfo(c.info);
        // A new object for each case, so that no byte counts or cancel flag carry over from the
        // previous one.
        RecordingProgress progress;
        std::string version;
        std::int32_t time = 0;
        EXPECT_EQ(folder.check(version, time, progress), 0u);
    }

    // No install.info at all.
    Poco::File(folder.file("install.info")).remove();
    RecordingProgress progress;
    std::string version;
    std::int32_t time = 0;
    EXPECT_EQ(folder.check(version, time, progress), 0u);
}

TEST(UpdaterFolderCheck, LineNamingVersionIsTheVersionLine)
{
    UpdaterFolder folder;
    folder.write("VERSION.txt", "v");
    // The file line naming VERSION.txt is read as a version line: its first
    // eight characters dropped, and the later real version line wins.
    folder.writeInfo("VERSION.txt " + md5Of("v") + "\nVERSION 2.0\nTIME_EST 5\n" + folder.lineA() + "\n");
    RecordingProgress progress;
    std::string version;
    std::int32_t time = 0;
    // 200000 is a.bin alone. The one byte of VERSION.txt is not added, and b.bin, present but not
    // listed, neither counts nor causes a rejection.
    EXPECT_EQ(folder.check(version, time, progress), 200000u);
    EXPECT_EQ(version, "2.0");
    EXPECT_EQ(time, 5);
}

TEST(UpdaterFolderCheck, CancelIsKeptAndEndsTheCheckWithZero)
{
    UpdaterFolder folder;
    folder.writeInfo("VERSION 1.2.3\nTIME_EST 300\n" + folder.lineA() + "\n" + folder.lineB() + "\n");

    {
        // Cancelled before the check starts: nothing is read, the flag stays.
        RecordingProgress progress;
        progress.cancelled = true;
        std::string version;
        std::int32_t time = 0;
        EXPECT_EQ(folder.check(version, time, progress), 0u);
        EXPECT_TRUE(progress.cancelled);
        EXPECT_TRUE(progress.fractions.empty());
    }
    {
        // Cancelled during checksumming: stops within one chunk.
        RecordingProgress progress;
        // The hook fires during the first report, when 131072 of the 200000 bytes of a.bin are
        // done, so the stop has to come in the middle of a file.
        progress.onProgress = [&] { progress.cancelled = true; };
        std::string version;
        std::int32_t time = 0;
        EXPECT_EQ(folder.check(version, time, progress), 0u);
        EXPECT_TRUE(progress.cancelled);
        EXPECT_EQ(progress.fractions.size(), 1u);
    }
}

// Uses a four-byte payload and omits the last argument, so the default pacing has to cope with a
// total far below one chunk.
TEST(UpdaterFolderCheck, SmallTotalWithDefaultPacingDoesNotDivideByZero)
{
    TempFolder dir;
    dir.write("tiny.bin", "tiny");
    dir.write("install.info", "VERSION 1\nTIME_EST 1\ntiny.bin " + md5Of("tiny") + "\n");
    RecordingProgress progress;
    std::string version;
    std::int32_t time = 0;
    EXPECT_EQ(checkUpdaterFolder(Poco::Path(dir.path), version, time, progress), 4u);
}

TEST(UpdaterFolderCheck, ComputeFileMd5)
{
    TempFolder dir;
    // 300000 bytes make two full chunks and a rest of 37856, hence the three reports expected
    // below.
    const std::string bytes(300000, '\0');
    dir.write("zeros", bytes);
    std::uint8_t digest[16];
    // A null progress is allowed: the digest is computed without reporting.
    ASSERT_TRUE(computeFileMd5(Poco::Path(dir.file("zeros")), digest, nullptr, 0));
    EXPECT_EQ(Md5::toHexString(digest), "4a21de7a58fb8ecb9a1b1f08a3068269");

    RecordingProgress progress;
    // Called on its own, computeFileMd5 gets the total from its caller; doneBytes is advanced by
    // the function itself.
    progress.totalBytes = 300000;
    ASSERT_TRUE(computeFileMd5(Poco::Path(dir.file("zeros")), digest, &progress, 0));
    EXPECT_EQ(progress.fractions.size(), 3u);
    EXPECT_EQ(progress.doneBytes, 300000u);

    EXPECT_FALSE(computeFileMd5(Poco::Path(dir.file("missing")), digest, nullptr, 0));
}
