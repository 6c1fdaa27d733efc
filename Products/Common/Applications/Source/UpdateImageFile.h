#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Calypter::Common
{

/** A saved update image, read whole into one block of memory that is sized
    from the file's length up front and filled by reads straight into it, a
    few pieces at once on as many threads, no more than the cores the process
    may use, where the system allows.

    The length is taken when the file is opened. A file that is shorter or
    longer by the time it is read fails: the block then holds only the bytes
    that were read, never more than that length. Images of 2 GiB or more are
    refused before anything is allocated. */
class UpdateImageFile
{
public:
    /** Longest image accepted (2 GiB less one byte). */
    static constexpr juce::int64 maxImageBytes = 0x7fffffff;
    /** Bytes asked of the system per read. */
    static constexpr int readBytes = 8 << 20;

    /** Opens the file and takes its length. */
    explicit UpdateImageFile(const juce::File& file);
    ~UpdateImageFile();

    /** False for a missing file, a folder, a file that cannot be opened or
        one of 2 GiB or more. */
    bool openedOk() const { return length >= 0; }
    /** The length taken at opening; -1 when not opened. */
    juce::int64 getLength() const { return length; }

    /** Replaces the block's content with the file's bytes; true when exactly
        the length taken at opening was read and the file ends there. */
    bool readInto(juce::MemoryBlock& image);

    /** Opens and reads: true when image holds the whole file. */
    static bool load(const juce::File& file, juce::MemoryBlock& image);

private:
    /** Reads up to count bytes at offset through the handle; the bytes read. */
    static juce::int64 readAt(int handle, char* bytes, juce::int64 offset, juce::int64 count);
    /** Fills the first length bytes in a few pieces on as many threads; the
        bytes read without a gap from the start. */
    juce::int64 readPieces(char* bytes);

    std::unique_ptr<juce::FileInputStream> stream;
    juce::int64 length = -1;
    /** A second handle for positioned reads from several threads; -1 where
        the system has none, and the stream reads alone. */
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE(UpdateImageFile)
};

} // namespace Calypter::Common
