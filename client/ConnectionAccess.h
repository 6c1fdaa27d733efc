#pragma once

#include <cstdint>
#include <memory>

namespace Calypter
{

class ClientConnection;

/** What a proxy of an instrument's services needs of its client: the current
    connection and the client's two time-outs. The instrument client
    implements it and hands itself to the proxies it owns.

    Every getter is read at each call, on the calling thread.
*/
class ConnectionAccess
{
public:
    virtual ~ConnectionAccess() = default;

    /** The current connection (it may have been retired since), or null
        before the first connection attempt. Held for the length of a call. */
    virtual std::shared_ptr<ClientConnection> getConnection() const = 0;

    /** Deadline of ordinary requests, in milliseconds. */
    virtual std::int32_t getRequestTimeoutMs() const = 0;

    /** Deadline of calls that carry file contents, in milliseconds. */
    virtual std::int32_t getDataTimeoutMs() const = 0;
};

} // namespace Calypter
