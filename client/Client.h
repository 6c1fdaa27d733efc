#pragma once

#include "CallOutcome.h"
#include "ClientConnection.h"
#include "ConnectionAccess.h"
#include "RemoteObject.h"
#include "Object/ObjectDirectory.h"
#include "Thread/Thread.h"
#include "Utility/ListenerList.h"

#include <zmq.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ZarvProtocolMessage
{
class ServerPublishMessage;
} // namespace ZarvProtocolMessage

namespace Calypter
{

class NamedEntry;
class NamedEntryGroup;
class Object;
class RemoteEventManager;
class RemoteFileSystem;
class RemoteParameterDescriptor;
class RemotePerformanceMixerFeedback;
class RemoteSoundLibrary;
class ServerMessageListener;

/** Durations of an instrument client's link supervision. */
struct ClientTiming
{
    /** Wait of one poll of the notification and control sockets. */
    int pollTimeoutMs = 1000;
    /** Consecutive polls without input after which the link is lost. */
    int maxEmptyPolls = 3;
    /** A notification that arrives longer than this after the last server
        ping ends the link. */
    int pingTimeoutMs = 20000;
};

/** The connection to one instrument: its RPC endpoint (through the RPC
    runtime and one stub per service) and its notification channel (a SUB
    socket on the next port), read by the "Client" thread. Everything of one
    link lives in a ClientConnection that connect makes and closeConnection
    retires; calls go through it (call()), so a reconnect never frees a stub
    under a caller, and a call on a retired connection ends at once.

    Connecting, disconnecting, setDateTime(), sendServerQuit() and
    writeGlobalSettings() are called from one application thread at a time
    (never from the "Client" thread). The "Client" thread runs every message
    listener and synthRunningChanged(); it also closes the connection when the
    link is lost. Listener registration, checkpoint() and call() may be used
    from any thread. No lock of the client is held while a listener runs or
    while a call waits for its reply.
*/
class Client : public ObjectDirectory, public Thread, public ConnectionAccess
{
public:
    using Timing = ClientTiming;

    /** Told about the connection's life. Not owned by the client. */
    class ConnectionListener
    {
    public:
        virtual ~ConnectionListener() = default;
        /** On the connecting thread, at the end of a successful connect. */
        virtual void clientConnected(Client*) {}
        /** On the closing thread, before anything of the connection is gone. */
        virtual void clientDisconnecting(Client*) {}
        /** On the closing thread, last, with no lock of the client held. */
        virtual void clientDisconnected(Client*) {}
        /** On the "Client" thread, after synthRunning was set. */
        virtual void synthRunningChanged(Client*) {}
    };

    /** Result codes of connect() and connectToEndpoint(). */
    enum ConnectResult
    {
        connected = 0,
        hostNotResolved = 1,
        socketSetupFailed = 2,
        registrationFailed = 3,
        identificationFailed = 4,
        wrongApi = 5,
        wrongProduct = 6
    };

    /** Starts the RPC runtime (3 workers on the process-wide ZeroMQ context).
        No socket of a link reconnects by itself: a link that is lost (or
        refused at first) stays so until the next connect.
        @throws zmq::error_t when ZeroMQ cannot be set up. */
    explicit Client(const Timing& timing = Timing());

    /** Disconnects gracefully, then stops the RPC runtime. A derived class
        disconnects in its own destructor: the "Client" thread makes virtual
        calls on the object until it has ended. */
    ~Client() override;

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /** Builds the endpoints from host and port (see makeEndpoints()) and
        connects to them. Returns a ConnectResult. */
    int connect(const std::string& clientName, const std::string& clientVersion,
                const std::string& host, int port, const std::string& productFilter);

    /** Sets up the sockets, identifies the server, registers and starts the
        "Client" thread. A connection that is still up is disconnected first.
        On failure no socket is left open. Returns a ConnectResult. */
    int connectToEndpoint(const std::string& clientName, const std::string& clientVersion,
                          const std::string& rpcEndpoint, const std::string& notificationEndpoint,
                          const std::string& productFilter);

