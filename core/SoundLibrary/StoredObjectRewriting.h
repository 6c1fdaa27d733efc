#pragma once

#include "Storage/ObjectInfo.pb.h"

#include <Poco/Path.h>

#include <cstdint>
#include <string>

namespace Calypter
{

/** Reading and rewriting one library file of a stored object whose first
    payload is a message of type Message (the message's name without the
    package, at the stored version of readableStorageVersion) followed by its
    ObjectInfo. A rewrite goes to a temporary file beside the library file
    and is renamed over it, so a failure leaves the old file whole; the file
    keeps its permission bits. Never throws. */
template <class Message>
struct StoredObjectKind;

/** Reads the file into message and info. A missing file appends "ERROR:
    Unable to find file for <type> at <path>\n" to log, one that cannot be
    read "ERROR: Unable to read file for <type> at <path>\n"; both false. */
template <class Message>
bool readObjectFileForRemap(const Poco::Path& path, Message& message, ZarvProtocolMessage::ObjectInfo& info,
                            std::string& log);

/** Writes message and info as the file. Appends "Success: Rewrote <type>
    '<name>' with <count> remappings at <path>\n", or on failure "ERROR:
    Error rewriting modified file for <type>'<name>' at <path>\n" (false). */
template <class Message>
bool writeRemappedObjectFile(const Poco::Path& path, const Message& message,
                             const ZarvProtocolMessage::ObjectInfo& info, int32_t count, std::string& log);

/** Sets the name field of the stored message; a file that cannot be read as
    that type is left alone. False only when a file that was read could not
    be written back. */
template <class Message>
bool setStoredObjectName(const Poco::Path& path, const std::string& name);

/** setStoredObjectName of the message type stored for the data type (the
    fourteen types whose messages carry a name); true for the other types,
    which keep their name in the ObjectInfo only. */
bool setStoredObjectNameOfDataType(int dataType, const Poco::Path& path, const std::string& name);

} // namespace Calypter
