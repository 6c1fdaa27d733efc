#include "Client.h"

#include "NamedEntryGroup.h"
#include "RemoteEventManager.h"
#include "RemoteFileSystem.h"
#include "RemoteParameterDescriptor.h"
#include "RemotePerformanceMixerFeedback.h"
#include "RemoteSoundLibrary.h"
#include "ServerMessageListener.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/ParameterDescriptorMessages.rpcz.h"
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
        link->openSockets(*zmqContext, notificationEndpointIn, buffer);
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
        zmq::socket_t wake(*zmqContext, zmq::socket_type::pair);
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

    // Parents that children resolved are let go once the directory is empty.
    std::vector<ObjectReference<RemoteObject>> parentLinks;
    {
        std::lock_guard<std::recursive_mutex> directoryGuard(directoryLock);
        for (const auto& entry : objectsById)
            if (ObjectReference<RemoteObject> parent = entry.second->takeParentLink())
                parentLinks.push_back(std::move(parent));
        {
            std::lock_guard<std::mutex> guard(listenerLock);
            messageListeners.clear();
            listenersToCompact.clear();
            dispatchDepth = 0;
            ++connectionGeneration;
        }
        clearDirectory();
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

    parentLinks.clear();
    // Proxies released during the close.
    deletePendingObjects();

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

                case PublishCase::kObjectRenamed:
                    renameRemoteObject(static_cast<uint64_t>(message.object_id()), message.object_renamed().name());
                    dispatchServerMessage(message);
                    break;

                case PublishCase::kObjectChildChanged:
                    removeRemoteObjectsUnder(static_cast<uint64_t>(message.object_child_changed().old_child_object_id()));
                    dispatchServerMessage(message);
                    break;

                case PublishCase::kObjectDeleted:
                    forgetRemoteObjectId(static_cast<uint64_t>(message.object_id()));
                    dispatchServerMessage(message);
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
        RemoteParameterDescriptor* descriptor = nullptr;
        {
            std::lock_guard<std::mutex> guard(pendingObjectLock);
            if (pendingDescriptors.empty())
                break;
            descriptor = pendingDescriptors.back();
            pendingDescriptors.pop_back();
        }
        delete descriptor;
    }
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

// --- Object directory ---------------------------------------------------------

namespace
{
std::string directoryPath(const std::string& path)
{
    return path.empty() ? std::string("|") : path;
}
} // namespace

template <class Find, class Make>
RemoteObjectReference Client::findOrMakeRemoteObject(Find find, Make make)
{
    if (disconnected || !socketsOpen)
        return nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(directoryLock);
        RemoteObject* found = find();
        if (found != nullptr && found->tryRetain())
            return RemoteObjectReference::adopt(found);
    }
    RemoteObject* made = make();
    made->retain();
    RemoteObjectReference proxy = RemoteObjectReference::adopt(made);
    if (!made->isValid())
        return nullptr; // the proxy goes through the pending queue
    addRemoteObject(made->getFullPath(), made);
    return proxy;
}

RemoteObjectReference Client::getRemoteObject(const std::string& path)
{
    return findOrMakeRemoteObject([&] { return findRemoteObjectByPath(path); },
                                  [&] { return new RemoteObject(*this, path); });
}

RemoteObjectReference Client::getRemoteObjectById(uint64_t objectId)
{
    return findOrMakeRemoteObject([&] { return findRemoteObjectById(objectId); },
                                  [&] { return new RemoteObject(*this, static_cast<int64_t>(objectId)); });
}

RemoteObject* Client::findRemoteObjectById(uint64_t objectId)
{
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    const auto found = objectsById.find(objectId);
    return found == objectsById.end() ? nullptr : keepIfValid(found->second);
}

RemoteObject* Client::findRemoteObjectByPath(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    const auto found = objectsByPath.find(directoryPath(path));
    return found == objectsByPath.end() ? nullptr : keepIfValid(found->second);
}

