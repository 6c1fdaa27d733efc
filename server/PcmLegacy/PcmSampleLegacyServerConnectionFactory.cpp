/*
 * Gives each connection it makes a share of the same Gate, so the Gate outlives the server's own
 * reference while a connection still has to enter or leave.
 */
#include "PcmLegacy/PcmSampleLegacyServerConnectionFactory.h"

#include "PcmLegacy/PcmSampleLegacyServerConnection.h"

#include <utility>

namespace Calypter
{

PcmSampleLegacyServerConnectionFactory::PcmSampleLegacyServerConnectionFactory(
    std::shared_ptr<PcmSampleLegacyServer::Gate> gate)
    : server(std::move(gate))
{
}

PcmSampleLegacyServerConnectionFactory::~PcmSampleLegacyServerConnectionFactory() = default;

Poco::Net::TCPServerConnection* PcmSampleLegacyServerConnectionFactory::createConnection(
    const Poco::Net::StreamSocket& socket)
{
    return new PcmSampleLegacyServerConnection(socket, server);
}

} // namespace Calypter
