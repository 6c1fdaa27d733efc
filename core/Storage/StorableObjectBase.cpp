/*
 * Stores one object as a header followed by records, and recalls it from a file, a string or one
 * item of a collection. Writing builds the header first, then lets the virtual hooks add their
 * records in the order of the header's entries. Reading checks the header against the object's
 * type name and version, then hands the records to readFromStream and readExtraSection in that
 * same order. The virtual defaults store nothing, so a storable class overrides at least the type
 * name and the stream methods.
 */
#include "Storage/StorableObjectBase.h"

#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/CollectionFileCacheManager.h"
#include "Storage/StoredFile.h"

#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "Utility/ReplacementFile.h"
#include "Utility/SoundLibraryNames.h"
#include "Utility/StorageTypeName.h"

#include <exception>
#include <sstream>

namespace Calypter
{
namespace
{

// At least two entries are needed because entry 0 is the object itself: a lone entry of type
// ObjectInfo is the stored object, not its metadata.
bool lastEntryIsObjectInfo(const ZarvProtocolMessage::FileInfo& info)
{
    const int count = info.payload_info_size();
    return count >= 2 && sameStorageTypeName(info.payload_info(count - 1).type(), objectInfoPayloadType);
}

// Entries between entry 0 and a trailing "ObjectInfo" entry.
int countExtraEntries(const ZarvProtocolMessage::FileInfo& info)
{
    // Main, one extra and ObjectInfo give 3 - 1 - 1 = 1; a lone main entry gives 1 - 1 - 0 = 0.
    // There must be at least one entry, which readStoredHeader ensures.
    return info.payload_info_size() - 1 - (lastEntryIsObjectInfo(info) ? 1 : 0);
}

} // namespace

StorableObjectBase::~StorableObjectBase() = default;

std::string StorableObjectBase::getStorageTypeName() const
{
    return "Unknown";
}

int32_t StorableObjectBase::getStorageVersion() const
{
    return readableStorageVersion(getStorageTypeName());
}

const ZarvProtocolMessage::ObjectInfo* StorableObjectBase::getObjectInfo() const
{
    return nullptr;
}

void StorableObjectBase::setObjectInfo(const ZarvProtocolMessage::ObjectInfo&)
{
}

bool StorableObjectBase::isStorable() const
{
    return false;
}

bool StorableObjectBase::readFromBuffer(const std::string&)
{
    return false;
}

bool StorableObjectBase::canReadFromBuffer(const std::string&) const
{
    return true;
}

bool StorableObjectBase::writeToBuffer(std::string&) const
{
    return false;
}

// writeStoredObjectToString announces one record for entry 0 whatever happens here, so an override
// must write exactly one.
void StorableObjectBase::writeToStream(CodedStreamOutput&) const
{
}

bool StorableObjectBase::readFromStream(CodedStreamInput&)
{
    return false;
}

std::string StorableObjectBase::getDebugString() const
{
    return std::string();
}

bool StorableObjectBase::hasDefaultSettings() const
{
    return false;
}

bool StorableObjectBase::writeAsDefaults()
{
    return false;
}

bool StorableObjectBase::recallDefaultSettings()
{
    return false;
}

// Entries added here land between entry 0 and any ObjectInfo entry, because readers look for the
// ObjectInfo in the last place.
void StorableObjectBase::addExtraPayloadInfo(ZarvProtocolMessage::FileInfo&) const
{
}

bool StorableObjectBase::acceptExtraPayloadInfo(const ZarvProtocolMessage::FileInfo&, int)
{
    return true;
}

// The next section is read from where this call leaves the input, so an override must consume all
// records of its entry; this default consumes none.
bool StorableObjectBase::readExtraSection(CodedStreamInput&, const ZarvProtocolMessage::PayloadInfo&)
{
    return true;
}

void StorableObjectBase::writeExtraSections(CodedStreamOutput&) const
{
}

// Assembles the file in memory and sets bytes only once everything has succeeded; a failed call
// leaves them as they were.
bool StorableObjectBase::writeStoredObjectToString(std::string& bytes,
                                                   const ZarvProtocolMessage::ObjectInfo* objectInfo) const
{
    try
    {
        std::ostringstream stream;
        CodedStreamOutput output;
        output.attachStream(stream);

        ZarvProtocolMessage::FileInfo info = FileInfo::create();
        FileInfo::addPayloadInfo(info, getStorageTypeName(), getStorageVersion(), 1);
        addExtraPayloadInfo(info);
        if (objectInfo != nullptr)
            FileInfo::addPayloadInfo(info, objectInfoPayloadType, readableStorageVersion(objectInfoPayloadType), 1);
        if (!FileInfo::writeTo(info, output))
            return false;

        writeToStream(output);
        writeExtraSections(output);
        if (objectInfo != nullptr)
            output.writeMessage(*objectInfo);

        // writeToStream and writeExtraSections return nothing, so their failures are picked up
        // from the output's error state, before it is closed.
        const bool written = !output.hadError();
        if (!output.close() || !written || !stream)
            return false;
        bytes = stream.str();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool StorableObjectBase::writeStoredObjectFile(const std::string& path,
                                               const ZarvProtocolMessage::ObjectInfo* objectInfo) const
{
    // The file is replaced whole: a writer that stops half-way leaves the
    // previous file (or none) at path.
    std::string bytes;
    return !path.empty() && writeStoredObjectToString(bytes, objectInfo)
           && ReplacementFile::replaceWithBytes(path, bytes);
}

// On success the input stands at the main record. Extra entries run from 1 to extra, so a trailing
// ObjectInfo entry is not offered to acceptExtraPayloadInfo: with four entries, the last an
// ObjectInfo, it sees 1 and 2.
bool StorableObjectBase::checkStoredHeader(CodedStreamInput& input, ZarvProtocolMessage::FileInfo& info,
                                           bool withObjectInfo)
{
    if (!readStoredHeader(input, info, getStorageTypeName(), getStorageVersion(), withObjectInfo))
        return false;
    const int extra = countExtraEntries(info);
    for (int i = 1; i <= extra; ++i)
        if (!acceptExtraPayloadInfo(info, i))
            return false;
    return true;
}

bool StorableObjectBase::readStoredObject(CodedStreamInput& input, ZarvProtocolMessage::ObjectInfo* objectInfo)
{
    try
    {
        ZarvProtocolMessage::FileInfo info;
        if (!checkStoredHeader(input, info, objectInfo != nullptr))
            return false;
        // With an ObjectInfo wanted, the records are read by position: every
        // section must hold the one record of a single stored object.
        if (objectInfo != nullptr)
            for (const ZarvProtocolMessage::PayloadInfo& entry : info.payload_info())
                if (entry.num_items() != 1)
                    return false;

        const int extra = countExtraEntries(info);
        if (extra > 0)
        {
            // Extra sections apply as they are read, after the record.
            if (!readFromStream(input))
                return false;
            for (int i = 1; i <= extra; ++i)
                if (!readExtraSection(input, info.payload_info(i)))
                    return false;
            return objectInfo == nullptr || input.readMessage(*objectInfo);
        }
        // All or nothing: the record and the ObjectInfo are both read before
        // the object changes, so a file cut short leaves it as it was.
        std::string record;
        if (!input.readBytes(record))
            return false;
        // Parsed into a local message, so on this path the caller's ObjectInfo changes only after
        // the object has been read too.
        ZarvProtocolMessage::ObjectInfo readInfo;
        if (objectInfo != nullptr && !input.readMessage(readInfo))
            return false;
        // The record is applied as the stream form every class reads.
        if (record.size() > static_cast<size_t>(INT32_MAX - 4))
            return false;
        // A record is its length in four bytes, lowest byte first, then its contents: 300 bytes
        // are preceded by 2C 01 00 00. The size check above keeps the sum within the int that
        // openBuffer takes.
        std::string framed(4, '\0');
        const uint32_t length = static_cast<uint32_t>(record.size());
        for (int i = 0; i < 4; ++i)
            framed[static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFFu);
        framed += record;
        record.clear();
        CodedStreamInput recordInput;
        if (!recordInput.openBuffer(framed.data(), static_cast<int>(framed.size())) || !readFromStream(recordInput))
            return false;
        if (objectInfo != nullptr)
            objectInfo->Swap(&readInfo);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool StorableObjectBase::readStoredObjectFromFile(const std::string& path,
                                                  ZarvProtocolMessage::ObjectInfo* objectInfo)
{
    CodedStreamInput input;
    return input.openFile(path, 0) && readStoredObject(input, objectInfo);
}

bool StorableObjectBase::readStoredObjectFromString(const std::string& bytes,
                                                    ZarvProtocolMessage::ObjectInfo* objectInfo)
{
    if (bytes.size() > static_cast<size_t>(CodedStreamInput::maxReadableBytes))
        return false;
    CodedStreamInput input;
    return input.openBuffer(bytes.data(), static_cast<int>(bytes.size())) && readStoredObject(input, objectInfo);
}

bool StorableObjectBase::readStoredObjectFromCollection(const std::string& path, int sectionIndex, int itemIndex,
                                                        ZarvProtocolMessage::ObjectInfo* objectInfo)
{
    try
    {
        const std::shared_ptr<const RecordIndex> index = CollectionFileCacheManager::getInstance().getFile(path);
        if (!index)
            return false;

        const ZarvProtocolMessage::FileInfo& info = index->fileInfo;
        if (sectionIndex < 0 || sectionIndex >= info.payload_info_size())
            return false;
        const ZarvProtocolMessage::PayloadInfo& section = info.payload_info(sectionIndex);
        if (!sameStorageTypeName(section.type(), getStorageTypeName())
            || !readsStorageVersionAs(getStorageTypeName(), section.version(), getStorageVersion()))
            return false;
        if (itemIndex < 0 || itemIndex >= section.num_items())
            return false;

        // Located before the object is read, so a collection without a matching ObjectInfo record
        // fails while the object is still unchanged.
        int64_t infoOffset = -1;
        if (objectInfo != nullptr)
        {
            if (sectionIndex + 1 >= info.payload_info_size()
                || !sameStorageTypeName(info.payload_info(sectionIndex + 1).type(), objectInfoPayloadType))
                return false;
            infoOffset = index->getOffset(sectionIndex + 1, itemIndex);
            if (infoOffset < 0)
                return false;
        }

        const int64_t offset = index->getOffset(sectionIndex, itemIndex);
        if (offset < 0 || offset > INT32_MAX)
            return false;

        // Offsets count from the start of the file and point at a record's length field, so
        // skipping by the offset puts readFromStream at the beginning of a record.
        CodedStreamInput input;
        if (!input.openFile(path, 0) || !input.skip(offset) || !readFromStream(input))
            return false;
        if (objectInfo == nullptr)
            return true;

        // The input now stands after the object's record. If that record starts at 40 with 10
        // bytes of contents, it ends at 54, and an ObjectInfo at 100 is reached by skipping 46. A
        // negative distance means it lies behind the input, which only moves forward here.
        const int64_t distance = infoOffset - input.getPosition();
        if (distance < 0 || !input.skip(distance))
            return false;
        return input.readMessage(*objectInfo);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace Calypter
