#include "Client.h"

#include "RemoteEventManager.h"
#include "RemoteFileSystem.h"
#include "RemotePerformanceMixerFeedback.h"
#include "RemoteSoundLibrary.h"
#include "ServerMessageListener.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/ZmqContext.h"
#include "Bonjour/HostAddressQuery.h"
#include "Object/Object.h"
#include "Thread/Clock.h"
#include "rpcz/application.h"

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
constexpr std::size_t maxCheckpointIdsSeen = 256;

using PublishCase = ZarvProtocolMessage::ServerPublishMessage::ServerMessageTypeCase;
namespace pb = ZarvProtocolMessage;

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

class Client::MessageListenerOwner : public ListenerListOwner
{
public:
    MessageListenerOwner(Client& owner, uint64_t id)
        : client(owner), objectId(id), generation(owner.connectionGeneration)
    {
    }

    std::mutex& listenerMutex() override { return client.listenerLock; }
    void enterDispatch() override { ++client.dispatchDepth; }
    void leaveDispatch() override
    {
        if (--client.dispatchDepth > 0)
            return;
        client.dispatchDepth = 0; // also after a close reset it under a nested dispatch
        for (const uint64_t id : client.listenersToCompact)
            client.compactListenerList(id);
        client.listenersToCompact.clear();
    }
    bool isDispatching() override { return client.dispatchDepth > 0; }
    void scheduleCompaction(ListenerListBase&) override { client.listenersToCompact.insert(objectId); }
    bool dispatchCancelled() override { return generation != client.connectionGeneration; }

private:
    Client& client;
    const uint64_t objectId;
    const uint64_t generation; // read under listenerLock when made
};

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

    auto link = std::make_shared<ClientConnection>(*rpcApplication, rpcEndpoint);

    // Sockets.
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "inproc://%p:0", static_cast<void*>(this));
    try
    {
        link->openSockets(*API::ZmqContext::getInstance(), notificationEndpointIn, buffer);
    }
    catch (const zmq::error_t&)
    {
        return socketSetupFailed;
    }

    int result = registrationFailed;
    bool opened = false;
    try
    {
        // Stubs, each over a channel of its own; the connection is shared
        // once they exist and is never changed afterwards.
        link->addClientStubs();
        recreateStub(*link);
        {
            std::lock_guard<std::mutex> guard(connectionLock);
            connection = link; // the previous one, retired, goes with its last caller
            notificationEndpoint = notificationEndpointIn;
            controlEndpoint = buffer;
            socketsOpen = true;
        }

        clientId = 0;
        result = identifyServer(productFilter);

        if (result == connected)
        {
            ZarvProtocolMessage::ClientAddRequest request;
            request.set_client_name(clientName);
            request.set_client_version(clientVersion);
            ZarvProtocolMessage::ClientAddResponse response;
            result = registrationFailed;
            if (lastOutcome.record(
                    link->call(&pb::ClientService_Stub::Add, request, response, requestTimeoutMs.load())))
            {
                clientId = response.client_id();
                rejectionReason = response.rejection_reason();
                synthRunning = !response.synth_is_unavailable();
                result = clientId > 0 ? connected : registrationFailed;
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
            }
            disconnected = false;
            start(clientThreadPriority, 2, -1);

            soundLibrary.reset();
            soundLibrary = std::make_unique<RemoteSoundLibrary>(*this);
            mixerFeedback.reset();
            mixerFeedback = std::make_unique<RemotePerformanceMixerFeedback>(*this);

            tellConnectionListeners([this](ConnectionListener* listener) { listener->clientConnected(this); });
            return connected;
        }
    }
    catch (...)
    {
        // A stub, channel, thread or proxy could not be made: back to closed.
        if (opened)
            closeConnection(true);
        link->closeSockets();
        link->retire();
        std::lock_guard<std::mutex> guard(connectionLock);
        socketsOpen = false;
        notificationEndpoint.clear();
        controlEndpoint.clear();
        throw;
    }

    link->closeSockets();
    link->retire();
    std::lock_guard<std::mutex> guard(connectionLock);
    socketsOpen = false;
    notificationEndpoint.clear();
    controlEndpoint.clear();
    return result;
}

