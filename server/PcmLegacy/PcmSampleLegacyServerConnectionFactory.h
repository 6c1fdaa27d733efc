#pragma once

#include "PcmLegacy/PcmSampleLegacyServer.h"

#include <Poco/Net/TCPServerConnectionFactory.h>

#include <memory>

namespace Calypter
{

/** Makes a connection of the legacy upload service per accepted socket.
    Called on the TCP server's threads. */
class PcmSampleLegacyServerConnectionFactory : public Poco::Net::TCPServerConnectionFactory
{
public:
    explicit PcmSampleLegacyServerConnectionFactory(std::shared_ptr<PcmSampleLegacyServer::Gate> gate);
    ~PcmSampleLegacyServerConnectionFactory() override;

    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

private:
    std::shared_ptr<PcmSampleLegacyServer::Gate> server;
};

} // namespace Calypter
