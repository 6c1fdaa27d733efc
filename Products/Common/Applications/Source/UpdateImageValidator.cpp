#include "UpdateImageValidator.h"

#include "SystemUpdaterApplicationContext.h"
#include "UpdateImageFile.h"

#include "Platform/UsableCores.h"

#include "FileSystem/UpdaterFolderCheck.h"
#include "Utility/Md5.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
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

/** Lets the entry streams of one archive be read from several threads. The
    toolkit's zip streams read their shared source under the archive's lock,
    but opening one reads the entry's header without it: an opening waits for
    the reads under way and holds back new ones until it is done. */
class UpdateImageValidator::EntryReadGate
{
public:
    void beginRead()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return ! opening; });
        ++readers;
    }

    void endRead()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            --readers;
        }
        changed.notify_all();
    }

    void beginOpen()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return ! opening; });
        opening = true;
        changed.wait(guard, [this] { return readers == 0; });
    }

    void endOpen()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            opening = false;
        }
        changed.notify_all();
    }

    /** Holds a gate, when there is one, for one read or one opening. */
    class Hold
    {
    public:
        Hold(EntryReadGate* g, bool forOpening) : gate(g), opens(forOpening)
        {
            if (gate != nullptr)
                opens ? gate->beginOpen() : gate->beginRead();
        }
        ~Hold()
        {
            if (gate != nullptr)
                opens ? gate->endOpen() : gate->endRead();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        EntryReadGate* gate;
        bool opens;
    };

private:
    std::mutex lock;
    std::condition_variable changed;
    int readers = 0;
    bool opening = false;
};

UpdateImageValidator::UpdateImageValidator(juce::ZipFile& archive, ProgressUpdater& progressObject,
                                           const juce::MemoryBlock* imageBytes, UpdateImageFile* arrivingFile)
    : zip(archive), progress(progressObject), image(imageBytes), arriving(arrivingFile)
{
}

bool UpdateImageValidator::hasArrived(const std::uint8_t* from, std::uint64_t count) const
{
    if (arriving == nullptr)
        return true;
    const auto at = static_cast<juce::int64>(from - static_cast<const std::uint8_t*>(image->getData()));
    return arriving->waitForBytes(at, at + static_cast<juce::int64>(count));
}

