#include "Client.h"

#include "RemoteEventManager.h"
#include "RemoteFileSystem.h"
#include "RemotePerformanceMixerFeedback.h"
#include "RemoteSoundLibrary.h"
#include "ServerMessageListener.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/EventMessages.rpcz.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/ParameterDescriptorMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "API/Message/UndoMessages.rpcz.h"
#include "API/ZmqContext.h"
#include "Bonjour/HostAddressQuery.h"
#include "Object/Object.h"
#include "Thread/Clock.h"
#include "rpcz/application.h"
#include "rpcz/rpc_error.h"

#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

namespace Calypter
{

namespace
{
constexpr int removeDeadlineMs = 500;
constexpr int clientThreadPriority = 5;

/** Longest wait for a multicast-DNS answer to a ".local" host name. */
constexpr int localHostQueryTimeoutMs = 1000;

using PublishCase = ZarvProtocolMessage::ServerPublishMessage::ServerMessageTypeCase;

/** A host name of the ".local" domain (any case). */
bool isMulticastDnsName(const std::string& name)
{
    static const std::string suffix = ".local";
    if (name.size() <= suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}
} // namespace

Client::Client(const Timing& supervisionTiming)
    : Thread("Client"),
      timing(supervisionTiming)
{
    lastPingTimeMs = getMillisecondTimeHiRes();
    eventManager = std::make_unique<RemoteEventManager>(*this);
    fileSystem = std::make_unique<RemoteFileSystem>(*this);

    rpcz::application_options options;
    options.worker_threads = 3;
    options.zmq_context = API::ZmqContext::getInstance();
    options.io_threads = 1;
    rpcApplication = std::make_unique<rpcz::application>(options);
}

Client::~Client()
{
    disconnect();
    stop(-1);

    // The stubs own channels of the application: they go first.
    fileSystemService.reset();
    soundLibraryService.reset();
    eventService.reset();
    undoService.reset();
    parameterDescriptorService.reset();
    objectService.reset();
    clientService.reset();
    try
    {
        rpcApplication->terminate();
        rpcApplication.reset();
    }
    catch (const std::exception&)
    {
    }
}

// --- Connecting ---------------------------------------------------------

int Client::makeEndpoints(const std::string& host, int port, std::string& rpcEndpointOut,
                          std::string& notificationEndpointOut)
{
    if (host == "inproc")
    {
        rpcEndpointOut = "inproc://" + std::to_string(port);
        notificationEndpointOut = "inproc://" + std::to_string(port + 1);
        return connected;
    }

    std::string name = host;
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty())
        return hostNotResolved;

    std::string address = name;
    try
    {
        const Poco::Net::HostEntry entry = Poco::Net::DNS::hostByName(name);
        const auto& addresses = entry.addresses();
        if (!addresses.empty())
        {
            const std::string text = addresses.front().toString();
            if (!text.empty())
                address = (text == "::1") ? std::string("localhost") : text;
        }
    }
    catch (const std::exception&)
    {
        // The system resolver does not know multicast-DNS names here; DNS-SD
        // answers for them.
        address = isMulticastDnsName(name) ? Bonjour::queryHostAddress(name, localHostQueryTimeoutMs) : std::string();
        if (address.empty())
            return hostNotResolved;
    }

