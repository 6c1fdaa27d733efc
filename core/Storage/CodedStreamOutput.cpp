/*
 * Writes length-prefixed records and raw bytes through a protobuf CodedOutputStream laid over a
 * file descriptor or a std::ostream. openFile() ends in openDescriptor(), and that and
 * attachStream() both close the earlier target, clear the error state and call start(). Bytes pass
 * from the coded stream to an adaptor and from there to the target, so errors may show up long
 * after the write that caused them. The failed flag makes later writes return at once, and the
 * result of close() is the final word on the output.
 */
#include "Storage/CodedStreamOutput.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/message_lite.h>

#include <Poco/File.h>
#include <Poco/Path.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Calypter
{

CodedStreamOutput::CodedStreamOutput() = default;

// After an explicit close() this does nothing. Otherwise a write error found here is lost, so a
// caller who needs the result must call close() first.
CodedStreamOutput::~CodedStreamOutput()
{
    close(false);
}

// The earlier output is closed before the arguments are checked, so even a refused call ends it. A
// bad argument or a folder that cannot be created leaves getErrno() at 0.
bool CodedStreamOutput::openFile(const std::string& path, int32_t offset, bool truncate, bool createFolders)
{
    close(false);
    failed = false;
    lastErrno = 0;
    if (offset < 0 || path.empty())
        return false;

    if (createFolders)
    {
        try
        {
            Poco::Path parent(Poco::Path(path).parent());
            // A bare file name has a parent of depth 0, so there is no folder to create.
            if (parent.depth() > 0)
                Poco::File(parent).createDirectories();
        }
        catch (const std::exception&)
        {
            return false;
        }
    }

    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (offset == 0 && truncate)
        flags |= O_TRUNC;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0)
    {
        lastErrno = errno;
        return false;
    }
    if (::lseek(fd, offset, SEEK_SET) < 0)
    {
        // Saved before ::close(), which may change errno.
        lastErrno = errno;
        ::close(fd);
        return false;
    }
    openDescriptor(fd, true);
    return true;
}

void CodedStreamOutput::attachStream(std::ostream& stream)
{
    close(false);
    failed = false;
    lastErrno = 0;
    attached = &stream;
    ostreamStream = std::make_unique<google::protobuf::io::OstreamOutputStream>(&stream);
    start();
}

void CodedStreamOutput::openDescriptor(int fd, bool closesDescriptor)
{
    close(false);
    failed = false;
    lastErrno = 0;
    descriptor = fd;
    ownsDescriptor = closesDescriptor;
    fileStream = std::make_unique<google::protobuf::io::FileOutputStream>(fd);
    // close() calls ::close() itself, so that its result can be checked and a descriptor that is
    // not owned stays open.
    fileStream->SetCloseOnDelete(false);
    start();
}

void CodedStreamOutput::start()
{
    if (fileStream)
        coded = std::make_unique<google::protobuf::io::CodedOutputStream>(fileStream.get());
    else if (ostreamStream)
        coded = std::make_unique<google::protobuf::io::CodedOutputStream>(ostreamStream.get());
}

bool CodedStreamOutput::writeMessage(const google::protobuf::MessageLite& message)
{
    if (!coded || failed)
        return false;
    // ByteSizeLong() also fills the cached sizes that SerializeWithCachedSizes() relies on, so the
    // message must not change between the two. A 300-byte message is written as 2C 01 00 00 and
    // then its 300 bytes.
    const size_t size = message.ByteSizeLong();
    if (size > static_cast<size_t>(INT32_MAX))
    {
        failed = true;
        return false;
    }
    coded->WriteLittleEndian32(static_cast<uint32_t>(size));
    message.SerializeWithCachedSizes(coded.get());
    if (coded->HadError())
        failed = true;
    return !failed;
}

bool CodedStreamOutput::writeBytes(const std::string& bytes)
{
    if (!coded || failed)
        return false;
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
    {
        failed = true;
        return false;
    }
    coded->WriteLittleEndian32(static_cast<uint32_t>(bytes.size()));
    coded->WriteRaw(bytes.data(), static_cast<int>(bytes.size()));
    if (coded->HadError())
        failed = true;
    return !failed;
}

bool CodedStreamOutput::writeMessageBody(const google::protobuf::MessageLite& message)
{
    if (!coded || failed)
        return false;
    if (!message.SerializeToCodedStream(coded.get()))
        failed = true;
    return !failed;
}

bool CodedStreamOutput::writeRaw(const void* data, int size)
{
    if (!coded || failed || size < 0)
        return false;
    coded->WriteRaw(data, size);
    if (coded->HadError())
        failed = true;
    return !failed;
}

bool CodedStreamOutput::flush()
{
    if (!coded)
        return false;
    // Trim() returns the unused part of the buffer to the adaptor, so that the Flush() below
    // writes just the bytes that were produced.
    coded->Trim();
    if (coded->HadError())
        failed = true;
    if (fileStream && !failed && !fileStream->Flush())
    {
        failed = true;
        lastErrno = fileStream->GetErrno();
    }
    return !failed;
}

bool CodedStreamOutput::truncateFile(int64_t size)
{
    // Without the flush, buffered bytes written later could lengthen the file again. The write
    // position does not move with the new length, and a failed ftruncate() does not set the failed
    // flag.
    if (descriptor < 0 || size < 0 || !flush())
        return false;
    if (::ftruncate(descriptor, static_cast<off_t>(size)) != 0)
    {
        lastErrno = errno;
        return false;
    }
    return true;
}

// The coded stream holds a plain pointer to its adaptor and uses it when destroyed, so it must go
// first.
void CodedStreamOutput::releaseStreams()
{
    coded.reset();
    fileStream.reset();
    ostreamStream.reset();
}

// Returns false when nothing is open, so a second close() gives false even if the first succeeded.
bool CodedStreamOutput::close(bool syncToDisk)
{
    if (!coded)
        return false;

    bool ok = flush();

    if (ostreamStream)
    {
        // The adaptor hands its last buffer to the stream when it is destroyed.
        releaseStreams();
        attached->flush();
        if (!attached->good())
            ok = false;
        attached = nullptr;
    }
    else
    {
        releaseStreams();
        // EINVAL and EROFS mean that the target, such as a pipe, does not support syncing, which
        // is not a lost write. After a failed flush the sync is left out.
        if (ok && syncToDisk && ::fsync(descriptor) != 0 && errno != EINVAL && errno != EROFS)
        {
            lastErrno = errno;
            ok = false;
        }
        // Runs even when an earlier step failed, or the descriptor would leak. A borrowed
        // descriptor is just forgotten.
        if (ownsDescriptor && ::close(descriptor) != 0)
        {
            lastErrno = errno;
            ok = false;
        }
        descriptor = -1;
    }

    if (!ok)
        failed = true;
    return ok;
}

} // namespace Calypter
