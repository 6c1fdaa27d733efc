/*
 * Runs an RPC server and a notification socket side by side: requests come in on the given port,
 * and published messages go out on the next one. start() builds the sockets, services, ping
 * thread, legacy upload service and announcement in an order that failures can unwind, and stop()
 * takes them down, sending a last server_quitting on the way. The running flag and publisherLock
 * guard the notification path, since the ping thread and other callers may publish at once. Client
 * ids, limits and the announcement have locks of their own. Clients can also look up objects and
 * read modulated values, which come from the performance now sounding.
 */
#include "Server.h"

#include "API/Message/EventMessages.rpcz.h"
#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ParameterDescriptorMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "API/ZmqContext.h"
#include "Bonjour/Service.h"
#include "Context/Context.h"
#include "Context/CurrentObjectMap.h"
#include "Engine/EngineResources.h"
#include "Engine/QftManager.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "PcmLegacy/PcmSampleLegacyServer.h"
#include "Performance/Performance.h"
#include "Performance/PerformancePool.h"
#include "Performance/PerformanceResources.h"
#include "Performance/PerformanceSelect.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Platform/InstrumentPlatform.h"
#include "Pool/BackgroundLoader.h"
#include "Services/ClientServiceImpl.h"
#include "Services/EventServiceImpl.h"
#include "Services/FileSystemServiceImpl.h"
#include "Services/ObjectServiceImpl.h"
#include "Services/ParameterDescriptorServiceImpl.h"
#include "Services/ServerObjectNotificationPublisher.h"
#include "Services/ServerParameterDescriptorNotificationPublisher.h"
#include "Services/SoundLibraryServiceImpl.h"
#include "Services/UndoNotificationPublisher.h"
#include "Services/UndoServiceImpl.h"

#include "rpcz/rpcz.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>

