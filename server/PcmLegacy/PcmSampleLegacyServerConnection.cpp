/*
 * Counts itself in at the Gate, runs the server's upload session on the accepted socket and counts
 * itself out.
 */
#include "PcmLegacy/PcmSampleLegacyServerConnection.h"

#include <utility>

namespace Calypter
{

PcmSampleLegacyServerConnection::PcmSampleLegacyServerConnection(const Poco::Net::StreamSocket& socket,
                                                                 std::shared_ptr<PcmSampleLegacyServer::Gate> gate)
    : Poco::Net::TCPServerConnection(socket), server(std::move(gate))
{
}

PcmSampleLegacyServerConnection::~PcmSampleLegacyServerConnection() = default;

void PcmSampleLegacyServerConnection::run()
{
    PcmSampleLegacyServer* owner = server->enter();
    if (owner == nullptr)
        return;
    try
    {
        owner->getSession().runSession(socket());
    }
    catch (...)
    {
    }
    // Reached after an exception too; without it closeAndWait() would wait for ever.
    server->leave();
}

} // namespace Calypter
