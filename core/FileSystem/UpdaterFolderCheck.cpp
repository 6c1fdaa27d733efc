/*
 * Decides whether an unpacked updater folder is complete and intact, judging it by the digests in
 * its install.info. checkUpdaterFolder first parses that file, then sums the sizes of the listed
 * files, and only then hashes them one by one, so a missing file is found before the slow part
 * starts. The total from the middle step feeds both the progress fraction and the pause between
 * chunks. A total of 0 stands for failure and for cancellation alike.
 */
#include "FileSystem/UpdaterFolderCheck.h"

#include "Utility/BinaryFileRead.h"
#include "Utility/Md5.h"

#include <Poco/File.h>
#include <Poco/StringTokenizer.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace Calypter
{

const char* const updaterFolderPath = "/Updater/CurrentUpdater";

namespace
{

constexpr std::size_t chunkBytes = 131072;
// Bounds what readAll may load into memory, as the file is read whole.
constexpr std::int64_t maxInstallInfoBytes = 1 << 20;

bool isBlank(const std::string& line)
{
    return line.find_first_not_of(" \t\v\f\r") == std::string::npos;
}

struct InstallInfo
{
    std::string version;
    std::string timeText;
    std::int32_t timeEstimate = 0;
    std::map<std::string, std::string> digests;  // name -> digest text, byte-wise order
};

// On false, info may be partly filled, so the caller must drop it.
bool readInstallInfo(const Poco::Path& folder, InstallInfo& info)
{
    BinaryFileRead reader;
    if (!reader.open(Poco::Path(folder, "install.info").toString()))
        return false;
    if (reader.getSize() > maxInstallInfoBytes)
        return false;
    std::string text;
    if (!reader.readAll(text))
        return false;
    reader.close();

    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts: start then becomes size + 1 and ends the
        // loop.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();

        // The keywords match anywhere in the line and are tested before the file entry form,
        // VERSION first.
        if (line.find("VERSION") != std::string::npos)
        {
            // "VERSION=1.2" gives "1.2". The ninth character must exist, or the version stays
            // empty and the final test rejects the folder.
            info.version = line.size() > 8 ? line.substr(8) : std::string();
        }
        else if (line.find("TIME_EST") != std::string::npos)
        {
            info.timeText = line.size() > 9 ? line.substr(9) : std::string();
            info.timeEstimate = parseInstallInfoNumber(info.timeText);
        }
        else if (!isBlank(line))
        {
            Poco::StringTokenizer tokens(line, " ",
                                         Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
            // A file name containing a space yields three tokens and so fails the folder.
            if (tokens.count() != 2 || tokens[1].size() != 32 || !isPlainUpdaterFileName(tokens[0]))
                return false;
            // For a name listed twice the later digest wins, and the file is counted and hashed
            // once.
            info.digests[tokens[0]] = tokens[1];
        }
    }
    // An estimate of 0 also covers text without digits, since parsing gives 0 for both.
    return !info.version.empty() && !info.timeText.empty() && info.timeEstimate != 0 && !info.digests.empty();
}

} // namespace

// atoi without its undefined behaviour on overflow.
std::int32_t parseInstallInfoNumber(const std::string& text)
{
    // strtoll itself saturates at the long long limits, so the clamps below see a defined value:
    // "3000000000" becomes 2147483647.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<std::int32_t>(value);
}

bool isPlainUpdaterFileName(const std::string& name)
{
    // Without separators and dot names, joining the name to the folder cannot lead out of it. NUL
    // is refused because a C string path would end there.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos
        && name.find('\0') == std::string::npos;
}

std::uint32_t updaterChecksumPauseMs(std::uint64_t totalBytes, std::uint32_t budgetMs)
{
    // For 100 whole chunks (13107200 bytes) and a budget of 2000 the pause is 20 ms. From 201
    // chunks on the division gives 9 or less, and the pass runs without pauses.
    const std::uint64_t chunks = totalBytes / chunkBytes;
    if (chunks == 0)
        return 0;
    const auto pauseMs = static_cast<std::uint32_t>(budgetMs / chunks);
    return pauseMs < 10 ? 0 : pauseMs;
}

// digest is written only on success. An empty file skips the loop and yields the MD5 of no data.
bool computeFileMd5(const Poco::Path& file, std::uint8_t digest[16], ProgressUpdater* progress,
                    std::uint32_t pauseMs)
{
    try
    {
        Md5 md5;
        BinaryFileRead reader;
        if (!reader.open(file.toString()))
            return false;
        std::vector<char> buffer(chunkBytes);
        std::int64_t remaining = reader.getSize();
        // The size taken at opening fixes how much is read, so bytes appended later are not
        // hashed.
        while (remaining > 0)
        {
            if (progress != nullptr && progress->cancelled.load())
                return false;
            const std::size_t n = remaining < static_cast<std::int64_t>(chunkBytes)
                                      ? static_cast<std::size_t>(remaining)
                                      : chunkBytes;
            if (!reader.read(buffer.data(), n))
                return false;
            md5.update(buffer.data(), n);
            remaining -= static_cast<std::int64_t>(n);
            if (progress != nullptr)
                progress->addDone(n);
            if (pauseMs != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        md5.finish(digest);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

std::uint64_t checkUpdaterFolder(const Poco::Path& folder, std::string& version, std::int32_t& timeEstimate,
                                 ProgressUpdater& progress, std::uint32_t pacingBudgetMs)
{
    try
    {
        InstallInfo info;
        if (!readInstallInfo(folder, info))
            return 0;

        // This pass must come first: addDone divides by the total, and the pause depends on it.
        std::uint64_t total = 0;
        for (const auto& entry : info.digests)
        {
            if (progress.cancelled.load())
                return 0;
            Poco::File file(Poco::Path(folder, entry.first));
            if (!file.exists() || !file.isFile())
                return 0;
            total += file.getSize();
        }
        // Listed files that are all empty fail here, because 0 could not be told from a failure.
        if (total == 0)
            return 0;

        version = info.version;
        timeEstimate = info.timeEstimate;
        progress.totalBytes = total;
        progress.doneBytes = 0;

        // One pause, derived from the sum, serves all files, so the budget is shared and not spent
        // per file.
        const std::uint32_t pauseMs = updaterChecksumPauseMs(total, pacingBudgetMs);

        for (const auto& entry : info.digests)
        {
            std::uint8_t digest[16];
            if (!computeFileMd5(Poco::Path(folder, entry.first), digest, &progress, pauseMs))
                return 0;
            // The comparison is exact, so a digest in upper-case letters does not match.
            if (Md5::toHexString(digest) != entry.second)
                return 0;
        }
        // computeFileMd5 looks at cancelled only before a chunk; this catches a cancel that
        // arrives during or after the last one.
        return progress.cancelled.load() ? 0 : total;
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

} // namespace Calypter
