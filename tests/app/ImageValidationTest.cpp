// The updater's image validation, through zarv_validate_image, over crafted
// update images; and what validation leaves behind.
#include "UpdateImageMaker.h"

#include "UpdateImageFile.h"
#include "UpdateImageValidator.h"
#include "UpdaterInstallComponentBase.h"

#include "FileSystem/UpdaterFolderCheck.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using Calypter::Common::UpdateImageFile;
using Calypter::Common::UpdateImageValidator;
using Entries = std::vector<ZarvTest::UpdateImageMaker::Entry>;
using Maker = ZarvTest::UpdateImageMaker;

namespace
{

/** Keeps the last fraction the validation reported. */
class LastProgress : public Calypter::ProgressUpdater
{
public:
    void setProgress(float fraction) override { last = fraction; }
    // Starts at -1, outside the 0 to 1 of a fraction, so a run that reports nothing fails the
    // checks for 1.0.
    float last = -1.0f;
};

// Status stays -1 until the child's exit code replaces it, so it equals neither 0 nor 1, the two
// codes the tests expect.
struct Outcome
{
    int status = -1;
    std::string output;
};

// Writes the image to a temporary file, runs the validator on it as a child process and returns
// the child's standard output and exit code. The defaults fit the good image, so a case names a
// product or architecture only when it departs from them.
Outcome runValidator(const juce::MemoryBlock& image, const std::string& product = "Zarv morphline 61",
                     const std::string& architecture = "cm3")
{
    const auto file = juce::File::createTempFile(".zip");
    file.replaceWithData(image.getData(), image.getSize());
    Poco::Pipe output;
    Poco::ProcessHandle handle = Poco::Process::launch(
        ZARV_VALIDATE_IMAGE_EXECUTABLE,
        { "--product", product, "--version", "1.2.0", "--architecture", architecture,
          file.getFullPathName().toStdString() },
        nullptr, &output, nullptr);
    Poco::PipeInputStream in(output);
    Outcome outcome;
    // Drains the pipe to its end before waiting. A pipe holds only a limited amount, so a child
    // with much output would block on writing while the parent blocked in wait.
    Poco::StreamCopier::copyToString(in, outcome.output);
    outcome.status = handle.wait();
    // The child opens the file by its path, so it is deleted only after the child has ended.
    file.deleteFile();
    return outcome;
}

/** Validates image from a file while the file is read into memory, with the
    entries hashed from those bytes as they arrive; "not read" when the file
    was not read whole. */
juce::String validateWhileReading(const juce::MemoryBlock& image, LastProgress& progress)
{
    const auto file = juce::File::createTempFile(".zip");
    file.replaceWithData(image.getData(), image.getSize());
    juce::String text;
    // Stays false unless finishReading confirms the read, so a file that could not be opened also
    // ends as "not read".
    bool read = false;
    {
        // Declared before the opened file, so it is destroyed after it: the bytes being read in
        // have a place to go for as long as the reader exists. The inner scope also ends the
        // reader before the file is deleted.
        juce::MemoryBlock block;
        UpdateImageFile opened(file);
        if (opened.startReading(block))
        {
            // The archive works on this stream by reference, so the stream is declared first and
            // outlives both the archive and the validator.
            const auto input = opened.createArrivingStream();
            juce::ZipFile zip(*input);
            // Gets the block and the file being read into it, whereas the tests' own validators
            // get the finished image or no image at all.
            UpdateImageValidator validator(zip, progress, &block, &opened);
            text = validator.validate("Zarv morphline 61", "cm3");
        }
        // Asked only after validation, which runs while the bytes still arrive. A false result
        // makes the function drop the validator's text, since a verdict on a partly read file
        // proves nothing.
        read = opened.finishReading();
    }
    file.deleteFile();
    return read ? text : juce::String("not read");
}

std::string firstLine(const std::string& text)
{
    // Without a line break find gives npos and substr returns the whole text, so a single
    // unterminated line works too.
    return text.substr(0, text.find('\n'));
}

/** The valid entries with install.info replaced. */
Entries withInstallInfo(const std::string& info, const Entries& payload = { { "a.bin", "alpha" } })
{
    // The version info is always valid here, so a failure comes from install.info or from the
    // payload. A test that passes its own payload must list matching names and checksums itself.
    Entries entries { { ".versioninfo.xml", Maker::versionInfo("Zarv morphline", "1.3.0", "cm3") },
                      { "install.info", info } };
    entries.insert(entries.end(), payload.begin(), payload.end());
    return entries;
}

// Replaces the bytes of entry 0, so it relies on validEntries putting the version info first.
Entries withVersionInfo(const std::string& xml)
{
    auto entries = Maker::validEntries();
    entries[0].bytes = xml;
    return entries;
}

// Checksum of "alpha", the bytes of the default payload's a.bin. Cases about other faults list it
// so that the checksum is not what fails.
const std::string alphaSum = Maker::md5("alpha");

} // namespace

