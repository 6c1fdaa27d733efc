/*
 * Reads length-prefixed records through a protobuf CodedInputStream laid over a file, a descriptor
 * or a memory block. An open call first ends any earlier input; the file and descriptor ones then
 * meet in start(), which sets the base offset and a limit at the end of the data. The record
 * readers get their length from readLength(), which checks it against that limit, before the body
 * is parsed, copied or skipped. They all advance the same stream, so calls must follow the order
 * of the data.
 */
#include "Storage/CodedStreamInput.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Calypter
{

CodedStreamInput::CodedStreamInput() = default;

CodedStreamInput::~CodedStreamInput()
{
    close();
}

// The coded stream goes first because its destructor hands unread bytes back to the file stream,
// which must still exist then. The descriptor is closed last, and the reset fields make a second
// call harmless.
void CodedStreamInput::close()
{
    coded.reset();
    fileStream.reset();
    if (descriptor >= 0 && ownsDescriptor)
        ::close(descriptor);
    descriptor = -1;
    fileSize = -1;
    baseOffset = 0;
}

bool CodedStreamInput::openFile(const std::string& path, int32_t offset)
{
    close();
    if (offset < 0 || path.empty())
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || ::lseek(fd, offset, SEEK_SET) < 0)
    {
        ::close(fd);
        return false;
    }
    descriptor = fd;
    ownsDescriptor = true;
    fileSize = info.st_size;
    fileStream = std::make_unique<google::protobuf::io::FileInputStream>(fd);
    // An offset past the end still opens, with nothing to read: a 100-byte file at offset 120
    // gives -20, raised to 0.
    start(offset, std::max<int64_t>(0, fileSize - offset));
    return true;
}

bool CodedStreamInput::openBuffer(const void* data, int length)
{
    close();
    length = std::max(length, 0);
    coded = std::make_unique<google::protobuf::io::CodedInputStream>(static_cast<const uint8_t*>(data), length);
    coded->PushLimit(length);
    fileSize = length;
    return true;
}

bool CodedStreamInput::openDescriptor(int fd, bool closesDescriptor)
{
    close();
    if (fd < 0)
        return false;
    descriptor = fd;
    ownsDescriptor = closesDescriptor;
    int64_t available = -1;
    int64_t position = 0;
    struct stat info;
    // Only a regular file has a size to trust as an end. A pipe keeps both fileSize and available
    // at -1, meaning unknown.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    {
        fileSize = info.st_size;
        // The descriptor may have been read before: at position 40 of a 100-byte file, 60 bytes
        // are available and getPosition() starts at 40.
        position = std::max<int64_t>(0, ::lseek(fd, 0, SEEK_CUR));
        available = std::max<int64_t>(0, fileSize - position);
    }
    fileStream = std::make_unique<google::protobuf::io::FileInputStream>(fd);
    start(position, available);
    return true;
}

void CodedStreamInput::start(int64_t startOffset, int64_t available)
{
    baseOffset = startOffset;
    coded = std::make_unique<google::protobuf::io::CodedInputStream>(fileStream.get());
    coded->SetTotalBytesLimit(INT32_MAX);
    // PushLimit() takes an int, so longer data is cut to the cap: 3000000000 available bytes give
    // a limit of 2147483646.
    const int64_t limit = available < 0 ? maxReadableBytes : std::min(available, maxReadableBytes);
    coded->PushLimit(static_cast<int>(limit));
}

int64_t CodedStreamInput::getPosition() const
{
    // Opened at offset 16, after a 4-byte length and a 10-byte body this gives 30.
    return coded ? baseOffset + coded->CurrentPosition() : -1;
}

int64_t CodedStreamInput::getBytesRemaining() const
{
    if (!coded)
        return -1;
    // A descriptor of unknown size is limited only by the byte cap.
    if (fileSize < 0)
        return -1;
    return coded->BytesUntilLimit();
}

// The length is stored before it is checked, so callers can report a refused one. Bytes FF FF FF
// FF become -1 and are refused; with 10 bytes left before the prefix, 6 is the largest length
// accepted. The prefix stays consumed on refusal.
bool CodedStreamInput::readLength(int32_t& length)
{
    uint32_t raw = 0;
    if (!coded || !coded->ReadLittleEndian32(&raw))
        return false;
    length = static_cast<int32_t>(raw);
    if (length < 0)
        return false;
    const int64_t remaining = coded->BytesUntilLimit();
    return remaining < 0 || length <= remaining;
}

bool CodedStreamInput::readMessageOfLength(int32_t length, google::protobuf::MessageLite& message)
{
    message.Clear();
    if (!coded || length < 0)
        return false;
    const int64_t remaining = coded->BytesUntilLimit();
    if (remaining >= 0 && length > remaining)
        return false;
    // The inner limit stops the parser at the record's end. Parsing must also finish exactly
    // there, not at a stray end-group tag, and the old limit is restored even after a failure, or
    // later reads would stay confined to this record.
    const auto limit = coded->PushLimit(length);
    const bool parsed = message.MergeFromCodedStream(coded.get()) && coded->ConsumedEntireMessage()
                        && coded->BytesUntilLimit() == 0;
    coded->PopLimit(limit);
    return parsed;
}

bool CodedStreamInput::readMessage(google::protobuf::MessageLite& message, int32_t* lengthOut)
{
    message.Clear();
    int32_t length = 0;
    const bool haveLength = readLength(length);
    // Set on failure too: the refused length, or 0 when the prefix itself could not be read.
    if (lengthOut != nullptr)
        *lengthOut = length;
    return haveLength && readMessageOfLength(length, message);
}

bool CodedStreamInput::readBytes(std::string& bytes, int32_t* lengthOut)
{
    int32_t length = 0;
    const bool haveLength = readLength(length);
    if (lengthOut != nullptr)
        *lengthOut = length;
    if (!haveLength)
        return false;

    // The length was checked against the bytes that exist, so one read is bounded.
    if (coded->BytesUntilLimit() >= 0 && fileSize >= 0)
        return coded->ReadString(&bytes, length);

    // Unknown size (a pipe): grow with the data actually read.
    bytes.clear();
    // A length of 150000 is read as 65536, 65536 and 18928 bytes. A false length thus adds at most
    // one chunk before the missing data ends the loop; bytes then keeps what was gathered so far.
    constexpr int chunk = 65536;
    int32_t left = length;
    while (left > 0)
    {
        const int now = std::min(left, chunk);
        const size_t old = bytes.size();
        bytes.resize(old + static_cast<size_t>(now));
        if (!coded->ReadRaw(&bytes[old], now))
            return false;
        left -= now;
    }
    return true;
}

bool CodedStreamInput::skipRecord(int32_t* lengthOut)
{
    int32_t length = 0;
    const bool haveLength = readLength(length);
    if (lengthOut != nullptr)
        *lengthOut = length;
    return haveLength && coded->Skip(length);
}

bool CodedStreamInput::readRaw(void* data, int size)
{
    return coded && size >= 0 && coded->ReadRaw(data, size);
}

bool CodedStreamInput::skip(int64_t count)
{
    // Skip() takes an int, so a larger count is refused here and not narrowed to a wrong one.
    if (!coded || count < 0 || count > INT32_MAX)
        return false;
    return coded->Skip(static_cast<int>(count));
}

} // namespace Calypter
