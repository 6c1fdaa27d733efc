#pragma once

namespace ZarvProtocolMessage
{
class ServerPublishMessage;
}

namespace Calypter
{

/** Receives the notifications of one object id from an instrument client
    (Client::addServerMessageListener). Called on the client's "Client"
    thread without any lock of the client held. Not owned by the client: a
    listener removes itself before it is destroyed. */
class ServerMessageListener
{
public:
    virtual ~ServerMessageListener() = default;
    virtual void handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message) = 0;
};

} // namespace Calypter
