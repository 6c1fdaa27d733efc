#pragma once

#include "FileSystem/ProgressUpdater.h"

#include <Poco/Path.h>

#include <cstdint>
#include <string>

namespace Calypter
{

/** The folder on an instrument into which an updater is written and from
    which its system update starts. */
extern const char* const updaterFolderPath;

/** Whether an install.info entry names a plain file: not empty, not "." or
    "..", and without "/", "\" or NUL. */
bool isPlainUpdaterFileName(const std::string& name);

/** The number atoi reads from text (leading white space, an optional sign,
    digits; 0 without digits), clamped to the 32-bit range. */
std::int32_t parseInstallInfoNumber(const std::string& text);

/** The pause after each 131072-byte chunk of a checksum pass over totalBytes,
    so that the pass takes about budgetMs longer than the reading alone: the
    budget divided by the number of whole chunks; none below 10 ms or for less
    than one whole chunk. */
std::uint32_t updaterChecksumPauseMs(std::uint64_t totalBytes, std::uint32_t budgetMs = 2000);

/** Checks an unpacked updater folder against its "install.info".

    install.info holds a line with "VERSION" (the version from its ninth
    character on), a line with "TIME_EST" (the time estimate read from its
    tenth character on) and one line per file: a plain file name and its MD5 as
    32 lower-case hexadecimal characters, separated by blanks. Blank lines are
    skipped; any other line, or a name that is not a plain file name ("..",
    anything with a slash), makes the folder fail.

    Every listed file must exist in the folder as a regular file with the
    listed digest. Returns the total size of the listed files, or 0 when the
    folder fails or the check is cancelled (progress.cancelled, never cleared
    here). version and timeEstimate are written once all listed files were
    found. Checksumming is paced so that it takes about pacingBudgetMs longer
    than the reading alone (no pause for less than 128 KiB, or below 10 ms per
    chunk). Blocks the calling thread; any thread may set cancelled.
*/
std::uint64_t checkUpdaterFolder(const Poco::Path& folder, std::string& version, std::int32_t& timeEstimate,
                                 ProgressUpdater& progress, std::uint32_t pacingBudgetMs = 2000);

/** MD5 of a local file, read in 131072-byte chunks. With a progress object,
    each chunk is added to doneBytes and reported, and a set cancelled stops the
    reading. pauseMs > 0 sleeps after every chunk. Returns false when the file
    cannot be opened or read, or when the reading was cancelled. */
bool computeFileMd5(const Poco::Path& file, std::uint8_t digest[16], ProgressUpdater* progress,
                    std::uint32_t pauseMs);

} // namespace Calypter
