/*
 * Runs the framework's server inside the test process, with a product and a platform whose answers
 * the options decide. Construction finds a port, builds the engine context around a
 * SimulatorServer, preloads the sound data, hangs a test performance into the server's object tree
 * and, if asked, starts the audio driver. After that, stop and start take the server down and up
 * on the same context. A system update is played by a thread that stops the server, waits and
 * starts it under a new version; restartLock and restartDone coordinate that thread with
 * startSystemUpdate, waitForRestarts and the destructor, which must end it before anything it uses
 * goes.
 */
#include "InstrumentSimulator.h"
#include "Engine/EngineResources.h"
#include "Performance/PerformanceResources.h"
#include "SimulatorMidiHandler.h"
#include "SimulatorVoiceModel.h"

#include "Engine/EngineContext.h"
#include "FileSystem/UpdaterFolderCheck.h"
#include "PcmLegacy/PcmSampleLegacyServer.h"

#include "../support/FreePorts.h"


#include "Engine/Engine.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace Calypter
{
namespace Testing
{
namespace
{

// Stands in where the updater folder check wants a progress receiver; the values are dropped.
class QuietProgress : public ProgressUpdater
{
public:
    void setProgress(float) override {}
};

} // namespace

std::unique_ptr<MidiHandler> SimulatorProduct::createMidiHandler(Context& context)
{
    return std::make_unique<SimulatorMidiHandler>(context);
}

void SimulatorProduct::registerEffectsAndVoiceModels(EffectAlgorithmManager&, VoiceModelManager& voiceModels)
{
    SimulatorVoiceModel::registerIn(voiceModels);
}

// The update thread can change the version while the server is asked for it, so the copy is made
// under the lock.
std::string SimulatorProduct::getVersionString() const
{
    std::lock_guard<std::mutex> guard(lock);
    return version;
}

void SimulatorProduct::setVersionString(const std::string& newVersion)
{
    std::lock_guard<std::mutex> guard(lock);
    version = newVersion;
}

// Counts every attempt, refused ones included. The event sink is called before the lock is taken,
// so a sink may itself call setRefusal without a deadlock. The reason is written only on refusal.
bool SimulatorProduct::acceptClient(const std::string&, const std::string&, std::string& rejectionReason)
{
    ++addCalls;
    if (eventSink)
        eventSink("client-add");
    std::lock_guard<std::mutex> guard(lock);
    if (!refusing)
        return true;
    rejectionReason = refusalReason;
    return false;
}

void SimulatorProduct::setRefusal(bool refuse, const std::string& reason)
{
    std::lock_guard<std::mutex> guard(lock);
    refusing = refuse;
    refusalReason = reason;
}

// A negative setting means that the real space is measured; 0 is a valid setting and reports a
// full disk. The inner scope releases the lock before the measurement of the base class.
bool SimulatorProduct::getAvailableUserStorageSpace(std::uint64_t& bytes, std::int32_t deviceIndex)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (reportedFreeSpace >= 0)
        {
            bytes = static_cast<std::uint64_t>(reportedFreeSpace);
            return true;
        }
    }
    return DefaultProduct::getAvailableUserStorageSpace(bytes, deviceIndex);
}

void SimulatorProduct::setReportedFreeSpace(std::int64_t bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    reportedFreeSpace = bytes;
}

// The port is free only at the moment of asking. Callers that bind it must expect to fail and ask
// again, as the loops in this file do.
int askOsForFreePort()
{
    return TestSupport::freeTcpPorts();
}

// Keeps a port occupied for as long as the object lives, by leaving a socket bound to it. A
// candidate that another process took first is skipped; if all twenty fail, port stays 0.
BlockedPort::BlockedPort() : socket(context, zmq::socket_type::rep)
{
    socket.set(zmq::sockopt::linger, 0);
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt)
    {
        const int candidate = askOsForFreePort();
        try
        {
            socket.bind("tcp://127.0.0.1:" + std::to_string(candidate));
            port = candidate;
        }
        catch (const zmq::error_t&)
        {
        }
    }
}

/** The framework's server as the simulator runs it: under the simulator's
    name, announced only when the options say so, with its ping period. */
class InstrumentSimulator::SimulatorServer : public VKMServer
{
public:
    // Reads the owner's options, so a server may be made only once those are initialised; the
    // simulator itself serves as the platform.
    SimulatorServer(Context& context, InstrumentSimulator& owner)
        : VKMServer(&context, &owner, owner.options.pingIntervalMs), simulator(owner)
    {
        setLegacyPcmPort(owner.options.legacyPcmPort);
    }

    // The name and the announce flag of the caller are ignored, so whoever starts the server gets
    // the ones from the options.
    bool start(int port, const std::string&, bool) override
    {
        return VKMServer::start(port, simulator.options.serverName, simulator.options.announce);
    }

protected:
    void registerProductServices() override
    {
        VKMServer::registerProductServices();
        // The extra services are added after the framework's own, and the callback receives the
        // server they will belong to.
        if (simulator.options.extraServices)
            for (rpcz::service* service : simulator.options.extraServices(*this))
                addService(service);
    }

private:
    InstrumentSimulator& simulator;
};

