/*
 * Opens and closes a client's link to a server and sends a few small requests over it. Connecting
 * turns a host and port into two endpoints, drops any earlier link, opens sockets, checks the
 * server's API and product, registers the client and then starts its thread. Closing wakes and
 * stops that thread, says goodbye to the server if the link still works, and empties the object
 * directory, listeners and checkpoint waits. The flag connectionOpen, guarded by connectionLock,
 * decides which caller does the teardown. Listeners hear of a close twice, before and after it.
 */
#include "Client.h"

#include "ClientInternal.h"
#include "RemotePerformanceMixerFeedback.h"
#include "RemoteSoundLibrary.h"

#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/FileSystemMessages.rpcz.h"
#include "Bonjour/HostAddressQuery.h"
#include "Thread/Clock.h"

#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>

namespace Calypter
{

namespace
{
// Milliseconds the closing Remove call may take, kept apart from requestTimeoutMs so that a silent
// server cannot hold up a close for a full request timeout.
constexpr int removeDeadlineMs = 500;
constexpr int clientThreadPriority = 5;

/** Longest wait for a multicast-DNS answer to a ".local" host name. */
constexpr int localHostQueryTimeoutMs = 1000;

/** A host name of the ".local" domain (any case). */
bool isMulticastDnsName(const std::string& name)
{
    static const std::string suffix = ".local";
    // The name must be longer than the suffix: ".local" alone has no host part, and a shorter name
    // would put the start of the comparison before its first character.
    if (name.size() <= suffix.size())
        return false;
    // Compares the last six characters, so "Studio.LOCAL" matches. The casts matter because
    // tolower is undefined for negative char values, which bytes above 127 can be.
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}
} // namespace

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
    // Drops the root dot of a fully qualified name, so that "studio.local." still passes the
    // ".local" test. A host of "." becomes empty and is refused below.
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty())
        return hostNotResolved;

    std::string address = name;
    if (isMulticastDnsName(name))
    {
        // Multicast-DNS names are DNS-SD's alone: the unicast resolver would
        // send them to the name server of the network.
        address = Bonjour::queryHostAddress(name, localHostQueryTimeoutMs);
        if (address.empty())
            return hostNotResolved;
    }
    else
    {
        try
        {
            const Poco::Net::HostEntry entry = Poco::Net::DNS::hostByName(name);
            const auto& addresses = entry.addresses();
            // With an empty address list the name itself stays in the endpoint. Otherwise the
            // first address is used.
            if (!addresses.empty())
            {
                const std::string text = addresses.front().toString();
                if (!text.empty())
                    address = (text == "::1") ? std::string("localhost") : text;
            }
        }
        catch (const std::exception&)
        {
            return hostNotResolved;
        }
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
    // Resolving comes before connectToEndpoint, which begins by disconnecting. A host that cannot
    // be resolved therefore leaves a connection that is already up as it was.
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
    // The address of this object goes into the name of the control endpoint, so several clients in
    // one process do not bind the same one.
    std::snprintf(buffer, sizeof(buffer), "inproc://%p:0", static_cast<void*>(this));
    try
    {
        link->openSockets(*zmqContext, notificationEndpointIn, buffer);
    }
    catch (const zmq::error_t&)
    {
        // Nothing has been shared yet: the new link is still local and goes away here, while the
        // member connection keeps its earlier value.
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

        // Zero means not yet registered. A positive id comes from the Add response, and
        // closeConnection sets -1.
        clientId = 0;
        // identifyServer gets no link as an argument and calls through the client, so the
        // connection has to be stored before this point.
        result = identifyServer(productFilter);

        if (result == connected)
        {
            ZarvProtocolMessage::ClientAddRequest request;
            request.set_client_name(clientName);
            request.set_client_version(clientVersion);
            ZarvProtocolMessage::ClientAddResponse response;
            // Undoes the success left by identifyServer. Without this, an Add call that fails
            // would be reported as connected.
            result = registrationFailed;
            if (lastOutcome.record(
                    link->call(&pb::ClientService_Stub::Add, request, response, requestTimeoutMs.load())))
            {
                clientId = response.client_id();
                rejectionReason = response.rejection_reason();
                synthRunning = !response.synth_is_unavailable();
                // The server can answer and still refuse: an id of 0 gives registrationFailed, and
                // rejectionReason then holds the text it sent.
                result = clientId > 0 ? connected : registrationFailed;
            }
        }

        if (result == connected)
        {
            // The poll count, the ping time and the open flag are set before start, so the new
            // thread never sees values from an earlier connection.
            emptyPollCount = 0;
            lastPingTimeMs = getMillisecondTimeHiRes();
            {
                std::lock_guard<std::mutex> guard(connectionLock);
                connectionOpen = true;
                opened = true;
            }
            disconnected = false;
            start(clientThreadPriority, 2, -1);

            // The reset destroys the old object first. Assignment alone would construct the new
            // one while the old one still existed.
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
        // After closeConnection this is a second pass over the same link, so closeSockets and
        // retire must tolerate being called twice. If the link was never opened, it is the only
        // cleanup.
        closeLink(*link);
        throw;
    }

    // Reached when identification or registration fails. connectionOpen was never set, so no
    // listener is told, and the retired link stays in the member connection until a later connect
    // replaces it.
    closeLink(*link);
    return result;
}

// Ends the link and clears the endpoint strings, so the getters return empty text afterwards. The
// lock is taken after the sockets are closed and covers just the shared fields.
void Client::closeLink(ClientConnection& link)
{
    link.closeSockets();
    link.retire();
    std::lock_guard<std::mutex> guard(connectionLock);
    socketsOpen = false;
    notificationEndpoint.clear();
    controlEndpoint.clear();
}

int Client::identifyServer(const std::string& productFilter)
{
    ZarvProtocolMessage::ClientIdentifyServerRequest request;
    ZarvProtocolMessage::ClientIdentifyServerResponse response;
    if (!lastOutcome.record(
            call(&pb::ClientService_Stub::IdentifyServer, request, response, requestTimeoutMs.load())))
        return identificationFailed;

    // Both must match exactly. On a mismatch the product fields below keep their earlier values.
    if (response.api_name() != getApiName() || response.api_version() != getApiVersion())
        return wrongApi;

    productName = response.product_name();
    productNameCode = response.product_name_code();
    productVersion = response.product_version();
    uniqueSystemId = response.unique_system_id();
    systemArchitecture = response.system_architecture();
    productModelName = response.product_model_name();

    // An empty filter accepts every product. The fields are stored before this test, so after
    // wrongProduct the caller can still read which product answered.
    if (!productFilter.empty() && productName != productFilter)
        return wrongProduct;
    return connected;
}

// --- Closing --------------------------------------------------------------

bool Client::isOnClientThread() const
{
    // An id of 0 stands for no thread, so it is never taken for the caller's own.
    const uint32_t id = getThreadId();
    return id != 0 && id == Thread::getCurrentThreadId();
}

// Sends one byte to the control endpoint. Failure is ignored, since the callers go on to stop the
// thread anyway.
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
            // Retries just when a signal interrupted the send. Any other error, such as a peer
            // that cannot take the byte now, ends the loop instead of blocking the close.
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

    // Does nothing if the thread has already closed a lost link, because connectionOpen is then
    // false.
    closeConnection(false);
}

