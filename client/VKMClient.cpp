#include "VKMClient.h"

namespace Calypter
{

VKMClient::VKMClient(const Timing& timing)
    : Client(timing)
{
}

VKMClient::~VKMClient() = default;

const char* VKMClient::getApiName() const
{
    return apiName;
}

int32_t VKMClient::getApiVersion() const
{
    return apiVersion;
}

} // namespace Calypter