namespace
{

std::uint32_t le16(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

std::uint32_t le32(const std::uint8_t* p)
{
    return le16(p) | le16(p + 2) << 16;
}

/** The bytes at [offset, offset + 4) as a little-endian number; 0 past the end. */
std::uint32_t le32At(const std::uint8_t* bytes, std::uint64_t size, std::int64_t offset)
{
    return offset >= 0 && static_cast<std::uint64_t>(offset) + 4 <= size ? le32(bytes + offset) : 0;
}

/** The central directory's position and entry count, found as the toolkit's
    zip reader finds them (the same search, the same repair of an offset that
    points past the directory's signature). */
std::int64_t findCentralDirectory(const std::uint8_t* bytes, std::uint64_t size, int& numEntries)
{
    auto pos = static_cast<std::int64_t>(size);
    const auto lowest = std::max<std::int64_t>(0, pos - 1048576);
    std::uint8_t window[32] = {};
    while (pos > lowest)
    {
        pos = std::max<std::int64_t>(0, pos - 22);
        std::memcpy(window + 22, window, 4);
        if (static_cast<std::uint64_t>(pos) + 22 > size)
            return 0;
        std::memcpy(window, bytes + pos, 22);
        for (int i = 0; i < 22; ++i)
        {
            if (le32(window + i) == 0x06054b50u)
            {
                const auto at = pos + i;
                if (static_cast<std::uint64_t>(at) + 22 > size)
                    return -1; // the toolkit would read a cut record: leave it to the toolkit
                numEntries = static_cast<int>(le16(bytes + at + 10));
                auto offset = static_cast<std::int64_t>(le32(bytes + at + 16));
                if (offset >= 4 && le32At(bytes, size, offset) != 0x02014b50u
                    && le32At(bytes, size, offset - 4) == 0x02014b50u)
                    offset -= 4;
                return offset;
            }
        }
    }
    return 0;
}

} // namespace

std::vector<UpdateImageValidator::RawEntry> UpdateImageValidator::findRawEntries() const
{
    if (image == nullptr)
        return {};
    const auto* bytes = static_cast<const std::uint8_t*>(image->getData());
    const std::uint64_t size = image->getSize();
    // The search for the directory's end covers the last megabyte.
    const std::uint64_t searched = std::min<std::uint64_t>(size, 1048576 + 22);
    if (! hasArrived(bytes + size - searched, searched))
        return {};
    int numEntries = 0;
    const auto directory = findCentralDirectory(bytes, size, numEntries);
    if (directory < 0 || static_cast<std::uint64_t>(directory) >= size
        || ! hasArrived(bytes + directory, size - static_cast<std::uint64_t>(directory)))
        return {};

    std::vector<RawEntry> found;
    std::uint64_t pos = static_cast<std::uint64_t>(directory);
    for (int i = 0; i < numEntries && pos + 46 <= size; ++i)
    {
        const auto* record = bytes + pos;
        const auto nameLength = le16(record + 28);
        if (pos + 46 + nameLength > size)
            break;
        RawEntry entry;
        entry.deflated = le16(record + 10) != 0;
        entry.compressedSize = le32(record + 20);
        const std::int64_t uncompressedSize = le32(record + 24);
        entry.localHeader = le32(record + 42);
        // The entry must be the archive's: same place in the order, same name and size.
        const auto* held = zip.getEntry(static_cast<int>(found.size()));
        if (held == nullptr || held->uncompressedSize != uncompressedSize
            || held->filename
                   != juce::String::fromUTF8(reinterpret_cast<const char*>(record + 46), static_cast<int>(nameLength)))
            return {};
        // Its local header is read when the entry is: the bytes there may
        // still be on their way.
        found.push_back(entry);
        pos += 46u + nameLength + le16(record + 30) + le16(record + 32);
    }
    if (static_cast<int>(found.size()) != zip.getNumEntries())
        return {};
    return found;
}

UpdateImageValidator::RawData UpdateImageValidator::locate(const RawEntry& entry) const
{
    RawData found;
    const auto* bytes = static_cast<const std::uint8_t*>(image->getData());
    const std::uint64_t size = image->getSize();
    const auto localHeader = entry.localHeader;
    if (localHeader + 30 <= size && hasArrived(bytes + localHeader, 30) && le32(bytes + localHeader) == 0x04034b50u)
    {
        const auto start = localHeader + 30 + le16(bytes + localHeader + 26) + le16(bytes + localHeader + 28);
        if (start < size)
        {
            found.data = bytes + start;
            found.available = std::min(entry.compressedSize, size - start);
        }
    }
    return found;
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
    rawEntries = findRawEntries();
    auto failure = verifyChecksums(ChecksumList(checksums.begin(), checksums.end()), pauseMs);
    if (failure.isNotEmpty() || isCancelled())
        return failure;

    installTimeEstimateSeconds = timeEstimate;
    return {};
}

juce::String UpdateImageValidator::verifyChecksums(const ChecksumList& files, std::uint32_t pauseMs)
{
    // A small image's pass is paced to be seen (the pause); it stays on this
    // thread, as does a single file that only needs hashing.
    const unsigned cores = usableCores();
    std::size_t useful = files.size();
    if (! rawEntries.empty())
    {
        // From the image's bytes, a deflated file's inflating and hashing
        // can run side by side as well.
        for (const auto& file : files)
        {
            const int index = findEntryIndex(zip, file.first);
            if (index >= 0 && static_cast<std::size_t>(index) < rawEntries.size()
                && rawEntries[static_cast<std::size_t>(index)].deflated)
            {
                ++useful;
                break;
            }
        }
    }
    const auto threads = static_cast<unsigned>(std::min<std::size_t>(
        { useful, static_cast<std::size_t>(cores), static_cast<std::size_t>(maxChecksumThreads) }));
    if (pauseMs == 0 && threads > 1)
        return rawEntries.empty() ? verifyChecksumsInParallel(files, threads)
                                  : verifyChecksumsInPipeline(files, threads);
    return verifyChecksumsInOrder(files, pauseMs);
}

/** The checksum pass over the image's bytes on several threads, each taking
    whatever work there is: inflating a chunk of one file (a file is inflated
    by one thread at a time, into one of its two chunk buffers), or hashing
    the oldest waiting chunk of every file at once, side by side
    (Md5::updateSideBySide). So reading (by the image's own threads),
    inflating and hashing of different files and chunks overlap, and no
    thread waits while a chunk could be inflated or hashed. Up to Md5::maxLanes
    files are under way at once, taken in list order; a thread that finds
    nothing to do waits for the bytes the nearest file needs, or for another
    thread's chunk. The calling thread works too, and reports the progress.
    The outcome is that of the pass in order: the first failing file in list
    order, whose text is that of verifyEntry; files after it are not needed. */
class UpdateImageValidator::ChecksumPipeline
{
public:
    ChecksumPipeline(UpdateImageValidator& validator, const ChecksumList& list) : owner(validator)
    {
        files.resize(list.size());
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            auto& file = files[i];
            file.order = i;
            file.name = list[i].first;
            file.expected = list[i].second;
            const int index = findEntryIndex(owner.zip, file.name);
            if (index >= 0 && static_cast<std::size_t>(index) < owner.rawEntries.size())
            {
                file.index = index;
                file.raw = owner.rawEntries[static_cast<std::size_t>(index)];
                file.size = owner.zip.getEntry(index)->uncompressedSize;
            }
        }
    }