    rpcEndpointOut = "tcp://" + address + ":" + std::to_string(port);
    notificationEndpointOut = "tcp://" + address + ":" + std::to_string(port + 1);
    return connected;
}

int Client::connect(const std::string& name, const std::string& version, const std::string& host, int port,
                    const std::string& productFilter)
{
    std::string rpc;
    std::string notification;
    const int result = makeEndpoints(host, port, rpc, notification);
    if (result != connected)
        return result;
    return connectToEndpoint(name, version, rpc, notification, productFilter);
}

int Client::connectToEndpoint(const std::string& name, const std::string& version,
                              const std::string& rpcEndpointIn, const std::string& notificationEndpointIn,
                              const std::string& productFilter)
{
    disconnect();       // a connection still up, or a close the "Client" thread has begun
    stop(-1);           // reap a thread that ended on a lost link

    clientName = name;
    clientVersion = version;
    rpcEndpoint = rpcEndpointIn;
    rejectionReason.clear();

    // Sockets.
    try
    {
        std::lock_guard<std::mutex> guard(connectionLock);
        notificationEndpoint = notificationEndpointIn;
        closeSockets();
        auto* context = API::ZmqContext::getInstance();
        notificationSocket = std::make_unique<zmq::socket_t>(*context, zmq::socket_type::sub);
        controlSocket = std::make_unique<zmq::socket_t>(*context, zmq::socket_type::pair);
        notificationSocket->set(zmq::sockopt::rcvhwm, 0);
        char buffer[128];
        std::snprintf(buffer, sizeof(buffer), "inproc://%p:0", static_cast<void*>(this));
        controlEndpoint = buffer;
        controlSocket->bind(controlEndpoint);
        notificationSocket->set(zmq::sockopt::linger, 0);
        controlSocket->set(zmq::sockopt::linger, 0);
        notificationSocket->set(zmq::sockopt::ipv6, 1);
        notificationSocket->connect(notificationEndpoint);
        notificationSocket->set(zmq::sockopt::subscribe, std::string());
        socketsOpen = true;
    }
    catch (const zmq::error_t&)
    {
        std::lock_guard<std::mutex> guard(connectionLock);
        closeSockets();
        return socketSetupFailed;
    }

    int result = registrationFailed;
    bool opened = false;
    try
    {
        // Stubs, each over a channel of its own.
        clientService = std::make_unique<ZarvProtocolMessage::ClientService_Stub>(
            rpcApplication->create_rpc_channel(rpcEndpoint));
        objectService = std::make_unique<ZarvProtocolMessage::ObjectService_Stub>(
            rpcApplication->create_rpc_channel(rpcEndpoint));
        parameterDescriptorService = std::make_unique<ZarvProtocolMessage::ParameterDescriptorService_Stub>(
            rpcApplication->create_rpc_channel(rpcEndpoint));
        undoService = std::make_unique<ZarvProtocolMessage::UndoService_Stub>(
            rpcApplication->create_rpc_channel(rpcEndpoint));
        eventService = std::make_unique<ZarvProtocolMessage::EventService_Stub>(
            rpcApplication->create_rpc_channel(rpcEndpoint));
        soundLibraryService = std::make_unique<ZarvProtocolMessage::SoundLibraryService_Stub>(
            rpcApplication->create_rpc_channel(rpcEndpoint));
        fileSystemService = std::make_unique<ZarvProtocolMessage::FileSystemService_Stub>(
            rpcApplication->create_rpc_channel(rpcEndpoint));
        recreateStub();

        clientId = 0;
        result = identifyServer(productFilter);

        if (result == connected)
        {
            ZarvProtocolMessage::ClientAddRequest request;
            request.set_client_name(clientName);
            request.set_client_version(clientVersion);
            ZarvProtocolMessage::ClientAddResponse response;
            result = registrationFailed;
            try
            {
                clientService->Add(request, &response, requestTimeoutMs.load());
                if (response.result() == ZarvProtocolMessage::RESULT_OK)
                {
                    clientId = response.client_id();
                    rejectionReason = response.rejection_reason();
                    synthRunning = !response.synth_is_unavailable();
                    result = clientId > 0 ? connected : registrationFailed;
                }
            }
            catch (const std::exception&)
            {
            }
        }

        if (result == connected)
        {
            emptyPollCount = 0;
            lastPingTimeMs = getMillisecondTimeHiRes();
            {
                std::lock_guard<std::mutex> guard(connectionLock);
                connectionOpen = true;
                opened = true;
                pollItems[0] = { notificationSocket->handle(), 0, ZMQ_POLLIN, 0 };
                pollItems[1] = { controlSocket->handle(), 0, ZMQ_POLLIN, 0 };
            }
            disconnected = false;
            start(clientThreadPriority, 2, -1);

            soundLibrary.reset();
            soundLibrary = std::make_unique<RemoteSoundLibrary>(*this);
            mixerFeedback.reset();
            mixerFeedback = std::make_unique<RemotePerformanceMixerFeedback>(*this);

            for (auto* listener : copyConnectionListeners())
                listener->clientConnected(this);
            return connected;
        }
    }
    catch (...)
    {
        // A stub, channel, thread or proxy could not be made: back to closed.
        if (opened)
            closeConnection(true);
        std::lock_guard<std::mutex> guard(connectionLock);
        closeSockets();
        throw;
    }

    std::lock_guard<std::mutex> guard(connectionLock);
    closeSockets();
    return result;
}

int Client::identifyServer(const std::string& productFilter)
{
    ZarvProtocolMessage::ClientIdentifyServerRequest request;
    ZarvProtocolMessage::ClientIdentifyServerResponse response;
    try
    {
        clientService->IdentifyServer(request, &response, requestTimeoutMs.load());
    }
    catch (const std::exception&)
    {
        return identificationFailed;
    }
    if (response.result() != ZarvProtocolMessage::RESULT_OK)
        return identificationFailed;

    if (response.api_name() != getApiName() || response.api_version() != getApiVersion())
        return wrongApi;

    productName = response.product_name();
    productNameCode = response.product_name_code();
    productVersion = response.product_version();
    uniqueSystemId = response.unique_system_id();
    systemArchitecture = response.system_architecture();
    productModelName = response.product_model_name();

    if (!productFilter.empty() && productName != productFilter)
        return wrongProduct;
    return connected;
}

// --- Closing --------------------------------------------------------------

bool Client::isOnClientThread() const
{
    const uint32_t id = getThreadId();
    return id != 0 && id == Thread::getCurrentThreadId();
}

void Client::wakeClientThread(const std::string& endpoint)
{
    if (endpoint.empty())
        return;
    try
    {
        zmq::socket_t wake(*API::ZmqContext::getInstance(), zmq::socket_type::pair);
        wake.set(zmq::sockopt::linger, 0);
        wake.connect(endpoint);
        const char byte = 0;
        for (;;)
        {
            if (zmq_send(wake.handle(), &byte, 1, ZMQ_DONTWAIT) >= 0 || zmq_errno() != EINTR)
                break;
        }
    }
    catch (const zmq::error_t&)
    {
    }
}

void Client::disconnect()
{
    if (isOnClientThread())
        return; // it would wait for itself; the thread closes a lost link on its own

    std::string endpoint;
    {
        std::lock_guard<std::mutex> guard(connectionLock);
        if (connectionOpen)
            endpoint = controlEndpoint;
    }
    if (!endpoint.empty())
        wakeClientThread(endpoint);

    // Waits for the thread's loop, also when it is closing a lost link itself.
    if (isThreadRunning())
        stop(-1);

    closeConnection(false);
}

void Client::closeSockets()
{
    socketsOpen = false;
    if (notificationSocket && !notificationEndpoint.empty())
    {
        try
        {
            notificationSocket->disconnect(notificationEndpoint);
        }
        catch (const zmq::error_t&)
        {
        }
    }
    if (controlSocket && !controlEndpoint.empty())
    {
        try
        {
            controlSocket->unbind(controlEndpoint);
        }
        catch (const zmq::error_t&)
        {
        }
    }
    pollItems[0] = {};
    pollItems[1] = {};
    notificationSocket.reset();
    controlSocket.reset();
    controlEndpoint.clear();
}

void Client::closeConnection(bool linkLost)
{
    if (!isOnClientThread() && isThreadRunning())
    {
        // The sockets belong to the running thread: let it end first.
        std::string endpoint;
        {
            std::lock_guard<std::mutex> guard(connectionLock);
            if (connectionOpen)
                endpoint = controlEndpoint;
        }
        wakeClientThread(endpoint);
        stop(-1);
    }

    {
        std::lock_guard<std::mutex> guard(connectionLock);
        if (!connectionOpen)
            return; // closed already, or by another thread
        connectionOpen = false;
    }
    disconnected = true;

    for (auto* listener : copyConnectionListeners())
        listener->clientDisconnecting(this);

    soundLibrary.reset();
    mixerFeedback.reset();
    deletePendingObjects();

    if (!linkLost)
    {
        try
        {
            if (notificationSocket)
                notificationSocket->set(zmq::sockopt::unsubscribe, std::string());
        }
        catch (const zmq::error_t&)
        {
        }
        try
        {
            ZarvProtocolMessage::ClientRemoveRequest request;
            request.set_client_id(clientId.load());
            ZarvProtocolMessage::ClientRemoveResponse response;
            clientService->Remove(request, &response, removeDeadlineMs);
        }
        catch (const std::exception&)
        {
        }
    }
    clientId = -1;

    {
        std::lock_guard<std::mutex> guard(connectionLock);
        closeSockets();
        notificationEndpoint.clear();
    }

    std::lock_guard<std::recursive_mutex> directoryGuard(directoryLock);
    {
        std::lock_guard<std::mutex> guard(listenerLock);
        messageListeners.clear();
        listenersToCompact.clear();
        dispatchDepth = 0;
        ++connectionGeneration;
    }
    std::lock_guard<std::mutex> pendingGuard(pendingObjectLock);
    pendingObjects.clear();
    std::lock_guard<std::mutex> checkpointGuard(checkpointLock);
    for (auto& wait : checkpointWaits)
    {
        if (wait->state == CheckpointWait::waiting)
            wait->state = CheckpointWait::cancelled;
    }
    checkpointWaits.clear();
    checkpointChanged.notify_all();

    for (auto* listener : copyConnectionListeners())
        listener->clientDisconnected(this);
}

// --- Connection listeners and small calls ----------------------------------

void Client::addConnectionListener(ConnectionListener* listener)
{
    std::lock_guard<std::mutex> guard(connectionListenerLock);
    if (std::find(connectionListeners.begin(), connectionListeners.end(), listener) == connectionListeners.end())
        connectionListeners.push_back(listener);
}

void Client::removeConnectionListener(ConnectionListener* listener)
{
    std::lock_guard<std::mutex> guard(connectionListenerLock);
    const auto it = std::find(connectionListeners.begin(), connectionListeners.end(), listener);
    if (it != connectionListeners.end())
        connectionListeners.erase(it);
}

std::vector<Client::ConnectionListener*> Client::copyConnectionListeners() const
{
    std::lock_guard<std::mutex> guard(connectionListenerLock);
    return connectionListeners;
}

std::string Client::getControlEndpoint() const
{
    std::lock_guard<std::mutex> guard(connectionLock);
    return controlEndpoint;
}

std::string Client::getNotificationEndpoint() const
{
    std::lock_guard<std::mutex> guard(connectionLock);
    return notificationEndpoint;
}

void Client::setDateTime()
{
    if (!clientService)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);

