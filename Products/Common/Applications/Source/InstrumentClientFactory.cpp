/*
 * Creates the client with new, so destroy can release it with a plain delete.
 */
#include "InstrumentClientFactory.h"

#include "VKMClient.h"

namespace Calypter::Common
{

Client* InstrumentClientFactory::create()
{
    return new VKMClient();
}

void InstrumentClientFactory::destroy(Client* client)
{
    delete client;
}

} // namespace Calypter::Common
