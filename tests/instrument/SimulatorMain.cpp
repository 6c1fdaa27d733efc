// An instrument simulator for tests and developers: the framework's server
// with a test product, serving a storage folder.
//
//   zarv_instrument_simulator --storage DIR [--port P] [--bind ADDRESS]
//       [--version V] [--name NAME] [--announce] [--restart-delay-ms MS]
//       [--version-after-update V] [--never-return] [--free-space BYTES]
//       [--refuse REASON] [--update-reply-delay-ms MS] [--hide-root]
//       [--legacy-pcm-port P] [--hold-writes-to NAME]
//
// Prints "READY <port>" once serving, "LEGACY <port>" with the port of its
// legacy PCM upload service (9876 unless --legacy-pcm-port says otherwise; 0
// picks a free one; when that port cannot be bound it says so and exits with
// status 1 before "READY"), then "EVENT
// audio-threads" or "EVENT
// audio-driver-thread" when its audio driver renders on the engine's audio
// threads or on its own, "EVENT client-add", "EVENT
// date-time" and "EVENT system-update" as clients register, set its clock and
// start an update, and runs until SIGINT or SIGTERM; then "AUDIO <blocks>
// <late blocks>" when its audio driver ran. Serves a test tree that
// takes undoable edits (see usage). Its voice model "Simulator" makes no
// sound; a voice ends a few blocks after its release. A MIDI program change
// selects the sound library's program-bank entry for the tracks on its channel.
// With --hold-writes-to, a writer of a whole file named NAME stops half-way
// for good after "EVENT write-held", for tests that kill it there.
#include "InstrumentSimulator.h"
#include "SimulatorVoiceModel.h"

#include "PcmLegacy/PcmSampleLegacyServer.h"
#include "Services/ObjectServiceImpl.h"

#include "Engine/AudioDriverThread.h"
#include "Thread/BlockBarrier.h"
#include "Utility/DeletedAtShutdown.h"
#include "Utility/ReplacementFile.h"

#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace
{

/** Guards the lines on the standard output. */
std::mutex outputLock;

/** The file name whose writes are held (--hold-writes-to); empty: none. */
std::string heldFileName;

/** Stops the writer of the held file where it is, half-way through the
    file, until the process is killed. */
void holdHalfWrittenFile(const std::string& destination)
{
    const std::size_t slash = destination.rfind('/');
    if (destination.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, heldFileName) != 0)
        return;
    {
        std::lock_guard<std::mutex> guard(outputLock);
        std::printf("EVENT write-held\n");
        std::fflush(stdout);
    }
    for (;;)
        ::pause();
}

/** Cores for the driver's thread, three synthesis threads and the mixer thread. */
constexpr unsigned coresForAudioThreads = 4;

/** The processor time of the whole process. */
int64_t processorNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/** The cores this process may run on (its affinity), not all of the machine's. */
unsigned coresToRunOn()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof(cores), &cores) != 0)
        return std::thread::hardware_concurrency();
    return static_cast<unsigned>(CPU_COUNT(&cores));
}

/** Whether four audio threads can meet at the engine's five barriers per
    block in time and cheaply: 150 blocks of empty meetings on 64-frame
    deadlines, of which the 95th percentile must take at most a quarter of a
    block, while the meetings cost at most 3 % of a core. Where thread
    wake-ups are slow or dear (a loaded or virtual machine), the threads would
    cost more than the simulator's silent voices could ever save. */
bool audioThreadsKeepUp()
{
    constexpr int blocks = 150;
    constexpr double blockNs = Calypter::AudioDriverThread::blockNanoseconds;
    Calypter::BlockBarrier start(5), workDone(4), phase1(3), phase2(3), end(5);
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(
            [&, synthesis = i < 3]
            {
                for (;;)
                {
                    start.wait();
                    if (stopping.load())
                        return;
                    workDone.wait();
                    if (synthesis)
                    {
                        phase1.wait();
                        phase2.wait();
                    }
                    end.wait();
                }
            });
    std::vector<int64_t> took;
    took.reserve(blocks);
    const int64_t firstCpu = processorNanoseconds();
    const int64_t first = Calypter::AudioDriverThread::monotonicNanoseconds();
    for (int block = 1; block <= blocks; ++block)
    {
        Calypter::AudioDriverThread::sleepUntil(first + static_cast<int64_t>(block * blockNs));
        const int64_t began = Calypter::AudioDriverThread::monotonicNanoseconds();
        start.wait();
        end.wait();
        took.push_back(Calypter::AudioDriverThread::monotonicNanoseconds() - began);
    }
    const double cpuShare = static_cast<double>(processorNanoseconds() - firstCpu)
                            / static_cast<double>(Calypter::AudioDriverThread::monotonicNanoseconds() - first);
    stopping.store(true);
    start.wait();
    for (std::thread& thread : threads)
        thread.join();
    std::sort(took.begin(), took.end());
    return static_cast<double>(took[took.size() * 95 / 100]) <= blockNs / 4 && cpuShare <= 0.03;
}