InstrumentSimulator::InstrumentSimulator(const Options& opts) : options(opts), product(opts.version)
{
    // The product answers as configured from the server's first start on.
    product.setReportedFreeSpace(opts.freeSpaceBytes);
    product.setRefusal(opts.refuseClients, opts.refusalReason);
    product.eventSink = opts.eventSink;

    // A port given in the options is tried once, and a failure is final; only a port left to the
    // simulator is searched for with repeated attempts.
    if (options.port != 0)
        context = makeContext(options.port);
    // The RPC port and the one above it must both be free.
    for (int attempt = 0; attempt < 50 && !context && options.port == 0; ++attempt)
    {
        const int candidate = askOsForFreePort();
        // 65535 is left out because the port above it would be 65536, which does not exist.
        if (candidate < 65535)
            context = makeContext(candidate);
    }
    if (!context)
        throw std::runtime_error("The simulator cannot serve port " + std::to_string(options.port));
    // Kept so that the restart after an update returns to the port the clients know.
    lastPort = getServer().getPort();
    // As an instrument starts: the collections marked for preloading load
    // their start data and the PCM data files open.
    {
        // Never set, so the preloading runs to its end before the constructor goes on.
        const std::atomic<bool> cancel{false};
        context->get<EngineResources>().engine->preloadSoundData(cancel);
    }

    {
        Context::WriteLock exclusive(*context);
        VKMServer& server = getServer();
        testPerformance = std::make_unique<TestPerformance>(server.getUndoNotificationPublisher());
        server.appendChild(testPerformance.get());
    }
    if (options.audio == Options::Audio::realtime)
    {
        // A sound card's period of four blocks (a quarter of the wake-ups),
        // eight while no voice sounds.
        audioDriver = std::make_unique<RealtimeAudioDriver>(*context, AudioDriverThread::monotonicClock(),
                                                            RealtimeAudioDriver::maxBlocksPerWake,
                                                            RealtimeAudioDriver::maxIdleBlocksPerWake);
        if (!audioDriver->start())
            throw std::runtime_error("The simulator cannot start its audio driver");
    }
}

// Returns null when building throws a std::runtime_error, which the constructor takes as a sign to
// try the next port. Exceptions of other types pass through to the caller.
std::unique_ptr<Context> InstrumentSimulator::makeContext(int port)
{
    const EngineServer::Creator creator = [this](Context& owner) -> std::unique_ptr<EngineServer> {
        return std::make_unique<SimulatorServer>(owner, *this);
    };
    try
    {
        // Clock measured; with multi-threaded audio the machine's core count.
        EngineContext::Options contextOptions;
        contextOptions.storageRoot = options.storageRoot;
        contextOptions.sampleMemoryMiB = options.sampleMemoryMiB;
        contextOptions.serverPort = port;
        contextOptions.numCores = options.multiThreadedAudio ? 0 : 1;
        contextOptions.createExternal = true;
        contextOptions.multiThreadedAudio = options.multiThreadedAudio;
        contextOptions.serverCreator = creator;
        auto made = std::make_unique<EngineContext>(contextOptions);
        Engine::Waits waits;
        waits.shutdownPauseMs = options.shutdownPauseMs;
        made->get<EngineResources>().engine->setWaits(waits);
        return made;
    }
    catch (const std::runtime_error&)
    {
        return nullptr;
    }
}

InstrumentSimulator::~InstrumentSimulator()
{
    // Set before the lock is taken. Notifying under the lock then reaches a thread that has just
    // found the flag clear, since it gives up the lock only by going to sleep. This cuts short the
    // update's pauses and a delayed update reply.
    shuttingDown.store(true);
    {
        std::lock_guard<std::mutex> guard(restartLock);
        restartDone.notify_all();
    }
    // The update thread stops and starts the server itself, so it must have ended before the
    // server is stopped for good below.
    if (restartThread.joinable())
        restartThread.join();
    // The driver works on the context, so it ends before the server and the objects are taken
    // down.
    audioDriver.reset();
    getServer().stop();
    {
        // Undo managers are destroyed only under the exclusive side.
        Context::WriteLock exclusive(*context);
        testPerformance.reset();
        objects.clear();
    }
    context.reset();
}

int InstrumentSimulator::getLegacyPcmPort()
{
    const PcmSampleLegacyServer* legacy = getServer().getLegacyPcmServer();
    return legacy != nullptr ? legacy->getPort() : 0;
}

VKMServer& InstrumentSimulator::getServer()
{
    // The cast holds because the creator in makeContext makes a SimulatorServer, which is a
    // VKMServer. The context must exist.
    return static_cast<VKMServer&>(*context->get<PerformanceResources>().engineServer);
}

