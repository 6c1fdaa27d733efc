#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace ZarvTest
{

/** Builds update images (zip archives) for tests. */
class UpdateImageMaker
{
public:
    struct Entry
    {
        std::string path;
        std::string bytes;
    };

    /** ".versioninfo.xml" content. */
    static std::string versionInfo(const std::string& product, const std::string& version,
                                   const std::string& architecture);
    /** Lower-case hexadecimal MD5. */
    static std::string md5(const std::string& bytes);
    /** A checksum line: name, a blank, the MD5 of bytes. */
    static std::string checksumLine(const std::string& name, const std::string& bytes);

    /** The entries of a valid image for "Zarv morphline" on "cm3": the version
        info, install.info with the time line given, and the payload files. */
    static std::vector<Entry> validEntries(const std::string& version = "1.3.0",
                                           const std::string& timeLine = "TIME_EST 3",
                                           const std::vector<Entry>& payload = {
                                               { "firmware.bin", std::string(5000, 'f') },
                                               { "boot/loader.bin", "loader" } });

    /** A zip archive of the entries, in their order (stored or deflated). */
    static juce::MemoryBlock zip(const std::vector<Entry>& entries, int compressionLevel = 0);

    /** The zip archive of the entries, stored, as the install panel takes it. */
    static std::shared_ptr<const juce::MemoryBlock> image(const std::vector<Entry>& entries = validEntries());

    /** Rewrites the uncompressed size that the central directory records for
        an entry (the entry's data stays as it is). */
    static void setRecordedSize(juce::MemoryBlock& zip, const std::string& path, juce::uint32 size);

    /** Bytes i of a file: a pattern that shows any misplaced chunk. */
    static std::string patternBytes(std::size_t size);
};

} // namespace ZarvTest
