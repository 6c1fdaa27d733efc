#pragma once

namespace Calypter
{
class Client;
}

namespace Calypter::Common
{

/** The one place where the updater creates and deletes its instrument client
    (a Calypter::VKMClient), so tests can see where the client comes from. */
struct InstrumentClientFactory
{
    /** A new, unconnected client owned by the caller. */
    static Client* create();

    /** Deletes a client made by create(); nullptr is ignored. */
    static void destroy(Client* client);
};

} // namespace Calypter::Common