// Each case breaks one thing in an otherwise good image and expects the first output line exactly.
// Many cases also fix the order of the checks, because the message names the first check that
// fails.
TEST(ImageValidationTest, FailuresAndGoodImagesAsThePanelShowsThem)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock image;
        // Starts with "Device: " for an image that must pass and with the failure prefix
        // otherwise; the loop below derives the expected exit code from that.
        std::string expected; // first output line
        std::string product = "Zarv morphline 61";
        std::string architecture = "cm3";
    };
    const std::string prefix = "Failed validation: ";
    // The two header lines, each with its line break, so checksum lines can be appended directly.
    const std::string head = "VERSION 1.3.0\nTIME_EST 3\n";

    // Built ahead of the table because the size is patched in place. 0x80000000 is 2147483648, one
    // more than a signed 32-bit integer can hold; only the recorded size changes, the entry still
    // holds the five bytes of "alpha".
    auto oversized = Maker::zip(withInstallInfo(head + "a.bin " + alphaSum + "\n"));
    Maker::setRecordedSize(oversized, "a.bin", 0x80000000u);

    std::vector<Case> cases;
    // Takes the default product and architecture. Cases that need others are pushed directly,
    // further down.
    auto add = [&](const char* what, juce::MemoryBlock image, std::string expected) {
        cases.push_back({ what, std::move(image), std::move(expected) });
    };
    add("good", Maker::zip(Maker::validEntries()), "Device: Zarv morphline 61");
    add("good, deflated", Maker::zip(Maker::validEntries(), 9), "Device: Zarv morphline 61");
    // A well-formed archive, yet with a single entry it gets the same message as data that is no
    // archive. The cases for a missing version info or install.info therefore keep at least two
    // entries.
    add("one entry", Maker::zip({ { "install.info", head } }), prefix + "Unable to read installation file");
    // The length 28 counts the characters of the text without its terminating zero.
    add("not a zip", juce::MemoryBlock("PK this is no archive at all", 28), prefix + "Unable to read installation file");
    add("no version info", Maker::zip([] { auto e = Maker::validEntries(); e.erase(e.begin()); return e; }()),
        prefix + "Missing versioninfo.xml file");
    add("a longer name is not the version info",
        Maker::zip([] { auto e = Maker::validEntries(); e[0].path = "a.versioninfo.xml"; return e; }()),
        prefix + "Missing versioninfo.xml file");
    // The folder part of an entry's path is ignored when the version info is looked up.
    add("version info in a folder",
        Maker::zip([] { auto e = Maker::validEntries(); e[0].path = "meta/.versioninfo.xml"; return e; }()),
        "Device: Zarv morphline 61");
    add("not XML", Maker::zip(withVersionInfo("version 1.3.0")), prefix + "This is not a valid System Update file");
    add("wrong root", Maker::zip(withVersionInfo("<ProductVersionInfo product=\"Zarv morphline\"/>")),
        prefix + "This is not a valid System Update file");
    add("no architecture", Maker::zip(withVersionInfo(Maker::versionInfo("Zarv morphline", "1.3.0", ""))),
        prefix + "Invalid VersionInfo");
    add("other product", Maker::zip(withVersionInfo(Maker::versionInfo("Zarv quadrix", "1.3.0", "cm3"))),
        prefix + "Installer is for incorrect product");
    // The device is "Zarv morphline 61": "morphline" occurs in it but not at its start, and that
    // is not enough.
    add("name only inside the device name", Maker::zip(withVersionInfo(Maker::versionInfo("morphline", "1.3.0", "cm3"))),
        prefix + "Installer is for incorrect product");
    // The product attribute is a comma-separated list. "Zarv morph" matches because "Zarv
    // morphline 61" begins with it; the blank after the comma does not count.
    add("second listed product matches",
        Maker::zip(withVersionInfo(Maker::versionInfo("Zarv quadrix, Zarv morph", "1.3.0", "cm3"))),
        "Device: Zarv morphline 61");
    add("other architecture", Maker::zip(withVersionInfo(Maker::versionInfo("Zarv morphline", "1.3.0", "cm4"))),
        prefix + "Installer is for incorrect system architecture");
    add("no install.info", Maker::zip({ Maker::validEntries()[0], { "a.bin", "alpha" } }),
        prefix + "System updater missing install.info file");
    // The second one lies in folder x, but names are compared without folders, so it is a
    // duplicate.
    add("two install.info", Maker::zip([&] { auto e = withInstallInfo(head + "a.bin " + alphaSum); e.push_back({ "x/install.info", head }); return e; }()),
        prefix + "Duplicate file: install.info");
    add("5 Minutes", Maker::zip(withInstallInfo("VERSION 1.3.0\nTIME_EST 5 Minutes\na.bin " + alphaSum)),
        "Device: Zarv morphline 61");
    // Zero and negative estimates are refused with the same message as a missing TIME_EST line.
    add("estimate 0", Maker::zip(withInstallInfo("VERSION 1.3.0\nTIME_EST 0\na.bin " + alphaSum)),
        prefix + "Missing version string or time estimate");
    add("negative estimate", Maker::zip(withInstallInfo("VERSION 1.3.0\nTIME_EST -5\na.bin " + alphaSum)),
        prefix + "Missing version string or time estimate");
    add("no time line", Maker::zip(withInstallInfo("VERSION 1.3.0\na.bin " + alphaSum)),
        prefix + "Missing version string or time estimate");
    // The extra blank is not skipped here, so the version no longer equals the 1.3.0 of the
    // version info. After TIME_EST, two blanks are accepted.
    add("two blanks after VERSION", Maker::zip(withInstallInfo("VERSION  1.3.0\nTIME_EST 3\na.bin " + alphaSum)),
        prefix + "Version mismatch");
    // The message ends after the colon because the offending line is empty. b.bin is not in the
    // archive either, but lines are checked for form before files are looked up. A line break at
    // the very end is no empty line.
    add("empty line", Maker::zip(withInstallInfo(head + "a.bin " + alphaSum + "\n\nb.bin " + alphaSum)),
        prefix + "Malformed line in install.info: ");
    add("tab separator, CR LF lines", Maker::zip(withInstallInfo("VERSION 1.3.0\r\nTIME_EST 3\r\na.bin\t" + alphaSum + "\r\n")),
        "Device: Zarv morphline 61");
    add("two blanks between name and checksum", Maker::zip(withInstallInfo(head + "a.bin  " + alphaSum)),
        prefix + "Malformed line in install.info: a.bin  " + alphaSum);
    // An MD5 sum has 32 hex digits; dropping the first leaves 31.
    add("31-character checksum", Maker::zip(withInstallInfo(head + "a.bin " + alphaSum.substr(1))),
        prefix + "Malformed line in install.info: a.bin " + alphaSum.substr(1));
    // Listed names must be bare file names, although the entries themselves may sit in folders.
    add("name with a folder", Maker::zip(withInstallInfo(head + "sub/a.bin " + alphaSum)),
        prefix + "Malformed line in install.info: sub/a.bin " + alphaSum);
    add("name ..", Maker::zip(withInstallInfo(head + ".. " + alphaSum)),
        prefix + "Malformed line in install.info: .. " + alphaSum);
    add("no checksum line", Maker::zip(withInstallInfo(head)), prefix + "Missing checksum info");
    // "xfirmware.bin" ends with the listed name, so a comparison by suffix would wrongly find it.
    add("listed file missing", Maker::zip(withInstallInfo(head + "firmware.bin " + alphaSum, { { "xfirmware.bin", "alpha" } })),
        prefix + "Missing file: firmware.bin");
    // Refused although the first entry matches the checksum: with two candidates it would be
    // unclear which one is meant.
    add("two entries of a listed name", Maker::zip(withInstallInfo(head + "a.bin " + alphaSum, { { "one/a.bin", "alpha" }, { "two/a.bin", "beta" } })),
        prefix + "Duplicate file: a.bin");
    // The checksum of the empty file is right, so only the total of 0 bytes can cause the refusal.
    add("listed files empty", Maker::zip(withInstallInfo(head + "a.bin " + Maker::md5(""), { { "a.bin", "" } })),
        prefix + "Caluclated total file size is 0");
    // The same digits in upper case do not match: checksums are compared letter for letter.
    add("upper-case checksum", Maker::zip(withInstallInfo(head + "a.bin " + juce::String(alphaSum).toUpperCase().toStdString())),
        prefix + "Failed checksum verification for: a.bin");
    add("wrong checksum", Maker::zip(withInstallInfo(head + "a.bin " + Maker::md5("beta"))),
        prefix + "Failed checksum verification for: a.bin");
    add("the later of two checksums counts", Maker::zip(withInstallInfo(head + "a.bin " + Maker::md5("beta") + "\na.bin " + alphaSum)),
        "Device: Zarv morphline 61");
    add("an entry of 2 GiB", std::move(oversized), prefix + "File too large: a.bin");
    // Entry names are checked even when install.info does not list them, and the message shows the
    // full path.
    add("an unlisted entry named ..", Maker::zip([&] { auto e = withInstallInfo(head + "a.bin " + alphaSum); e.push_back({ "x/..", "dots" }); return e; }()),
        prefix + "Invalid file name: x/..");

    // With an empty architecture the product decides: a quadrix takes cm3 and refuses cm4, while
    // another product's cm4 image passes.
    cases.push_back({ "no architecture reported: quadrix needs cm3", Maker::zip(withVersionInfo(Maker::versionInfo("Zarv quadrix", "1.3.0", "cm3"))),
                      "Device: Zarv quadrix 49", "Zarv quadrix 49", "" });
    cases.push_back({ "no architecture reported: cm4 is not quadrix's", Maker::zip(withVersionInfo(Maker::versionInfo("Zarv quadrix", "1.3.0", "cm4"))),
                      prefix + "Installer is for incorrect system architecture", "Zarv quadrix 49", "" });
    cases.push_back({ "no architecture reported: another product is cm4", Maker::zip(withVersionInfo(Maker::versionInfo("Zarv future", "1.3.0", "cm4"))),
                      "Device: Zarv future 1", "Zarv future 1", "" });

    for (const auto& c : cases)
    {
        const auto outcome = runValidator(c.image, c.product, c.architecture);
        EXPECT_EQ(firstLine(outcome.output), c.expected) << c.what;
        // rfind with start position 0 can match only at the very beginning, so this is a
        // starts-with test.
        const bool valid = c.expected.rfind("Device: ", 0) == 0;
        EXPECT_EQ(outcome.status, valid ? 0 : 1) << c.what;
        if (valid)
        {
            // The line breaks on both sides demand a whole line. It must show the image's 1.3.0,
            // not the 1.2.0 that was passed as --version.
            EXPECT_NE(outcome.output.find("\nVersion to install: 1.3.0\n"), std::string::npos) << c.what;
        }
    }
}