    /** Asks the server who it is and checks its API and product.
        Returns 0, identificationFailed, wrongApi or wrongProduct. */
    int identifyServer(const std::string& productFilter);

    /** Ends the connection gracefully (unsubscribe, then Remove with a 500 ms
        deadline). Does nothing when no connection is up; waits for a close
        that the "Client" thread has begun. Never call it on the "Client" thread. */
    void disconnect();

    /** Closes the connection once, however many threads ask: the first caller
        tells the listeners and releases everything, later ones return at once.
        linkLost skips the unsubscribe and Remove. Off the "Client" thread it
        first wakes that thread and waits for it to end. The connection is
        retired: calls waiting on it end with connectionClosed. */
    void closeConnection(bool linkLost);

    /** Not owned; a listener already in the list is not added twice. */
    void addConnectionListener(ConnectionListener* listener);
    void removeConnectionListener(ConnectionListener* listener);

    /** Sends the computer's current UTC time; errors are ignored. */
    void setDateTime();
    /** Asks the server to end its run; errors are ignored. */
    void sendServerQuit();
    /** False while disconnected or when the call fails. */
    bool writeGlobalSettings();

    /** Endpoints for host and port: "inproc" gives "inproc://port" and
        "inproc://port+1"; any other host loses one trailing dot, is resolved,
        and gives "tcp://address:port" and "tcp://address:port+1" (the address
        "::1" as "localhost"; the host as given when the lookup returned no
        address). A ".local" name is looked up by an A-record query of DNS-SD
        only (at most 1000 ms), never by the system resolver. Returns
        0, or hostNotResolved for an empty host or when no lookup answers. */
    static int makeEndpoints(const std::string& host, int port, std::string& rpcEndpointOut,
                             std::string& notificationEndpointOut);

    // --- Identity --------------------------------------------------------
    std::string getProductName() const override { return productName; }
    std::string getProductNameCode() const override { return productNameCode; }
    std::string getProductVersion() const override { return productVersion; }
    std::string getSystemArchitecture() const override { return systemArchitecture; }
    std::string getProductModelName() const override { return productModelName; }

    /** The API name that the server must report. */
    virtual const char* getApiName() const { return ""; }
    /** The API version that the server must report. */
    virtual int32_t getApiVersion() const { return 0; }
    /** Called while connecting, after the stubs are made and before the
        identification; subclasses add their own stubs to the new connection
        here (ClientConnection::addStub), which owns them with the rest. */
    virtual void recreateStub(ClientConnection& connection) { (void)connection; }

    /** Null while no connection is up. */
    RemoteSoundLibrary* getSoundLibrary() const { return soundLibrary.get(); }
    /** Made by every connect, deleted by the close; null while no
        connection is up. Use it on the connecting or "Client" thread. */
    RemotePerformanceMixerFeedback* getMixerFeedback() const { return mixerFeedback.get(); }
    RemoteEventManager* getEventManager() const { return eventManager.get(); }
    /** Made with the client and kept for its whole life. */
    RemoteFileSystem* getFileSystem() const { return fileSystem.get(); }

    // --- Calls -------------------------------------------------------------------
    std::shared_ptr<ClientConnection> getConnection() const override;
    int32_t getRequestTimeoutMs() const override { return requestTimeoutMs.load(); }
    int32_t getDataTimeoutMs() const override { return dataTimeoutMs.load(); }

    /** One call through the current connection (see ClientConnection::call);
        noConnection before the first connection attempt. Any thread. */
    template <class Stub, class Request, class Response>
    CallOutcome call(void (Stub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*),
                     const Request& request, Response& response, std::int32_t deadlineMs) const
    {
        const std::shared_ptr<ClientConnection> link = getConnection();
        if (!link)
            return CallOutcome(CallOutcome::Kind::noConnection, 0, std::string());
        return link->call(entry, request, response, deadlineMs);
    }