// With port 0 a running server is left as it is; with another port than the current one it is
// stopped and moved. For example, on 9000 both start(0) and start(9000) return true at once, while
// start(9001) restarts it. lastPort changes only after a successful start.
bool InstrumentSimulator::start(int port)
{
    VKMServer& server = getServer();
    if (server.isRunning() && (port == 0 || port == server.getPort()))
        return true;
    server.stop();
    if (port != 0)
    {
        if (!server.start(port, options.serverName, options.announce))
            return false;
        lastPort = port;
        return true;
    }
    // The RPC port and the one above it must both be free.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        const int candidate = askOsForFreePort();
        if (candidate >= 65535)
            continue;
        if (server.start(candidate, options.serverName, options.announce))
        {
            lastPort = candidate;
            return true;
        }
    }
    return false;
}

// The simulator owns the object and the tree gets a plain pointer, so the returned pointer is
// valid until the simulator is destroyed.
ServerObject* InstrumentSimulator::addObject(ServerObject& parent, const std::string& name)
{
    objects.emplace_back(new ServerObject(name));
    parent.appendChild(objects.back().get());
    return objects.back().get();
}

void InstrumentSimulator::stop()
{
    getServer().stop();
}

std::string InstrumentSimulator::getBindAddress() const
{
    return options.bindAddress;
}

bool InstrumentSimulator::startSystemUpdate(const Poco::Path& updaterFolder, std::string& resultText)
{
    if (options.eventSink)
        options.eventSink("system-update");
    // Holds back the reply, so that a test can see a caller waiting; destruction of the simulator
    // ends the wait early.
    if (options.updateReplyDelayMs > 0)
    {
        std::unique_lock<std::mutex> lock(restartLock);
        restartDone.wait_for(lock, std::chrono::milliseconds(options.updateReplyDelayMs),
                             [this] { return shuttingDown.load(); });
    }
    std::string version;
    std::int32_t timeEstimate = 0;
    QuietProgress progress;
    if (checkUpdaterFolder(updaterFolder, version, timeEstimate, progress, 0) == 0)
    {
        resultText = "The updater files are incomplete or damaged.";
        return false;
    }
    // Taken only after the folder check, which therefore does not hold up others that need the
    // lock.
    std::lock_guard<std::mutex> guard(restartLock);
    if (updating || shuttingDown.load())
    {
        resultText = "An update is already running.";
        return false;
    }
    updating = true;
    // Joining while holding the lock cannot deadlock: the old thread clears updating under this
    // same lock as its last work and needs it no more.
    if (restartThread.joinable())
        restartThread.join();  // an earlier restart has finished (updating was clear)
    // The option overrides the version found in the folder, but the reply names the folder's. With
    // 2.1 in the folder and 3.0 in the options the text is "Installing 2.1" and the server returns
    // as 3.0.
    const std::string newVersion = options.versionAfterUpdate.empty() ? version : options.versionAfterUpdate;
    restartThread = std::thread(&InstrumentSimulator::restartAfterUpdate, this, newVersion);
    resultText = "Installing " + version;
    return true;
}

// Only counted and reported; the host's clock is not touched.
void InstrumentSimulator::setSystemDateTime(const std::tm&)
{
    ++dateTimes;
    if (options.eventSink)
        options.eventSink("date-time");
}

void InstrumentSimulator::restartAfterUpdate(std::string newVersion)
{
    // Returns true when the time has passed and false when the simulator is being destroyed. The
    // predicate keeps other notifications from ending the pause early.
    auto pause = [this](int ms) {
        std::unique_lock<std::mutex> lock(restartLock);
        return !restartDone.wait_for(lock, std::chrono::milliseconds(ms), [this] { return shuttingDown.load(); });
    };
    if (!pause(options.silenceAfterMs))
        return;
    VKMServer& server = getServer();
    server.stop();
    // With neverReturn the updating flag stays set, so later updates are refused.
    if (options.neverReturn || !pause(options.restartDelayMs))
        return;
    // Set before the start, so that no client of the restarted server is told the old version.
    product.setVersionString(newVersion);
    const bool back = server.start(lastPort, options.serverName, options.announce);
    if (!back)
        std::fprintf(stderr, "Simulator could not restart on port %d\n", lastPort);
    std::lock_guard<std::mutex> guard(restartLock);
    updating = false;
    // Goes up after a failed start too: a waiter learns that the attempt is over, not that the
    // server is up.
    ++restarts;
    restartDone.notify_all();
}

// The count is the total since construction, not the number still to come: after one restart,
// waiting for 1 returns at once, and the next one needs 2. False means that the time ran out.
bool InstrumentSimulator::waitForRestarts(int count, int waitMs)
{
    std::unique_lock<std::mutex> lock(restartLock);
    return restartDone.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return restarts.load() >= count; });
}

} // namespace Testing
} // namespace Calypter
