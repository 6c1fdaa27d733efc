#pragma once

#include "Context/EngineServer.h"
#include "Object/ServerObject.h"
#include "ServerLimits.h"
#include "Thread/Thread.h"
#include "Utility/ListenerList.h"

#include <Poco/Event.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <zmq.hpp>

namespace Bonjour
{
class Service;
}

namespace rpcz
{
class application;
class server;
class service;
}

namespace ZarvProtocolMessage
{
class GetModulatedValuesAndSourcesRequest;
class GetModulatedValuesAndSourcesResponse;
class ServerPublishMessage;
}

namespace Calypter
{

class ModulationSourceData;

class Context;
struct EditResources;
struct EngineResources;
class InstrumentPlatform;
struct PerformanceResources;
class PcmSampleLegacyServer;
class ChangeListener;
class ServerObjectNotificationPublisher;
class ServerParameterDescriptorNotificationPublisher;
class UndoNotificationPublisher;

/** Observer of the server's life events; every slot does nothing by default.
    Called on the thread that caused the event, with no server lock held. */
class ServerListener
{
public:
    virtual ~ServerListener() = default;
    virtual void preloadCompleted() {}
    virtual void synthStarted() {}
    virtual void quitRequested() {}
};

/** The instrument side of the wire protocol and the root "|" of the object
    tree that its services reach (a server object with an empty name): binds the RPC endpoint on port P
    ("tcp://<bind address>:P" and "inproc://P") with the service
    implementations, a ZeroMQ publisher on P + 1 for notifications (a server
    ping every pingIntervalMs), counts the clients that register, and
    announces itself by DNS-SD.

    start, stop and destruction are called by the owner's thread, never by an
    RPC worker thread (stop tears the RPC runtime down and waits for its
    threads). publish may be called from any thread.
*/
class Server : public ServerObject, public EngineServer, protected Thread
{
public:
    using ServerObject::getName;

    static constexpr int defaultPingIntervalMs = 1000;
    /** The object_id of notifications about the server as a whole. */
    static constexpr std::int64_t serverObjectId = 1;

    /** context: the engine context whose lock the services take (not owned;
        null for none). serviceType: the DNS-SD type to announce ("" announces
        nothing). platform: not owned, must outlive the server; null for the
        desktop. */
    Server(Context* context, const std::string& serviceType, InstrumentPlatform* platform = nullptr,
           int pingIntervalMs = defaultPingIntervalMs);
    /** Stops and waits for the server thread. */
    ~Server() override;

    /** Binds, registers the services, starts the ping thread and (with
        announce) the DNS-SD registration under name. False, with nothing
        left bound, when a bind fails or the server already runs.
        @throws zmq::error_t when the publisher socket cannot be made. */
    bool start(int port, const std::string& name, bool announce) override;

    /** Publishes server_quitting, ends the pings, the DNS-SD registration and
        the RPC runtime (releasing the ports) and closes the publisher. No
        effect unless running. */
    void stop() override;

    /** The port of the legacy PCM upload service (0: one the OS hands out);
        applies from the next start. */
    void setLegacyPcmPort(int legacyPort) { legacyPcmPort.store(legacyPort); }
    /** The legacy PCM upload service while running (it may not listen when
        its port could not be bound); null while stopped. */
    PcmSampleLegacyServer* getLegacyPcmServer() const { return legacyPcmServer.get(); }

    /** What one peer may cost the server; applies from the next start. */
    void setLimits(const ServerLimits& newLimits);
    ServerLimits getLimits() const;

    bool isRunning() const override { return running.load(); }
    /** The RPC port while running, 0 otherwise. */
    int getPort() const override { return port.load(); }
    /** The server object itself. */
    ServerObject& getRootObject() override { return *this; }

    /** Re-announces under name when a registration exists with another name. */
    void setServerName(const std::string& name) override;
    /** Replaces the DNS-SD registration; skipped while stopped or without a
        service type. */
    void announce(const std::string& name);
    /** The DNS-SD registration's instance name, "" when none. */
    std::string getAnnouncedName() const;

    /** Sends one notification to every subscriber; dropped while not running
        or when the socket refuses it for now. Any thread.
        @throws zmq::error_t for other send failures. */
    void publish(const ZarvProtocolMessage::ServerPublishMessage& message);

    void publishSynthRunning() override;
    /** performance_mixer_feedback with the ids, to the server-wide listeners. */
    void publishMixerFeedback(const std::vector<int64_t>& feedbackObjectIds) override;
    void notifyPreloadCompleted() override;
    void requestQuit();
    bool isQuitRequested() const { return quitRequested.load(); }
    bool isSynthRunning() const { return synthRunning.load(); }

    /** Not owned; a listener removes itself before it is destroyed. */
    void addListener(ServerListener* listener);
    void removeListener(ServerListener* listener);

    // --- Clients (client service) ---------------------------------------------
    /** 0 with the reason when acceptClient refuses; otherwise the next id. */
    std::uint16_t addClient(const std::string& clientName, const std::string& clientVersion,
                            std::string& rejectionReason);
    /** Lowers the count when the id was handed out and not yet removed;
        false (nothing changed) otherwise. */
    bool removeClient(std::int32_t clientId);
    std::int32_t getNumConnectedClients() const { return numConnectedClients.load(); }

    // --- Identity -------------------------------------------------------------
    virtual std::string getApiName() const;
    virtual std::int32_t getApiVersion() const;
    virtual bool acceptClient(const std::string& clientName, const std::string& clientVersion,
                              std::string& rejectionReason);
    virtual std::string getProductName() const;
    virtual std::string getProductNameCode() const;
    virtual std::string getProductVersion() const;
    virtual std::string getSystemArchitecture() const;
    virtual std::string getProductModelName() const;