    /** Posts one call through the current connection without waiting for
        its reply (see ClientConnection::post); false without a connection. */
    template <class Stub, class Request, class Response>
    bool post(void (Stub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*), const Request& request,
              std::int32_t deadlineMs) const
    {
        const std::shared_ptr<ClientConnection> link = getConnection();
        return link != nullptr && link->post(entry, request, deadlineMs);
    }

    /** Starts one call through the current connection without waiting (see
        ClientConnection::startCall): finish runs exactly once, with ok false on
        the calling thread when there is no connection. */
    template <class Stub, class Request, class Response>
    void startCall(void (Stub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*), const Request& request,
               std::function<void(bool ok, Response& response)> finish) const
    {
        const std::shared_ptr<ClientConnection> link = getConnection();
        if (!link)
        {
            Response none;
            finish(false, none);
            return;
        }
        link->startCall(entry, request, std::move(finish));
    }

    /** The outcome of the calling thread's last call of the client's own
        operations (identification, registration, date and time, quit,
        checkpoint, global settings). */
    CallOutcome getLastOutcome() const { return lastOutcome.get(); }

    /** True while a connection is up (not disconnected and the notification
        socket exists). */
    bool isConnected() const { return !disconnected.load() && socketsOpen.load(); }
    bool hasNotificationSocket() const { return socketsOpen.load(); }
    std::string getControlEndpoint() const;
    std::string getNotificationEndpoint() const;

    // --- Notifications ---------------------------------------------------
    /** One step of the "Client" thread: false when its loop must end. */
    bool processServerMessage(uint32_t checkpointId, bool waiting);

    /** Hands a notification to the listeners of its object id, in
        registration order, on the calling ("Client") thread. A listener that
        throws does not keep the others from the notification. */
    void dispatchServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message);

    /** Registers a listener (not owned) for an object id; does nothing while
        no connection is up. May be called from a handler: the new listener
        hears the next notification, not the current one. */
    void addServerMessageListener(uint64_t objectId, ServerMessageListener* listener);
    /** May be called from a handler, for the handler's own entry too. */
    void removeServerMessageListener(uint64_t objectId, ServerMessageListener* listener);
    /** Number of listeners registered for an object id (null entries of a
        running dispatch excluded). */
    int getNumServerMessageListeners(uint64_t objectId) const;

    /** The object is deleted later on the "Client" thread (or at the close). */
    void queuePendingObject(Object* object);
    void deletePendingObjects();

    /** True when every notification that the server published before the
        call has been handled, within timeoutMs; false on failure, time-out or
        when the connection closes meanwhile. */
    bool checkpoint(int timeoutMs);
    /** Number of checkpoint calls waiting now. */
    int getNumCheckpointWaits() const;

    // --- Object directory ------------------------------------------------
    // Proxies of the instrument's objects, one per object while it lives:
    // indexes by id, by ancestor id and by full path (one path per proxy, one
    // proxy per path; "" stands for "|") under the re-entrant directory lock,
    // which is never held across a call to the instrument except where noted.
    // The indexes hold plain pointers: a proxy leaves them on its last release.
    // Closing the connection empties them and the descriptor map. Any thread;
    // the "Client" thread follows renames (renameRemoteObject), replaced
    // children (removeRemoteObjectsUnder) and deletions (forgetRemoteObjectId)
    // before it hands those notifications to the listeners.