int Client::identifyServer(const std::string& productFilter)
{
    ZarvProtocolMessage::ClientIdentifyServerRequest request;
    ZarvProtocolMessage::ClientIdentifyServerResponse response;
    if (!lastOutcome.record(
            call(&pb::ClientService_Stub::IdentifyServer, request, response, requestTimeoutMs.load())))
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

    std::shared_ptr<ClientConnection> link;
    {
        std::lock_guard<std::mutex> guard(connectionLock);
        if (!connectionOpen)
            return; // closed already, or by another thread
        connectionOpen = false;
        link = connection;
    }
    disconnected = true;

    tellConnectionListeners([this](ConnectionListener* listener) { listener->clientDisconnecting(this); });

    soundLibrary.reset();
    mixerFeedback.reset();
    deletePendingObjects();

    if (!linkLost)
    {
        link->unsubscribe();
        ZarvProtocolMessage::ClientRemoveRequest request;
        request.set_client_id(clientId.load());
        ZarvProtocolMessage::ClientRemoveResponse response;
        link->call(&pb::ClientService_Stub::Remove, request, response, removeDeadlineMs);
    }
    clientId = -1;

    // Calls still waiting on the connection end now; it stays the current
    // one, retired, until the next connect.
    link->closeSockets();
    link->retire();
    {
        std::lock_guard<std::mutex> guard(connectionLock);
        socketsOpen = false;
        notificationEndpoint.clear();
        controlEndpoint.clear();
    }

    {
        std::lock_guard<std::recursive_mutex> directoryGuard(directoryLock);
        {
            std::lock_guard<std::mutex> guard(listenerLock);
            messageListeners.clear();
            listenersToCompact.clear();
            dispatchDepth = 0;
            ++connectionGeneration;
        }
        {
            std::lock_guard<std::mutex> pendingGuard(pendingObjectLock);
            pendingObjects.clear();
        }
        std::lock_guard<std::mutex> checkpointGuard(checkpointLock);
        for (auto& wait : checkpointWaits)
        {
            if (wait->state == CheckpointWait::waiting)
                wait->state = CheckpointWait::cancelled;
        }
        checkpointWaits.clear();
        checkpointIdsSeen.clear();
        checkpointChanged.notify_all();
    }

    // Told last, with no lock of the client held.
    tellConnectionListeners([this](ConnectionListener* listener) { listener->clientDisconnected(this); });
}

// --- Connection listeners and small calls ----------------------------------

void Client::addConnectionListener(ConnectionListener* listener)
{
    connectionListeners.add(listener);
}

void Client::removeConnectionListener(ConnectionListener* listener)
{
    connectionListeners.remove(listener);
}

template <class Call>
void Client::tellConnectionListeners(Call call)
{
    connectionListeners.call(call);
}

std::shared_ptr<ClientConnection> Client::getConnection() const
{
    std::lock_guard<std::mutex> guard(connectionLock);
    return connection;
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
    lastOutcome.record(call(&pb::ClientService_Stub::SetDateTime, request, response, requestTimeoutMs.load()));
}

void Client::sendServerQuit()
{
    ZarvProtocolMessage::ServerQuitRequest request;
    ZarvProtocolMessage::ServerQuitResponse response;
    lastOutcome.record(call(&pb::ClientService_Stub::Quit, request, response, requestTimeoutMs.load()));
}

bool Client::writeGlobalSettings()
{
    if (!isConnected())
        return lastOutcome.record(CallOutcome(CallOutcome::Kind::noConnection, 0, std::string()));
    ZarvProtocolMessage::WriteGlobalSettingsRequest request;
    ZarvProtocolMessage::WriteGlobalSettingsResponse response;
    return lastOutcome.record(
        call(&pb::FileSystemService_Stub::WriteGlobalSettings, request, response, requestTimeoutMs.load()));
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
    // Held for the step: a close inside a handler leaves the sockets alone
    // until the step has returned.
    const std::shared_ptr<ClientConnection> link = getConnection();
    if (disconnected || !socketsOpen || !link || !link->hasSockets())
        return false; // closed by a nested step

    zmq_pollitem_t* pollItems = link->getPollItems();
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
                    checkpointReached(id);
                    if (waiting && id == checkpointId)
                        return true;
                    break;
                }

                case PublishCase::kSynthRunningChanged:
                    synthRunning = message.synth_running_changed().running();
                    tellConnectionListeners([this](ConnectionListener* listener) {
                        try
                        {
                            listener->synthRunningChanged(this);
                        }
                        catch (const std::exception&)
                        {
                        }
                    });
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

    // A close inside a handler empties the registry: the owner then stops
    // the dispatch before it touches the list again.
    MessageListenerOwner owner(*this, objectId);
    found->second.dispatchLocked(owner, lock, [&message](ServerMessageListener* listener) {
        try
        {
            listener->handleServerMessage(message);
        }
        catch (...)
        {
            // A faulty handler must not end the thread or starve the others.
        }
    });
}

