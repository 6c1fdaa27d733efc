#pragma once

#include "FileSystem/ProgressUpdater.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace Calypter::Common
{

class UpdateImageFile;

/** The checks of an update image (a zip archive in memory) against the
    connected instrument: the version info (".versioninfo.xml": products,
    version, architecture), install.info (version, time estimate, one plain
    file name and MD5 per payload file) and the payload checksums.

    Every failure is one translated text; the texts of a passed check are
    empty. The progress object is not owned: its cancelled flag (set by any
    thread) stops the work within one chunk, and is never cleared here; once it
    is set the texts mean nothing and callers drop the outcome. Its counters
    and setProgress follow the checksum pass, on the calling thread. The
    checksums of a large image are computed by several threads at once: from
    the image's bytes, all of them (the calling thread too) inflate and hash
    the files chunk by chunk, several digests side by side; through the
    archive's streams, one file each. The failure reported is still that of
    the first failing file in the order of the checks. */
class UpdateImageValidator
{
public:
    /** The unit of the checksum pass's progress, pause and cancel. */
    static constexpr int chunkBytes = 131072;
    /** Bytes read from an entry's stream at a time (whole chunks). */
    static constexpr int readBytes = 8 * chunkBytes;
    /** Entries of 2 GiB or more are refused, never cut. */
    static constexpr juce::int64 maxEntryBytes = 0x7fffffff;

    /** image, when given, holds the bytes that zip was read from (and must
        outlive the validator): the checksum pass then reads the entries
        straight from them, inflating with a faster inflater, rather than
        through the archive's streams. arriving, when given, is the file still
        reading into image: the pass then waits for the bytes it reads. */
    UpdateImageValidator(juce::ZipFile& zip, ProgressUpdater& progress, const juce::MemoryBlock* image = nullptr,
                         UpdateImageFile* arriving = nullptr);

    /** An image has 2 entries or more; anything else (no zip at all included)
        is unreadable. */
    static bool hasEnoughEntries(const juce::ZipFile& zip);

    /** checkVersionInfo, then checkInstallInfo. */
    juce::String validate(const juce::String& deviceName, const juce::String& deviceArchitecture);

    /** Matches the device name against the image's products and the
        architecture (that of the matched product when the device reports
        none); on success versionToInstall holds the image's version. */
    juce::String checkVersionInfo(const juce::String& deviceName, const juce::String& deviceArchitecture);

    /** Reads install.info, checks it against versionToInstall and the archive
        and verifies every listed file's MD5; on success listedTotalBytes and
        installTimeEstimateSeconds are set. */
    juce::String checkInstallInfo();

    /** The MD5 of the listed entry against the expected lower-case text. */
    juce::String verifyChecksum(const juce::String& name, const juce::String& expected, std::uint32_t pauseMs);

    /** MD5 over size bytes of the stream, read readBytes at a time: after
        each chunk of chunkBytes the progress moves and the pause is slept,
        and the cancelled flag is read before each. False when the stream
        ends early, on an exception, or when cancelled. */
    bool computeMd5(juce::InputStream& stream, juce::int64 size, std::uint8_t digest[16], std::uint32_t pauseMs);

    /** At most this many threads compute checksums at once. */
    static constexpr unsigned maxChecksumThreads = 8;

    /** The first entry whose path is name or ends with "/" and name; -1. */
    static int findEntryIndex(const juce::ZipFile& zip, const juce::String& name);
    /** The part of an entry path after its last "/". */
    static juce::String getEntryFileName(const juce::String& path);
    /** The architecture of a served product when the device reports none:
        "cm3" for the served products, "cm4" for any other. */
    static juce::String getArchitectureForProduct(const juce::String& product);

    // What the checks leave behind.
    juce::String versionToInstall;
    std::uint64_t listedTotalBytes = 0;
    int installTimeEstimateSeconds = 0;

private:
    class EntryReadGate;
    class ChecksumPipeline;
    /** An entry of the image's directory, as the archive reads it. */
    struct RawEntry
    {
        std::uint64_t localHeader = 0; // where its local header starts in the image
        std::uint64_t compressedSize = 0;
        bool deflated = false;
    };
    /** Where an entry's data lies in the image. */
    struct RawData
    {
        const std::uint8_t* data = nullptr; // null when there is no local header
        std::uint64_t available = 0;        // compressed bytes there, cut at the image's end
    };
    /** The raw entries in the archive's entry order; empty when the image's
        directory does not give the archive's entries. */
    std::vector<RawEntry> findRawEntries() const;
    /** The entry's data, after its local header; waits for the header. */
    RawData locate(const RawEntry& entry) const;
    using ChecksumList = std::vector<std::pair<juce::String, juce::String>>;

    bool isCancelled() const { return progress.cancelled.load(); }
    /** The checksums of the listed files, in list order: the first failure's
        text, or an empty text (also when cancelled). */
    juce::String verifyChecksums(const ChecksumList& files, std::uint32_t pauseMs);
    juce::String verifyChecksumsInOrder(const ChecksumList& files, std::uint32_t pauseMs);
    /** One file per thread, through the archive's streams. */
    juce::String verifyChecksumsInParallel(const ChecksumList& files, unsigned threads);
    /** The raw entries' chunks, inflated and hashed by all threads at once
        (ChecksumPipeline). */
    juce::String verifyChecksumsInPipeline(const ChecksumList& files, unsigned threads);
    /** verifyChecksum with the hooks of either pass: keepGoing is asked
        before each chunk, chunkDone told after it; a gate, when given, guards
        the opening and every read of the entry. */
    juce::String verifyEntry(const juce::String& name, const juce::String& expected, std::uint32_t pauseMs,
                             const std::function<bool()>& keepGoing,
                             const std::function<void(std::uint64_t)>& chunkDone, EntryReadGate* gate);
    /** The MD5 of an entry read from the image; the same outcome as through
        the archive's stream. */
    bool hashRawEntry(const RawEntry& entry, juce::int64 size, std::uint8_t digest[16], std::uint32_t pauseMs,
                      const std::function<bool()>& keepGoing, const std::function<void(std::uint64_t)>& chunkDone);
    bool hashStream(juce::InputStream& stream, juce::int64 size, std::uint8_t digest[16], std::uint32_t pauseMs,
                    const std::function<bool()>& keepGoing, const std::function<void(std::uint64_t)>& chunkDone,
                    EntryReadGate* gate);
    int countEntriesNamed(const juce::String& fileName) const;
    /** Waits until count bytes at from in the image are there (at once when
        the image is not arriving); false when they never will be. */
    bool hasArrived(const std::uint8_t* from, std::uint64_t count) const;

    juce::ZipFile& zip;
    ProgressUpdater& progress;
    const juce::MemoryBlock* image;
    UpdateImageFile* arriving;
    std::vector<RawEntry> rawEntries;
};

} // namespace Calypter::Common
