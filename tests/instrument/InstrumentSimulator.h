#pragma once

#include "../support/TestProductBase.h"
#include "Context/Context.h"
#include "Engine/RealtimeAudioDriver.h"
#include "Object/ServerObject.h"
#include "Platform/InstrumentPlatform.h"
#include "Product/ProductBase.h"
#include "SimulatorTree.h"
#include "VKMServer.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

namespace Calypter
{
namespace Testing
{

/** The test product: "Zarv morphline", architecture "cm3". */
class SimulatorProduct : public TestSupport::TestProductBase
{
public:
    explicit SimulatorProduct(const std::string& version) : version(version) {}

    void initialiseGlobals() override {}
    /** The simulator's voice model (SimulatorVoiceModel); no effect of its own. */
    void registerEffectsAndVoiceModels(EffectAlgorithmManager& effects, VoiceModelManager& voiceModels) override;
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    /** Program changes select the library's program-bank entries (SimulatorMidiHandler). */
    std::unique_ptr<MidiHandler> createMidiHandler(Context& context) override;
    void engineInitialised(Context&) override {}
    std::string getFamilyName() const override { return "Zarv morphline"; }
    std::string getModelName() const override { return "Morphline 61"; }
    std::string getSystemArchitecture() const override { return "cm3"; }
    std::string getVersionString() const override;
    void setVersionString(const std::string& newVersion);

    /** Refuses every client with the reason when it is set (an empty reason
        refuses too); counts the registrations asked for. */
    bool acceptClient(const std::string& clientName, const std::string& clientVersion,
                      std::string& rejectionReason) override;
    void setRefusal(bool refuse, const std::string& reason);
    int getAddCalls() const { return addCalls.load(); }
    /** Told "client-add" on each registration; set before the server starts. */
    std::function<void(const std::string&)> eventSink;

    /** The free space reported instead of the file system's when set. */
    bool getAvailableUserStorageSpace(std::uint64_t& bytes, std::int32_t deviceIndex) override;
    void setReportedFreeSpace(std::int64_t bytes);

private:
    mutable std::mutex lock;
    std::string version;
    bool refusing = false;
    std::string refusalReason;
    std::int64_t reportedFreeSpace = -1; // -1: measure
    std::atomic<int> addCalls { 0 };
};

/** An instrument in a process: an engine context with a storage root in a
    given folder, whose server (the framework's, with the test product) the
    engine starts on a port of the options or one the OS hands out, and a test
    tree that takes undoable edits:

        |Current Performance        the server's performance selection
        |Test Performance           storable, own undo manager
        |Test Performance|Volume    0..127 with undo, 100 at first
        |Test Performance|Tracks    up to 16 tracks named by index, two at first
        |Test Performance|Tracks|N|Level   0..127 with undo, 64 at first

    With Options::audio set to realtime, a real-time audio driver runs the
    engine's blocks from construction to destruction.

    One simulator at a time per process (the first context sets the root). Its
    system update checks the updater folder with checkUpdaterFolder, answers,
    then goes silent and comes back after a delay with the version that
    install.info named (or a chosen other version), or never comes back.

    Owner's thread: start, stop, destruction. The restart runs on a thread of
    its own, never on an RPC worker thread.
*/
class InstrumentSimulator : private InstrumentPlatform
{
public:
    struct Options
    {
        std::string storageRoot;
        std::string version = "1.0.0";
        std::string bindAddress = "127.0.0.1";
        std::string serverName = "Zarv morphline Simulator";
        /** The port the context's engine serves at first; 0: a free one. */
        int port = 0;
        /** The legacy PCM upload service's port; 0: a free one (tests), the
            simulator program serves PcmSampleLegacyServer::defaultPort. */
        int legacyPcmPort = 0;
        bool announce = false;
        /** The engine's shutdown pause (the engine's own default is longer). */
        int shutdownPauseMs = 100;
        int pingIntervalMs = Server::defaultPingIntervalMs;
        /** Between the update's answer and going silent. */
        int silenceAfterMs = 300;
        /** How long the instrument stays silent. */
        int restartDelayMs = 1500;
        /** Reported after the update instead of install.info's version when not empty. */
        std::string versionAfterUpdate;
        /** The update never brings the instrument back. */
        bool neverReturn = false;
        /** Free user storage to report in bytes; -1 reports the storage
            root's real free space. */
        std::int64_t freeSpaceBytes = -1;
        /** Refuse every client (with refusalReason, which may be empty). */
        bool refuseClients = false;
        std::string refusalReason;
        /** Holds the answer to a system update back this long. */
        int updateReplyDelayMs = 0;
        /** Told "client-add", "date-time" and "system-update" as clients ask
            for them, on RPC worker threads; may be empty. */
        std::function<void(const std::string&)> eventSink;
        /** Services that join the server's, or replace a built-in one of the
            same name, at every start (the server owns them); called on the
            starting thread. May be empty. */
        std::function<std::vector<rpcz::service*>(Server&)> extraServices;
        /** What runs the engine's blocks: nothing, or the real-time driver. */
        enum class Audio
        {
            none,
            realtime
        };
        Audio audio = Audio::none;
        static constexpr std::uint32_t defaultSampleMemoryMiB = 4;
        /** Sample memory in MiB (the TLSF pool the banks' caches take); 0: none. */
        std::uint32_t sampleMemoryMiB = defaultSampleMemoryMiB;
        /** Renders on the engine's audio threads (three "Synthesis" and one
            "Mixer") instead of the driver's thread. */
        bool multiThreadedAudio = false;
    };

