#pragma once

#include <cstdint>

namespace ZarvProtocolMessage
{
class FileSystemService_Stub;
}

namespace Calypter
{

/** What a RemoteFileSystem needs of its instrument client: the connection's
    FileSystemService stub and the client's two time-outs. The instrument client
    implements it and hands itself to the RemoteFileSystem it owns.

    Every getter is read at each call, on the calling thread.
*/
class FileSystemServiceAccess
{
public:
    virtual ~FileSystemServiceAccess() = default;

    /** The stub of the current connection, or nullptr before the first
        connection attempt. Not owned by the caller. */
    virtual ZarvProtocolMessage::FileSystemService_Stub* getFileSystemServiceStub() = 0;

    /** Deadline of ordinary requests, in milliseconds. */
    virtual std::int32_t getRequestTimeoutMs() const = 0;

    /** Deadline of calls that carry file contents, in milliseconds. */
    virtual std::int32_t getDataTimeoutMs() const = 0;
};

} // namespace Calypter