    InstrumentPlatform& getPlatform() const { return *platform; }

    // --- Object lookup (object service) ---------------------------------------
    /** The engine context given to the constructor; the server enters itself
        there as the root of the context's tree while it exists. */
    Context* getContext() const override { return context; }
    /** The context's edit and engine roles, taken when the server was made
        (empty ones without a context). */
    const EditResources& getEditResources() const override { return edits; }
    const EngineResources& getEngineResources() const { return engineParts; }

    /** The listener that publishes undo status changes: performances add it
        to their undo managers. Lives as long as the server, silent while it is
        stopped, and leaves every undo manager when the server is destroyed. */
    ChangeListener* getUndoNotificationPublisher() const override;
    /** "Current Performance", made by the constructor when the server has a
        context (null otherwise); not a child until a subclass appends it. */
    PerformanceSelect* getPerformanceSelect() const override { return performanceSelect.get(); }

    // --- Pools and modulated values (object service) --------------------------
    /** The performance of the context's performance pool for the database
        row poolId (found or created, and loaded at once when it is not), or
        null.
        The use taken is given back before the answer. Called with the
        context's exclusive lock held. */
    virtual ServerObject* getPerformanceFromPool(std::int64_t poolId);

    /** Appends one value per requested object (0 for one that is not found)
        and one per modulation source specifier, in request order, as the
        sounding performance has them; appends nothing while no performance
        sounds. Runs between two of the engine's blocks, under the shared side
        of the context's lock. */
    void getModulatedValuesAndSources(const ZarvProtocolMessage::GetModulatedValuesAndSourcesRequest& request,
                                      ZarvProtocolMessage::GetModulatedValuesAndSourcesResponse& response);

    /** The live server object with the id, or null; a found object is marked
        published (with its ancestors). Not retained. */
    Object* findObjectById(std::int64_t id) const;
    /** The object at the path from the root ("|" is the root), resolved to
        the object it stands for, or null; marked published. Not retained. */
    Object* findObjectByPathString(const std::string& path) const;

protected:
    /** The state block and voice lane (0-3) that an object's modulated
        values are read from. */
    struct SoundingState
    {
        const ModulationSourceData* block = nullptr;
        std::int32_t layer = 0;
    };

    /** The performance the engine sounds now (the sound-transition
        manager's current one); null while none is, or while it is idle or
        finished. */
    virtual ServerObject* getSoundingPerformance();
    /** The state block of the object in the performance's sounding state:
        the performance's own channel-value record, layer 0 (programs keep
        no transition state blocks); none for another object. */
    virtual SoundingState findSoundingState(Object& object, ServerObject& performance);
    /** The current value of one requested object: for a parameter that can
        be modulated the control position its parent computes for it on the
        sounding state (0 without a state block); for any other object the
        control position of its value. */
    virtual float getModulatedValue(Object& object, ServerObject& performance);
    /** The value of modulation source `source` as seen from the reference
        object, evaluated on the sounding state's block (output (source - 2)
        & 3 above 318) and read at its layer; 0 when the block or the source
        is missing. */
    virtual float getModulationSourceValue(Object& reference, std::int32_t source, ServerObject& performance);

    /** Adds product services after the built-in ones; nothing here. */
    virtual void registerProductServices();
    /** Appends a service (taking ownership) and registers it; for
        registerProductServices. */
    void addService(rpcz::service* service);

    void run() override;

private:
    enum class ListenerSlot
    {
        preloadCompleted,
        synthStarted,
        quitRequested
    };
    void notifyListeners(ListenerSlot slot);
    void closePublisher();
    void tearDownRuntime();
    /** Stop: the session's clients are no longer counted. */
    void forgetClients();

    Context* const context;
    // The context's roles the server uses (empty ones without a context).
    const EditResources& edits;
    const PerformanceResources& performances;
    const EngineResources& engineParts;
    InstrumentPlatform* const platform;
    const std::string serviceType;
    const int pingIntervalMs;

    std::atomic<std::int32_t> numConnectedClients{0};
    std::mutex clientLock;
    std::uint16_t nextClientId = 1;
    std::set<std::int32_t> connectedClientIds;

    mutable std::mutex limitsLock;
    ServerLimits limits;

    std::atomic<int> port{0};
    std::atomic<bool> quitRequested{false};
    std::atomic<bool> running{false};
    std::atomic<bool> preloadCompleted{false};
    std::atomic<bool> synthRunning{false};

    std::vector<std::unique_ptr<rpcz::service>> services;
    // Kept until destruction: a notification may still hold it after stop.
    std::unique_ptr<ServerObjectNotificationPublisher> objectPublisher;
    std::unique_ptr<ServerParameterDescriptorNotificationPublisher> descriptorPublisher;
    std::unique_ptr<UndoNotificationPublisher> undoPublisher;
    std::unique_ptr<PerformanceSelect> performanceSelect;
    mutable std::mutex announceLock;
    std::unique_ptr<Bonjour::Service> registration;

    // The server's share of the process's ZeroMQ context, taken by the first
    // start; it outlives the sockets and the runtime below.
    std::shared_ptr<zmq::context_t> zmqContext;
    std::mutex publisherLock;
    std::unique_ptr<zmq::socket_t> publisher;

    std::unique_ptr<rpcz::application> application;
    std::unique_ptr<rpcz::server> rpcServer;

    std::atomic<int> legacyPcmPort;
    std::unique_ptr<PcmSampleLegacyServer> legacyPcmServer;

    Poco::Event wake{Poco::Event::EVENT_AUTORESET};

    ListenerList<ServerListener> listeners;
};

} // namespace Calypter