    juce::String run(unsigned threads)
    {
        std::vector<std::thread> helpers;
        helpers.reserve(threads - 1);
        for (unsigned i = 1; i < threads; ++i)
        {
            try
            {
                helpers.emplace_back([this] { work(false); });
            }
            catch (const std::system_error&)
            {
                break;
            }
        }
        work(true);
        for (auto& helper : helpers)
            helper.join();
        reportProgress();

        if (owner.isCancelled())
            return {};
        return firstFailure == none ? juce::String() : files[firstFailure].failure;
    }

private:
    static constexpr auto none = static_cast<std::size_t>(-1);
    static constexpr std::size_t maxUnderWay = Md5::maxLanes;
    static constexpr std::uint32_t chunkBytes = static_cast<std::uint32_t>(UpdateImageValidator::chunkBytes);

    struct Chunk
    {
        const std::uint8_t* bytes = nullptr;
        std::uint32_t size = 0;
    };

    struct File
    {
        std::size_t order = 0;
        juce::String name;
        juce::String expected;
        int index = -1; // in the archive; -1: not there
        RawEntry raw;
        juce::int64 size = 0;

        // Under the lock.
        bool started = false;
        bool finished = false;  // passed, failed or not needed
        bool producing = false; // a thread inflates (or opens) it
        bool hashing = false;   // a thread hashes its oldest chunk
        Chunk chunks[2];        // made and not yet hashed, oldest first
        int ready = 0;
        juce::int64 produced = 0; // bytes of the file made into chunks
        juce::String failure;

        // The thread that produces.
        bool opened = false;
        RawData data;
        std::unique_ptr<inflate_state> inflater;
        std::vector<std::uint8_t> buffers[2];
        std::uint64_t fed = 0; // compressed bytes given to the inflater
        unsigned made = 0;     // chunks made

        // The thread that hashes.
        Md5 md5;
        juce::int64 hashed = 0;
    };

    /** What a thread does next. */
    struct Task
    {
        enum Kind
        {
            stop,
            produce,
            hash,
            waitForBytes,
            waitForOthers,
        } kind = stop;
        File* file = nullptr;               // produce
        std::vector<File*> batch;           // hash
        const std::uint8_t* from = nullptr; // waitForBytes
        std::uint64_t count = 0;
    };