    /** The proxy of the object at the path, with a reference for the caller:
        the directory's when known, else a new one from the instrument's digest
        registered under its own full path. Null while not connected or when
        the instrument knows no such object. */
    RemoteObjectReference getRemoteObject(const std::string& path);
    /** The same by object id. */
    RemoteObjectReference getRemoteObjectById(uint64_t objectId);
    /** The directory's proxy, no reference added; an invalid one found is
        removed and null returned. */
    RemoteObject* findRemoteObjectById(uint64_t objectId);
    RemoteObject* findRemoteObjectByPath(const std::string& path);
    /** Registers a valid proxy under path: the path's former proxy loses it;
        a proxy that already holds another path keeps that one. */
    void addRemoteObject(const std::string& path, RemoteObject* proxy);
    /** Removes the proxy's entries (entries of other proxies stay). */
    void removeRemoteObject(RemoteObject* proxy);
    /** Removes every proxy below the object from the directory (the proxies
        live on). */
    void removeRemoteObjectsUnder(uint64_t ancestorId);
    /** The object was renamed: its proxy's path and those of the proxies
        below it end in the new name. */
    void renameRemoteObject(uint64_t objectId, const std::string& newName);
    /** The paths of the proxies below the renamed object. */
    void renameDescendantPaths(uint64_t objectId, const std::string& newName);
    /** The object was deleted: its id no longer finds a proxy (its path does,
        until the proxy goes). */
    void forgetRemoteObjectId(uint64_t objectId);

    /** The live proxy of the descriptor id, or a new one (which fetches its
        digest; made without any lock held). */
    std::shared_ptr<RemoteParameterDescriptor> getRemoteParameterDescriptor(int64_t descriptorId);
    /** A descriptor proxy leaves the map: the id's entry goes unless a newer
        proxy holds it. */
    void removeRemoteParameterDescriptor(int64_t descriptorId);
    /** Deletes a descriptor proxy whose last reference went: at once on the
        "Client" thread or while it does not run, else later on it (or at the
        close), so that no notice handler meets a freed proxy. */
    void deleteRemoteParameterDescriptor(RemoteParameterDescriptor* proxy);
    /** Makes the proxies of the ids the map has no entry for with one call
        (each id once) and appends them to out, which keeps them alive. A
        failed call or a digest that is not RESULT_OK makes nothing for its ids. */
    void getParameterDescriptorMultipleDigests(const std::vector<int64_t>& descriptorIds,
                                               std::vector<std::shared_ptr<RemoteParameterDescriptor>>& out);

    /** A group already listed is not added again. */
    void addNamedEntryGroup(const std::shared_ptr<NamedEntryGroup>& group);
    void removeNamedEntryGroup(const std::shared_ptr<NamedEntryGroup>& group);
    /** The first entry of the name in the groups' order, or null. */
    std::shared_ptr<NamedEntry> findByNameInGroups(const std::string& name) const;

    // --- Object-service calls ----------------------------------------------
    // Each call waits up to the request time-out and reports failure by its
    // result, never by an exception.

    /** The id of the object at the path; 0 when there is none or on failure. */
    int64_t getId(const std::string& path);
    /** The proxies of the object at the path and of everything below it, in
        the instrument's order, each registered and with a reference in out.
        False when the call fails or its result is not RESULT_OK (out empty). */
    bool getDeepDigest(const std::string& path, std::vector<RemoteObjectReference>& out);
    /** One proxy per path in out (null where the instrument knows none):
        known ones from the directory, the others from one call that names
        each unknown path once. A single path is getRemoteObject. False when
        the call fails or its result is not RESULT_OK (the unknown paths stay
        null). */
    bool getMultipleDigests(const std::vector<std::string>& paths, std::vector<RemoteObjectReference>& out);
    /** Appends the proxies of the object's modulation targets (the
        directory's when known; new ones are not registered). Always true: a
        failure leaves out as it was. */
    bool collectModulationTargets(int64_t objectId, std::vector<RemoteObjectReference>& out);

