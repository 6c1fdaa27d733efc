#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace google
{
namespace protobuf
{
class MessageLite;
namespace io
{
class CodedInputStream;
class FileInputStream;
} // namespace io
} // namespace protobuf
} // namespace google

namespace Calypter
{

/** Reads length-prefixed records (a signed 32-bit little-endian length, then
    that many bytes) from a file, a descriptor or memory.

    Reading is limited to the bytes that exist when the input is opened. A
    record length that is negative or larger than the bytes remaining is
    refused before anything is allocated; a failed read leaves the stream at
    an unspecified position. Not thread-safe.
*/
class CodedStreamInput
{
public:
    /** The most bytes read from one start offset. */
    static constexpr int64_t maxReadableBytes = 2147483646;

    CodedStreamInput();
    virtual ~CodedStreamInput();

    CodedStreamInput(const CodedStreamInput&) = delete;
    CodedStreamInput& operator=(const CodedStreamInput&) = delete;

    /** Opens path (UTF-8) for binary reading at offset; false when it cannot be opened or sought. */
    bool openFile(const std::string& path, int32_t offset);
    /** Reads from memory (not copied: it must outlive the reads). Always true. */
    bool openBuffer(const void* data, int length);
    /** Reads from an open descriptor from its current position; closes it when closesDescriptor is set. */
    bool openDescriptor(int descriptor, bool closesDescriptor);
    void close();

    bool isOpen() const { return coded != nullptr; }

    /** Reads a record into message (cleared first); false when the record is
        missing, too long or does not parse. length receives the length read. */
    bool readMessage(google::protobuf::MessageLite& message, int32_t* length = nullptr);
    /** Reads a record's bytes into bytes; false for a bad length or too few bytes. */
    bool readBytes(std::string& bytes, int32_t* length = nullptr);
    /** Skips one record; false for a bad length or when the data ends first. */
    bool skipRecord(int32_t* length = nullptr);
    /** Parses one message from the next length bytes (no length prefix). */
    bool readMessageOfLength(int32_t length, google::protobuf::MessageLite& message);
    /** Reads exactly size raw bytes. */
    bool readRaw(void* data, int size);
    /** Skips count raw bytes. */
    bool skip(int64_t count);

    /** The file size measured at opening, -1 when unknown. */
    int64_t getFileSize() const { return fileSize; }
    /** The offset of the next byte to be read, from the start of the file or buffer. */
    int64_t getPosition() const;
    /** Bytes left before the end of the input, -1 when unknown. */
    int64_t getBytesRemaining() const;

private:
    bool readLength(int32_t& length);
    void start(int64_t startOffset, int64_t available);

    int descriptor = -1;
    bool ownsDescriptor = true;
    int64_t fileSize = -1;
    int64_t baseOffset = 0;
    std::unique_ptr<google::protobuf::io::FileInputStream> fileStream;
    std::unique_ptr<google::protobuf::io::CodedInputStream> coded;
};

} // namespace Calypter