    /** Where count bytes at from stand in the arriving image. */
    UpdateImageFile::Arrival arrivalOf(const std::uint8_t* from, std::uint64_t count) const
    {
        if (owner.arriving == nullptr)
            return UpdateImageFile::Arrival::here;
        const auto at = static_cast<juce::int64>(from - static_cast<const std::uint8_t*>(owner.image->getData()));
        return owner.arriving->checkBytes(at, at + static_cast<juce::int64>(count));
    }

    /** The bytes a file's next step reads, when they are in the image: its
        local header before it is opened, else the next chunk stored, or the
        next compressed bytes of a deflated file. False when it reads none. */
    bool nextBytes(const File& file, const std::uint8_t*& from, std::uint64_t& count) const
    {
        const auto* bytes = static_cast<const std::uint8_t*>(owner.image->getData());
        if (! file.opened)
        {
            if (file.raw.localHeader + 30 > owner.image->getSize())
                return false;
            from = bytes + file.raw.localHeader;
            count = 30;
            return true;
        }
        if (file.data.data == nullptr)
            return false;
        if (! file.raw.deflated)
        {
            from = file.data.data + file.produced;
            count = static_cast<std::uint64_t>(std::min<juce::int64>(file.size - file.produced, chunkBytes));
            return true;
        }
        if (file.fed >= file.data.available)
            return false;
        // Enough for a chunk, as a rule: the inflater waits for the rest.
        from = file.data.data + file.fed;
        count = std::min<std::uint64_t>(file.data.available - file.fed, 2 * std::uint64_t(chunkBytes));
        return true;
    }

    bool needed(const File& file) const { return ! owner.isCancelled() && file.order < firstFailure; }

    /** Ends a file; a failure makes the files after it unneeded. Under the lock. */
    void finish(File& file, const juce::String& failure)
    {
        file.finished = true;
        --underWay;
        if (failure.isEmpty())
            return;
        file.failure = failure;
        if (file.order < firstFailure)
            firstFailure = file.order;
    }

    /** Drops the files that are no longer needed and starts the next ones in
        list order; under the lock. */
    void updateFiles()
    {
        for (auto& file : files)
            if (file.started && ! file.finished && ! file.producing && ! file.hashing && ! needed(file))
                finish(file, {});
        while (nextFile < files.size() && underWay < maxUnderWay && needed(files[nextFile]))
        {
            auto& file = files[nextFile++];
            file.started = true;
            ++underWay;
            if (file.index < 0)
                finish(file, withDetail("Failed to open", file.name)); // not a raw entry (cannot be: as verifyEntry)
        }
    }

    /** The next task; under the lock. */
    Task choose()
    {
        updateFiles();
        Task task;
        if (owner.isCancelled())
            return task;

        std::vector<File*> hashable;
        File* best = nullptr;
        File* nearest = nullptr; // waiting for the bytes nearest the start
        const std::uint8_t* nearestFrom = nullptr;
        std::uint64_t nearestCount = 0;
        std::size_t open = 0;
        bool busy = false;
        for (auto& file : files)
        {
            if (! file.started || file.finished)
                continue;
            ++open;
            busy = busy || file.producing || file.hashing;
            if (file.ready > 0 && ! file.hashing)
                hashable.push_back(&file);
            if (file.producing || file.ready == 2 || (file.opened && file.produced >= file.size))
                continue;
            const std::uint8_t* from = nullptr;
            std::uint64_t count = 0;
            if (nextBytes(file, from, count) && arrivalOf(from, count) == UpdateImageFile::Arrival::pending)
            {
                if (nearest == nullptr || from < nearestFrom)
                {
                    nearest = &file;
                    nearestFrom = from;
                    nearestCount = count;
                }
                continue;
            }
            // Fill the lanes evenly; the most left to do first.
            if (best == nullptr || file.ready < best->ready
                || (file.ready == best->ready && file.size - file.produced > best->size - best->produced))
                best = &file;
        }
        if (open == 0 && nextFile >= files.size())
            return task; // all done
        const std::size_t lanes = std::min(open, Md5::maxLanes);
        if (! hashable.empty() && (hashable.size() >= lanes || best == nullptr))
        {
            task.kind = Task::hash;
            task.batch = std::move(hashable);
            return task;
        }
        if (best != nullptr)
        {
            task.kind = Task::produce;
            task.file = best;
            return task;
        }
        if (nearest != nullptr)
        {
            task.kind = Task::waitForBytes;
            task.from = nearestFrom;
            task.count = nearestCount;
            return task;
        }
        if (busy)
            task.kind = Task::waitForOthers;
        return task;
    }