    /** A modulation source: the object it is taken relative to and its number. */
    using ModulationSource = std::pair<RemoteObjectReference, int32_t>;
    /** The current modulated values of the objects, in their order. False,
        with the outputs empty, on failure or when the reply does not carry
        exactly one value per object and per source. */
    bool getModulatedValuesAndSources(const std::vector<RemoteObjectReference>& objects, std::vector<float>& values);
    bool getModulatedValuesAndSources(const std::vector<std::string>& paths, std::vector<float>& values,
                                      const std::vector<ModulationSource>& sources, std::vector<float>& sourceValues);
    bool getModulatedValuesAndSources(const std::vector<RemoteObjectReference>& objects, std::vector<float>& values,
                                      const std::vector<ModulationSource>& sources, std::vector<float>& sourceValues);

    /** The proxy of the object the pool hands out (the directory's when
        known), or null. */
    RemoteObjectReference getProgramFromPool(int64_t poolId);
    RemoteObjectReference getPerformanceFromPool(int64_t poolId);

    // --- ObjectDirectory ---------------------------------------------------
    ObjectReference<Object> getObjectById(uint64_t objectId) override;
    /** Asks the instrument for the path's id first (getId). */
    ObjectReference<Object> getObjectByPath(const std::string& path) override;
    /** The proxy forms above, as plain object references. */
    bool getMultipleDigests(const std::vector<std::string>& paths, std::vector<ObjectReference<Object>>& out) override;
    bool getDeepDigest(const std::string& path, std::vector<ObjectReference<Object>>& out) override;

    // --- Public state ----------------------------------------------------
    std::string clientName { "Unnamed Client" };
    std::string clientVersion;
    /** Deadline of ordinary calls. */
    std::atomic<int32_t> requestTimeoutMs { 5000 };
    /** Deadline of calls that move data. */
    std::atomic<int32_t> dataTimeoutMs { 300000 };
    /** -1 without a connection, 0 while identifying, the server's id when connected. */
    std::atomic<int32_t> clientId { -1 };
    std::atomic<bool> disconnected { true };
    std::atomic<bool> synthRunning { false };

    std::string productName;
    std::string productNameCode;
    std::string productVersion;
    std::string uniqueSystemId;
    std::string systemArchitecture;
    std::string productModelName;
    std::string rejectionReason;

    /** The client's share of the process's ZeroMQ context: its runtime and
        sockets stay usable after the engine contexts of the process (which
        release the singleton) are gone. Declared before what runs on it. */
    const std::shared_ptr<zmq::context_t> zmqContext;
    std::unique_ptr<rpcz::application> rpcApplication;
    std::string rpcEndpoint;

protected:
    void run() override;

    /** The directory lock (re-entrant): taken before the listener,
        pending-object and checkpoint locks. */
    std::recursive_mutex directoryLock;

private:
    /** The proxy, or null after dropping it from the directory when it is no
        longer valid. Under the directory lock. */
    RemoteObject* keepIfValid(RemoteObject* proxy);
    struct CheckpointWait
    {
        enum State { waiting, reached, cancelled };
        explicit CheckpointWait(uint32_t id) : checkpointId(id) {}
        const uint32_t checkpointId;
        State state = waiting; // under checkpointLock
    };

    // The listener-list owner of one object id's list in the registry: the
    // registry's lock and depth, the id as the clean-up entry, and a dispatch
    // that stops when a close empties the registry under it.
    class MessageListenerOwner;

