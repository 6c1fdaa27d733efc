#pragma once

#include <cstdint>
#include <string>

namespace ZarvProtocolMessage
{
class FileInfo;
class ObjectInfo;
class PayloadInfo;
} // namespace ZarvProtocolMessage

namespace Calypter
{

class CodedStreamInput;
class CodedStreamOutput;

/** The root of the object model: how an object is stored and recalled.

    A storable class answers its storage type name (the short name of its
    protobuf message) and version and writes and reads its message. A stored
    object file holds the object's record, then the records of any extra
    sections that its class adds, then optionally an ObjectInfo record.
*/
class StorableObjectBase
{
public:
    StorableObjectBase() = default;
    virtual ~StorableObjectBase();

    virtual std::string getStorageTypeName() const;
    /** The version its files carry: the stored version of its type name
        (readableStorageVersion). */
    virtual int32_t getStorageVersion() const;
    /** The object's metadata record, or null. Owned by the object. */
    virtual const ZarvProtocolMessage::ObjectInfo* getObjectInfo() const;
    virtual void setObjectInfo(const ZarvProtocolMessage::ObjectInfo& info);
    /** Whether the object has a storage form of its own. */
    virtual bool isStorable() const;
    /** Recalls the object from its serialised message. */
    virtual bool readFromBuffer(const std::string& bytes);
    /** Whether readFromBuffer would take the bytes (they parse as the stored
        form); changes nothing. True by default. */
    virtual bool canReadFromBuffer(const std::string& bytes) const;
    /** Serialises the object's message into bytes. */
    virtual bool writeToBuffer(std::string& bytes) const;
    /** Writes the object's message as one record. */
    virtual void writeToStream(CodedStreamOutput& output) const;
    /** Reads the object's message from one record. */
    virtual bool readFromStream(CodedStreamInput& input);
    /** A readable dump of the stored form. */
    virtual std::string getDebugString() const;
    virtual bool hasDefaultSettings() const;
    virtual bool writeAsDefaults();
    virtual bool recallDefaultSettings();

    // Hooks through which a class stores sections of its own between its
    // record and the ObjectInfo. None of the framework's classes uses them.
    /** Adds the payload entries of the extra sections to a header being written. */
    virtual void addExtraPayloadInfo(ZarvProtocolMessage::FileInfo& info) const;
    /** Whether extra entry index of a header being read is acceptable. */
    virtual bool acceptExtraPayloadInfo(const ZarvProtocolMessage::FileInfo& info, int index);
    /** Reads one extra section, given its payload entry. */
    virtual bool readExtraSection(CodedStreamInput& input, const ZarvProtocolMessage::PayloadInfo& entry);
    /** Writes the extra sections in the order of their entries. */
    virtual void writeExtraSections(CodedStreamOutput& output) const;

    /** Writes the stored object file as a whole new file (folders created)
        that replaces path only once every byte reached storage, so that a
        writer stopped at any moment leaves the previous file or none. */
    bool writeStoredObjectFile(const std::string& path, const ZarvProtocolMessage::ObjectInfo* objectInfo) const;
    /** The bytes of the stored object file that writeStoredObjectFile writes. */
    bool writeStoredObjectToString(std::string& bytes, const ZarvProtocolMessage::ObjectInfo* objectInfo) const;
    /** Reads the object (and, when given, its ObjectInfo, which the file must hold). */
    bool readStoredObject(CodedStreamInput& input, ZarvProtocolMessage::ObjectInfo* objectInfo);
    bool readStoredObjectFromFile(const std::string& path, ZarvProtocolMessage::ObjectInfo* objectInfo);
    bool readStoredObjectFromString(const std::string& bytes, ZarvProtocolMessage::ObjectInfo* objectInfo);
    /** Reads and checks the header and accepts its extra entries. */
    bool checkStoredHeader(CodedStreamInput& input, ZarvProtocolMessage::FileInfo& info, bool withObjectInfo);
    /** Reads item itemIndex of section sectionIndex of a collection file, and
        the matching record of the "ObjectInfo" section that follows it when
        objectInfo is given. Out-of-range indexes give false. */
    bool readStoredObjectFromCollection(const std::string& path, int sectionIndex, int itemIndex,
                                        ZarvProtocolMessage::ObjectInfo* objectInfo);

protected:
    StorableObjectBase(const StorableObjectBase&) = default;
    StorableObjectBase& operator=(const StorableObjectBase&) = default;
};

} // namespace Calypter