    void work(bool reports)
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;)
        {
            auto task = choose();
            if (task.kind == Task::stop)
                break;
            if (task.kind == Task::waitForOthers)
            {
                if (reports && pendingBytes != 0)
                {
                    guard.unlock();
                    reportProgress();
                    guard.lock();
                    continue;
                }
                changed.wait(guard);
                continue;
            }
            if (task.kind == Task::waitForBytes)
            {
                guard.unlock();
                owner.hasArrived(task.from, task.count);
                if (reports)
                    reportProgress();
                guard.lock();
                continue;
            }
            if (task.kind == Task::produce)
            {
                auto& file = *task.file;
                file.producing = true;
                guard.unlock();
                juce::String failure;
                Chunk chunk;
                const bool made = produce(file, chunk, failure);
                guard.lock();
                file.producing = false;
                if (! made)
                    finish(file, failure);
                else if (chunk.size != 0)
                {
                    file.chunks[file.ready++] = chunk;
                    file.produced += chunk.size;
                }
                else if (file.size == 0)
                {
                    hashFinished(file); // nothing to hash
                }
            }
            else
            {
                for (auto* file : task.batch)
                    file->hashing = true;
                guard.unlock();
                hashBatch(task.batch);
                guard.lock();
                for (auto* file : task.batch)
                {
                    file->hashing = false;
                    pendingBytes += file->chunks[0].size;
                    file->hashed += file->chunks[0].size;
                    file->chunks[0] = file->chunks[1];
                    --file->ready;
                    if (file->hashed == file->size)
                        hashFinished(*file);
                }
            }
            changed.notify_all();
            if (reports && pendingBytes != 0)
            {
                guard.unlock();
                reportProgress();
                guard.lock();
            }
        }
        changed.notify_all();
    }

    /** Compares a wholly hashed file's digest; under the lock. */
    void hashFinished(File& file)
    {
        std::uint8_t digest[Md5::digestSize];
        file.md5.finish(digest);
        if (juce::String(Md5::toHexString(digest)) != file.expected)
            finish(file, withDetail("Failed checksum verification for", file.name));
        else
            finish(file, {});
    }

    /** The file's next chunk, made by this thread alone: opened first, then
        stored bytes waited for, or inflated into a free buffer. A chunk of no
        bytes when it is opened (or has none). False, with the failure's
        text, when the file cannot be read whole; hashRawEntry's failures. */
    bool produce(File& file, Chunk& chunk, juce::String& failure)
    {
        failure = withDetail("Checksum calculation failed on", file.name);
        try
        {
            if (! file.opened)
            {
                file.opened = true;
                file.data = owner.locate(file.raw);
                if (file.raw.deflated && file.size > 0)
                {
                    file.inflater = std::make_unique<inflate_state>();
                    isal_inflate_init(file.inflater.get());
                    file.inflater->crc_flag = ISAL_DEFLATE;
                    const auto bufferBytes = static_cast<std::size_t>(std::min<juce::int64>(file.size, chunkBytes));
                    file.buffers[0].resize(bufferBytes);
                    file.buffers[1].resize(bufferBytes);
                }
                else if (file.data.available < static_cast<std::uint64_t>(std::max<juce::int64>(file.size, 0)))
                {
                    return false; // a stored entry cut short
                }
                return true;
            }

            const auto part = static_cast<std::uint32_t>(std::min<juce::int64>(file.size - file.produced, chunkBytes));
            if (file.inflater == nullptr)
            {
                chunk.bytes = file.data.data + file.produced;
                chunk.size = part;
                return owner.hasArrived(chunk.bytes, part);
            }

            auto& inflater = *file.inflater;
            auto& buffer = file.buffers[file.made % 2];
            inflater.next_out = buffer.data();
            inflater.avail_out = part;
            while (inflater.avail_out > 0)
            {
                if (inflater.avail_in == 0 && file.fed < file.data.available)
                {
                    const auto count = std::min<std::uint64_t>(file.data.available - file.fed, chunkBytes);
                    if (! owner.hasArrived(file.data.data + file.fed, count))
                        return false;
                    inflater.next_in = const_cast<std::uint8_t*>(file.data.data + file.fed);
                    inflater.avail_in = static_cast<std::uint32_t>(count);
                    file.fed += count;
                }
                const auto before = inflater.avail_out;
                const auto inBefore = inflater.avail_in;
                if (isal_inflate(&inflater) < 0)
                    return false;
                if (inflater.avail_out == before && inflater.avail_in == inBefore)
                    return false; // the data ends before the entry's size
            }
            ++file.made;
            chunk.bytes = buffer.data();
            chunk.size = part;
            return true;
        }
        catch (const std::exception&)
        {
            return false;
        }
    }

    /** The oldest chunk of each file of the batch into its digest. */
    static void hashBatch(const std::vector<File*>& batch)
    {
        Md5* digests[Md5::maxLanes];
        const void* data[Md5::maxLanes];
        std::size_t sizes[Md5::maxLanes];
        for (std::size_t first = 0; first < batch.size(); first += Md5::maxLanes)
        {
            const auto count = std::min(Md5::maxLanes, batch.size() - first);
            for (std::size_t i = 0; i < count; ++i)
            {
                auto& file = *batch[first + i];
                digests[i] = &file.md5;
                data[i] = file.chunks[0].bytes;
                sizes[i] = file.chunks[0].size;
            }
            Md5::updateSideBySide(digests, data, sizes, count);
        }
    }

    /** The bytes hashed since the last report; on the calling thread. */
    void reportProgress()
    {
        std::uint64_t bytes = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            bytes = std::exchange(pendingBytes, 0);
        }
        if (bytes != 0)
            owner.progress.addDone(bytes);
    }

    UpdateImageValidator& owner;
    std::vector<File> files;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t nextFile = 0;        // the next to start, in list order
    std::size_t underWay = 0;        // started and not finished
    std::size_t firstFailure = none; // in list order
    std::uint64_t pendingBytes = 0;  // hashed, not yet reported
};

