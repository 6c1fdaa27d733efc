#pragma once

#include "PcmLegacy/PcmSampleLegacySession.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace Poco
{
namespace Net
{
class TCPServer;
}
}

namespace Calypter
{

class Server;

/** The legacy PCM upload service: a Poco TCP server whose connections run
    the one upload session in turn (PcmSampleLegacySession). Owned by the
    RPC server, which starts it on its bind address and deletes it when it
    stops.

    start, stop and destruction are called on the owner's thread; stop
    waits until no connection runs the session any more. */
class PcmSampleLegacyServer
{
public:
    static constexpr int defaultPort = 9876;
    static constexpr int listenBacklog = 64;

    /** What the connections of one start share: whether they may still run
        the session, and how many do. Outlives the TCP server's threads. */
    class Gate
    {
    public:
        explicit Gate(PcmSampleLegacyServer& server) : server(&server) {}
        /** The server while it serves (a connection counted), else null. */
        PcmSampleLegacyServer* enter();
        void leave();
        /** Refuses further connections and waits for those inside. */
        void closeAndWait();

    private:
        std::mutex lock;
        std::condition_variable idle;
        PcmSampleLegacyServer* server;
        int inside = 0;
    };

    /** server: the RPC server that owns the service (not owned). */
    explicit PcmSampleLegacyServer(Server& server);
    /** stop, then finishSession. */
    ~PcmSampleLegacyServer();

    PcmSampleLegacyServer(const PcmSampleLegacyServer&) = delete;
    PcmSampleLegacyServer& operator=(const PcmSampleLegacyServer&) = delete;

    /** Listens on host ("*" or "": every IPv4 interface) and port (0: one
        the OS hands out), replacing a previous listener; false when it
        cannot bind. */
    bool start(const std::string& host, int port);
    /** Stops listening and waits for running connections; nothing while stopped. */
    void stop();

    /** The port listened on, 0 while stopped. */
    int getPort() const;
    PcmSampleLegacySession& getSession() { return session; }

private:
    PcmSampleLegacySession session;
    std::shared_ptr<Gate> gate;
    std::unique_ptr<Poco::Net::TCPServer> tcpServer;
};

} // namespace Calypter
