/*
 * Sends a message holding just the descriptor's id and a change marker, so a receiver learns that
 * the descriptor changed but not how.
 */
#include "Services/ServerParameterDescriptorNotificationPublisher.h"

#include "API/Message/ServerMessages.pb.h"
#include "Server.h"

namespace Calypter
{

ServerParameterDescriptorNotificationPublisher::ServerParameterDescriptorNotificationPublisher(Server& owner)
    : server(owner)
{
}

void ServerParameterDescriptorNotificationPublisher::parameterDescriptorChanged(ParameterDescriptor* descriptor)
{
    if (descriptor == nullptr || !server.isRunning())
        return;
    ZarvProtocolMessage::ServerPublishMessage message;
    message.set_object_id(descriptor->getId());
    // Sets no field, but marks the submessage as present; without it the message would name a
    // descriptor and no event.
    message.mutable_parameter_descriptor_changed();
    server.publish(message);
}

} // namespace Calypter