// Tears the connection down once, however many threads ask. With linkLost set, the unsubscribe and
// the Remove call are skipped, as the server is not expected to answer.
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
        // Testing and clearing the flag under one lock picks a single closer. The local shared
        // pointer keeps the link alive for the rest of the function.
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
        // The outcome is not recorded, so lastOutcome still describes the last ordinary request.
        // clientId is cleared after this call because the request carries it.
        link->unsubscribe();
        ZarvProtocolMessage::ClientRemoveRequest request;
        request.set_client_id(clientId.load());
        ZarvProtocolMessage::ClientRemoveResponse response;
        link->call(&pb::ClientService_Stub::Remove, request, response, removeDeadlineMs);
    }
    clientId = -1;

    // Calls still waiting on the connection end now; it stays the current
    // one, retired, until the next connect.
    closeLink(*link);

    // Parents that children resolved are let go once the directory is empty.
    std::vector<ObjectReference<RemoteObject>> parentLinks;
    {
        // Locks are taken in the order directoryLock, then listenerLock or checkpointLock. Code
        // that needs several of them must keep this order to avoid a deadlock.
        std::lock_guard<std::recursive_mutex> directoryGuard(directoryLock);
        // The references are moved out rather than dropped here, because releasing a parent during
        // the loop could change the directory being walked.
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
        // Waits that have already reached another state keep it. Those still waiting become
        // cancelled, and the notification wakes all of them, since they share one condition
        // variable.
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

std::shared_ptr<ClientConnection> Client::getConnection() const
{
    // The returned copy keeps the link alive after the lock is released, even if another connect
    // replaces it. It may already be retired.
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
    // Converts to UTC, so the time zone of this computer does not matter. gmtime_r fills a local
    // buffer instead of one shared between threads.
    gmtime_r(&now, &utc);

    ZarvProtocolMessage::SetDateTimeRequest request;
    // tm_year counts from 1900, so 125 is sent as 2025.
    request.set_year(static_cast<uint32_t>(utc.tm_year + 1900));
    request.set_month(static_cast<uint32_t>(utc.tm_mon));
    request.set_day(static_cast<uint32_t>(utc.tm_mday));
    request.set_hour(static_cast<uint32_t>(utc.tm_hour));
    request.set_minute(static_cast<uint32_t>(utc.tm_min));
    request.set_second(static_cast<uint32_t>(utc.tm_sec));
    ZarvProtocolMessage::SetDateTimeResponse response;
    lastOutcome.record(call(&pb::ClientService_Stub::SetDateTime, request, response, requestTimeoutMs.load()));
}

// Asks the server to quit and does nothing else: the connection on this side stays open until it
// is closed separately. Success or failure can be read from lastOutcome.
void Client::sendServerQuit()
{
    ZarvProtocolMessage::ServerQuitRequest request;
    ZarvProtocolMessage::ServerQuitResponse response;
    lastOutcome.record(call(&pb::ClientService_Stub::Quit, request, response, requestTimeoutMs.load()));
}

bool Client::writeGlobalSettings()
{
    // Without a connection no request is made, but the failure is still recorded, so lastOutcome
    // matches the returned value on both paths.
    if (!isConnected())
        return lastOutcome.record(CallOutcome(CallOutcome::Kind::noConnection, 0, std::string()));
    ZarvProtocolMessage::WriteGlobalSettingsRequest request;
    ZarvProtocolMessage::WriteGlobalSettingsResponse response;
    return lastOutcome.record(
        call(&pb::FileSystemService_Stub::WriteGlobalSettings, request, response, requestTimeoutMs.load()));
}

} // namespace Calypter
