#include "InstrumentClientFactory.h"

namespace Calypter::Common
{

// The instrument client (Calypter::VKMClient) is not part of the build yet.
// When it is: return new VKMClient(); and delete client; below.
Client* InstrumentClientFactory::create()
{
    return nullptr;
}

void InstrumentClientFactory::destroy(Client* client)
{
    (void) client;
}

} // namespace Calypter::Common
