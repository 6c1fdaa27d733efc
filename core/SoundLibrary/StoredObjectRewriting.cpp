/*
 * Reads a stored object's library file into a protobuf message and its ObjectInfo, and writes the
 * two back over the same path. A remap caller pairs readObjectFileForRemap() with
 * writeRemappedObjectFile() and changes the message in between, while setStoredObjectName() does
 * the whole read, change and write itself. Both ways go through readKind() and writeKind(), which
 * look up the type name in the file on disk to choose the name and storage version to use. No
 * state is kept between calls, so the caller carries the message and info from the read to the
 * write.
 */
#include "SoundLibrary/StoredObjectRewriting.h"

#include "Storage/StoredFile.h"
#include "Utility/ReplacementFile.h"
#include "Utility/SoundLibraryNames.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <sys/stat.h>

#include <memory>

namespace Calypter
{

namespace PB = ZarvProtocolMessage;

namespace
{

// A failing stat of whatever cause counts as missing, a folder that may not be searched included.
bool fileExists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Objects store themselves under the message's full name; files made
// elsewhere carry the short one. Both read, and a rewrite keeps the name the
// file had, so whoever wrote it can still load it.
std::string storedTypeNameOf(const std::string& path, const google::protobuf::Message& message)
{
    const google::protobuf::Descriptor& descriptor = *message.GetDescriptor();
    std::string type;
    // For a message Bar in package foo this compares with "foo.Bar". A name that cannot be read,
    // or a different one, falls through to the short "Bar".
    if (readStoredTypeNameFromFile(path, type) && type == descriptor.full_name())
        return descriptor.full_name();
    return descriptor.name();
}

bool readKind(const std::string& path, google::protobuf::Message& message, PB::ObjectInfo& info)
{
    const std::string type = storedTypeNameOf(path, message);
    return readStoredMessageFile(path, message, type, readableStorageVersion(type), &info);
}

// The type name is read again from the file about to be replaced, so the old file must still be in
// place here. The message is serialized completely first, and a failure there leaves the
// replacement step unrun.
bool writeKind(const std::string& path, const google::protobuf::Message& message, const PB::ObjectInfo& info)
{
    const std::string type = storedTypeNameOf(path, message);
    std::string bytes;
    return writeStoredMessageToString(bytes, message, type, readableStorageVersion(type), &info)
           && ReplacementFile::replaceWithBytes(path, bytes);
}

} // namespace

bool readObjectFileForRemap(const Poco::Path& path, google::protobuf::Message& message, PB::ObjectInfo& info,
                            std::string& log)
{
    const std::string text = path.toString();
    const std::string type = message.GetDescriptor()->name();
    // This test just selects the log message; a file that disappears after it is reported by the
    // read below instead.
    if (!fileExists(text))
    {
        log += "ERROR: Unable to find file for " + type + " at " + text + "\n";
        return false;
    }
    if (!readKind(text, message, info))
    {
        log += "ERROR: Unable to read file for " + type + " at " + text + "\n";
        return false;
    }
    return true;
}

// The count goes into the success line and does not affect what is written.
bool writeRemappedObjectFile(const Poco::Path& path, const google::protobuf::Message& message,
                             const PB::ObjectInfo& info, int32_t count, std::string& log)
{
    const std::string text = path.toString();
    const std::string type = message.GetDescriptor()->name();
    if (writeKind(text, message, info))
    {
        log += "Success: Rewrote " + type + " '" + info.name() + "' with " + std::to_string(count)
               + " remappings at " + text + "\n";
        return true;
    }
    log += "ERROR: Error rewriting modified file for " + type + "'" + info.name() + "' at " + text + "\n";
    return false;
}

bool setStoredObjectName(const Poco::Path& path, const google::protobuf::Message& prototype, const std::string& name)
{
    const google::protobuf::FieldDescriptor* field = prototype.GetDescriptor()->FindFieldByName("name");
    // Reflection's SetString() aborts on a field that is repeated or not a string, so the field's
    // kind must be settled before it is used.
    if (field == nullptr || field->type() != google::protobuf::FieldDescriptor::TYPE_STRING || field->is_repeated())
        return true;
    const std::string text = path.toString();
    // The prototype supplies the type alone; the file is read into a new, empty message, and the
    // prototype stays unchanged.
    const std::unique_ptr<google::protobuf::Message> message(prototype.New());
    PB::ObjectInfo info;
    if (!readKind(text, *message, info))
        return true;
    // Some messages mark their name deprecated: it belongs to the library
    // record, and only a rename writes it.
    message->GetReflection()->SetString(message.get(), field, name);
    // The info goes back as it was read, so the name changes in the message and not in the
    // ObjectInfo.
    return writeKind(text, *message, info);
}

bool setStoredObjectNameOfDataType(int dataType, const Poco::Path& path, const std::string& name)
{
    const StoredDataType* stored = findStoredDataType(dataType);
    if (stored == nullptr || stored->message == nullptr)
        return true;
    return setStoredObjectName(path, *stored->message(), name);
}

} // namespace Calypter