    /** Builds the context; its engine starts the server.
        @throws std::runtime_error when no port could be bound. */
    explicit InstrumentSimulator(const Options& options);
    ~InstrumentSimulator() override;

    /** Serves on port (0: any port); true at once when it already serves
        there, otherwise the server is stopped and started again on port.
        False when no port could be bound. */
    bool start(int port = 0);
    void stop();

    int getPort() { return getServer().getPort(); }
    /** The port the legacy PCM upload service listens on; 0 when it does not. */
    int getLegacyPcmPort();
    VKMServer& getServer();
    Context& getContext() { return *context; }
    /** The real-time driver that runs the blocks; null with Audio::none. */
    RealtimeAudioDriver* getAudioDriver() { return audioDriver.get(); }
    SimulatorProduct& getProduct() { return product; }
    TestPerformance& getTestPerformance() { return *testPerformance; }
    /** Adds a plain object named name as the last child of parent (the
        server for the root); the simulator owns it. Before start only. */
    ServerObject* addObject(ServerObject& parent, const std::string& name);

    /** Blocks until count restarts after updates have finished (true) or
        waitMs passed (false). */
    bool waitForRestarts(int count, int waitMs);
    int getRestartCount() const { return restarts.load(); }

    /** Number of date-and-time settings the clients sent. */
    int getDateTimeCount() const { return dateTimes.load(); }

private:
    class SimulatorServer;

    std::string getBindAddress() const override;
    bool startSystemUpdate(const Poco::Path& updaterFolder, std::string& resultText) override;
    void setSystemDateTime(const std::tm& utc) override;
    void restartAfterUpdate(std::string newVersion);
    /** A context whose engine serves port; null when it cannot bind it. */
    std::unique_ptr<Context> makeContext(int port);

    const Options options;
    SimulatorProduct product;
    std::unique_ptr<Context> context;
    std::unique_ptr<RealtimeAudioDriver> audioDriver;
    std::vector<std::unique_ptr<ServerObject>> objects;
    std::unique_ptr<TestPerformance> testPerformance;
    int lastPort = 0;

    std::mutex restartLock;
    std::condition_variable restartDone;
    std::thread restartThread;
    bool updating = false;
    std::atomic<bool> shuttingDown{false};
    std::atomic<int> restarts{0};
    std::atomic<int> dateTimes{0};
};

/** A TCP port the OS just handed out on 127.0.0.1 (free a moment ago). */
int askOsForFreePort();

/** A port on 127.0.0.1 held by a ZeroMQ socket of its own, so that nobody
    else can bind it; port is 0 when none could be taken. */
class BlockedPort
{
public:
    BlockedPort();

    zmq::context_t context{1};
    zmq::socket_t socket;
    int port = 0;
};

} // namespace Testing
} // namespace Calypter
