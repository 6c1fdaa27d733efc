#pragma once

#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"

#include <cstdint>
#include <string>

namespace google
{
namespace protobuf
{
class MessageLite;
}
} // namespace google

namespace ZarvProtocolMessage
{
class FileInfo;
class ObjectInfo;
} // namespace ZarvProtocolMessage

// The stored-file format: the magic "Zarv", the FileInfo header as a record,
// then the payload sections in the order of the header's payload entries; each
// section holds num_items records. The same format serves files and byte
// strings. Every whole-file function reports failure (a wrong magic or
// version, a type or version mismatch, a short file, a record that does not
// parse, an exception) as false and writes no message.

namespace Calypter
{

/** The type of the payload entry that holds an object's ObjectInfo record. */
extern const char* const objectInfoPayloadType;

namespace FileInfo
{
/** The four magic bytes at the start of every stored file. */
extern const char magic[4];
/** The only format version that is written and accepted. */
constexpr int32_t currentVersion = 1;

/** Writes the magic and the header record. */
bool writeTo(const ZarvProtocolMessage::FileInfo& info, CodedStreamOutput& output);
/** Reads the magic and the header record; false unless the version is 1. */
bool readFrom(ZarvProtocolMessage::FileInfo& info, CodedStreamInput& input);
void addPayloadInfo(ZarvProtocolMessage::FileInfo& info, const std::string& type, int32_t version,
                    int32_t numItems);
/** Entry index has exactly that type and its version and count lie within the
    inclusive bounds; false for an index out of range. */
bool checkPayload(const ZarvProtocolMessage::FileInfo& info, int index, const std::string& type,
                  int32_t minVersion, int32_t maxVersion, int32_t minCount, int32_t maxCount);
/** As checkPayload, with the versions of the type that this instrument reads
    (readsStorageVersion). */
bool checkStoredPayload(const ZarvProtocolMessage::FileInfo& info, int index, const std::string& type, int32_t minCount,
                        int32_t maxCount);
/** A header of version 1 without entries. */
ZarvProtocolMessage::FileInfo create();
} // namespace FileInfo

/** A header with entry (type, version, 1) and, with the flag, ("ObjectInfo", 0, 1). */
ZarvProtocolMessage::FileInfo makeStoredFileInfo(const std::string& type, int32_t version, bool withObjectInfo);
/** Writes the magic and that header; returns the number of bytes (-1 on a write error). */
int writeStoredHeader(CodedStreamOutput& output, const std::string& type, int32_t version, bool withObjectInfo);
/** What writeStoredHeader writes for the same arguments, in bytes. */
int storedHeaderSize(const std::string& type, int32_t version, bool withObjectInfo);
/** A valid header whose entry 0 has the expected type and version; with the
    flag, it needs a second entry and its last entry must be "ObjectInfo". */
bool readStoredHeader(CodedStreamInput& input, ZarvProtocolMessage::FileInfo& info, const std::string& expectedType,
                      int32_t expectedVersion, bool withObjectInfo);

/** Header, main record, then the ObjectInfo record when one is given. */
bool writeStoredMessage(CodedStreamOutput& output, const google::protobuf::MessageLite& message,
                        const std::string& type, int32_t version, const ZarvProtocolMessage::ObjectInfo* objectInfo);
bool writeStoredBytes(CodedStreamOutput& output, const std::string& bytes, const std::string& type, int32_t version,
                      const ZarvProtocolMessage::ObjectInfo* objectInfo);
/** As above into a file (truncated); true only when every byte was written. */
bool writeStoredMessageFile(const std::string& path, const google::protobuf::MessageLite& message,
                            const std::string& type, int32_t version,
                            const ZarvProtocolMessage::ObjectInfo* objectInfo, bool createFolders);
bool writeStoredBytesFile(const std::string& path, const std::string& bytes, const std::string& type,
                          int32_t version, const ZarvProtocolMessage::ObjectInfo* objectInfo, bool createFolders);
/** As above into a byte string, which is replaced only on success. */
bool writeStoredMessageToString(std::string& output, const google::protobuf::MessageLite& message,
                                const std::string& type, int32_t version,
                                const ZarvProtocolMessage::ObjectInfo* objectInfo);
bool writeStoredBytesToString(std::string& output, const std::string& bytes, const std::string& type,
                              int32_t version, const ZarvProtocolMessage::ObjectInfo* objectInfo);

/** Reads the header and the main record; with objectInfo given, the file must
    store one and it is read too. */
bool readStoredMessage(CodedStreamInput& input, google::protobuf::MessageLite& message, const std::string& type,
                       int32_t version, ZarvProtocolMessage::ObjectInfo* objectInfo);
bool readStoredBytes(CodedStreamInput& input, std::string& bytes, const std::string& type, int32_t version,
                     ZarvProtocolMessage::ObjectInfo* objectInfo);
bool readStoredMessageFile(const std::string& path, google::protobuf::MessageLite& message, const std::string& type,
                           int32_t version, ZarvProtocolMessage::ObjectInfo* objectInfo);
bool readStoredBytesFile(const std::string& path, std::string& bytes, const std::string& type, int32_t version,
                         ZarvProtocolMessage::ObjectInfo* objectInfo);
bool readStoredMessageFromString(const std::string& data, google::protobuf::MessageLite& message,
                                 const std::string& type, int32_t version,
                                 ZarvProtocolMessage::ObjectInfo* objectInfo);
bool readStoredBytesFromString(const std::string& data, std::string& bytes, const std::string& type,
                               int32_t version, ZarvProtocolMessage::ObjectInfo* objectInfo);

/** The header of a stored file, which has at least one entry. */
bool readStoredFileInfo(CodedStreamInput& input, ZarvProtocolMessage::FileInfo& info);
bool readStoredFileInfoFromFile(const std::string& path, ZarvProtocolMessage::FileInfo& info);
bool readStoredFileInfoFromString(const std::string& data, ZarvProtocolMessage::FileInfo& info);

/** After a valid header, the type of entry 0. */
bool readStoredTypeName(CodedStreamInput& input, std::string& type);
bool readStoredTypeNameFromFile(const std::string& path, std::string& type);
bool readStoredTypeNameFromString(const std::string& data, std::string& type);

/** Reads the ObjectInfo record of a single stored object. Refused (false) when
    the "ObjectInfo" entry is missing or not the last one, or when a section up
    to it holds other than one record (a collection file). */
bool readStoredObjectInfo(CodedStreamInput& input, ZarvProtocolMessage::ObjectInfo& objectInfo,
                          std::string* type = nullptr);
bool readStoredObjectInfoFromFile(const std::string& path, ZarvProtocolMessage::ObjectInfo& objectInfo,
                                  std::string* type = nullptr);
bool readStoredObjectInfoFromString(const std::string& data, ZarvProtocolMessage::ObjectInfo& objectInfo,
                                    std::string* type = nullptr);

/** Rewrites the trailing ObjectInfo record in place and cuts the file after it.
    Refused under the same conditions as readStoredObjectInfo. */
bool replaceObjectInfoInFile(const std::string& path, const ZarvProtocolMessage::ObjectInfo& objectInfo);
/** Copies input to output with the ObjectInfo record replaced. Refused under
    the same conditions as readStoredObjectInfo. */
bool replaceObjectInfoInString(std::string& output, const std::string& input,
                               const ZarvProtocolMessage::ObjectInfo& objectInfo);

} // namespace Calypter