    ZarvProtocolMessage::SetDateTimeRequest request;
    request.set_year(static_cast<uint32_t>(utc.tm_year + 1900));
    request.set_month(static_cast<uint32_t>(utc.tm_mon));
    request.set_day(static_cast<uint32_t>(utc.tm_mday));
    request.set_hour(static_cast<uint32_t>(utc.tm_hour));
    request.set_minute(static_cast<uint32_t>(utc.tm_min));
    request.set_second(static_cast<uint32_t>(utc.tm_sec));
    ZarvProtocolMessage::SetDateTimeResponse response;
    try
    {
        clientService->SetDateTime(request, &response, requestTimeoutMs.load());
    }
    catch (const std::exception&)
    {
    }
}

void Client::sendServerQuit()
{
    if (!clientService)
        return;
    ZarvProtocolMessage::ServerQuitRequest request;
    ZarvProtocolMessage::ServerQuitResponse response;
    try
    {
        clientService->Quit(request, &response, requestTimeoutMs.load());
    }
    catch (const std::exception&)
    {
    }
}

bool Client::writeGlobalSettings()
{
    if (!isConnected() || !fileSystemService)
        return false;
    ZarvProtocolMessage::WriteGlobalSettingsRequest request;
    ZarvProtocolMessage::WriteGlobalSettingsResponse response;
    try
    {
        fileSystemService->WriteGlobalSettings(request, &response, requestTimeoutMs.load());
    }
    catch (const std::exception&)
    {
        return false;
    }
    return response.result() == ZarvProtocolMessage::RESULT_OK;
}