juce::String UpdateImageValidator::verifyChecksumsInPipeline(const ChecksumList& files, unsigned threads)
{
    ChecksumPipeline pipeline(*this, files);
    return pipeline.run(threads);
}

juce::String UpdateImageValidator::verifyChecksumsInOrder(const ChecksumList& files, std::uint32_t pauseMs)
{
    for (const auto& [name, checksum] : files)
    {
        if (isCancelled())
            return {};
        auto failure = verifyChecksum(name, checksum, pauseMs);
        if (failure.isNotEmpty())
            return failure;
    }
    return {};
}

juce::String UpdateImageValidator::verifyChecksumsInParallel(const ChecksumList& files, unsigned threads)
{
    constexpr auto none = static_cast<std::size_t>(-1);
    EntryReadGate gate;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0;           // the next file to take, in list order
    std::uint64_t pendingBytes = 0; // done but not yet reported
    unsigned running = 0;
    std::vector<juce::String> failures(files.size());
    // The first failing file in list order; a file after it is not needed.
    std::atomic<std::size_t> firstFailure { none };

    const auto work = [&] {
        for (;;)
        {
            std::size_t index;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (next >= files.size() || next > firstFailure.load() || isCancelled())
                    break;
                index = next++;
            }
            juce::String failure;
            try
            {
                failure = verifyEntry(
                    files[index].first, files[index].second, 0,
                    [&] { return ! isCancelled() && index < firstFailure.load(); },
                    [&](std::uint64_t bytes) {
                        {
                            std::lock_guard<std::mutex> guard(lock);
                            pendingBytes += bytes;
                        }
                        changed.notify_all();
                    },
                    &gate);
            }
            catch (const std::exception&)
            {
                failure = withDetail("Checksum calculation failed on", files[index].first);
            }
            if (failure.isNotEmpty())
            {
                std::lock_guard<std::mutex> guard(lock);
                failures[index] = failure;
                if (index < firstFailure.load())
                    firstFailure = index;
            }
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            --running;
        }
        changed.notify_all();
    };

    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
    {
        try
        {
            {
                std::lock_guard<std::mutex> guard(lock);
                ++running;
            }
            workers.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            std::lock_guard<std::mutex> guard(lock);
            --running;
            break;
        }
    }
    if (workers.empty())
        return verifyChecksumsInOrder(files, 0);

    // The progress is reported here, on the thread that runs the validation.
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;)
        {
            changed.wait(guard, [&] { return running == 0 || pendingBytes != 0; });
            const auto bytes = std::exchange(pendingBytes, 0);
            const bool finished = running == 0;
            if (bytes != 0)
            {
                guard.unlock();
                progress.addDone(bytes);
                guard.lock();
            }
            if (finished && pendingBytes == 0)
                break;
        }
    }
    for (auto& worker : workers)
        worker.join();

    if (isCancelled())
        return {};
    const auto first = firstFailure.load();
    return first == none ? juce::String() : failures[first];
}

