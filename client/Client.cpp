#include "Client.h"

#include "RemoteEventManager.h"
#include "RemoteFileSystem.h"
#include "RemotePerformanceMixerFeedback.h"
#include "RemoteSoundLibrary.h"

#include "API/ZmqContext.h"
#include "Thread/Clock.h"
#include "rpcz/application.h"

#include <exception>

namespace Calypter
{

Client::Client(const Timing& supervisionTiming)
    : Thread("Client"),
      zmqContext(API::ZmqContext::getShared()),
      timing(supervisionTiming)
{
    lastPingTimeMs = getMillisecondTimeHiRes();
    eventManager = std::make_unique<RemoteEventManager>(*this);
    fileSystem = std::make_unique<RemoteFileSystem>(*this);

    rpcz::application_options options;
    options.worker_threads = 3;
    options.zmq_context = zmqContext.get();
    options.io_threads = 1;
    // A lost link stays lost: the owner connects again when it decides to.
    // (ZeroMQ's own retries would also connect a socket to itself on a
    // loopback port of the ephemeral range, holding the instrument's port.)
    options.reconnect = false;
    rpcApplication = std::make_unique<rpcz::application>(options);
}

Client::~Client()
{
    disconnect();
    stop(-1);
    deletePendingObjects(); // proxies released since the close

    // The connection's stubs own channels of the application: they go first.
    {
        std::lock_guard<std::mutex> guard(connectionLock);
        connection.reset();
    }
    try
    {
        rpcApplication->terminate();
        rpcApplication.reset();
    }
    catch (const std::exception&)
    {
    }
}

} // namespace Calypter