// --- The "Client" thread ------------------------------------------------------

void Client::run()
{
    try
    {
        while (!shouldStop())
        {
            if (!processServerMessage(0, false))
                break;
        }
    }
    catch (...)
    {
        // Nothing may leave the thread's body: treat it as a lost link.
        try
        {
            closeConnection(true);
        }
        catch (...)
        {
        }
    }
}

bool Client::processServerMessage(uint32_t checkpointId, bool waiting)
{
    if (disconnected || !socketsOpen)
        return false; // closed by a nested step

    const int polled = zmq_poll(pollItems, 2, timing.pollTimeoutMs);
    if (polled < 0)
    {
        if (zmq_errno() != EINTR)
        {
            closeConnection(true);
            return false;
        }
        return true;
    }

    if ((pollItems[1].revents & ZMQ_POLLIN) != 0)
        return false; // woken by disconnect()

    if ((pollItems[0].revents & ZMQ_POLLIN) != 0)
    {
        bool received = true;
        if (zmq_msg_recv(receiveMessage.handle(), pollItems[0].socket, ZMQ_DONTWAIT) < 0)
        {
            const int error = zmq_errno();
            if (error != EAGAIN && error != EINTR)
            {
                closeConnection(true);
                return false;
            }
            received = false;
        }
        emptyPollCount = 0;

        if (getMillisecondTimeHiRes() - lastPingTimeMs > timing.pingTimeoutMs)
        {
            closeConnection(true);
            return false;
        }

        ZarvProtocolMessage::ServerPublishMessage message;
        if (received && message.ParseFromArray(receiveMessage.data(), static_cast<int>(receiveMessage.size())))
        {
            switch (message.server_message_type_case())
            {
                case PublishCase::kServerQuitting:
                    closeConnection(true);
                    return false;

                case PublishCase::kServerPing:
                    lastPingTimeMs = getMillisecondTimeHiRes();
                    break;

                case PublishCase::kCheckpoint:
                {
                    const uint32_t id = message.checkpoint().checkpoint_id();
                    {
                        std::lock_guard<std::mutex> guard(checkpointLock);
                        for (auto& wait : checkpointWaits)
                        {
                            if (wait->checkpointId == id && wait->state == CheckpointWait::waiting)
                                wait->state = CheckpointWait::reached;
                        }
                    }
                    checkpointChanged.notify_all();
                    if (waiting && id == checkpointId)
                        return true;
                    break;
                }

                case PublishCase::kSynthRunningChanged:
                    synthRunning = message.synth_running_changed().running();
                    for (auto* listener : copyConnectionListeners())
                    {
                        try
                        {
                            listener->synthRunningChanged(this);
                        }
                        catch (const std::exception&)
                        {
                        }
                    }
                    break;

                default:
                    dispatchServerMessage(message);
                    break;
            }
        }
        deletePendingObjects();
        return true;
    }

    if (++emptyPollCount >= timing.maxEmptyPolls)
    {
        closeConnection(true);
        return false;
    }
    deletePendingObjects();
    return true;
}

