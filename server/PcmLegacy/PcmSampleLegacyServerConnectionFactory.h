#pragma once

#include "PcmLegacy/PcmSampleLegacyServer.h"

#include <Poco/Net/TCPServerConnection.h>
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

/** One accepted connection: runs the server's session on its socket, unless
    the server stopped meanwhile. */
class PcmSampleLegacyServerConnection : public Poco::Net::TCPServerConnection
{
public:
    PcmSampleLegacyServerConnection(const Poco::Net::StreamSocket& socket,
                                    std::shared_ptr<PcmSampleLegacyServer::Gate> gate);
    ~PcmSampleLegacyServerConnection() override;

    void run() override;

private:
    std::shared_ptr<PcmSampleLegacyServer::Gate> server;
};

} // namespace Calypter