TEST(ImageValidationTest, TimeEstimateTotalsAndPause)
{
    struct Case
    {
        const char* timeLine;
        int seconds;
    };
    // A number followed by "minute" or "Minutes" is multiplied by 60, so 5 gives 300; a bare
    // number is taken as seconds.
    const Case cases[] = {
        { "TIME_EST 5 Minutes", 300 }, { "TIME_EST 5 minute", 300 }, { "TIME_EST 5", 5 }, { "TIME_EST  7", 7 },
    };
    for (const auto& c : cases)
    {
        const auto image = Maker::zip(Maker::validEntries("1.3.0", c.timeLine));
        // False means the stream does not copy the data, so the image must outlive it.
        juce::MemoryInputStream input(image, false);
        juce::ZipFile zip(input);
        LastProgress progress;
        UpdateImageValidator validator(zip, progress);
        EXPECT_EQ(validator.validate("Zarv morphline 61", "cm3"), "") << c.timeLine;
        EXPECT_EQ(validator.installTimeEstimateSeconds, c.seconds) << c.timeLine;
        EXPECT_EQ(validator.versionToInstall, "1.3.0");
        // The sum of the listed files' sizes. After a full pass the total and the bytes done must
        // both reach it.
        EXPECT_EQ(validator.listedTotalBytes, 5006u);
        EXPECT_EQ(progress.totalBytes, 5006u);
        EXPECT_EQ(progress.doneBytes, 5006u);
        EXPECT_FLOAT_EQ(progress.last, 1.0f);
    }

    // About two seconds of pauses spread over the whole chunks of the pass.
    EXPECT_EQ(Calypter::updaterChecksumPauseMs(1048576), 250u);
    // 1 MiB is 8 chunks of 131072 bytes, and 2000 ms over 8 gives the 250 above. 30 MiB is 240
    // chunks, past the limit of 200, so there is no pause.
    EXPECT_EQ(Calypter::updaterChecksumPauseMs(30u * 1048576), 0u);
    EXPECT_EQ(Calypter::updaterChecksumPauseMs(131071), 0u) << "under one whole chunk: no pause";
    EXPECT_EQ(Calypter::updaterChecksumPauseMs(0), 0u);
}