    bool isOnClientThread() const;
    void wakeClientThread(const std::string& endpoint);
    /** Closes the link's sockets and retires it (calls waiting on it end),
        then forgets its endpoints with the sockets marked closed. */
    void closeLink(ClientConnection& link);
    void compactListenerList(uint64_t objectId);
    void removeCheckpointWait(const std::shared_ptr<CheckpointWait>& wait);
    bool checkpointOnClientThread(const std::shared_ptr<CheckpointWait>& wait, int timeoutMs);
    void checkpointReached(uint32_t checkpointId);
    template <class Call>
    void tellConnectionListeners(Call call);
    /** The directory's proxy that find answers (retained), else a new one
        from make, registered under its full path when valid. */
    template <class Find, class Make>
    RemoteObjectReference findOrMakeRemoteObject(Find find, Make make);
    /** A new proxy from the digest, with a reference; null when it is not
        valid. The caller registers it. */
    RemoteObjectReference makeRemoteObject(const RemoteObject::Digest& digest);
    template <class Digests>
    void prefetchDescriptors(const Digests& digests, std::vector<std::shared_ptr<RemoteParameterDescriptor>>& held);
    bool requestModulatedValuesAndSources(const ZarvProtocolMessage::GetModulatedValuesAndSourcesRequest& request,
                                          std::vector<float>& values, std::vector<float>& sourceValues);
    template <class Stub, class Request, class Response>
    RemoteObjectReference getObjectFromPool(void (Stub::*entry)(const Request&, Response*, rpcz::rpc*, rpcz::closure*),
                                            int64_t poolId);
    void clearDirectory();

    const Timing timing;

    int emptyPollCount = 0;

    ListenerList<ConnectionListener> connectionListeners;

    // Listener registry: lists by object id under listenerLock.
    mutable std::mutex listenerLock;
    std::map<uint64_t, SharedListenerList<ServerMessageListener>> messageListeners;
    std::set<uint64_t> listenersToCompact; // under listenerLock
    int dispatchDepth = 0;                 // under listenerLock
    uint64_t connectionGeneration = 0;     // under listenerLock; raised by every close

    std::unique_ptr<RemoteEventManager> eventManager;
    std::unique_ptr<RemoteFileSystem> fileSystem;
    std::unique_ptr<RemoteSoundLibrary> soundLibrary;
    std::unique_ptr<RemotePerformanceMixerFeedback> mixerFeedback;

    // The current connection (kept, retired, after a close until the next
    // connect replaces it), its endpoints and whether it is open. Its sockets
    // are used by the connecting thread, then by the "Client" thread while it
    // runs, then by the thread that closes.
    mutable std::mutex connectionLock;
    std::shared_ptr<ClientConnection> connection;
    bool connectionOpen = false;
    std::atomic<bool> socketsOpen { false };
    std::string controlEndpoint;
    std::string notificationEndpoint;

    zmq::message_t receiveMessage;

    std::mutex pendingObjectLock;
    std::set<Object*> pendingObjects;
    std::vector<RemoteParameterDescriptor*> pendingDescriptors; // under pendingObjectLock

    // Checkpoint waits. No call is made under checkpointLock: while Checkpoint
    // calls are out, the "Client" thread notes the ids it sees, so a
    // notification that overtakes its reply is not missed.
    mutable std::mutex checkpointLock;
    std::condition_variable checkpointChanged;
    std::vector<std::shared_ptr<CheckpointWait>> checkpointWaits;
    int checkpointCallsOut = 0;
    std::vector<uint32_t> checkpointIdsSeen;

    double lastPingTimeMs = 0.0;
    LastCallOutcome lastOutcome;

    // The directory, under directoryLock.
    std::map<uint64_t, RemoteObject*> objectsById;
    std::multimap<uint64_t, RemoteObject*> objectsByAncestor;
    std::map<std::string, RemoteObject*> objectsByPath;
    std::map<RemoteObject*, std::string> pathsOfObjects;

    /** The id's live proxy in the map, else made, which the map then
        refers to; made is left to its caller to release unlocked. */
    std::shared_ptr<RemoteParameterDescriptor> keepFirst(uint64_t key,
                                                         const std::shared_ptr<RemoteParameterDescriptor>& made);
    // Descriptor proxies by id (the map does not keep them alive).
    std::mutex descriptorLock;
    std::map<uint64_t, std::weak_ptr<RemoteParameterDescriptor>> descriptors;

    mutable std::mutex namedEntryGroupLock;
    std::vector<std::shared_ptr<NamedEntryGroup>> namedEntryGroups;
};

} // namespace Calypter
