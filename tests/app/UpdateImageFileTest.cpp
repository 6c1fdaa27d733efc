// Reading a saved update image whole, at once or while it is checked, from a
// file that changes length between the length query and the reads.
#include "UpdateImageMaker.h"

#include "UpdateImageFile.h"
#include "UpdateImageValidator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

using Calypter::Common::UpdateImageFile;
using Calypter::Common::UpdateImageValidator;
using Maker = ZarvTest::UpdateImageMaker;

namespace
{

/** An update image a few reads long, saved in a temporary file. */
struct SavedImage
{
    SavedImage()
        : bytes(Maker::zip(Maker::validEntries("1.3.0", "TIME_EST 3",
                                               { { "firmware.bin",
                                                   Maker::patternBytes(3 * UpdateImageFile::readBytes + 12345) } })))
    {
        restore();
    }
    ~SavedImage() { file.deleteFile(); }

    void restore() const { ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize())); }
    std::string path() const { return file.getFullPathName().toStdString(); }
    juce::int64 length() const { return static_cast<juce::int64>(bytes.getSize()); }

    /** Whether block is the first block.getSize() bytes of the image. */
    bool isPrefix(const juce::MemoryBlock& block) const
    {
        return block.getSize() <= bytes.getSize()
               && (block.getSize() == 0 || std::memcmp(block.getData(), bytes.getData(), block.getSize()) == 0);
    }

    const juce::MemoryBlock bytes;
    const juce::File file = juce::File::createTempFile(".zip");
};

/** Makes the saved file newLength bytes long. */
void changeLength(const SavedImage& image, juce::int64 newLength)
{
    if (newLength < image.length())
        std::filesystem::resize_file(image.path(), static_cast<std::uintmax_t>(newLength));
    else
        std::ofstream(image.path(), std::ios::binary | std::ios::app)
            << std::string(static_cast<size_t>(newLength - image.length()), 'x');
}

struct LengthChange
{
    const char* what;
    juce::int64 newLength;
};

std::vector<LengthChange> lengthChanges(const SavedImage& image)
{
    return {
        {"emptied", 0},
        {"cut inside the first read", 1000},
        {"cut after whole reads", 2 * UpdateImageFile::readBytes},
        {"cut inside the end read first", image.length() - 1000},
        {"one byte short", image.length() - 1},
        {"one byte longer", image.length() + 1},
        {"a read longer", image.length() + UpdateImageFile::readBytes},
    };
}

class NoReportedProgress : public Calypter::ProgressUpdater
{
public:
    void setProgress(float) override {}
};

/** Validates the image while it is read, as zarv_validate_image does: the
    validation's text, and whether the whole file was read. */
std::pair<juce::String, bool> validateWhileReading(UpdateImageFile& opened, juce::MemoryBlock& block)
{
    if (!opened.startReading(block))
        return {"not started", false};
    juce::String text;
    {
        const auto input = opened.createArrivingStream();
        juce::ZipFile zip(*input);
        NoReportedProgress progress;
        UpdateImageValidator validator(zip, progress, &block, &opened);
        text = validator.validate("Zarv morphline 61", "cm3");
    }
    return {text, opened.finishReading()};
}

} // namespace

TEST(UpdateImageFileTest, AFileThatChangesLengthAfterItsLengthWasTakenFails)
{
    SavedImage image;
    {
        juce::MemoryBlock block("old content", 11);
        ASSERT_TRUE(UpdateImageFile::load(image.file, block));
        EXPECT_EQ(block, image.bytes) << "an unchanged file is read whole, replacing what the block held";
    }

    const auto cases = lengthChanges(image);
    for (const auto& c : cases)
    {
        image.restore();
        UpdateImageFile opened(image.file);
        ASSERT_TRUE(opened.openedOk()) << c.what;
        EXPECT_EQ(opened.getLength(), image.length()) << c.what;
        changeLength(image, c.newLength);

        juce::MemoryBlock block;
        EXPECT_FALSE(opened.readInto(block)) << c.what;
        EXPECT_EQ(static_cast<juce::int64>(block.getSize()), std::min(c.newLength, image.length()))
            << c.what << ": the block holds what was read, never more than the length taken";
        EXPECT_TRUE(image.isPrefix(block)) << c.what;
    }

    EXPECT_FALSE(UpdateImageFile(image.file.getSiblingFile("missing.zip")).openedOk());
    EXPECT_FALSE(UpdateImageFile(image.file.getParentDirectory()).openedOk()) << "a folder";
    juce::MemoryBlock block("old content", 11);
    EXPECT_FALSE(UpdateImageFile::load(juce::File(), block));
    EXPECT_EQ(block.getSize(), 0u);
}

