#include "UpdateImageValidator.h"

#include "SystemUpdaterApplicationContext.h"

#include "FileSystem/UpdaterFolderCheck.h"
#include "Utility/Md5.h"

#include <map>
#include <memory>
#include <vector>

namespace Calypter::Common
{
namespace
{

const char* const versionInfoName = ".versioninfo.xml";
const char* const installInfoName = "install.info";

juce::String withDetail(const char* text, const juce::String& detail)
{
    return juce::translate(text) + ": " + detail;
}

} // namespace

UpdateImageValidator::UpdateImageValidator(juce::ZipFile& archive, ProgressUpdater& progressObject)
    : zip(archive), progress(progressObject)
{
}

bool UpdateImageValidator::hasEnoughEntries(const juce::ZipFile& archive)
{
    return archive.getNumEntries() >= 2;
}

int UpdateImageValidator::findEntryIndex(const juce::ZipFile& archive, const juce::String& name)
{
    const juce::String suffix = "/" + name;
    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        const auto& path = archive.getEntry(i)->filename;
        if (path == name || path.endsWith(suffix))
            return i;
    }
    return -1;
}

juce::String UpdateImageValidator::getEntryFileName(const juce::String& path)
{
    return path.fromLastOccurrenceOf("/", false, false);
}

juce::String UpdateImageValidator::getArchitectureForProduct(const juce::String& product)
{
    return getServedProducts().contains(product) ? "cm3" : "cm4";
}

int UpdateImageValidator::countEntriesNamed(const juce::String& fileName) const
{
    int count = 0;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (getEntryFileName(zip.getEntry(i)->filename) == fileName)
            ++count;
    return count;
}

juce::String UpdateImageValidator::validate(const juce::String& deviceName, const juce::String& deviceArchitecture)
{
    auto failure = checkVersionInfo(deviceName, deviceArchitecture);
    if (failure.isNotEmpty())
        return failure;
    listedTotalBytes = 0;
    return checkInstallInfo();
}

juce::String UpdateImageValidator::checkVersionInfo(const juce::String& deviceName,
                                                    const juce::String& deviceArchitecture)
{
    const int index = findEntryIndex(zip, versionInfoName);
    if (index < 0)
        return TRANS("Missing $filename file").replace("$filename", "versioninfo.xml");
    const auto* entry = zip.getEntry(index);
    if (entry->uncompressedSize > maxEntryBytes)
        return withDetail("File too large", entry->filename);

    std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(index));
    if (stream == nullptr)
        return TRANS("Failed to open $filename file").replace("$filename", "versioninfo.xml");

    const auto xml = juce::XmlDocument::parse(stream->readEntireStreamAsString());
    // Element names are exact: the toolkit's hasTagName ignores letter case.
    if (xml == nullptr || xml->getTagName() != "SystemUpdateVersionInfo")
        return TRANS("This is not a valid System Update file");

    const auto products = xml->getStringAttribute("product");
    const auto version = xml->getStringAttribute("version");
    const auto architecture = xml->getStringAttribute("architecture");
    if (products.isEmpty() || version.isEmpty() || architecture.isEmpty())
        return TRANS("Invalid VersionInfo");

    juce::String matched;
    bool found = false;
    for (const auto& name : juce::StringArray::fromTokens(products, ",", ""))
    {
        const auto trimmed = name.trim();
        if (deviceName.startsWith(trimmed))
        {
            matched = trimmed;
            found = true;
            break;
        }
    }
    if (! found || matched.isEmpty())
        return TRANS("Installer is for incorrect product");

    const auto expectedArchitecture =
        deviceArchitecture.isNotEmpty() ? deviceArchitecture : getArchitectureForProduct(matched);
    if (expectedArchitecture != architecture)
        return TRANS("Installer is for incorrect system architecture");

    versionToInstall = version;
    return {};
}