juce::String UpdateImageValidator::verifyChecksum(const juce::String& name, const juce::String& expected,
                                                  std::uint32_t pauseMs)
{
    return verifyEntry(
        name, expected, pauseMs, [this] { return ! isCancelled(); },
        [this](std::uint64_t bytes) { progress.addDone(bytes); }, nullptr);
}

juce::String UpdateImageValidator::verifyEntry(const juce::String& name, const juce::String& expected,
                                               std::uint32_t pauseMs, const std::function<bool()>& keepGoing,
                                               const std::function<void(std::uint64_t)>& chunkDone, EntryReadGate* gate)
{
    const int index = findEntryIndex(zip, name);
    if (index >= 0 && static_cast<std::size_t>(index) < rawEntries.size())
    {
        std::uint8_t digest[Md5::digestSize];
        if (! hashRawEntry(rawEntries[static_cast<std::size_t>(index)], zip.getEntry(index)->uncompressedSize, digest,
                           pauseMs, keepGoing, chunkDone))
            return withDetail("Checksum calculation failed on", name);
        if (juce::String(Md5::toHexString(digest)) != expected)
            return withDetail("Failed checksum verification for", name);
        return {};
    }

    std::unique_ptr<juce::InputStream> stream;
    {
        EntryReadGate::Hold hold(gate, true);
        if (index >= 0)
            stream.reset(zip.createStreamForEntry(index));
    }
    if (stream == nullptr)
        return withDetail("Failed to open", name);

    std::uint8_t digest[Md5::digestSize];
    const bool hashed =
        hashStream(*stream, zip.getEntry(index)->uncompressedSize, digest, pauseMs, keepGoing, chunkDone, gate);
    {
        EntryReadGate::Hold hold(gate, true);
        stream.reset();
    }
    if (! hashed)
        return withDetail("Checksum calculation failed on", name);
    if (juce::String(Md5::toHexString(digest)) != expected)
        return withDetail("Failed checksum verification for", name);
    return {};
}