TEST(ImageValidationTest, EntriesMatchByWholeFileName)
{
    // The order matters: the near miss comes first at index 0, then two entries with the wanted
    // file name at 1 and 2.
    const auto image = Maker::zip({ { "xfirmware.bin", "x" }, { "dir/firmware.bin", "f" }, { "firmware.bin", "g" },
                                    { "a.versioninfo.xml", "v" } });
    juce::MemoryInputStream input(image, false);
    juce::ZipFile zip(input);
    // The first match wins, so the result is 1 even though the entry at 2 has exactly the wanted
    // path.
    EXPECT_EQ(UpdateImageValidator::findEntryIndex(zip, "firmware.bin"), 1);
    EXPECT_EQ(UpdateImageValidator::findEntryIndex(zip, ".versioninfo.xml"), -1);
    EXPECT_EQ(UpdateImageValidator::getEntryFileName("dir/sub/firmware.bin"), "firmware.bin");
    EXPECT_EQ(UpdateImageValidator::getEntryFileName("firmware.bin"), "firmware.bin");
}

// A large image's checksums are computed on several threads; the failure
// reported is still that of the first failing file in list order, even when
// a later, smaller file fails first.
TEST(ImageValidationTest, FirstFailingFileInListOrderWinsOnManyThreads)
{
    struct Case
    {
        const char* what;
        std::vector<bool> bad; // per file, in list order: big.bin, mid.bin, tiny.bin
        std::string expected;
    };
    const Case cases[] = {
        {"all good", {false, false, false}, ""},
        {"the big first and the tiny last bad", {true, false, true}, "Failed checksum verification for: big.bin"},
        {"the two later ones bad", {false, true, true}, "Failed checksum verification for: mid.bin"},
        {"only the tiny last bad", {false, false, true}, "Failed checksum verification for: tiny.bin"},
    };
    // Past 200 whole chunks the pass has no pause and may run in parallel.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"big.bin", Maker::patternBytes(24u << 20)},
        {"mid.bin", Maker::patternBytes(4u << 20)},
        {"tiny.bin", Maker::patternBytes(1000)},
    };
    // Guards the premise of the test: 28 MiB are 224 whole chunks. Smaller files could bring the
    // pause back, and the threads would go untested.
    ASSERT_EQ(Calypter::updaterChecksumPauseMs((28u << 20) + 1000), 0u);
    Entries payload;
    std::vector<std::string> goodSums;
    for (const auto& [name, bytes] : files)
    {
        payload.push_back({name, bytes});
        goodSums.push_back(Maker::md5(bytes));
    }
    const auto badSum = Maker::md5("other");
    // Level 0 stores the entries, level 1 deflates them, so both ways of reading an entry are
    // covered.
    for (const int level : {0, 1})
        for (const auto& c : cases)
        {
            std::string info = "VERSION 1.3.0\nTIME_EST 3\n";
            for (std::size_t i = 0; i < files.size(); ++i)
                info += files[i].first + " " + (c.bad[i] ? badSum : goodSums[i]) + "\n";
            // One image per case, checked three ways: entries read through
            // the archive's streams, from the image's bytes, or from those
            // bytes while a file is read into them.
            const auto image = Maker::zip(withInstallInfo(info, payload), level);
            for (const int from : {0, 1, 2})
            {
                juce::MemoryInputStream input(image, false);
                juce::ZipFile zip(input);
                LastProgress progress;
                // For route 2 this validator stays unused; validateWhileReading makes its own from
                // a file.
                UpdateImageValidator validator(zip, progress, from == 1 ? &image : nullptr);
                const auto text =
                    from == 2 ? validateWhileReading(image, progress) : validator.validate("Zarv morphline 61", "cm3");
                EXPECT_EQ(text, juce::String(c.expected)) << c.what << ", level " << level << ", from " << from;
                if (c.expected.empty())
                {
                    // Checked only for good images, because a failing pass may stop before all
                    // bytes are hashed.
                    EXPECT_EQ(progress.doneBytes, (28u << 20) + 1000u) << level;
                    EXPECT_FLOAT_EQ(progress.last, 1.0f) << level;
                }
            }
        }
}

