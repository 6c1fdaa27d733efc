#pragma once

#include "PcmLegacy/PcmSampleLegacyServer.h"

#include <Poco/Net/TCPServerConnection.h>

#include <memory>

namespace Calypter
{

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