// --- Message listeners ----------------------------------------------------------

void Client::dispatchServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message)
{
    const uint64_t objectId = static_cast<uint64_t>(message.object_id());

    std::unique_lock<std::mutex> lock(listenerLock);
    auto found = messageListeners.find(objectId);
    if (found == messageListeners.end())
        return;

    const uint64_t generation = connectionGeneration;
    ++dispatchDepth;
    const std::size_t count = found->second.size();
    for (std::size_t i = 0; i < count; ++i)
    {
        // The list may have grown (and moved) during the last handler.
        auto& list = messageListeners[objectId];
        ServerMessageListener* listener = i < list.size() ? list[i] : nullptr;
        if (listener == nullptr)
            continue;

        lock.unlock();
        try
        {
            listener->handleServerMessage(message);
        }
        catch (...)
        {
            // A faulty handler must not end the thread or starve the others.
        }
        lock.lock();

        if (generation != connectionGeneration)
            return; // the connection closed inside the handler: the registry is gone
    }

    if (--dispatchDepth <= 0)
    {
        dispatchDepth = 0;
        for (const uint64_t id : listenersToCompact)
            compactListenerList(id);
        listenersToCompact.clear();
    }
}

void Client::compactListenerList(uint64_t objectId)
{
    const auto found = messageListeners.find(objectId);
    if (found == messageListeners.end())
        return;
    auto& list = found->second;
    list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
    if (list.empty())
        messageListeners.erase(found);
}

void Client::addServerMessageListener(uint64_t objectId, ServerMessageListener* listener)
{
    if (disconnected || !socketsOpen || listener == nullptr)
        return;
    std::lock_guard<std::mutex> guard(listenerLock);
    auto& list = messageListeners[objectId];
    if (std::find(list.begin(), list.end(), listener) == list.end())
        list.push_back(listener);
}