// Reading an entry from the image's bytes gives what the archive's stream
// gives, for damaged entries too.
TEST(ImageValidationTest, DamagedEntriesFailAlikeFromTheImageAndThroughTheArchive)
{
    const std::string payload = Maker::patternBytes(300000);
    // The checksum is taken from the undamaged bytes, so any damage that still yields data shows
    // as a mismatch.
    const std::string info = "VERSION 1.3.0\nTIME_EST 3\n" + Maker::checksumLine("a.bin", payload) + "\n";
    struct Case
    {
        const char* what;
        int level;
        std::function<void(juce::MemoryBlock&)> damage;
        const char* expected; // null: whatever the archive's stream gives
    };
    const auto findPayload = [](juce::MemoryBlock& zip)
    {
        // The entry's data starts after its local header ("a.bin" is its name).
        const auto* bytes = static_cast<const char*>(zip.getData());
        // Works only on the deflated images. In a stored one install.info's own text contains
        // "a.bin" in the clear, and the search would stop there instead of at the entry's header.
        const std::string all(bytes, zip.getSize());
        return all.find("a.bin", all.find("install.info") + 12) + 5;
    };
    const Case cases[] = {
        {"stored, whole", 0, [](juce::MemoryBlock&) {}, ""},
        {"deflated, whole", 6, [](juce::MemoryBlock&) {}, ""},
        {"stored, recorded longer than its data", 0,
         [](juce::MemoryBlock& zip) { Maker::setRecordedSize(zip, "a.bin", 300001); },
         "Checksum calculation failed on: a.bin"},
        {"deflated, recorded longer than its data", 6,
         [](juce::MemoryBlock& zip) { Maker::setRecordedSize(zip, "a.bin", 300001); },
         "Checksum calculation failed on: a.bin"},
        {"deflated, a byte changed", 6,
         [&](juce::MemoryBlock& zip) { static_cast<char*>(zip.getData())[findPayload(zip) + 100] ^= 0x55; }, nullptr},
        {"deflated, garbage", 6,
         [&](juce::MemoryBlock& zip)
         {
             // Overwrites the start of the deflated data. The low three bits of 0xff announce a
             // final block of the reserved type 3, which no inflater accepts, so reading fails at
             // once.
             auto* bytes = static_cast<char*>(zip.getData()) + findPayload(zip);
             for (int i = 0; i < 64; ++i)
                 bytes[i] = static_cast<char>(0xff);
         },
         "Checksum calculation failed on: a.bin"},
    };
    for (const auto& c : cases)
    {
        auto image = Maker::zip(withInstallInfo(info, {{"a.bin", payload}}), c.level);
        c.damage(image);
        // Index 0 is the archive's stream, 1 the image's bytes, 2 the bytes of a file still being
        // read. Index 0 is the reference for the other two.
        juce::String results[3];
        for (const bool fromImage : {false, true})
        {
            juce::MemoryInputStream input(image, false);
            juce::ZipFile zip(input);
            LastProgress progress;
            UpdateImageValidator validator(zip, progress, fromImage ? &image : nullptr);
            results[fromImage ? 1 : 0] = validator.validate("Zarv morphline 61", "cm3");
        }
        LastProgress progress;
        results[2] = validateWhileReading(image, progress);
        EXPECT_EQ(results[1], results[0]) << c.what;
        EXPECT_EQ(results[2], results[0]) << c.what << ", while the file is read";
        if (c.expected != nullptr)
            EXPECT_EQ(results[1], juce::String(c.expected)) << c.what;
    }
}