namespace Calypter
{
namespace
{

// Milliseconds the publisher socket may keep sending queued messages once it is closed; it
// replaces the 0 set when the socket is opened.
constexpr int stopLingerMs = 100;

} // namespace

// Without a context the three role references bind to shared empty roles, so later code tests the
// pointers inside a role and never the role itself. A null platform selects the desktop one.
Server::Server(Context* owner, const std::string& type, InstrumentPlatform* platformToUse, int pingMs)
    : ServerObject(std::string()),
      Thread("Server"),
      context(owner),
      edits(owner != nullptr ? owner->get<EditResources>() : Context::emptyRole<EditResources>()),
      performances(owner != nullptr ? owner->get<PerformanceResources>() : Context::emptyRole<PerformanceResources>()),
      engineParts(owner != nullptr ? owner->get<EngineResources>() : Context::emptyRole<EngineResources>()),
      platform(platformToUse != nullptr ? platformToUse : &InstrumentPlatform::desktop()),
      serviceType(type),
      pingIntervalMs(pingMs),
      undoPublisher(new UndoNotificationPublisher(*this)),
      legacyPcmPort(PcmSampleLegacyServer::defaultPort)
{
    if (context != nullptr)
    {
        performanceSelect = std::make_unique<PerformanceSelect>(*context);
        // Comes last, when the members above are built, because from here on the context can hand
        // this server to others.
        context->setServer(this);
    }
}

Server::~Server()
{
    stop();
    // stop() returns at once when the server is not running, so the thread and the runtime are
    // ended here whatever state it was in.
    Thread::stop(defaultStopWaitMs);
    tearDownRuntime();
    // stop() leaves the service objects in place; they go only now, after the RPC server that
    // calls them.
    services.clear();
    // Its load job takes the exclusive side: not under it.
    performanceSelect.reset();
    {
        // Undo managers change only under the exclusive side: none is calling
        // the publisher while it leaves them.
        Context::WriteLock exclusive(context);
        undoPublisher.reset();
    }
    // Until this point the context still points at this server, so it must be told before the
    // object is gone.
    if (context != nullptr)
        context->clearServer(this);
}

void Server::tearDownRuntime()
{
    // The RPC server must go before its application, and both before the services.
    rpcServer.reset();
    application.reset();
}

// Returns false, with nothing left bound, when already running, when the port is out of range or
// when a bind fails. The publisher takes newPort + 1, so 65534 is the highest port accepted: it
// puts notifications on 65535.
bool Server::start(int newPort, const std::string& name, bool shouldAnnounce)
{
    if (running.load() || newPort <= 0 || newPort >= 65535)
        return false;

    if (!zmqContext)
        zmqContext = API::ZmqContext::getShared();
    // Removes what an earlier run or a failed start left behind. Services stay alive after stop(),
    // so they are cleared here, after the runtime that refers to them.
    tearDownRuntime();
    services.clear();

    rpcz::application_options options;
    options.worker_threads = 3;
    options.zmq_context = zmqContext.get();
    // Value changes made by service calls reach the engine through each
    // worker thread's own edit queue.
    options.worker_start_hook = [roles = &edits] {
        if (EditTransactionFifoSet* queues = roles->editTransactionFifoSet)
            queues->registerThreadFifo();
    };
    application.reset(new rpcz::application(options));
    rpcServer.reset(new rpcz::server(*application));

    const std::string host = platform->getBindAddress();
    {
        // The socket stays local until both binds succeed, so a failure leaves the publisher
        // member untouched.
        auto socket = std::make_unique<zmq::socket_t>(*zmqContext, zmq::socket_type::pub);
        socket->set(zmq::sockopt::linger, 0);
        // Zero means no limit on queued outgoing messages, so a slow subscriber makes the queue
        // grow instead of losing notifications at a high-water mark.
        socket->set(zmq::sockopt::sndhwm, 0);
        socket->set(zmq::sockopt::ipv6, 1);
        try
        {
            socket->bind("tcp://" + host + ":" + std::to_string(newPort + 1));
            // The same notifications are offered to clients inside this process that share the
            // ZeroMQ context.
            socket->bind("inproc://" + std::to_string(newPort + 1));
        }
        catch (const zmq::error_t&)
        {
            socket.reset();
            tearDownRuntime();
            return false;
        }
        std::lock_guard<std::mutex> guard(publisherLock);
        publisher = std::move(socket);
    }

    // One copy serves the whole start, so a setLimits() call in the middle cannot mix old and new
    // values between the services and the binds.
    const ServerLimits currentLimits = getLimits();
    services.emplace_back(new ClientServiceImpl(*this));
    services.emplace_back(new SoundLibraryServiceImpl(*this, currentLimits.maxSoundDatabaseViews));
    services.emplace_back(new EventServiceImpl(*this));
    services.emplace_back(new FileSystemServiceImpl(*this, FileSystemServiceImpl::defaultOverridePhrase,
                                                    currentLimits.maxReadFileBytes));
    services.emplace_back(new ObjectServiceImpl(*this));
    services.emplace_back(new ParameterDescriptorServiceImpl(*this));
    services.emplace_back(new UndoServiceImpl(*this));
    // One client's notes and MIDI reach the engine in the order it sent them.
    for (auto& service : services)
        rpcServer->register_service(service.get(), dynamic_cast<EventServiceImpl*>(service.get()) != nullptr
                                                       ? rpcz::server::request_order::arrival
                                                       : rpcz::server::request_order::concurrent);
    // Runs before the RPC endpoints are bound, so added services are already registered when the
    // first request can arrive.
    registerProductServices();

    try
    {
        rpcServer->bind("tcp://" + host + ":" + std::to_string(newPort), currentLimits.peer);
        rpcServer->bind("inproc://" + std::to_string(newPort), currentLimits.peer);
    }
    catch (const zmq::error_t&)
    {
        // The notification socket was already bound and has to be given up too, or its port would
        // stay taken for the next attempt.
        closePublisher();
        tearDownRuntime();
        return false;
    }

    // Must be set before the thread starts: publish() drops messages while this is false, and the
    // first ping would be lost.
    running.store(true);
    Thread::start(5);
    // Both notification publishers are created on the first start and reused by later ones; stop()
    // only unhooks them from the context.
    if (!objectPublisher)
        objectPublisher.reset(new ServerObjectNotificationPublisher(*this));
    if (!descriptorPublisher)
        descriptorPublisher.reset(new ServerParameterDescriptorNotificationPublisher(*this));
    if (context != nullptr)
    {
        context->setNotificationPublisher(objectPublisher.get());
        context->setDescriptorPublisher(descriptorPublisher.get());
    }
    // announce() reads this value and does nothing while it is 0, so it has to be stored first.
    port.store(newPort);
    // The legacy upload service runs whether or not its port can be bound.
    legacyPcmServer = std::make_unique<PcmSampleLegacyServer>(*this);
    legacyPcmServer->start(host, legacyPcmPort.load());
    if (shouldAnnounce)
        announce(name);
    return true;
}

void Server::setLimits(const ServerLimits& newLimits)
{
    // Changes the stored limits only; sockets and services built by an earlier start() keep the
    // values they were given.
    std::lock_guard<std::mutex> guard(limitsLock);
    limits = newLimits;
}

ServerLimits Server::getLimits() const
{
    std::lock_guard<std::mutex> guard(limitsLock);
    return limits;
}

void Server::stop()
{
    // A second call, or one before any successful start, ends here and sends no server_quitting.
    if (!running.load())
        return;

    // The legacy service was built on this server and started last but for the announcement, so it
    // goes before the parts it could still use.
    legacyPcmServer.reset();
    {
        std::unique_ptr<Bonjour::Service> old;
        {
            std::lock_guard<std::mutex> guard(announceLock);
            // The registration is moved out under the lock and stopped outside it, so
            // getAnnouncedName() does not wait for the withdrawal.
            old = std::move(registration);
        }
        if (old)
            old->stop();
    }

    // The pings end first, so that server_quitting is the last notification.
    requestStop();
    // Cuts short the wait between pings, so the thread sees the stop request without sitting out
    // the rest of its interval.
    wake.set();
    Thread::stop(defaultStopWaitMs);

    ZarvProtocolMessage::ServerPublishMessage quitting;
    quitting.set_object_id(serverObjectId);
    quitting.mutable_server_quitting();
    // publish() passes on socket errors; they are swallowed here because a lost farewell must not
    // keep the rest of the shutdown from running.
    try
    {
        publish(quitting);
    }
    catch (const std::exception&)
    {
    }

    if (application)
        application->terminate();
    tearDownRuntime();
    // Clears the pointer only if it is still this server's publisher, so one installed by somebody
    // else stays in place.
    if (context != nullptr && context->getNotificationPublisher() == objectPublisher.get())
        context->setNotificationPublisher(nullptr);
    if (context != nullptr)
        context->clearDescriptorPublisher(descriptorPublisher.get());

    // Cleared only after server_quitting has gone through publish(), which refuses messages once
    // this is false.
    running.store(false);
    port.store(0);
    closePublisher();
    forgetClients();
}

void Server::forgetClients()
{
    // The clients of a stopped session are gone with it (told by
    // server_quitting, they send no removal); their ids are not given out
    // again, so a late removal finds nothing.
    {
        std::lock_guard<std::mutex> guard(clientLock);
        // Returning early keeps the zero count from being printed when no client was connected.
        if (connectedClientIds.empty())
            return;
        connectedClientIds.clear();
        numConnectedClients = 0;
    }
    std::printf("Server::numConnectedClients = %d\n", 0);
    std::fflush(stdout);
}

void Server::closePublisher()
{
    // The lock lets a send in progress finish before the socket closes; later callers of publish()
    // find a null publisher and return.
    std::lock_guard<std::mutex> guard(publisherLock);
    if (publisher)
    {
        // A short linger lets a queued server_quitting leave before the close.
        try
        {
            publisher->set(zmq::sockopt::linger, stopLingerMs);
        }
        catch (const zmq::error_t&)
        {
        }
        publisher->close();
        publisher.reset();
    }
}

// Renames a live announcement. With nothing registered, or with the same name, it does nothing, so
// it never starts announcing by itself.
void Server::setServerName(const std::string& name)
{
    bool differs;
    {
        std::lock_guard<std::mutex> guard(announceLock);
        differs = registration && registration->getName() != name;
    }
    // Called after the lock is released, because announce() takes announceLock itself and the
    // mutex is not recursive.
    if (differs)
        announce(name);
}

// Withdraws the old registration before publishing the new one, so the service is not listed under
// two names. In between, getAnnouncedName() answers an empty string.
void Server::announce(const std::string& name)
{
    const int currentPort = port.load();
    if (currentPort == 0 || serviceType.empty())
        return;
    // The narrowing cast loses nothing: start() accepts ports up to 65534 only.
    auto service = std::make_unique<Bonjour::Service>("local", serviceType, name, static_cast<uint16_t>(currentPort));
    std::unique_ptr<Bonjour::Service> old;
    {
        std::lock_guard<std::mutex> guard(announceLock);
        old = std::move(registration);
    }
    if (old)
        old->stop();
    old.reset();
    service->publish(0);
    std::lock_guard<std::mutex> guard(announceLock);
    // Stored only after publish() has returned, so an exception there leaves no registration
    // behind.
    registration = std::move(service);
}

std::string Server::getAnnouncedName() const
{
    std::lock_guard<std::mutex> guard(announceLock);
    return registration ? registration->getName() : std::string();
}

// Serialises before taking the lock, so concurrent callers queue only for the send itself.
// Messages are dropped silently while the server is stopped; socket errors other than an
// interruption reach the caller as exceptions.
void Server::publish(const ZarvProtocolMessage::ServerPublishMessage& message)
{
    if (!running.load())
        return;
    // This call also caches the nested sizes that SerializeWithCachedSizesToArray() relies on, so
    // it cannot be skipped or moved below it.
    const std::size_t size = message.ByteSizeLong();
    zmq::message_t frame(size);
    if (size > 0)
        message.SerializeWithCachedSizesToArray(static_cast<uint8_t*>(frame.data()));

    std::lock_guard<std::mutex> guard(publisherLock);
    // Checked again because stop() may have cleared the flag or closed the socket while this
    // thread waited for the lock.
    if (!running.load() || !publisher)
        return;
    for (;;)
    {
        try
        {
            publisher->send(frame, zmq::send_flags::none);  // EAGAIN drops the message
            return;
        }
        catch (const zmq::error_t& error)
        {
            // A signal interrupted the send before the frame was taken, so the loop sends the same
            // frame again.
            if (error.num() != EINTR)
                throw;
        }
    }
}

// Body of the ping thread: sends a ping at once, then one after each interval until a stop is
// requested. The message never changes, so it is built once.
void Server::run()
{
    if (EditTransactionFifoSet* queues = edits.editTransactionFifoSet)
        queues->registerThreadFifo();

    ZarvProtocolMessage::ServerPublishMessage ping;
    ping.set_object_id(serverObjectId);
    ping.mutable_server_ping();
    while (!shouldStop())
    {
        try
        {
            publish(ping);
        }
        catch (const std::exception& error)
        {
            // A failed send costs one ping; the link supervision of the
            // clients tolerates that, and the next period tries again.
            std::fprintf(stderr, "Server ping failed: %s\n", error.what());
        }
        // Serves as the pause between pings and as the point where stop() can wake the thread.
        wake.tryWait(pingIntervalMs);
    }
}

// Sets the flag before telling anyone, so a listener that reads it sees the new state. On a
// stopped server the listeners are still called, but the client message is dropped.
void Server::publishSynthRunning()
{
    synthRunning.store(true);
    notifyListeners(ListenerSlot::synthStarted);
    ZarvProtocolMessage::ServerPublishMessage message;
    message.set_object_id(serverObjectId);
    message.mutable_synth_running_changed()->set_running(true);
    publish(message);
}

// Packs all ids into a single message; an empty list still sends one, with no ids in it.
void Server::publishMixerFeedback(const std::vector<int64_t>& feedbackObjectIds)
{
    ZarvProtocolMessage::ServerPublishMessage message;
    message.set_object_id(serverObjectId);
    auto* feedback = message.mutable_performance_mixer_feedback();
    for (const int64_t id : feedbackObjectIds)
        feedback->add_feedback_object_id(id);
    publish(message);
}

// Tells listeners in this process only; no message goes to the clients.
void Server::notifyPreloadCompleted()
{
    preloadCompleted.store(true);
    notifyListeners(ListenerSlot::preloadCompleted);
}

// Records the wish and passes it to the listeners. It does not call stop(), so the server goes on
// running when it returns.
void Server::requestQuit()
{
    quitRequested.store(true);
    notifyListeners(ListenerSlot::quitRequested);
}

void Server::addListener(ServerListener* listener)
{
    listeners.add(listener);
}

void Server::removeListener(ServerListener* listener)
{
    listeners.remove(listener);
}

void Server::notifyListeners(ListenerSlot slot)
{
    // Shared by the notifying methods above, so the mapping from slot to callback lives in one
    // place; a new slot needs its own case or it calls nothing.
    listeners.call([slot](ServerListener* listener) {
        switch (slot)
        {
        case ListenerSlot::preloadCompleted: listener->preloadCompleted(); break;
        case ListenerSlot::synthStarted: listener->synthStarted(); break;
        case ListenerSlot::quitRequested: listener->quitRequested(); break;
        }
    });
}

// Returns the new client's id, or 0 when acceptClient() refuses, in which case that call has had
// the chance to fill rejectionReason.
std::uint16_t Server::addClient(const std::string& clientName, const std::string& clientVersion,
                                std::string& rejectionReason)
{
    // Runs before clientLock is taken, so a slow decision does not hold up other clients coming
    // and going.
    if (!acceptClient(clientName, clientVersion, rejectionReason))
        return 0;
    std::uint16_t id;
    std::int32_t count;
    {
        std::lock_guard<std::mutex> guard(clientLock);
        id = nextClientId++;
        if (nextClientId == 0)
            nextClientId = 1;  // 0 means refused
        connectedClientIds.insert(id);
        // The count is copied under the lock so that the slower console output can happen outside
        // it.
        count = ++numConnectedClients;
    }
    std::printf("Server::numConnectedClients = %d\n", count);
    std::fflush(stdout);
    return id;
}

bool Server::removeClient(std::int32_t clientId)
{
    std::int32_t count;
    {
        std::lock_guard<std::mutex> guard(clientLock);
        // An unknown id, or one already removed, erases nothing and leaves the count alone; this
        // covers a removal that arrives after forgetClients().
        if (connectedClientIds.erase(clientId) == 0)
            return false;
        count = --numConnectedClients;
    }
    std::printf("Server::numConnectedClients = %d\n", count);
    std::fflush(stdout);
    return true;
}

std::string Server::getApiName() const
{
    return std::string();
}

std::int32_t Server::getApiVersion() const
{
    return 0;
}

// This implementation takes any name and version and leaves the reason untouched, so addClient()
// goes on to hand out an id.
bool Server::acceptClient(const std::string&, const std::string&, std::string&)
{
    return true;
}

std::string Server::getProductName() const
{
    return std::string();
}

std::string Server::getProductNameCode() const
{
    return std::string();
}

std::string Server::getProductVersion() const
{
    return std::string();
}

std::string Server::getSystemArchitecture() const
{
    return std::string();
}

std::string Server::getProductModelName() const
{
    return std::string();
}

// An object handed out this way is marked as published first; a failed lookup marks nothing and
// returns null.
Object* Server::findObjectById(std::int64_t id) const
{
    ServerObject* found = ServerObject::findObjectById(id);
    if (found != nullptr)
        found->markPublished();
    return found;
}

Object* Server::findObjectByPathString(const std::string& path) const
{
    Object* resolved = const_cast<Server*>(this)->resolvePath(path);
    if (resolved != nullptr)
        resolved->markPublished();
    return resolved;
}

// Asks the pool for an immediate load. Null means there is no pool or the pool gave no performance
// for the id.
ServerObject* Server::getPerformanceFromPool(std::int64_t poolId)
{
    PerformancePool* pool = performances.performancePool;
    Performance* performance = pool != nullptr ? pool->acquireObject(poolId, BackgroundLoader::Immediate) : nullptr;
    if (performance == nullptr)
        return nullptr;
    performance->setDatabaseRowId(poolId);
    performance->release(false);
    return performance;
}

// Answers by position: one value for each path and each specifier, in request order, with 0 for
// anything not found so that the indices still match. With no sounding performance both lists stay
// empty.
void Server::getModulatedValuesAndSources(const ZarvProtocolMessage::GetModulatedValuesAndSourcesRequest& request,
                                          ZarvProtocolMessage::GetModulatedValuesAndSourcesResponse& response)
{
    ServerObject* performance = getSoundingPerformance();
    if (performance == nullptr)
        return;
    // A path names its object by id or by text; one with neither set resolves to null and so
    // yields 0.
    auto find = [this](const ZarvProtocolMessage::ObjectPath& path) -> Object* {
        switch (path.object_path_type_case())
        {
        case ZarvProtocolMessage::ObjectPath::kId: return findObjectById(path.id());
        case ZarvProtocolMessage::ObjectPath::kPath: return findObjectByPathString(path.path());
        default: return nullptr;
        }
    };
    // The registry keeps every object found alive until the values are in.
    const auto registryLock = acquireObjectMapLock();
    for (const auto& path : request.object_path())
    {
        Object* object = find(path);
        response.add_object_value(object != nullptr ? getModulatedValue(*object, *performance) : 0.0f);
    }
    for (const auto& specifier : request.mod_source_specifier())
    {
        Object* reference = find(specifier.reference_path());
        response.add_mod_source_value(
            reference != nullptr ? getModulationSourceValue(*reference, specifier.mod_source(), *performance) : 0.0f);
    }
}

ServerObject* Server::getSoundingPerformance()
{
    QftManager* qft = engineParts.qftManager;
    Performance* performance = qft != nullptr ? qft->getCurrentPerformance() : nullptr;
    if (performance == nullptr)
        return nullptr;
    const std::int32_t state = performance->getState();
    // A performance that is idle or finished counts as not sounding, although the manager still
    // holds it.
    return state == QftStateMachine::Idle || state == QftStateMachine::Finished ? nullptr : performance;
}

Server::SoundingState Server::findSoundingState(Object&, ServerObject& performance)
{
    // Programs keep no transition state blocks: every object reads the
    // performance's own record (its input channel values), layer 0.
    auto* sounding = dynamic_cast<Performance*>(&performance);
    // Any other type gives an empty state, which the callers recognise by its null block and
    // answer with 0.
    return sounding != nullptr ? SoundingState{&sounding->getChannelValues(0), 0} : SoundingState{};
}

// Gives the control position of a parameter. One that cannot be modulated uses its plain value and
// needs no sounding state; otherwise the parent computes the result, or the descriptor when there
// is no ServerObject parent.
float Server::getModulatedValue(Object& object, ServerObject& performance)
{
    ParameterDescriptor* descriptor = object.getParameterDescriptor();
    if (descriptor == nullptr)
        return 0.0f;
    if (!descriptor->canModulate())
        return descriptor->convertValueToControlPosition(object.getValue());
    const SoundingState state = findSoundingState(object, performance);
    if (state.block == nullptr)
        return 0.0f;
    const auto* parent = dynamic_cast<const ServerObject*>(object.getParent());
    // The mask keeps the layer within 0 to 3: layer 5 would read as 1.
    return parent != nullptr ? parent->getModulatedChildControlPosition(object, state.block, state.layer & 3)
                             : descriptor->getModulatedControlPosition(&object, state.block, state.layer & 3);
}

float Server::getModulationSourceValue(Object& reference, std::int32_t source, ServerObject& performance)
{
    const SoundingState state = findSoundingState(reference, performance);
    auto* object = dynamic_cast<ServerObject*>(&reference);
    if (state.block == nullptr || object == nullptr)
        return 0.0f;
    // The source id is looked up in the scope of the reference object, so the same id can give a
    // different result, or none, for another reference.
    const ModulationSource* found = ModulationContext::findSourceById(object->getModulationScope(), source);
    if (found == nullptr)
        return 0.0f;
    // Ids up to 318 use output 0. Above that the output cycles through four: 319 gives 317 & 3 =
    // 1, 320 gives 2, 321 gives 3 and 322 gives 0.
    const std::int32_t output = source > 318 ? (source - 2) & 3 : 0;
    return found->getValue(state.block, output)[static_cast<size_t>(state.layer & 3)];
}

// The server keeps ownership; the pointer is valid until the destructor resets the publisher under
// the context's write lock.
ChangeListener* Server::getUndoNotificationPublisher() const
{
    return undoPublisher.get();
}

// Adds nothing here; start() calls it once the built-in services are registered.
void Server::registerProductServices()
{
}

// Takes ownership of the service and ignores null. It needs a live rpcServer, which exists from
// the middle of start() until the runtime is torn down, so registerProductServices() is the place
// to call it.
void Server::addService(rpcz::service* service)
{
    if (service == nullptr)
        return;
    services.emplace_back(service);
    rpcServer->register_service(service);
}

} // namespace Calypter
