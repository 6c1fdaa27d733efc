#pragma once

namespace Calypter
{
class Client;
}

namespace Calypter::Common
{

/** The one place where the updater creates and deletes its instrument client
    (a Calypter::VKMClient). Until the client library provides that class, no
    client is created: create() answers nullptr and the context runs without one. */
struct InstrumentClientFactory
{
    /** A new, unconnected client owned by the caller, or nullptr. */
    static Client* create();

    /** Deletes a client made by create(); nullptr is ignored. */
    static void destroy(Client* client);
};

} // namespace Calypter::Common