// More files than are hashed side by side, stored or deflated, some smaller
// than a chunk and one empty: checked on all threads at once from the image's
// bytes (while the file is read too), a pass gives what the archive's
// streams give, and its failure is the first failing file's in list order.
TEST(ImageValidationTest, ManyFilesCheckedSideBySideFailAsThroughTheArchive)
{
    // The sizes straddle the chunk of 131072 bytes: 65536 is half of one, 131073 one byte more
    // than one, 0 has none. The large files keep several threads busy while the small ones finish
    // early.
    const std::vector<std::size_t> sizes = {
        (4u << 20) + 13, 1000, 0, 3u << 20, (5u << 19) + 7, 65536, 8u << 20, 131073, 5u << 20, (3u << 20) + 5, 17};
    Entries payload;
    std::vector<std::string> goodSums;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        // Each file its own bytes: the pattern from another start. The names
        // sort as the files (install.info's lines are taken in name order).
        const auto bytes = Maker::patternBytes(sizes[i] + i).substr(i);
        // The zero keeps name order equal to index order: without it "f10.bin" would sort before
        // "f2.bin" and the expected first failure would change.
        payload.push_back({(i < 10 ? "f0" : "f") + std::to_string(i) + ".bin", bytes});
        goodSums.push_back(Maker::md5(bytes));
        total += bytes.size();
    }
    // The files add up to 26936339 bytes, or 205 whole chunks, just past the limit of 200.
    // Shrinking one of them can bring the pause back.
    ASSERT_EQ(Calypter::updaterChecksumPauseMs(total), 0u);
    const auto badSum = Maker::md5("other");

    struct Case
    {
        const char* what;
        std::vector<std::size_t> bad; // files listed with a wrong checksum
        const char* longer;           // a file recorded one byte longer than its data
        std::string expected;
    };
    // A wrong checksum and a short read rank by list position alone: f04 cut short beats a bad
    // f09, and a bad f03 beats f07 cut short.
    const Case cases[] = {
        {"all good", {}, nullptr, ""},
        {"two bad, a small one late", {6, 10}, nullptr, "Failed checksum verification for: f06.bin"},
        {"only the last bad", {10}, nullptr, "Failed checksum verification for: f10.bin"},
        {"the empty one bad", {2, 8}, nullptr, "Failed checksum verification for: f02.bin"},
        {"a file cut short, a later one bad", {9}, "f04.bin", "Checksum calculation failed on: f04.bin"},
        {"a bad file before one cut short", {3}, "f07.bin", "Failed checksum verification for: f03.bin"},
    };
    for (const int level : {0, 1})
        for (const auto& c : cases)
        {
            std::string info = "VERSION 1.3.0\nTIME_EST 3\n";
            for (std::size_t i = 0; i < payload.size(); ++i)
            {
                const bool bad = std::find(c.bad.begin(), c.bad.end(), i) != c.bad.end();
                info += payload[i].path + " " + (bad ? badSum : goodSums[i]) + "\n";
            }
            auto image = Maker::zip(withInstallInfo(info, payload), level);
            if (c.longer != nullptr)
            {
                // Dereferenced without a check, so the name in the case must be one of the
                // payload's.
                const auto& cut = *std::find_if(payload.begin(), payload.end(),
                                                [&](const auto& entry) { return entry.path == c.longer; });
                // One byte more than there is: f04.bin holds 2621447 bytes and is recorded with
                // 2621448, so reading it runs out of data before the checksum can be compared.
                Maker::setRecordedSize(image, cut.path, static_cast<juce::uint32>(cut.bytes.size() + 1));
            }
            juce::String results[3];
            for (const int from : {0, 1, 2})
            {
                juce::MemoryInputStream input(image, false);
                juce::ZipFile zip(input);
                LastProgress progress;
                UpdateImageValidator validator(zip, progress, from == 1 ? &image : nullptr);
                results[from] =
                    from == 2 ? validateWhileReading(image, progress) : validator.validate("Zarv morphline 61", "cm3");
                if (c.expected.empty())
                {
                    EXPECT_EQ(progress.doneBytes, total) << c.what << ", level " << level << ", from " << from;
                    EXPECT_FLOAT_EQ(progress.last, 1.0f) << c.what << ", level " << level << ", from " << from;
                }
            }
            // Only the archive's stream is held against the fixed text and the other two against
            // it, so a failure shows which route departs.
            EXPECT_EQ(results[0], juce::String(c.expected)) << c.what << ", level " << level;
            EXPECT_EQ(results[1], results[0]) << c.what << ", level " << level << ", from the image";
            EXPECT_EQ(results[2], results[0]) << c.what << ", level " << level << ", while the file is read";
        }
}

