// The file steps through which objects enter the library's storage: copies,
// moves and buffer writes (each through a temporary file beside the library
// file, so a failure leaves the previous file whole), digests and the
// finalizing step.
#include "SoundLibrary/SoundLibrary.h"

#include "SoundLibrary/LockedProgressItem.h"

#include "Context/Context.h"
#include "FileSystem/FileSystem.h"
#include "Parameter/ProgressItem.h"
#include "Storage/StoredFile.h"
#include "Utility/BinaryFileRead.h"
#include "Utility/Md5.h"
#include "Utility/ReplacementFile.h"

#include <Poco/File.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace Calypter
{

namespace
{


/** Advances a caller's item (may be null) under its context's lock. */
void advanceCallerItem(Context* context, GlobalProgressItem* progress, int32_t chunk)
{
    if (progress == nullptr)
        return;
    // Rounds up to whole KiB, so that even the smallest chunk advances the item: 1 and 1024 bytes
    // count as 1, 1025 bytes as 2.
    const int32_t kib = (chunk + 1023) / 1024;
    if (context != nullptr)
    {
        Context::WriteLock lock(*context);
        progress->addDone(kib);
    }
    else
        progress->addDone(kib);
}

} // namespace

// Takes the source either from disk or, when read is given, from memory. All writing goes to the
// ReplacementFile, so each return before commit() leaves the destination as it was. An ObjectInfo
// in newInfo replaces the one in the copy, not the one in the source.
bool SoundLibrary::copyFile(Context* context, const Poco::Path& destination, const Poco::Path& source,
                            GlobalProgressItem* progress, const ObjectInfo* newInfo, const SourceInMemory* read)
{
    try
    {
        BinaryFileRead input;
        struct stat status {};
        const std::string* contents = read != nullptr ? &read->bytes : nullptr;
        if (read != nullptr)
        {
            // A status is made up for bytes in memory, so that the size and permission steps below
            // work alike for both kinds of source. The file on disk is not opened then.
            status.st_mode = static_cast<mode_t>(S_IFREG | read->permissions);
            status.st_size = static_cast<off_t>(contents->size());
        }
        else if (!input.open(source.toString()) || ::fstat(input.getDescriptor(), &status) != 0
                 || !S_ISREG(status.st_mode))
            return false;
        // The limit is tested before the size is narrowed to int32_t below, so maxFileBytes must
        // not exceed what that type holds.
        if (status.st_size > maxFileBytes)
            return false;
        ReplacementFile output(destination.toString());
        if (!output.open())
            return false;
        const auto size = static_cast<int32_t>(status.st_size);
        std::unique_ptr<LockedProgressItem> item;
        if (size > progressThresholdBytes)
            item = std::make_unique<LockedProgressItem>(context, "Copying file", size);
        std::vector<char> buffer(contents != nullptr ? 0 : static_cast<std::size_t>(chunkBytes));
        int32_t left = size;
        while (left > 0)
        {
            const int32_t chunk = left < chunkBytes ? left : chunkBytes;
            const char* data = buffer.data();
            // For a size of 100 and chunks of 40, left runs through 100, 60 and 20, giving the
            // offsets 0, 40 and 80 and a last chunk of 20. The buffer stays empty in this case.
            if (contents != nullptr)
                data = contents->data() + (size - left);
            else if (!input.read(buffer.data(), static_cast<std::size_t>(chunk)))
                return false;
            if (!output.write(data, static_cast<std::size_t>(chunk)))
                return false;
            left -= chunk;
            if (item)
                item->addDone(chunk);
            advanceCallerItem(context, progress, chunk);
        }
        input.close();
        // The new ObjectInfo goes into the temporary file before the commit, so the destination
        // path does not show the copy with its old metadata.
        if (newInfo != nullptr && !replaceObjectInfoInFile(output.getWritingPath(), *newInfo))
            return false;
        return output.commit(static_cast<unsigned>(status.st_mode & 0777));
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool SoundLibrary::copyFileIntoLibrary(Context* context, const Poco::Path& destination, const Poco::Path& source,
                                       GlobalProgressItem* progress)
{
    return copyFile(context, destination, source, progress, nullptr);
}

// A rename moves the name and not the data, so it reports no progress and fails between two file
// systems; the source then stays. The parent folder is made first because rename() does not create
// it.
bool SoundLibrary::moveFileIntoLibrary(const Poco::Path& destination, const Poco::Path& source)
{
    try
    {
        Poco::File(destination.parent()).createDirectories();
        return std::rename(source.toString().c_str(), destination.toString().c_str()) == 0;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool SoundLibrary::writeBufferIntoLibrary(Context* context, const Poco::Path& destination, const std::string& bytes)
{
    // Tested before the cast to int32_t below. An empty buffer passes, skips the write loop and is
    // committed as an empty file.
    if (bytes.size() > static_cast<std::size_t>(maxFileBytes))
        return false;
    try
    {
        ReplacementFile output(destination.toString());
        if (!output.open())
            return false;
        const auto size = static_cast<int32_t>(bytes.size());
        std::unique_ptr<LockedProgressItem> item;
        if (size > progressThresholdBytes)
            item = std::make_unique<LockedProgressItem>(context, "Copying file", size);
        for (int32_t done = 0; done < size;)
        {
            const int32_t chunk = size - done < chunkBytes ? size - done : chunkBytes;
            if (!output.write(bytes.data() + done, static_cast<std::size_t>(chunk)))
                return false;
            done += chunk;
            if (item)
                item->addDone(chunk);
        }
        return output.commit();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Chunked reading gives the same MD5 as the one-piece digests made in importObjectFile(), so the
// two can be compared. A file that cannot be opened or read leaves digest as the caller passed it;
// an exception stores the digest of the bytes taken in so far.
bool SoundLibrary::computeFileDigest(Context* context, const Poco::Path& path, uint8_t digest[16])
{
    Md5 md5;
    try
    {
        BinaryFileRead input;
        struct stat status {};
        if (!input.open(path.toString()) || ::fstat(input.getDescriptor(), &status) != 0
            || !S_ISREG(status.st_mode) || status.st_size > maxFileBytes)
            return false;
        const auto size = static_cast<int32_t>(status.st_size);
        std::unique_ptr<LockedProgressItem> item;
        if (size > progressThresholdBytes)
            item = std::make_unique<LockedProgressItem>(context, "Checking files", size);
        std::vector<char> buffer(static_cast<std::size_t>(chunkBytes));
        for (int32_t left = size; left > 0;)
        {
            const int32_t chunk = left < chunkBytes ? left : chunkBytes;
            if (!input.read(buffer.data(), static_cast<std::size_t>(chunk)))
                return false;
            md5.update(buffer.data(), static_cast<std::size_t>(chunk));
            left -= chunk;
            if (item)
                item->addDone(chunk);
        }
        md5.finish(digest);
        return true;
    }
    catch (const std::exception&)
    {
        md5.finish(digest);
        return false;
    }
}

void SoundLibrary::finalizeImport(Context* context)
{
    // Without a context no progress item is shown, but the file system is synchronized all the
    // same.
    if (context == nullptr)
    {
        FileSystem::getInstance().synchronize();
        return;
    }
    LockedProgressItem item(context, "Finalizing", 1);
    FileSystem::getInstance().synchronize();
    item.setDone(1);
}

} // namespace Calypter