RemoteObject* Client::keepIfValid(RemoteObject* proxy)
{
    if (proxy->isValid())
        return proxy;
    removeRemoteObject(proxy);
    return nullptr;
}

void Client::addRemoteObject(const std::string& pathIn, RemoteObject* proxy)
{
    if (proxy == nullptr || !proxy->isValid())
        return;
    const std::string path = directoryPath(pathIn);
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    objectsById[static_cast<uint64_t>(proxy->getId())] = proxy;

    const auto holder = objectsByPath.find(path);
    if (holder != objectsByPath.end())
    {
        pathsOfObjects.erase(holder->second);
        objectsByPath.erase(holder);
    }
    if (pathsOfObjects.count(proxy) == 0)
    {
        objectsByPath[path] = proxy;
        pathsOfObjects[proxy] = path;
    }

    for (const int64_t ancestor : proxy->getParentIds())
        objectsByAncestor.emplace(static_cast<uint64_t>(ancestor), proxy);
}

void Client::removeRemoteObject(RemoteObject* proxy)
{
    if (proxy == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    const auto path = pathsOfObjects.find(proxy);
    if (path != pathsOfObjects.end())
    {
        objectsByPath.erase(path->second);
        pathsOfObjects.erase(path);
    }
    const auto byId = objectsById.find(static_cast<uint64_t>(proxy->getId()));
    if (byId != objectsById.end() && byId->second == proxy)
        objectsById.erase(byId);
    for (const int64_t ancestor : proxy->getParentIds())
    {
        auto range = objectsByAncestor.equal_range(static_cast<uint64_t>(ancestor));
        for (auto entry = range.first; entry != range.second;)
            entry = entry->second == proxy ? objectsByAncestor.erase(entry) : std::next(entry);
    }
}

void Client::removeRemoteObjectsUnder(uint64_t ancestorId)
{
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    std::vector<RemoteObject*> below;
    const auto range = objectsByAncestor.equal_range(ancestorId);
    for (auto entry = range.first; entry != range.second; ++entry)
        below.push_back(entry->second);
    for (RemoteObject* proxy : below)
        removeRemoteObject(proxy);
}

void Client::renameRemoteObject(uint64_t objectId, const std::string& newName)
{
    {
        std::lock_guard<std::recursive_mutex> guard(directoryLock);
        if (RemoteObject* proxy = findRemoteObjectById(objectId))
        {
            const std::string path = proxy->getFullPath();
            const std::size_t last = path.rfind('|');
            if (last != std::string::npos)
            {
                const std::string newPath = path.substr(0, last + 1) + newName;
                proxy->setFullPath(newPath);
                const auto holder = objectsByPath.find(newPath);
                if (holder != objectsByPath.end())
                {
                    pathsOfObjects.erase(holder->second);
                    objectsByPath.erase(holder);
                }
                const auto own = pathsOfObjects.find(proxy);
                if (own != pathsOfObjects.end())
                {
                    objectsByPath.erase(own->second);
                    pathsOfObjects.erase(own);
                }
                objectsByPath[newPath] = proxy;
                pathsOfObjects[proxy] = newPath;
            }
        }
    }
    renameDescendantPaths(objectId, newName);
}

void Client::renameDescendantPaths(uint64_t objectId, const std::string& newName)
{
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    std::string oldPrefix;
    std::string newPrefix;
    std::vector<std::pair<RemoteObject*, std::string>> renamed;

    const auto range = objectsByAncestor.equal_range(objectId);
    for (auto entry = range.first; entry != range.second; ++entry)
    {
        RemoteObject* proxy = entry->second;
        const std::string path = proxy->getFullPath();
        if (newPrefix.empty())
        {
            // The renamed object's part of this path: the separator after its
            // name is number d from the end (d: its place among the ancestors).
            const int d = proxy->indexOfParentId(static_cast<int64_t>(objectId));
            if (d < 0)
                continue;
            std::size_t after = std::string::npos;
            std::size_t before = std::string::npos;
            int separator = 0;
            for (std::size_t i = path.size(); i-- > 0;)
            {
                if (path[i] != '|')
                    continue;
                if (separator == d)
                    after = i;
                else if (separator == d + 1)
                {
                    before = i;
                    break;
                }
                ++separator;
            }
            if (after == std::string::npos || before == std::string::npos)
                continue; // the root, or not below the object
            if (path.compare(before + 1, after - before - 1, newName) == 0)
                continue; // the same name
            oldPrefix = path.substr(0, after + 1);
            newPrefix = path.substr(0, before + 1) + newName + "|";
        }
        else if (path.compare(0, newPrefix.size(), newPrefix) == 0)
            continue; // renamed already
        if (path.size() < oldPrefix.size())
            continue;
        renamed.emplace_back(proxy, newPrefix + path.substr(oldPrefix.size()));
    }

    for (const auto& entry : renamed)
    {
        const auto own = pathsOfObjects.find(entry.first);
        if (own != pathsOfObjects.end())
        {
            objectsByPath.erase(own->second);
            pathsOfObjects.erase(own);
        }
    }
    for (const auto& entry : renamed)
    {
        if (objectsByPath.count(entry.second) == 0 && pathsOfObjects.count(entry.first) == 0)
        {
            objectsByPath[entry.second] = entry.first;
            pathsOfObjects[entry.first] = entry.second;
        }
        entry.first->setFullPath(entry.second);
    }
}

void Client::forgetRemoteObjectId(uint64_t objectId)
{
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    objectsById.erase(objectId);
}

void Client::clearDirectory()
{
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    objectsById.clear();
    objectsByAncestor.clear();
    objectsByPath.clear();
    pathsOfObjects.clear();
    std::lock_guard<std::mutex> descriptorGuard(descriptorLock);
    descriptors.clear();
}

// --- Descriptor proxies and named entries ------------------------------------------

std::shared_ptr<RemoteParameterDescriptor> Client::getRemoteParameterDescriptor(int64_t descriptorId)
{
    const auto key = static_cast<uint64_t>(descriptorId);
    {
        std::lock_guard<std::mutex> guard(descriptorLock);
        const auto found = descriptors.find(key);
        if (found != descriptors.end())
            if (auto live = found->second.lock())
                return live;
    }
    auto made = RemoteParameterDescriptor::create(*this, descriptorId);
    std::lock_guard<std::mutex> guard(descriptorLock);
    descriptors[key] = made;
    return made;
}

void Client::removeRemoteParameterDescriptor(int64_t descriptorId)
{
    std::lock_guard<std::mutex> guard(descriptorLock);
    const auto found = descriptors.find(static_cast<uint64_t>(descriptorId));
    if (found != descriptors.end() && found->second.expired())
        descriptors.erase(found);
}

void Client::deleteRemoteParameterDescriptor(RemoteParameterDescriptor* proxy)
{
    if (proxy == nullptr)
        return;
    if (isThreadRunning() && !isOnClientThread())
    {
        std::lock_guard<std::mutex> guard(pendingObjectLock);
        pendingDescriptors.push_back(proxy);
        return;
    }
    delete proxy;
}

void Client::getParameterDescriptorMultipleDigests(const std::vector<int64_t>& descriptorIds,
                                                   std::vector<std::shared_ptr<RemoteParameterDescriptor>>& out)
{
    pb::GetParameterDescriptorMultipleDigestsRequest request;
    {
        std::lock_guard<std::mutex> guard(descriptorLock);
        std::set<int64_t> asked;
        for (const int64_t id : descriptorIds)
            if (descriptors.count(static_cast<uint64_t>(id)) == 0 && asked.insert(id).second)
                request.add_value_descriptor_id(id);
    }
    if (request.value_descriptor_id_size() == 0)
        return;

    pb::GetParameterDescriptorMultipleDigestsResponse response;
    if (!call(&pb::ParameterDescriptorService_Stub::GetMultipleDigests, request, response, requestTimeoutMs.load())
             .isOk())
        return;
    const int count = std::min(response.digest_size(), request.value_descriptor_id_size());
    for (int i = 0; i < count; ++i)
    {
        const auto& digest = response.digest(i);
        if (digest.result() != pb::RESULT_OK)
            continue;
        const int64_t id = request.value_descriptor_id(i);
        auto made = RemoteParameterDescriptor::create(*this, id, digest);
        out.push_back(made);
        std::lock_guard<std::mutex> guard(descriptorLock);
        descriptors[static_cast<uint64_t>(id)] = made;
    }
}

void Client::addNamedEntryGroup(const std::shared_ptr<NamedEntryGroup>& group)
{
    if (!group)
        return;
    std::lock_guard<std::mutex> guard(namedEntryGroupLock);
    if (std::find(namedEntryGroups.begin(), namedEntryGroups.end(), group) == namedEntryGroups.end())
        namedEntryGroups.push_back(group);
}

void Client::removeNamedEntryGroup(const std::shared_ptr<NamedEntryGroup>& group)
{
    std::lock_guard<std::mutex> guard(namedEntryGroupLock);
    const auto found = std::find(namedEntryGroups.begin(), namedEntryGroups.end(), group);
    if (found != namedEntryGroups.end())
        namedEntryGroups.erase(found);
}

std::shared_ptr<NamedEntry> Client::findByNameInGroups(const std::string& name) const
{
    std::vector<std::shared_ptr<NamedEntryGroup>> groups;
    {
        std::lock_guard<std::mutex> guard(namedEntryGroupLock);
        groups = namedEntryGroups;
    }
    for (const auto& group : groups)
        if (auto entry = group->findByName(name))
            return entry;
    return nullptr;
}

// --- Object-service calls -------------------------------------------------------------

int64_t Client::getId(const std::string& path)
{
    pb::GetIDRequest request;
    request.set_object_path(path);
    pb::GetIDResponse response;
    if (!call(&pb::ObjectService_Stub::GetID, request, response, requestTimeoutMs.load()).isOk())
        return 0;
    return response.object_id();
}

template <class Digests>
void Client::prefetchDescriptors(const Digests& digests, std::vector<std::shared_ptr<RemoteParameterDescriptor>>& held)
{
    std::vector<int64_t> ids;
    for (const auto& digest : digests)
        if (digest.value_descriptor_id() != 0)
            ids.push_back(digest.value_descriptor_id());
    if (ids.size() >= 2)
        getParameterDescriptorMultipleDigests(ids, held);
}

RemoteObjectReference Client::makeRemoteObject(const RemoteObject::Digest& digest)
{
    auto* made = new RemoteObject(*this, digest);
    made->retain();
    RemoteObjectReference proxy = RemoteObjectReference::adopt(made);
    if (!made->isValid())
        return nullptr;
    return proxy;
}

bool Client::getDeepDigest(const std::string& path, std::vector<RemoteObjectReference>& out)
{
    out.clear();
    pb::GetDeepDigestRequest request;
    request.mutable_object_path()->set_path(path);
    pb::GetDeepDigestResponse response;
    if (!call(&pb::ObjectService_Stub::GetDeepDigest, request, response, requestTimeoutMs.load()).isOk())
        return false;

    std::vector<std::shared_ptr<RemoteParameterDescriptor>> held;
    prefetchDescriptors(response.digest(), held);

    out.reserve(static_cast<std::size_t>(response.digest_size()));
    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    for (const auto& digest : response.digest())
    {
        if (digest.object_id() == 0)
            continue;
        RemoteObjectReference proxy = makeRemoteObject(digest);
        if (!proxy)
            return false;
        addRemoteObject(proxy->getFullPath(), proxy.get());
        out.push_back(std::move(proxy));
    }
    return true;
}

bool Client::getMultipleDigests(const std::vector<std::string>& paths, std::vector<RemoteObjectReference>& out)
{
    out.clear();
    if (paths.empty())
        return true;
    if (paths.size() == 1)
    {
        out.push_back(getRemoteObject(paths.front()));
        return static_cast<bool>(out.front());
    }

    out.resize(paths.size());
    pb::GetMultipleDigestsRequest request;
    std::vector<std::vector<std::size_t>> positions; // per requested path
    {
        std::map<std::string, std::size_t> requested;
        std::lock_guard<std::recursive_mutex> guard(directoryLock);
        for (std::size_t i = 0; i < paths.size(); ++i)
        {
            RemoteObject* known = findRemoteObjectByPath(paths[i]);
            if (known != nullptr && known->tryRetain())
            {
                out[i] = RemoteObjectReference::adopt(known);
                continue;
            }
            const auto entry = requested.find(paths[i]);
            if (entry != requested.end())
                positions[entry->second].push_back(i);
            else
            {
                requested.emplace(paths[i], positions.size());
                request.add_object_path()->set_path(paths[i]);
                positions.push_back({ i });
            }
        }
    }
    if (positions.empty())
        return true;

    pb::GetMultipleDigestsResponse response;
    if (!call(&pb::ObjectService_Stub::GetMultipleDigests, request, response, requestTimeoutMs.load()).isOk())
        return false;

    std::vector<std::shared_ptr<RemoteParameterDescriptor>> held;
    prefetchDescriptors(response.digest(), held);

    std::lock_guard<std::recursive_mutex> guard(directoryLock);
    const std::size_t count = std::min(static_cast<std::size_t>(response.digest_size()), positions.size());
    for (std::size_t k = 0; k < count; ++k)
    {
        const auto& digest = response.digest(static_cast<int>(k));
        if (digest.object_id() == 0)
            continue;
        RemoteObjectReference proxy = makeRemoteObject(digest);
        if (!proxy)
            return false;
        addRemoteObject(paths[positions[k].front()], proxy.get());
        for (const std::size_t position : positions[k])
            out[position] = proxy;
    }
    return true;
}

bool Client::collectModulationTargets(int64_t objectId, std::vector<RemoteObjectReference>& out)
{
    pb::CollectModulationTargetsRequest request;
    request.mutable_object_path()->set_id(objectId);
    pb::CollectModulationTargetsResponse response;
    if (!call(&pb::ObjectService_Stub::CollectModulationTargets, request, response, requestTimeoutMs.load()).isOk())
        return true;

    std::vector<std::shared_ptr<RemoteParameterDescriptor>> held;
    prefetchDescriptors(response.digest(), held);
    for (const auto& digest : response.digest())
    {
        {
            std::lock_guard<std::recursive_mutex> guard(directoryLock);
            RemoteObject* known = findRemoteObjectById(static_cast<uint64_t>(digest.object_id()));
            if (known != nullptr && known->tryRetain())
            {
                out.push_back(RemoteObjectReference::adopt(known));
                continue;
            }
        }
        if (RemoteObjectReference proxy = makeRemoteObject(digest))
            out.push_back(std::move(proxy));
    }
    return true;
}

bool Client::requestModulatedValuesAndSources(const pb::GetModulatedValuesAndSourcesRequest& request,
                                              std::vector<float>& values, std::vector<float>& sourceValues)
{
    values.clear();
    sourceValues.clear();
    pb::GetModulatedValuesAndSourcesResponse response;
    if (!call(&pb::ObjectService_Stub::GetModulatedValuesAndSources, request, response, requestTimeoutMs.load())
             .isOk())
        return false;
    if (response.object_value_size() != request.object_path_size()
        || response.mod_source_value_size() != request.mod_source_specifier_size())
        return false;
    values.assign(response.object_value().begin(), response.object_value().end());
    sourceValues.assign(response.mod_source_value().begin(), response.mod_source_value().end());
    return true;
}

namespace
{
void addSources(pb::GetModulatedValuesAndSourcesRequest& request, const std::vector<Client::ModulationSource>& sources)
{
    for (const auto& source : sources)
    {
        auto* specifier = request.add_mod_source_specifier();
        specifier->mutable_reference_path()->set_id(source.first ? source.first->getId() : 0);
        specifier->set_mod_source(source.second);
    }
}
} // namespace

bool Client::getModulatedValuesAndSources(const std::vector<RemoteObjectReference>& objects, std::vector<float>& values)
{
    std::vector<float> sourceValues;
    return getModulatedValuesAndSources(objects, values, {}, sourceValues);
}

bool Client::getModulatedValuesAndSources(const std::vector<std::string>& paths, std::vector<float>& values,
                                          const std::vector<ModulationSource>& sources, std::vector<float>& sourceValues)
{
    pb::GetModulatedValuesAndSourcesRequest request;
    for (const std::string& path : paths)
        request.add_object_path()->set_path(path);
    addSources(request, sources);
    return requestModulatedValuesAndSources(request, values, sourceValues);
}

bool Client::getModulatedValuesAndSources(const std::vector<RemoteObjectReference>& objects, std::vector<float>& values,
                                          const std::vector<ModulationSource>& sources, std::vector<float>& sourceValues)
{
    pb::GetModulatedValuesAndSourcesRequest request;
    for (const RemoteObjectReference& object : objects)
        request.add_object_path()->set_id(object ? object->getId() : 0);
    addSources(request, sources);
    return requestModulatedValuesAndSources(request, values, sourceValues);
}

template <class Stub, class Request, class Response>
RemoteObjectReference Client::getObjectFromPool(void (Stub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*),
                                                int64_t poolId)
{
    Request request;
    request.set_pool_id(poolId);
    Response response;
    if (!call(entry, request, response, requestTimeoutMs.load()).isOk())
        return nullptr;
    return getRemoteObjectById(static_cast<uint64_t>(response.object_id()));
}

RemoteObjectReference Client::getProgramFromPool(int64_t poolId)
{
    return getObjectFromPool(&pb::ObjectService_Stub::GetProgramFromPool, poolId);
}

RemoteObjectReference Client::getPerformanceFromPool(int64_t poolId)
{
    return getObjectFromPool(&pb::ObjectService_Stub::GetPerformanceFromPool, poolId);
}

ObjectReference<Object> Client::getObjectById(uint64_t objectId)
{
    return getRemoteObjectById(objectId);
}

ObjectReference<Object> Client::getObjectByPath(const std::string& path)
{
    const int64_t id = getId(path);
    if (id == 0)
        return nullptr;
    return getRemoteObjectById(static_cast<uint64_t>(id));
}

namespace
{
void toObjectReferences(std::vector<RemoteObjectReference>& proxies, std::vector<ObjectReference<Object>>& out)
{
    out.clear();
    out.reserve(proxies.size());
    for (RemoteObjectReference& proxy : proxies)
        out.emplace_back(std::move(proxy));
}
} // namespace

bool Client::getMultipleDigests(const std::vector<std::string>& paths, std::vector<ObjectReference<Object>>& out)
{
    std::vector<RemoteObjectReference> proxies;
    const bool found = getMultipleDigests(paths, proxies);
    toObjectReferences(proxies, out);
    return found;
}

bool Client::getDeepDigest(const std::string& path, std::vector<ObjectReference<Object>>& out)
{
    std::vector<RemoteObjectReference> proxies;
    const bool found = getDeepDigest(path, proxies);
    toObjectReferences(proxies, out);
    return found;
}

} // namespace Calypter
