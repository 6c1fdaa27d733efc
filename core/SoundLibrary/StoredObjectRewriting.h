#pragma once

#include "Storage/ObjectInfo.pb.h"

#include <Poco/Path.h>

#include <cstdint>
#include <string>

namespace google::protobuf
{
class Message;
}

namespace Calypter
{

/** Reading and rewriting one library file of a stored object whose first
    payload is a message (named by the message's name, or the full name the
    file already carries, at the stored version of readableStorageVersion)
    followed by its ObjectInfo. A rewrite goes to a temporary file beside the
    library file and is renamed over it, so a failure leaves the old file
    whole; the file keeps its permission bits. Never throws. */

/** Reads the file into message and info. A missing file appends "ERROR:
    Unable to find file for <type> at <path>\n" to log, one that cannot be
    read "ERROR: Unable to read file for <type> at <path>\n"; both false. */
bool readObjectFileForRemap(const Poco::Path& path, google::protobuf::Message& message,
                            ZarvProtocolMessage::ObjectInfo& info, std::string& log);

/** Writes message and info as the file. Appends "Success: Rewrote <type>
    '<name>' with <count> remappings at <path>\n", or on failure "ERROR:
    Error rewriting modified file for <type>'<name>' at <path>\n" (false). */
bool writeRemappedObjectFile(const Poco::Path& path, const google::protobuf::Message& message,
                             const ZarvProtocolMessage::ObjectInfo& info, int32_t count, std::string& log);

/** Sets the "name" field of the stored message, of the prototype's type; a
    message without that field, or a file that cannot be read as that type,
    is left alone. False only when a file that was read could not be written
    back. */
bool setStoredObjectName(const Poco::Path& path, const google::protobuf::Message& prototype, const std::string& name);

/** setStoredObjectName of the message stored for the data type (its row of
    storedDataTypes); true for a type without one, which keeps its name in the
    ObjectInfo only. */
bool setStoredObjectNameOfDataType(int dataType, const Poco::Path& path, const std::string& name);

} // namespace Calypter
