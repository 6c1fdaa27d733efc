#pragma once

#include "ServerMessageListener.h"

namespace Calypter
{

class Client;

/** Receiver of the instrument's performance mixer feedback (server-wide
    notifications, object id 1). Made when a connection comes up and deleted
    when it closes. */
class RemotePerformanceMixerFeedback : public ServerMessageListener
{
public:
    /** client is not owned and outlives the receiver. */
    explicit RemotePerformanceMixerFeedback(Client& client);
    ~RemotePerformanceMixerFeedback() override;

    void handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message) override;

private:
    Client& client;
};

} // namespace Calypter
