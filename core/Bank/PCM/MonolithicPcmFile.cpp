/*
 * Writes a PCM container whose size word is patched after the data, and builds a bank's precache
 * file with it. A writer is opened by writeHeader or openAt, takes bytes through writeRaw while
 * addToSize counts them, then gets its ObjectInfo and a close or commit. The failed flag is never
 * reset, so one write error makes every later close return false and stops commit from renaming an
 * incomplete file. writePrecacheFile follows that order for the start caches of a bank and tells
 * each cache where its bytes begin.
 */
#include "Bank/PCM/MonolithicPcmFile.h"

#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "Storage/StoredFile.h"
#include "Utility/SoundLibraryNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace Calypter
{
namespace
{

// Low byte first whatever the host's byte order: 300 becomes 2C 01 00 00.
void putInt32(unsigned char* bytes, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

/** Copy unit of the precache build. */
constexpr int32_t copyBytes = 8192;

/** Reads length bytes at offset into out; bytes past the end of the file
    become zeros when zeroPastEnd, else they fail the read. */
bool readAt(int fd, int64_t offset, unsigned char* out, int32_t length, bool zeroPastEnd)
{
    int32_t got = 0;
    while (got < length)
    {
        // pread may return fewer bytes than asked, so the loop continues from what has arrived;
        // zero means the end of the file.
        const ssize_t n = ::pread(fd, out + got, static_cast<size_t>(length - got), static_cast<off_t>(offset + got));
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<int32_t>(n);
    }
    if (got == length)
        return true;
    if (!zeroPastEnd)
        return false;
    std::memset(out + got, 0, static_cast<size_t>(length - got));
    return true;
}

} // namespace

MonolithicPcmFile::MonolithicPcmFile(const std::string& folder, const std::string& fileName, uint8_t bankId,
                                     uint16_t collectionIndex, int32_t index, int32_t size)
    : objectIndex(index), name(fileName), stream(std::make_unique<CodedStreamOutput>()), sizeValue(size)
{
    // The index is passed as its unsigned 32-bit pattern, so -2 becomes 0xFFFFFFFE. The path is
    // built from the finished UUID, so this must come first.
    uuid = builtInUuidBytes(bankId, BuiltInUuid::storageTypeMonolithicPcm, collectionIndex,
                            static_cast<uint32_t>(objectIndex));
    path = folder + "/" + uuidFromByteArray(uuid).toString();
    writePath = path;
}

MonolithicPcmFile::~MonolithicPcmFile()
{
    // The stream is closed before its file is removed. After a successful commit temporary is
    // false, so the renamed file stays.
    close();
    if (temporary)
        removeTemporary();
}

void MonolithicPcmFile::useTemporaryFile()
{
    temporary = true;
    writePath = path + ".partial";
}

bool MonolithicPcmFile::writeHeader(bool truncate)
{
    if (!stream->openFile(writePath, 0, truncate, true))
    {
        failed = true;
        return false;
    }
    ZarvProtocolMessage::FileInfo info = FileInfo::create();
    FileInfo::addPayloadInfo(info, "PCM", readableStorageVersion("PCM"), 1);
    FileInfo::addPayloadInfo(info, "padding", readableStorageVersion("padding"), 1);
    FileInfo::addPayloadInfo(info, objectInfoPayloadType, readableStorageVersion(objectInfoPayloadType), 1);
    const int32_t infoLength = static_cast<int32_t>(info.ByteSizeLong());
    // Counts 8 bytes ahead of the FileInfo and 4 for the padding word, so that the size word lands
    // at 60: with a FileInfo of 40 bytes the padding is 8, and 8 + 40 + 4 + 8 = 60.
    const int32_t padding = 56 - (8 + infoLength);
    unsigned char word[4];
    putInt32(word, padding);
    bool ok = FileInfo::writeTo(info, *stream) && stream->writeRaw(word, 4);
    if (ok && padding > 0)
    {
        const std::vector<unsigned char> zeros(static_cast<size_t>(padding), 0);
        ok = stream->writeRaw(zeros.data(), padding);
    }
    // A FileInfo above 48 bytes gets no padding and pushes the size word past 60, so the real
    // offset is kept for rewriteSizeWord.
    sizeWordOffset = 8 + infoLength + 4 + std::max(padding, 0);
    putInt32(word, sizeValue);
    ok = ok && stream->writeRaw(word, 4);
    sizeDirty = false;
    if (!ok)
        failed = true;
    return ok;
}

bool MonolithicPcmFile::openAt(int64_t offset)
{
    // The range is checked before the cast, which would otherwise turn a large offset into a wrong
    // position.
    if (offset < 0 || offset > std::numeric_limits<int32_t>::max()
        || !stream->openFile(writePath, static_cast<int32_t>(offset), false, true))
    {
        failed = true;
        return false;
    }
    return true;
}

bool MonolithicPcmFile::writeRaw(const void* bytes, int32_t length)
{
    const bool ok = stream->isOpen() && length >= 0 && stream->writeRaw(bytes, length);
    if (!ok)
        failed = true;
    return ok;
}

bool MonolithicPcmFile::writeObjectInfo()
{
    if (!stream->isOpen())
        return false;
    ZarvProtocolMessage::ObjectInfo info;
    info.set_uuid(std::string(uuid.begin(), uuid.end()));
    info.set_author(std::string(std::begin(BuiltInUuid::makerWord), std::end(BuiltInUuid::makerWord)));
    info.set_collection_name(name);
    const bool ok = stream->writeMessage(info);
    if (!ok)
        failed = true;
    return ok;
}

void MonolithicPcmFile::addToSize(int32_t bytes)
{
    // Changes only the value in memory; the word in the file follows at close.
    sizeValue += bytes;
    sizeDirty = true;
}

bool MonolithicPcmFile::rewriteSizeWord()
{
    CodedStreamOutput output;
    // Without a writeHeader call the offset is still the standard 60, which is where a file opened
    // with openAt gets its size word.
    if (sizeWordOffset > std::numeric_limits<int32_t>::max()
        || !output.openFile(writePath, static_cast<int32_t>(sizeWordOffset), false, false))
        return false;
    unsigned char word[4];
    putInt32(word, sizeValue);
    return output.writeRaw(word, 4) && output.close();
}

bool MonolithicPcmFile::close()
{
    // The main stream must be finished first, because the size word is written through a second
    // stream on the same file.
    if (stream->isOpen() && !stream->close())
        failed = true;
    if (sizeDirty)
    {
        // Cleared before the attempt so that the destructor's close does not write again; after a
        // commit writePath names a file that has been renamed away.
        sizeDirty = false;
        if (!rewriteSizeWord())
            failed = true;
    }
    return !failed;
}

bool MonolithicPcmFile::commit()
{
    bool ok = close();
    if (temporary)
    {
        // Reached only when everything was written; rename replaces an existing file in one step,
        // so readers see the old file or the complete new one.
        ok = ok && std::rename(writePath.c_str(), path.c_str()) == 0;
        if (ok)
            temporary = false;
        else
            removeTemporary();
    }
    return ok;
}

void MonolithicPcmFile::removeTemporary()
{
    std::remove(writePath.c_str());
    temporary = false;
}

bool writePrecacheFile(SampleBankBase& bank)
{
    MonolithicPcmFile file(bank.getFolderPath(), bank.getName(), bank.getBankId(), bank.getCollectionIndex(),
                           MonolithicPcmFile::precacheObjectIndex, 0);
    // Every early return below leaves the temporary file to the destructor, which removes it.
    file.useTemporaryFile();
    if (!file.writeHeader(true))
        return false;

    std::vector<unsigned char> buffer(copyBytes);
    int64_t offset = 0;
    for (int32_t i = 0; i < bank.getNumSamples(); ++i)
    {
        SampleBase* sample = bank.getSample(i);
        SampleDataSourceBase* source = sample != nullptr && !sample->sharesData() ? sample->getDataSource() : nullptr;
        if (source == nullptr || source->getNumStartCaches() == 0)
            continue;
        const int fd = ::open(source->getFilePath().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat status = {};
        const int64_t base = static_cast<int64_t>(source->getFileBaseOffset(source->getFileIndex()))
                             + source->getFileHeaderSize();
        bool ok = ::fstat(fd, &status) == 0;
        for (int32_t c = 0; ok && c < source->getNumStartCaches(); ++c)
        {
            SampleStartCache& cache = source->getStartCache(c);
            // Both ends are inclusive: first 100 and last 199 make a range of 100 bytes, and the
            // look-ahead is added to that.
            const int64_t range = static_cast<int64_t>(cache.getLast()) - cache.getFirst() + 1;
            const int64_t length = range + SampleStartCache::readPastBytes;
            // The range itself must be in the file; only the look-ahead may run past its end.
            ok = range > 0 && offset + length <= std::numeric_limits<int32_t>::max()
                 && status.st_size >= base + cache.getLast() + 1;
            if (!ok)
                break;
            // Offsets count from the start of the data section, so two caches of 132 bytes get 0
            // and 132.
            cache.setPrecacheOffset(offset);
            offset += length;
            for (int64_t done = 0; ok && done < length;)
            {
                const int32_t piece = static_cast<int32_t>(std::min<int64_t>(copyBytes, length - done));
                // Zeros are allowed only for a piece that reaches into the look-ahead. With a
                // range of 10000 and a length of 10032 the pieces are 8192 and 1840 bytes, and
                // only the second may be filled up.
                ok = readAt(fd, base + cache.getFirst() + done, buffer.data(), piece, done + piece > range)
                     && file.writeRaw(buffer.data(), piece);
                file.addToSize(piece);
                done += piece;
            }
        }
        ::close(fd);
        if (!ok)
            return false;
    }
    // The ObjectInfo is not added to the size, which covers the data section alone.
    return file.writeObjectInfo() && file.commit();
}

} // namespace Calypter
