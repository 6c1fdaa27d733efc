/*
 * Runs a Poco TCP server whose connections take turns at one upload session. start() opens the
 * session, binds the listener and hands the connection factory a Gate, through which each
 * connection reaches this server. stop() goes in a fixed order: no more accepting, session told to
 * close, wait until the Gate is empty, then release both.
 */
#include "PcmLegacy/PcmSampleLegacyServer.h"

#include "PcmLegacy/PcmSampleLegacyServerConnectionFactory.h"

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerParams.h>

namespace Calypter
{

PcmSampleLegacyServer* PcmSampleLegacyServer::Gate::enter()
{
    std::lock_guard<std::mutex> guard(lock);
    if (server == nullptr)
        return nullptr;
    ++inside;
    return server;
}

void PcmSampleLegacyServer::Gate::leave()
{
    std::lock_guard<std::mutex> guard(lock);
    if (--inside == 0)
        idle.notify_all();
}

void PcmSampleLegacyServer::Gate::closeAndWait()
{
    std::unique_lock<std::mutex> guard(lock);
    // Done under the same lock as enter(), so a connection is either counted in the wait below or
    // refused.
    server = nullptr;
    idle.wait(guard, [this] { return inside == 0; });
}

PcmSampleLegacyServer::PcmSampleLegacyServer(Server& owner) : session(owner)
{
}

PcmSampleLegacyServer::~PcmSampleLegacyServer()
{
    stop();
    session.finishSession();
}

bool PcmSampleLegacyServer::start(const std::string& host, int port)
{
    stop();
    session.open();
    try
    {
        const Poco::Net::SocketAddress address =
            host.empty() || host == "*"
                ? Poco::Net::SocketAddress(Poco::Net::IPAddress(), static_cast<Poco::UInt16>(port))
                : Poco::Net::SocketAddress(host, static_cast<Poco::UInt16>(port));
        // Address reuse lets a restart bind at once; port sharing
        // (SO_REUSEPORT, the toolkit's default) would let another process
        // bind the same port and take part of this instrument's uploads.
        Poco::Net::ServerSocket listener;
        listener.bind(address, true, false);
        listener.listen(listenBacklog);
        auto opened = std::make_shared<Gate>(*this);
        auto made = std::make_unique<Poco::Net::TCPServer>(new PcmSampleLegacyServerConnectionFactory(opened),
                                                           listener, new Poco::Net::TCPServerParams);
        made->start();
        // The members are set only once the server runs, so a Poco failure earlier leaves the
        // service stopped.
        gate = std::move(opened);
        tcpServer = std::move(made);
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

void PcmSampleLegacyServer::stop()
{
    if (!tcpServer)
        return;
    tcpServer->stop();
    // Must precede the wait: a running session polls this flag, and otherwise could stay inside
    // until its client finished.
    session.close();
    gate->closeAndWait();
    tcpServer.reset();
    gate.reset();
}

int PcmSampleLegacyServer::getPort() const
{
    return tcpServer ? tcpServer->port() : 0;
}

} // namespace Calypter