int usage(FILE* out = stderr)
{
    std::fprintf(out,
                 "usage: zarv_instrument_simulator --storage DIR [--port P] [--bind ADDRESS] [--version V]\n"
                 "       [--name NAME] [--announce] [--restart-delay-ms MS] [--version-after-update V]\n"
                 "       [--never-return] [--free-space BYTES] [--refuse REASON]\n"
                 "       [--update-reply-delay-ms MS] [--hide-root] [--audio=realtime|none]\n"
                 "       [--sample-memory MIB] [--legacy-pcm-port P] [--hold-writes-to NAME]\n"
                 "\n"
                 "  --audio=realtime  the engine's blocks run on a real-time audio driver, 64 frames at\n"
                 "                    48 kHz (the default); on the engine's audio threads (three\n"
                 "                    \"Synthesis\", one \"Mixer\") when it may run on %u or more cores\n"
                 "                    and a test at start shows they meet the blocks' deadlines cheaply\n"
                 "  --audio=none      no blocks run: notes and selections are taken, nothing sounds\n"
                 "  --sample-memory   MiB of sample memory (1..2047, default %u); the sample\n"
                 "                    collections under DIR/Internal/Collections/Sample open at start\n"
                 "  --legacy-pcm-port the legacy PCM upload service's TCP port (default %d; 0: a free\n"
                 "                    one), held by this process alone; printed as \"LEGACY <port>\"\n"
                 "                    after \"READY <port>\"; when it is taken, exits with status 1\n"
                 "  --hold-writes-to  a writer of a whole file named NAME stops for good half-way\n"
                 "                    through it, after printing \"EVENT write-held\"\n"
                 "\n"
                 "The default performance plays the voice model \"Simulator\": a sample player whose\n"
                 "velocity layers play multisamples 0 (1..63) and 1 (64..127) of sample collection\n"
                 "00-%04X; it advances play positions and streams, and renders no sound. A MIDI\n"
                 "program change n selects the sound library's program-bank entry n for the tracks on\n"
                 "its channel.\n"
                 "\n"
                 "Test tree (undoable edits; undo through the undo manager id of a digest):\n"
                 "  |Test Performance                storable, own undo manager (1000 units)\n"
                 "  |Test Performance|Volume         integer 0..127 with undo, 100 at start\n"
                 "  |Test Performance|Tracks         up to 16 storable tracks named by index, two at start\n"
                 "  |Test Performance|Tracks|N|Level integer 0..127 with undo, 64 at start\n",
                 coresForAudioThreads, Calypter::Testing::InstrumentSimulator::Options::defaultSampleMemoryMiB,
                 Calypter::PcmSampleLegacyServer::defaultPort,
                 unsigned{Calypter::Testing::SimulatorVoiceModel::sampleCollection});
    return out == stderr ? 2 : 0;
}

/** The object service with a root that no digest request finds. */
class HiddenRootObjectService : public Calypter::ObjectServiceImpl
{
public:
    using ObjectServiceImpl::ObjectServiceImpl;