// Checking the image while it is read ends on every read failure, and the
// block then holds what a whole read would have left.
TEST(UpdateImageFileTest, ValidationWhileReadingPassesWholeFilesAndEndsOnReadFailures)
{
    SavedImage image;
    {
        UpdateImageFile opened(image.file);
        juce::MemoryBlock block("old content", 11);
        const auto [text, read] = validateWhileReading(opened, block);
        EXPECT_EQ(text, juce::String()) << "an unchanged file passes";
        EXPECT_TRUE(read);
        EXPECT_EQ(block, image.bytes);
    }

    for (const auto& c : lengthChanges(image))
    {
        image.restore();
        UpdateImageFile opened(image.file);
        ASSERT_TRUE(opened.openedOk()) << c.what;
        changeLength(image, c.newLength);

        juce::MemoryBlock block;
        const auto [text, read] = validateWhileReading(opened, block);
        EXPECT_FALSE(read) << c.what;
        if (c.newLength < image.length())
            EXPECT_NE(text, juce::String()) << c.what << ": bytes that never came fail the check";
        EXPECT_EQ(static_cast<juce::int64>(block.getSize()), std::min(c.newLength, image.length()))
            << c.what << ": the block holds what was read without a gap, never more than the length taken";
        EXPECT_TRUE(image.isPrefix(block)) << c.what;
    }

    // Left before the read ends: the reading thread stops.
    image.restore();
    juce::MemoryBlock block; // outlives the reading
    UpdateImageFile opened(image.file);
    ASSERT_TRUE(opened.startReading(block));
    EXPECT_FALSE(opened.waitForBytes(0, image.length() + 1)) << "past the length";
    EXPECT_TRUE(opened.waitForBytes(image.length() - 10, image.length()));
}

// An image of many files, stored or deflated, is checked on all threads at
// once while it is read: it passes whole, and a file cut or grown between the
// length query and the reads fails, the block holding what was read.
TEST(UpdateImageFileTest, ManyFilesCheckedSideBySideWhileReadingEndOnReadFailures)
{
    std::vector<Maker::Entry> payload;
    for (int i = 0; i < 10; ++i)
        payload.push_back(
            {"part" + std::to_string(i) + ".bin", Maker::patternBytes((3u << 20) + static_cast<std::size_t>(i) * 100000)
                                                      .substr(static_cast<std::size_t>(i))});
    for (const int level : {0, 1})
    {
        const auto bytes = Maker::zip(Maker::validEntries("1.3.0", "TIME_EST 3", payload), level);
        const auto file = juce::File::createTempFile(".zip");
        const auto length = static_cast<juce::int64>(bytes.getSize());
        for (const juce::int64 newLength : {length, length / 2, length - 1000, length + 1})
        {
            ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
            UpdateImageFile opened(file);
            ASSERT_TRUE(opened.openedOk());
            if (newLength < length)
                std::filesystem::resize_file(file.getFullPathName().toStdString(),
                                             static_cast<std::uintmax_t>(newLength));
            else if (newLength > length)
                std::ofstream(file.getFullPathName().toStdString(), std::ios::binary | std::ios::app) << 'x';

            juce::MemoryBlock block;
            const auto [text, read] = validateWhileReading(opened, block);
            const auto what = "level " + std::to_string(level) + ", length " + std::to_string(newLength);
            EXPECT_EQ(read, newLength == length) << what;
            if (newLength == length)
                EXPECT_EQ(text, juce::String()) << what;
            if (newLength < length)
                EXPECT_NE(text, juce::String()) << what << ": bytes that never came fail the check";
            EXPECT_EQ(static_cast<juce::int64>(block.getSize()), std::min(newLength, length)) << what;
            EXPECT_TRUE(block.getSize() <= bytes.getSize()
                        && std::memcmp(block.getData(), bytes.getData(), block.getSize()) == 0)
                << what;
        }
        file.deleteFile();
    }
}
