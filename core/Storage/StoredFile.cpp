/*
 * Reads and writes stored files: four magic bytes, a FileInfo message that lists the sections,
 * then the records of those sections in the listed order. The public functions come in variants
 * for streams, files and strings, and for messages and ready-made bytes; they narrow down to
 * writeStored and readStored, which take the transfer of the main record as a callable. Further
 * functions read only the header, the type name or the ObjectInfo, or replace the ObjectInfo and
 * keep the other records. Input is consumed strictly forwards, so a reader must read or skip the
 * records ahead of the one it wants.
 */
#include "Storage/StoredFile.h"

#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "Utility/SoundLibraryNames.h"
#include "Utility/StorageTypeName.h"

#include <google/protobuf/message_lite.h>

#include <cstring>
#include <exception>
#include <sstream>

namespace Calypter
{

const char* const objectInfoPayloadType = "ObjectInfo";

namespace FileInfo
{

const char magic[4] = {'Z', 'a', 'r', 'v'};

ZarvProtocolMessage::FileInfo create()
{
    ZarvProtocolMessage::FileInfo info;
    info.set_zarv_file_version(currentVersion);
    return info;
}

bool writeTo(const ZarvProtocolMessage::FileInfo& info, CodedStreamOutput& output)
{
    return output.writeRaw(magic, sizeof magic) && output.writeMessage(info);
}

// Leaves the input at the first record on success. info may already be filled when the result is
// false, as the version is checked after parsing.
bool readFrom(ZarvProtocolMessage::FileInfo& info, CodedStreamInput& input)
{
    try
    {
        char bytes[sizeof magic];
        if (!input.readRaw(bytes, sizeof bytes) || std::memcmp(bytes, magic, sizeof magic) != 0)
            return false;
        if (!input.readMessage(info))
            return false;
        // The version must match exactly; older and newer files are both refused.
        return info.zarv_file_version() == currentVersion;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// The order of calls fixes the order of the sections in the file, since readers find a record by
// counting through the entries before it.
void addPayloadInfo(ZarvProtocolMessage::FileInfo& info, const std::string& type, int32_t version,
                    int32_t numItems)
{
    ZarvProtocolMessage::PayloadInfo* entry = info.add_payload_info();
    entry->set_type(type);
    entry->set_version(version);
    entry->set_num_items(numItems);
}

// All four limits are inclusive: a version range of 2 to 4 takes 2, 3 and 4, and a count range of
// 1 to 1 takes exactly one item. An index outside the header gives false.
bool checkPayload(const ZarvProtocolMessage::FileInfo& info, int index, const std::string& type,
                  int32_t minVersion, int32_t maxVersion, int32_t minCount, int32_t maxCount)
{
    if (index < 0 || index >= info.payload_info_size())
        return false;
    const ZarvProtocolMessage::PayloadInfo& entry = info.payload_info(index);
    return sameStorageTypeName(entry.type(), type) && entry.version() >= minVersion && entry.version() <= maxVersion
           && entry.num_items() >= minCount && entry.num_items() <= maxCount;
}

// Differs from checkPayload in leaving the version to readsStorageVersion, which decides for the
// given type name, so callers need not know a range.
bool checkStoredPayload(const ZarvProtocolMessage::FileInfo& info, int index, const std::string& type, int32_t minCount,
                        int32_t maxCount)
{
    if (index < 0 || index >= info.payload_info_size())
        return false;
    const ZarvProtocolMessage::PayloadInfo& entry = info.payload_info(index);
    return sameStorageTypeName(entry.type(), type) && readsStorageVersion(type, entry.version())
           && entry.num_items() >= minCount && entry.num_items() <= maxCount;
}

} // namespace FileInfo

namespace
{

bool isObjectInfoEntry(const ZarvProtocolMessage::PayloadInfo& entry)
{
    return sameStorageTypeName(entry.type(), objectInfoPayloadType);
}

// Entry 0 is the main object, even when its own type is ObjectInfo, so metadata can exist only
// from the second entry on.
bool lastEntryIsObjectInfo(const ZarvProtocolMessage::FileInfo& info)
{
    const int count = info.payload_info_size();
    return count >= 2 && isObjectInfoEntry(info.payload_info(count - 1));
}

// The layout of one stored object with an ObjectInfo: every section holds one
// record and the only "ObjectInfo" entry is the last one. Reading or rewriting
// the ObjectInfo by position is only sound for this layout.
bool hasSingleObjectInfoLayout(const ZarvProtocolMessage::FileInfo& info)
{
    if (!lastEntryIsObjectInfo(info))
        return false;
    const int count = info.payload_info_size();
    for (int i = 0; i < count; ++i)
    {
        // Counts are compared with exactly 1, so that skipping one record per entry lands on the
        // ObjectInfo: a header with counts 1, 2, 1 is refused.
        if (info.payload_info(i).num_items() != 1)
            return false;
        // Entry 0 is exempt, as it may itself be a stored ObjectInfo.
        if (i >= 1 && i < count - 1 && isObjectInfoEntry(info.payload_info(i)))
            return false;
    }
    return true;
}

// Skips the records of the sections between entry 0 and the last entry.
bool skipMiddleSections(CodedStreamInput& input, const ZarvProtocolMessage::FileInfo& info)
{
    for (int i = 1; i < info.payload_info_size() - 1; ++i)
    {
        // A negative count would run no loop and pass as an empty section, so it is refused first;
        // zero is an empty section and skips nothing.
        const int32_t items = info.payload_info(i).num_items();
        if (items < 0)
            return false;
        for (int32_t j = 0; j < items; ++j)
            if (!input.skipRecord())
                return false;
    }
    return true;
}

// Writes header, main record and optional ObjectInfo in the order in which makeStoredFileInfo
// lists them. writeMain must write exactly one record, the count that the header gives for entry
// 0.
template <typename WriteMain>
bool writeStored(CodedStreamOutput& output, const std::string& type, int32_t version,
                 const ZarvProtocolMessage::ObjectInfo* objectInfo, WriteMain writeMain)
{
    try
    {
        const ZarvProtocolMessage::FileInfo info = makeStoredFileInfo(type, version, objectInfo != nullptr);
        if (!FileInfo::writeTo(info, output) || !writeMain(output))
            return false;
        if (objectInfo != nullptr && !output.writeMessage(*objectInfo))
            return false;
        return !output.hadError();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

template <typename WriteMain>
bool writeStoredFile(const std::string& path, const std::string& type, int32_t version,
                     const ZarvProtocolMessage::ObjectInfo* objectInfo, bool createFolders, WriteMain writeMain)
{
    try
    {
        CodedStreamOutput output;
        if (!output.openFile(path, 0, true, createFolders))
            return false;
        const bool written = writeStored(output, type, version, objectInfo, writeMain);
        // close runs first, so the file is closed and its result known even when writing has
        // failed.
        return output.close() && written;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

template <typename WriteMain>
bool writeStoredString(std::string& result, const std::string& type, int32_t version,
                       const ZarvProtocolMessage::ObjectInfo* objectInfo, WriteMain writeMain)
{
    try
    {
        std::ostringstream stream;
        CodedStreamOutput output;
        output.attachStream(stream);
        const bool written = writeStored(output, type, version, objectInfo, writeMain);
        if (!output.close() || !written)
            return false;
        // Reached only after a successful close, so result keeps its old contents on failure.
        result = stream.str();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Reads the first main record through readMain and, when asked, the ObjectInfo behind it. With
// three main records and one middle section of two, readMain takes one, two are skipped here, two
// by skipMiddleSections, and the next record is the ObjectInfo.
template <typename ReadMain>
bool readStored(CodedStreamInput& input, const std::string& type, int32_t version,
                ZarvProtocolMessage::ObjectInfo* objectInfo, ReadMain readMain)
{
    try
    {
        ZarvProtocolMessage::FileInfo info;
        if (!readStoredHeader(input, info, type, version, objectInfo != nullptr))
            return false;
        // readMain needs at least one record; without this check an empty main section would hand
        // it the next section's record.
        if (info.payload_info(0).num_items() < 1 || !readMain(input))
            return false;
        if (objectInfo == nullptr || !lastEntryIsObjectInfo(info))
            return true;
        // Sections that a class added sit between the main record and the ObjectInfo.
        for (int32_t j = 1; j < info.payload_info(0).num_items(); ++j)
            if (!input.skipRecord())
                return false;
        if (!skipMiddleSections(input, info))
            return false;
        return input.readMessage(*objectInfo);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool openString(CodedStreamInput& input, const std::string& data)
{
    if (data.size() > static_cast<size_t>(CodedStreamInput::maxReadableBytes))
        return false;
    return input.openBuffer(data.data(), static_cast<int>(data.size()));
}

} // namespace

// The writers and storedHeaderSize both build the header here, which keeps the written and the
// predicted size equal.
ZarvProtocolMessage::FileInfo makeStoredFileInfo(const std::string& type, int32_t version, bool withObjectInfo)
{
    ZarvProtocolMessage::FileInfo info = FileInfo::create();
    FileInfo::addPayloadInfo(info, type, version, 1);
    if (withObjectInfo)
        FileInfo::addPayloadInfo(info, objectInfoPayloadType, readableStorageVersion(objectInfoPayloadType), 1);
    return info;
}

// Returns the number of header bytes, or -1 on failure. The 8 is the four magic bytes plus the
// four-byte length field ahead of the message: a FileInfo of 30 bytes gives 38. storedHeaderSize
// repeats this sum, so both must change together.
int writeStoredHeader(CodedStreamOutput& output, const std::string& type, int32_t version, bool withObjectInfo)
{
    const ZarvProtocolMessage::FileInfo info = makeStoredFileInfo(type, version, withObjectInfo);
    if (!FileInfo::writeTo(info, output))
        return -1;
    return static_cast<int>(info.ByteSizeLong()) + 8;
}

int storedHeaderSize(const std::string& type, int32_t version, bool withObjectInfo)
{
    return static_cast<int>(makeStoredFileInfo(type, version, withObjectInfo).ByteSizeLong()) + 8;
}

// Checks only the entries at both ends; those between them are left to the caller. On success the
// input stands at the first record.
bool readStoredHeader(CodedStreamInput& input, ZarvProtocolMessage::FileInfo& info, const std::string& expectedType,
                      int32_t expectedVersion, bool withObjectInfo)
{
    if (!FileInfo::readFrom(info, input))
        return false;
    const int count = info.payload_info_size();
    // Guarantees that entry 0 exists, and that with an ObjectInfo the last entry is not also entry
    // 0.
    if (count < (withObjectInfo ? 2 : 1))
        return false;
    const ZarvProtocolMessage::PayloadInfo& main = info.payload_info(0);
    if (!sameStorageTypeName(main.type(), expectedType)
        || !readsStorageVersionAs(expectedType, main.version(), expectedVersion))
        return false;
    return !withObjectInfo || isObjectInfoEntry(info.payload_info(count - 1));
}

// This stream variant neither opens nor closes output; both are up to the caller.
bool writeStoredMessage(CodedStreamOutput& output, const google::protobuf::MessageLite& message,
                        const std::string& type, int32_t version, const ZarvProtocolMessage::ObjectInfo* objectInfo)
{
    return writeStored(output, type, version, objectInfo,
                       [&](CodedStreamOutput& out) { return out.writeMessage(message); });
}

bool writeStoredBytes(CodedStreamOutput& output, const std::string& bytes, const std::string& type, int32_t version,
                      const ZarvProtocolMessage::ObjectInfo* objectInfo)
{
    return writeStored(output, type, version, objectInfo,
                       [&](CodedStreamOutput& out) { return out.writeBytes(bytes); });
}

bool writeStoredMessageFile(const std::string& path, const google::protobuf::MessageLite& message,
                            const std::string& type, int32_t version,
                            const ZarvProtocolMessage::ObjectInfo* objectInfo, bool createFolders)
{
    return writeStoredFile(path, type, version, objectInfo, createFolders,
                           [&](CodedStreamOutput& out) { return out.writeMessage(message); });
}

bool writeStoredBytesFile(const std::string& path, const std::string& bytes, const std::string& type,
                          int32_t version, const ZarvProtocolMessage::ObjectInfo* objectInfo, bool createFolders)
{
    return writeStoredFile(path, type, version, objectInfo, createFolders,
                           [&](CodedStreamOutput& out) { return out.writeBytes(bytes); });
}

bool writeStoredMessageToString(std::string& output, const google::protobuf::MessageLite& message,
                                const std::string& type, int32_t version,
                                const ZarvProtocolMessage::ObjectInfo* objectInfo)
{
    return writeStoredString(output, type, version, objectInfo,
                             [&](CodedStreamOutput& out) { return out.writeMessage(message); });
}

bool writeStoredBytesToString(std::string& output, const std::string& bytes, const std::string& type,
                              int32_t version, const ZarvProtocolMessage::ObjectInfo* objectInfo)
{
    return writeStoredString(output, type, version, objectInfo,
                             [&](CodedStreamOutput& out) { return out.writeBytes(bytes); });
}

// message may already be filled when false is returned, since the ObjectInfo is read after it.
bool readStoredMessage(CodedStreamInput& input, google::protobuf::MessageLite& message, const std::string& type,
                       int32_t version, ZarvProtocolMessage::ObjectInfo* objectInfo)
{
    return readStored(input, type, version, objectInfo,
                      [&](CodedStreamInput& in) { return in.readMessage(message); });
}

// Hands over the main record unparsed, so the caller does not need the message class that belongs
// to type.
bool readStoredBytes(CodedStreamInput& input, std::string& bytes, const std::string& type, int32_t version,
                     ZarvProtocolMessage::ObjectInfo* objectInfo)
{
    return readStored(input, type, version, objectInfo, [&](CodedStreamInput& in) { return in.readBytes(bytes); });
}

bool readStoredMessageFile(const std::string& path, google::protobuf::MessageLite& message, const std::string& type,
                           int32_t version, ZarvProtocolMessage::ObjectInfo* objectInfo)
{
    CodedStreamInput input;
    return input.openFile(path, 0) && readStoredMessage(input, message, type, version, objectInfo);
}

bool readStoredBytesFile(const std::string& path, std::string& bytes, const std::string& type, int32_t version,
                         ZarvProtocolMessage::ObjectInfo* objectInfo)
{
    CodedStreamInput input;
    return input.openFile(path, 0) && readStoredBytes(input, bytes, type, version, objectInfo);
}

bool readStoredMessageFromString(const std::string& data, google::protobuf::MessageLite& message,
                                 const std::string& type, int32_t version,
                                 ZarvProtocolMessage::ObjectInfo* objectInfo)
{
    CodedStreamInput input;
    return openString(input, data) && readStoredMessage(input, message, type, version, objectInfo);
}

bool readStoredBytesFromString(const std::string& data, std::string& bytes, const std::string& type,
                               int32_t version, ZarvProtocolMessage::ObjectInfo* objectInfo)
{
    CodedStreamInput input;
    return openString(input, data) && readStoredBytes(input, bytes, type, version, objectInfo);
}

// Accepts any type and payload version; only the magic, the file version and the presence of a
// first entry are checked. The input is left at the first record, so reading can go on from there.
bool readStoredFileInfo(CodedStreamInput& input, ZarvProtocolMessage::FileInfo& info)
{
    try
    {
        return FileInfo::readFrom(info, input) && info.payload_info_size() >= 1;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool readStoredFileInfoFromFile(const std::string& path, ZarvProtocolMessage::FileInfo& info)
{
    CodedStreamInput input;
    return input.openFile(path, 0) && readStoredFileInfo(input, info);
}

bool readStoredFileInfoFromString(const std::string& data, ZarvProtocolMessage::FileInfo& info)
{
    CodedStreamInput input;
    return openString(input, data) && readStoredFileInfo(input, info);
}

bool readStoredTypeName(CodedStreamInput& input, std::string& type)
{
    ZarvProtocolMessage::FileInfo info;
    if (!readStoredFileInfo(input, info))
        return false;
    // Set only on success; readStoredFileInfo has already made sure that entry 0 exists.
    type = info.payload_info(0).type();
    return true;
}

bool readStoredTypeNameFromFile(const std::string& path, std::string& type)
{
    CodedStreamInput input;
    return input.openFile(path, 0) && readStoredTypeName(input, type);
}

bool readStoredTypeNameFromString(const std::string& data, std::string& type)
{
    CodedStreamInput input;
    return openString(input, data) && readStoredTypeName(input, type);
}

bool readStoredObjectInfo(CodedStreamInput& input, ZarvProtocolMessage::ObjectInfo& objectInfo, std::string* type)
{
    try
    {
        ZarvProtocolMessage::FileInfo info;
        if (!FileInfo::readFrom(info, input) || info.payload_info_size() < 1)
            return false;
        // Set before the layout check, so the caller learns the type even when the file holds no
        // ObjectInfo and the result is false.
        if (type != nullptr)
            *type = info.payload_info(0).type();
        if (!hasSingleObjectInfoLayout(info))
            return false;
        // The layout check has shown one record per section, so one skip per entry but the last
        // reaches the ObjectInfo.
        for (int i = 0; i < info.payload_info_size() - 1; ++i)
            if (!input.skipRecord())
                return false;
        return input.readMessage(objectInfo);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool readStoredObjectInfoFromFile(const std::string& path, ZarvProtocolMessage::ObjectInfo& objectInfo,
                                  std::string* type)
{
    CodedStreamInput input;
    return input.openFile(path, 0) && readStoredObjectInfo(input, objectInfo, type);
}

bool readStoredObjectInfoFromString(const std::string& data, ZarvProtocolMessage::ObjectInfo& objectInfo,
                                    std::string* type)
{
    CodedStreamInput input;
    return openString(input, data) && readStoredObjectInfo(input, objectInfo, type);
}

// Overwrites only the ObjectInfo at the end of the file, in place. This works because it is the
// last record, so nothing behind it has to move when the new one is longer or shorter.
bool replaceObjectInfoInFile(const std::string& path, const ZarvProtocolMessage::ObjectInfo& objectInfo)
{
    try
    {
        int64_t position = 0;
        {
            // The enclosing scope ends the input's life before the same file is opened for
            // writing.
            CodedStreamInput input;
            ZarvProtocolMessage::FileInfo info;
            if (!input.openFile(path, 0) || !FileInfo::readFrom(info, input) || !hasSingleObjectInfoLayout(info))
                return false;
            for (int i = 0; i < info.payload_info_size() - 1; ++i)
                if (!input.skipRecord())
                    return false;
            // Offset of the old ObjectInfo's length field, taken before the record is skipped, as
            // the new one must start there.
            position = input.getPosition();
            // The old record must be intact too: a damaged file is not patched.
            if (!input.skipRecord())
                return false;
        }
        if (position > INT32_MAX)
            return false;

        CodedStreamOutput output;
        if (!output.openFile(path, static_cast<int32_t>(position), false, true))
            return false;
        if (!output.writeMessage(objectInfo))
            return false;
        // Cuts off what remains of a longer old record. The new end is the start, four length
        // bytes and the message: 120 + 4 + 30 = 154; if the old file had 170 bytes, the last 16
        // go.
        if (!output.truncateFile(position + 4 + static_cast<int64_t>(objectInfo.ByteSizeLong())))
            return false;
        return output.close();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Builds a complete new file image instead of patching, and takes the records across as bytes, so
// their message types need not be known.
bool replaceObjectInfoInString(std::string& output, const std::string& inputBytes,
                               const ZarvProtocolMessage::ObjectInfo& objectInfo)
{
    try
    {
        CodedStreamInput input;
        ZarvProtocolMessage::FileInfo info;
        if (!openString(input, inputBytes) || !FileInfo::readFrom(info, input) || !hasSingleObjectInfoLayout(info))
            return false;

        std::ostringstream stream;
        CodedStreamOutput out;
        out.attachStream(stream);
        // The header can be written back as parsed: the sections and their counts do not change,
        // since one ObjectInfo takes the place of another.
        if (!FileInfo::writeTo(info, out))
            return false;
        std::string record;
        for (int i = 0; i < info.payload_info_size() - 1; ++i)
            if (!input.readBytes(record) || !out.writeBytes(record))
                return false;
        if (!input.skipRecord() || !out.writeMessage(objectInfo) || !out.close())
            return false;
        // Assigned after the last read of inputBytes, and left alone on failure.
        output = stream.str();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace Calypter