void Client::compactListenerList(uint64_t objectId)
{
    const auto found = messageListeners.find(objectId);
    if (found == messageListeners.end())
        return;
    found->second.compact();
    if (found->second.empty())
        messageListeners.erase(found);
}

void Client::addServerMessageListener(uint64_t objectId, ServerMessageListener* listener)
{
    if (disconnected || !socketsOpen || listener == nullptr)
        return;
    std::lock_guard<std::mutex> guard(listenerLock);
    messageListeners[objectId].addLocked(listener);
}

void Client::removeServerMessageListener(uint64_t objectId, ServerMessageListener* listener)
{
    if (disconnected || !socketsOpen)
        return;
    std::lock_guard<std::mutex> guard(listenerLock);
    const auto found = messageListeners.find(objectId);
    if (found == messageListeners.end())
        return;
    MessageListenerOwner owner(*this, objectId);
    found->second.removeLocked(owner, listener);
    if (dispatchDepth <= 0 && found->second.empty())
        messageListeners.erase(found);
}

int Client::getNumServerMessageListeners(uint64_t objectId) const
{
    std::lock_guard<std::mutex> guard(listenerLock);
    const auto found = messageListeners.find(objectId);
    return found != messageListeners.end() ? static_cast<int>(found->second.numListeners()) : 0;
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

void Client::checkpointReached(uint32_t checkpointId)
{
    {
        std::lock_guard<std::mutex> guard(checkpointLock);
        for (auto& wait : checkpointWaits)
        {
            if (wait->checkpointId == checkpointId && wait->state == CheckpointWait::waiting)
                wait->state = CheckpointWait::reached;
        }
        if (checkpointCallsOut > 0)
        {
            // A caller whose reply is still on its way looks for its id here.
            if (checkpointIdsSeen.size() >= maxCheckpointIdsSeen)
                checkpointIdsSeen.erase(checkpointIdsSeen.begin());
            checkpointIdsSeen.push_back(checkpointId);
        }
    }
    checkpointChanged.notify_all();
}

bool Client::checkpoint(int timeoutMs)
{
    if (!isConnected())
        return lastOutcome.record(CallOutcome(CallOutcome::Kind::noConnection, 0, std::string()));

    {
        std::lock_guard<std::mutex> guard(checkpointLock);
        ++checkpointCallsOut;
    }
    ZarvProtocolMessage::CheckpointRequest request;
    ZarvProtocolMessage::CheckpointResponse response;
    // No lock across the call: the "Client" thread notes the ids it sees
    // meanwhile, so a notification that overtakes the reply is not lost.
    const CallOutcome outcome =
        call(&pb::ClientService_Stub::Checkpoint, request, response, requestTimeoutMs.load());
    lastOutcome.record(outcome);

    std::unique_lock<std::mutex> lock(checkpointLock);
    const uint32_t id = response.checkpoint_id();
    const bool seen = std::find(checkpointIdsSeen.begin(), checkpointIdsSeen.end(), id) != checkpointIdsSeen.end();
    if (--checkpointCallsOut == 0)
        checkpointIdsSeen.clear();
    if (!outcome.isOk() || disconnected)
        return false; // failed, or closed during the call: no one would end the wait
    if (seen)
        return true;

    auto wait = std::make_shared<CheckpointWait>(id);
    checkpointWaits.push_back(wait);

    if (!isOnClientThread())
    {
        checkpointChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs + 1),
                                   [&wait] { return wait->state != CheckpointWait::waiting; });
        removeCheckpointWait(wait);
        return wait->state == CheckpointWait::reached;
    }
    lock.unlock();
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