bool UpdateImageValidator::hashRawEntry(const RawEntry& raw, juce::int64 size, std::uint8_t digest[16],
                                        std::uint32_t pauseMs, const std::function<bool()>& keepGoing,
                                        const std::function<void(std::uint64_t)>& chunkDone)
{
    try
    {
        const auto entry = locate(raw);
        const bool deflated = raw.deflated;
        Md5 md5;
        std::unique_ptr<inflate_state> inflater;
        std::vector<std::uint8_t> buffer;
        if (deflated && size > 0)
        {
            inflater = std::make_unique<inflate_state>();
            isal_inflate_init(inflater.get());
            inflater->crc_flag = ISAL_DEFLATE;
            buffer.resize(static_cast<std::size_t>(std::min<juce::int64>(size, chunkBytes)));
        }
        else if (entry.available < static_cast<std::uint64_t>(std::max<juce::int64>(size, 0)))
        {
            return false; // a stored entry cut short
        }

        // Chunk by chunk: each is inflated and hashed while it is in the cache.
        std::uint64_t offset = 0;
        std::uint64_t fed = 0; // compressed bytes given to the inflater
        const auto feed = [&] {
            const auto count = std::min<std::uint64_t>(entry.available - fed, chunkBytes);
            if (! hasArrived(entry.data + fed, count))
                return false;
            inflater->next_in = const_cast<std::uint8_t*>(entry.data + fed);
            inflater->avail_in = static_cast<std::uint32_t>(count);
            fed += count;
            return true;
        };
        for (auto remaining = size; remaining > 0;)
        {
            if (! keepGoing())
                return false;
            const auto part = static_cast<std::uint32_t>(std::min<juce::int64>(remaining, chunkBytes));
            const std::uint8_t* bytes = entry.data + offset;
            if (inflater != nullptr)
            {
                inflater->next_out = buffer.data();
                inflater->avail_out = part;
                while (inflater->avail_out > 0)
                {
                    if (inflater->avail_in == 0 && fed < entry.available && ! feed())
                        return false;
                    const auto before = inflater->avail_out;
                    const auto inBefore = inflater->avail_in;
                    if (isal_inflate(inflater.get()) < 0)
                        return false;
                    if (inflater->avail_out == before && inflater->avail_in == inBefore)
                        return false; // the data ends before the entry's size
                }
                bytes = buffer.data();
            }
            else if (! hasArrived(bytes, part))
            {
                return false;
            }
            md5.update(bytes, part);
            chunkDone(part);
            if (pauseMs != 0)
                juce::Thread::sleep(static_cast<int>(pauseMs));
            offset += part;
            remaining -= part;
        }
        md5.finish(digest);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool UpdateImageValidator::computeMd5(juce::InputStream& stream, juce::int64 size, std::uint8_t digest[16],
                                      std::uint32_t pauseMs)
{
    return hashStream(
        stream, size, digest, pauseMs, [this] { return ! isCancelled(); },
        [this](std::uint64_t bytes) { progress.addDone(bytes); }, nullptr);
}

bool UpdateImageValidator::hashStream(juce::InputStream& stream, juce::int64 size, std::uint8_t digest[16],
                                      std::uint32_t pauseMs, const std::function<bool()>& keepGoing,
                                      const std::function<void(std::uint64_t)>& chunkDone, EntryReadGate* gate)
{
    try
    {
        Md5 md5;
        std::vector<char> buffer(static_cast<size_t>(juce::jlimit<juce::int64>(0, readBytes, size)));
        auto remaining = size;
        while (remaining > 0)
        {
            if (! keepGoing())
                return false;
            const int n = static_cast<int>(juce::jmin<juce::int64>(remaining, readBytes));
            {
                EntryReadGate::Hold hold(gate, false);
                if (stream.read(buffer.data(), n) != n)
                    return false;
            }
            // Progress, pause and cancel go by chunk within the read.
            for (int offset = 0; offset < n; offset += chunkBytes)
            {
                if (offset > 0 && ! keepGoing())
                    return false;
                const int part = juce::jmin(n - offset, chunkBytes);
                md5.update(buffer.data() + offset, static_cast<std::size_t>(part));
                chunkDone(static_cast<std::uint64_t>(part));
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