void Client::removeServerMessageListener(uint64_t objectId, ServerMessageListener* listener)
{
    if (disconnected || !socketsOpen)
        return;
    std::lock_guard<std::mutex> guard(listenerLock);
    const auto found = messageListeners.find(objectId);
    if (found == messageListeners.end())
        return;
    auto& list = found->second;
    const auto it = std::find(list.begin(), list.end(), listener);
    if (it == list.end())
        return;
    if (dispatchDepth <= 0)
    {
        list.erase(it);
        if (list.empty())
            messageListeners.erase(found);
    }
    else
    {
        *it = nullptr;
        listenersToCompact.insert(objectId);
    }
}

int Client::getNumServerMessageListeners(uint64_t objectId) const
{
    std::lock_guard<std::mutex> guard(listenerLock);
    const auto found = messageListeners.find(objectId);
    if (found == messageListeners.end())
        return 0;
    return static_cast<int>(std::count_if(found->second.begin(), found->second.end(),
                                          [](const ServerMessageListener* l) { return l != nullptr; }));
}

// --- Pending objects ------------------------------------------------------------

void Client::queuePendingObject(Object* object)
{
    if (object == nullptr)
        return;
    std::lock_guard<std::mutex> guard(pendingObjectLock);
    pendingObjects.insert(object);
}

void Client::deletePendingObjects()
{
    for (;;)
    {
        Object* object = nullptr;
        {
            std::lock_guard<std::mutex> guard(pendingObjectLock);
            if (pendingObjects.empty())
                return;
            object = *pendingObjects.begin();
        }
        delete object;
        std::lock_guard<std::mutex> guard(pendingObjectLock);
        pendingObjects.erase(object);
    }
}

// --- Checkpoints ----------------------------------------------------------------

void Client::removeCheckpointWait(const std::shared_ptr<CheckpointWait>& wait)
{
    const auto it = std::find(checkpointWaits.begin(), checkpointWaits.end(), wait);
    if (it != checkpointWaits.end())
        checkpointWaits.erase(it);
}

bool Client::checkpoint(int timeoutMs)
{
    if (!isConnected() || !clientService)
        return false;

    std::shared_ptr<CheckpointWait> wait;
    try
    {
        std::unique_lock<std::mutex> lock(checkpointLock);
        ZarvProtocolMessage::CheckpointRequest request;
        ZarvProtocolMessage::CheckpointResponse response;
        // Held across the call: the "Client" thread cannot look for the
        // waiters of this id before the entry exists.
        clientService->Checkpoint(request, &response, requestTimeoutMs.load());
        if (response.result() != ZarvProtocolMessage::RESULT_OK)
            return false;
        if (disconnected)
            return false; // closed during the call: no one would end the wait

        wait = std::make_shared<CheckpointWait>(response.checkpoint_id());
        checkpointWaits.push_back(wait);

        if (!isOnClientThread())
        {
            checkpointChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs + 1),
                                       [&wait] { return wait->state != CheckpointWait::waiting; });
            removeCheckpointWait(wait);
            return wait->state == CheckpointWait::reached;
        }
    }
    catch (const std::exception&)
    {
        if (wait)
        {
            std::lock_guard<std::mutex> guard(checkpointLock);
            removeCheckpointWait(wait);
        }
        return false;
    }
    return checkpointOnClientThread(wait, timeoutMs);
}

bool Client::checkpointOnClientThread(const std::shared_ptr<CheckpointWait>& wait, int timeoutMs)
{
    // Called from a handler: run further processing steps here until the
    // notification of this checkpoint has been handled.
    const uint32_t start = static_cast<uint32_t>(getMillisecondTime());
    bool reached = false;
    try
    {
        for (;;)
        {
            {
                std::lock_guard<std::mutex> guard(checkpointLock);
                reached = wait->state == CheckpointWait::reached;
            }
            if (reached)
                break;
            const uint32_t elapsed = static_cast<uint32_t>(getMillisecondTime()) - start;
            if (elapsed >= static_cast<uint32_t>(timeoutMs) || !isConnected())
                break;
            if (!processServerMessage(wait->checkpointId, true))
                break;
        }
    }
    catch (const std::exception&)
    {
        reached = false;
    }
    std::lock_guard<std::mutex> guard(checkpointLock);
    removeCheckpointWait(wait);
    return reached;
}

int Client::getNumCheckpointWaits() const
{
    std::lock_guard<std::mutex> guard(checkpointLock);
    return static_cast<int>(checkpointWaits.size());
}

} // namespace Calypter
