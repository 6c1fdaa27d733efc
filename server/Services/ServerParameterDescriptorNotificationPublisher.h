#pragma once

#include "Object/ParameterDescriptor.h"

namespace Calypter
{

class Server;

/** Turns the changes of published server descriptors into notifications:
    entered as the engine context's descriptor publisher while the server
    runs, it publishes one parameter_descriptor_changed (object_id = the
    descriptor's id) per change through the server. Runs on the thread that
    changed the descriptor; does nothing while the server is stopped.
    Publish failures other than a full queue propagate to that thread. */
class ServerParameterDescriptorNotificationPublisher : public ParameterDescriptor::Listener
{
public:
    /** server is not owned and outlives the publisher. */
    explicit ServerParameterDescriptorNotificationPublisher(Server& server);

    void parameterDescriptorChanged(ParameterDescriptor* descriptor) override;

private:
    Server& server;
};

} // namespace Calypter
