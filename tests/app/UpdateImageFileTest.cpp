// Reading a saved update image whole, from a file that changes length between
// the length query and the reads.
#include "UpdateImageMaker.h"

#include "UpdateImageFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

using Calypter::Common::UpdateImageFile;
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

} // namespace

TEST(UpdateImageFileTest, AFileThatChangesLengthAfterItsLengthWasTakenFails)
{
    SavedImage image;
    {
        juce::MemoryBlock block("old content", 11);
        ASSERT_TRUE(UpdateImageFile::load(image.file, block));
        EXPECT_EQ(block, image.bytes) << "an unchanged file is read whole, replacing what the block held";
    }

    struct Case
    {
        const char* what;
        juce::int64 newLength;
    };
    const Case cases[] = {
        { "emptied", 0 },
        { "cut inside the first read", 1000 },
        { "cut after whole reads", 2 * UpdateImageFile::readBytes },
        { "one byte short", image.length() - 1 },
        { "one byte longer", image.length() + 1 },
        { "a read longer", image.length() + UpdateImageFile::readBytes },
    };
    for (const auto& c : cases)
    {
        image.restore();
        UpdateImageFile opened(image.file);
        ASSERT_TRUE(opened.openedOk()) << c.what;
        EXPECT_EQ(opened.getLength(), image.length()) << c.what;
        if (c.newLength < image.length())
        {
            std::filesystem::resize_file(image.path(), static_cast<std::uintmax_t>(c.newLength));
        }
        else
        {
            std::ofstream(image.path(), std::ios::binary | std::ios::app)
                << std::string(static_cast<size_t>(c.newLength - image.length()), 'x');
        }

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
