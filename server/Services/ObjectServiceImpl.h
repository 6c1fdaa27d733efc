#pragma once

#include "API/Message/ObjectMessages.rpcz.h"

namespace Calypter
{

class Server;

/** The object service on the instrument. */
class ObjectServiceImpl : public ZarvProtocolMessage::ObjectService
{
public:
    /** server is not owned and outlives the service. */
    explicit ObjectServiceImpl(Server& server);

private:
    Server& server;
};

} // namespace Calypter