juce::String UpdateImageValidator::checkInstallInfo()
{
    listedTotalBytes = 0;
    const int index = findEntryIndex(zip, installInfoName);
    if (index < 0)
        return TRANS("System updater missing install.info file");
    if (countEntriesNamed(installInfoName) > 1)
        return withDetail("Duplicate file", installInfoName);
    if (zip.getEntry(index)->uncompressedSize > maxEntryBytes)
        return withDetail("File too large", installInfoName);

    std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(index));
    if (stream == nullptr)
        return TRANS("Failed to open $filename file").replace("$filename", installInfoName);

    juce::String versionText;
    juce::String timeText;
    int timeEstimate = 0;
    std::map<juce::String, juce::String> checksums; // file name -> expected MD5, in name order
    while (! stream->isExhausted())
    {
        const auto line = stream->readNextLine();
        if (line.contains("VERSION"))
        {
            versionText = line.substring(8);
        }
        else if (line.contains("TIME_EST"))
        {
            timeText = line.substring(9);
            const auto number = static_cast<juce::int64>(parseInstallInfoNumber(timeText.toStdString()));
            const auto seconds = line.containsIgnoreCase("minute") ? number * 60 : number;
            timeEstimate = static_cast<int>(juce::jlimit<juce::int64>(INT32_MIN, INT32_MAX, seconds));
        }
        else
        {
            juce::StringArray tokens;
            tokens.addTokens(line, " \n\r\t", "\"");
            if (tokens.size() != 2 || tokens[1].length() != 32 || ! isPlainUpdaterFileName(tokens[0].toStdString()))
                return withDetail("Malformed line in install.info", line);
            checksums[tokens[0]] = tokens[1];
        }
    }

    // A negative estimate is no estimate: its timers and progress steps would
    // run backwards.
    if (versionText.isEmpty() || timeText.isEmpty() || timeEstimate <= 0)
        return TRANS("Missing version string or time estimate");
    if (versionText != versionToInstall)
        return TRANS("Version mismatch");
    if (checksums.empty())
        return TRANS("Missing checksum info");

    for (const auto& [name, checksum] : checksums)
    {
        if (isCancelled())
            return {};
        const int entryIndex = findEntryIndex(zip, name);
        if (entryIndex < 0)
            return withDetail("Missing file", name);
        if (countEntriesNamed(name) > 1)
            return withDetail("Duplicate file", name);
        const auto size = zip.getEntry(entryIndex)->uncompressedSize;
        if (size < 0 || size > maxEntryBytes)
            return withDetail("File too large", name);
        listedTotalBytes += static_cast<std::uint64_t>(size);
    }
    if (listedTotalBytes == 0)
        return TRANS("Caluclated total file size is 0");

    // Every entry goes to the instrument under its file name: those must be
    // plain names, and the entries whole.
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto& path = zip.getEntry(i)->filename;
        const auto fileName = getEntryFileName(path);
        if (fileName == versionInfoName || (fileName.isEmpty() && zip.getEntry(i)->uncompressedSize == 0))
            continue;
        if (! isPlainUpdaterFileName(fileName.toStdString()))
            return withDetail("Invalid file name", path);
        if (zip.getEntry(i)->uncompressedSize > maxEntryBytes)
            return withDetail("File too large", path);
    }

    progress.totalBytes = listedTotalBytes;
    progress.doneBytes = 0;
    const auto pauseMs = updaterChecksumPauseMs(listedTotalBytes);
    for (const auto& [name, checksum] : checksums)
    {
        if (isCancelled())
            return {};
        auto failure = verifyChecksum(name, checksum, pauseMs);
        if (failure.isNotEmpty())
            return failure;
    }

    installTimeEstimateSeconds = timeEstimate;
    return {};
}

juce::String UpdateImageValidator::verifyChecksum(const juce::String& name, const juce::String& expected,
                                                  std::uint32_t pauseMs)
{
    const int index = findEntryIndex(zip, name);
    std::unique_ptr<juce::InputStream> stream(index >= 0 ? zip.createStreamForEntry(index) : nullptr);
    if (stream == nullptr)
        return withDetail("Failed to open", name);

    std::uint8_t digest[Md5::digestSize];
    if (! computeMd5(*stream, zip.getEntry(index)->uncompressedSize, digest, pauseMs))
        return withDetail("Checksum calculation failed on", name);
    if (juce::String(Md5::toHexString(digest)) != expected)
        return withDetail("Failed checksum verification for", name);
    return {};
}

bool UpdateImageValidator::computeMd5(juce::InputStream& stream, juce::int64 size, std::uint8_t digest[16],
                                      std::uint32_t pauseMs)
{
    try
    {
        Md5 md5;
        std::vector<char> buffer(static_cast<size_t>(juce::jlimit<juce::int64>(0, readBytes, size)));
        auto remaining = size;
        while (remaining > 0)
        {
            if (isCancelled())
                return false;
            const int n = static_cast<int>(juce::jmin<juce::int64>(remaining, readBytes));
            if (stream.read(buffer.data(), n) != n)
                return false;
            // Progress, pause and cancel go by chunk within the read.
            for (int offset = 0; offset < n; offset += chunkBytes)
            {
                if (offset > 0 && isCancelled())
                    return false;
                const int part = juce::jmin(n - offset, chunkBytes);
                md5.update(buffer.data() + offset, static_cast<std::size_t>(part));
                progress.addDone(static_cast<std::uint64_t>(part));
                if (pauseMs != 0)
                    juce::Thread::sleep(static_cast<int>(pauseMs));
            }
            remaining -= n;
        }
        md5.finish(digest);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace Calypter::Common
