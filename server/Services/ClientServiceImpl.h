#pragma once

#include "API/Message/ClientMessages.rpcz.h"

#include <atomic>
#include <cstdint>

namespace Calypter
{

class Server;

/** The client service on the instrument: identification, client
    registration, date and time, quit and checkpoints. Ping keeps the
    generated answer (-5, "Method Ping() not implemented."). Handlers run on
    RPC worker threads and never let an exception out: a failure answers
    RESULT_GENERIC_FAILURE. */
class ClientServiceImpl : public ZarvProtocolMessage::ClientService
{
public:
    /** server is not owned and outlives the service. */
    explicit ClientServiceImpl(Server& server);

    void IdentifyServer(const ZarvProtocolMessage::ClientIdentifyServerRequest& request,
                        rpcz::reply<ZarvProtocolMessage::ClientIdentifyServerResponse> reply) override;
    void Add(const ZarvProtocolMessage::ClientAddRequest& request,
             rpcz::reply<ZarvProtocolMessage::ClientAddResponse> reply) override;
    void Remove(const ZarvProtocolMessage::ClientRemoveRequest& request,
                rpcz::reply<ZarvProtocolMessage::ClientRemoveResponse> reply) override;
    void SetDateTime(const ZarvProtocolMessage::SetDateTimeRequest& request,
                     rpcz::reply<ZarvProtocolMessage::SetDateTimeResponse> reply) override;
    void Quit(const ZarvProtocolMessage::ServerQuitRequest& request,
              rpcz::reply<ZarvProtocolMessage::ServerQuitResponse> reply) override;
    /** Publishes the checkpoint notification, then answers its id. */
    void Checkpoint(const ZarvProtocolMessage::CheckpointRequest& request,
                    rpcz::reply<ZarvProtocolMessage::CheckpointResponse> reply) override;

private:
    Server& server;
    std::atomic<std::uint32_t> checkpointCounter{0};
};

} // namespace Calypter
