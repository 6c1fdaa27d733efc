#include "VKMClient.h"

namespace Calypter
{

VKMClient::VKMClient(const Timing& timing)
    : Client(timing)
{
}

VKMClient::~VKMClient()
{
    // The "Client" thread makes virtual calls on this object until it ends:
    // it must not outlive the most derived part.
    disconnect();
}

const char* VKMClient::getApiName() const
{
    return apiName;
}

int32_t VKMClient::getApiVersion() const
{
    return apiVersion;
}

} // namespace Calypter
