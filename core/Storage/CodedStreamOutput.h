#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace google
{
namespace protobuf
{
class MessageLite;
namespace io
{
class CodedOutputStream;
class FileOutputStream;
class OstreamOutputStream;
} // namespace io
} // namespace protobuf
} // namespace google

namespace Calypter
{

/** Writes protobuf messages and raw bytes as length-prefixed records: a signed
    32-bit little-endian length, then that many bytes.

    Writes are buffered. close() flushes them, optionally forces them to disk,
    closes an owned descriptor and reports whether every byte was written; the
    destructor does the same but cannot report. Not thread-safe.
*/
class CodedStreamOutput
{
public:
    CodedStreamOutput();
    virtual ~CodedStreamOutput();

    CodedStreamOutput(const CodedStreamOutput&) = delete;
    CodedStreamOutput& operator=(const CodedStreamOutput&) = delete;

    /** Opens path (UTF-8) for binary writing, creating it when missing, and
        positions at offset. The file is truncated only when offset is 0 and
        truncate is set. With createFolders, missing parent folders are created;
        without it, a missing parent folder gives false. */
    bool openFile(const std::string& path, int32_t offset, bool truncate, bool createFolders);
    /** Writes into the stream (not owned; it must outlive this object or close()). */
    void attachStream(std::ostream& stream);
    /** Writes to an open descriptor; closes it at close() when closesDescriptor is set. */
    void openDescriptor(int descriptor, bool closesDescriptor);

    bool isOpen() const { return coded != nullptr; }

    /** The message's byte size as record length, then its bytes. */
    bool writeMessage(const google::protobuf::MessageLite& message);
    /** The length of bytes, then the bytes. */
    bool writeBytes(const std::string& bytes);
    /** The serialized message without a length. */
    bool writeMessageBody(const google::protobuf::MessageLite& message);
    /** Bytes without a length. */
    bool writeRaw(const void* data, int size);

    /** Flushes what is buffered, then sets the length of the open file. */
    bool truncateFile(int64_t size);

    /** Flushes the buffer into the file or stream; false on a write error. */
    bool flush();
    /** Flushes, forces the data to disk when syncToDisk is set (files only),
        closes an owned descriptor and releases the streams. True only when
        every byte written so far reached its destination. */
    bool close(bool syncToDisk = false);

    /** True once a write failed; the stream is then unusable. */
    bool hadError() const { return failed; }

    /** The errno of the last failed system call, 0 when none. */
    int getErrno() const { return lastErrno; }

private:
    void start();
    void releaseStreams();

    int descriptor = -1;
    bool ownsDescriptor = true;
    std::ostream* attached = nullptr;
    std::unique_ptr<google::protobuf::io::FileOutputStream> fileStream;
    std::unique_ptr<google::protobuf::io::OstreamOutputStream> ostreamStream;
    std::unique_ptr<google::protobuf::io::CodedOutputStream> coded;
    bool failed = false;
    int lastErrno = 0;
};

} // namespace Calypter