// A cancel at the first report ends the pass on every thread (validate
// returns) and never counts as a pass, though every checksum holds. How far
// the other threads got by then is the scheduler's, so the outcome's text is
// not asserted: once cancelled it means nothing.
TEST(ImageValidationTest, ACancelEndsTheSideBySidePassAndIsNoPass)
{
    // Sets the flag at every report, so the first one already cancels the pass, on whichever
    // thread it comes.
    class CancellingProgress : public Calypter::ProgressUpdater
    {
    public:
        void setProgress(float) override { cancelled = true; }
    };

    // Eight files of 6 MiB and a few bytes make 384 whole chunks, enough for a pass without pauses
    // and for work to remain when the first report arrives.
    Entries payload;
    std::string info = "VERSION 1.3.0\nTIME_EST 3\n";
    std::uint64_t total = 0;
    for (int i = 0; i < 8; ++i)
    {
        const auto bytes = Maker::patternBytes((6u << 20) + static_cast<std::size_t>(i));
        payload.push_back({"f" + std::to_string(i) + ".bin", bytes});
        // Every checksum is right, so nothing but the cancel can keep this image from passing.
        info += Maker::checksumLine(payload.back().path, bytes) + "\n";
        total += bytes.size();
    }
    for (const int level : {0, 1})
    {
        const auto image = Maker::zip(withInstallInfo(info, payload), level);
        juce::MemoryInputStream input(image, false);
        juce::ZipFile zip(input);
        CancellingProgress progress;
        UpdateImageValidator validator(zip, progress, &image);
        validator.validate("Zarv morphline 61", "cm3");
        EXPECT_TRUE(progress.cancelled.load()) << level;
        // Some bytes are counted before the first report, and the count cannot exceed the total,
        // which would mean bytes counted twice.
        EXPECT_GT(progress.doneBytes, 0u) << level;
        EXPECT_LE(progress.doneBytes, total) << level;
        // A passing image leaves its estimate here, such as 300 for five minutes. The 0 shows that
        // the cancelled run was not taken as a pass, although install.info gives 3.
        EXPECT_EQ(validator.installTimeEstimateSeconds, 0) << level;
    }
}
