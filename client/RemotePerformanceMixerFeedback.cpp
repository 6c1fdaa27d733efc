#include "RemotePerformanceMixerFeedback.h"

#include "Client.h"

namespace Calypter
{

RemotePerformanceMixerFeedback::RemotePerformanceMixerFeedback(Client& owner)
    : client(owner)
{
    client.addServerMessageListener(1, this);
}

RemotePerformanceMixerFeedback::~RemotePerformanceMixerFeedback()
{
    client.removeServerMessageListener(1, this);
}

void RemotePerformanceMixerFeedback::handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage&)
{
}

} // namespace Calypter