    void GetDigest(const ZarvProtocolMessage::GetDigestRequest& request,
                   rpcz::reply<ZarvProtocolMessage::GetDigestResponse> reply) override
    {
        const auto& address = request.object_path();
        if (address.has_path() && (address.path().empty() || address.path() == "|"))
        {
            ZarvProtocolMessage::GetDigestResponse response;
            response.set_result(ZarvProtocolMessage::RESULT_NO_OBJECT);
            reply.send(response);
            return;
        }
        ObjectServiceImpl::GetDigest(request, std::move(reply));
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Ends with the process that started it, so a crashed test leaves no
    // instrument holding its ports.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    using Calypter::Testing::InstrumentSimulator;
    InstrumentSimulator::Options options;
    options.audio = InstrumentSimulator::Options::Audio::realtime;
    options.legacyPcmPort = Calypter::PcmSampleLegacyServer::defaultPort;
    int port = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--storage" && hasValue)
            options.storageRoot = argv[++i];
        else if (arg == "--port" && hasValue)
            port = std::atoi(argv[++i]);
        else if (arg == "--bind" && hasValue)
            options.bindAddress = argv[++i];
        else if (arg == "--version" && hasValue)
            options.version = argv[++i];
        else if (arg == "--name" && hasValue)
            options.serverName = argv[++i];
        else if (arg == "--announce")
            options.announce = true;
        else if (arg == "--restart-delay-ms" && hasValue)
            options.restartDelayMs = std::atoi(argv[++i]);
        else if (arg == "--version-after-update" && hasValue)
            options.versionAfterUpdate = argv[++i];
        else if (arg == "--never-return")
            options.neverReturn = true;
        else if (arg == "--free-space" && hasValue)
            options.freeSpaceBytes = std::atoll(argv[++i]);
        else if (arg == "--update-reply-delay-ms" && hasValue)
            options.updateReplyDelayMs = std::atoi(argv[++i]);
        else if (arg == "--legacy-pcm-port" && hasValue)
        {
            const long legacyPort = std::atol(argv[++i]);
            if (legacyPort < 0 || legacyPort > 65535)
            {
                std::fprintf(stderr, "--legacy-pcm-port takes 0..65535\n");
                return usage();
            }
            options.legacyPcmPort = static_cast<int>(legacyPort);
        }
        else if (arg == "--audio=realtime")
            options.audio = InstrumentSimulator::Options::Audio::realtime;
        else if (arg == "--audio=none")
            options.audio = InstrumentSimulator::Options::Audio::none;
        else if (arg == "--sample-memory" && hasValue)
        {
            const long mebibytes = std::atol(argv[++i]);
            if (mebibytes < 1 || mebibytes > 2047)
            {
                std::fprintf(stderr, "--sample-memory takes 1..2047 MiB\n");
                return usage();
            }
            options.sampleMemoryMiB = static_cast<std::uint32_t>(mebibytes);
        }
        else if (arg == "--help" || arg == "-h")
            return usage(stdout);
        else if (arg == "--hide-root")
        {
            options.extraServices = [](Calypter::Server& server) {
                return std::vector<rpcz::service*> { new HiddenRootObjectService(server) };
            };
        }
        else if (arg == "--hold-writes-to" && hasValue)
        {
            heldFileName = argv[++i];
            Calypter::ReplacementFile::setWriteHook(holdHalfWrittenFile);
        }
        else if (arg == "--refuse" && hasValue)
        {
            options.refuseClients = true;
            options.refusalReason = argv[++i];
        }
        else
            return usage();
    }
    if (options.storageRoot.empty())
        return usage();
    options.multiThreadedAudio = options.audio == InstrumentSimulator::Options::Audio::realtime
                                 && coresToRunOn() >= coresForAudioThreads && audioThreadsKeepUp();
    options.eventSink = [](const std::string& event)
    {
        std::lock_guard<std::mutex> guard(outputLock);
        std::printf("EVENT %s\n", event.c_str());
        std::fflush(stdout);
    };

    // Signals are taken by sigwait below, not by the server's threads.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    int status = 0;
    options.port = port;
    try
    {
        InstrumentSimulator simulator(options);
        const int legacyPort = simulator.getLegacyPcmPort();
        if (legacyPort == 0)
        {
            // Another instrument on this machine may hold it: two sharing a
            // port would each get part of the other's uploads.
            std::fprintf(stderr,
                         "The legacy PCM upload service cannot listen on port %d (in use by another program?); "
                         "choose another with --legacy-pcm-port P (0: a free one)\n",
                         options.legacyPcmPort);
            status = 1;
        }
        else
        {
            std::lock_guard<std::mutex> guard(outputLock);
            std::printf("READY %d\n", simulator.getPort());
            std::printf("LEGACY %d\n", legacyPort);
            if (simulator.getAudioDriver() != nullptr)
                std::printf("EVENT %s\n", options.multiThreadedAudio ? "audio-threads" : "audio-driver-thread");
            std::fflush(stdout);
        }
        int received = 0;
        if (status == 0)
            sigwait(&signals, &received);
        if (const Calypter::RealtimeAudioDriver* audio = status == 0 ? simulator.getAudioDriver() : nullptr)
        {
            std::lock_guard<std::mutex> guard(outputLock);
            std::printf("AUDIO %llu %llu\n", static_cast<unsigned long long>(audio->getBlocksRun()),
                        static_cast<unsigned long long>(audio->getLateBlocks()));
            std::fflush(stdout);
        }
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "Cannot start the simulator (port %d): %s\n", port, error.what());
        status = 1;
    }
    Calypter::DeletedAtShutdown::deleteAll();
    return status;
}
