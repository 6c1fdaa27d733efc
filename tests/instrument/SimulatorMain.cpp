// An instrument simulator for tests and developers: the framework's server
// with a test product, serving a storage folder.
//
//   zarv_instrument_simulator --storage DIR [--port P] [--bind ADDRESS]
//       [--version V] [--name NAME] [--announce] [--restart-delay-ms MS]
//       [--version-after-update V] [--never-return] [--free-space BYTES]
//       [--refuse REASON] [--update-reply-delay-ms MS] [--hide-root]
//
// Prints "READY <port>" once serving, then "EVENT client-add", "EVENT
// date-time" and "EVENT system-update" as clients register, set its clock and
// start an update, and runs until SIGINT or SIGTERM. Serves a test tree that
// takes undoable edits (see usage).
#include "InstrumentSimulator.h"

#include "Services/ObjectServiceImpl.h"

#include "Utility/DeletedAtShutdown.h"

#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <pthread.h>

namespace
{

int usage()
{
    std::fprintf(stderr,
                 "usage: zarv_instrument_simulator --storage DIR [--port P] [--bind ADDRESS] [--version V]\n"
                 "       [--name NAME] [--announce] [--restart-delay-ms MS] [--version-after-update V]\n"
                 "       [--never-return] [--free-space BYTES] [--refuse REASON]\n"
                 "       [--update-reply-delay-ms MS] [--hide-root]\n"
                 "\n"
                 "Test tree (undoable edits; undo through the undo manager id of a digest):\n"
                 "  |Test Performance                storable, own undo manager (1000 units)\n"
                 "  |Test Performance|Volume         integer 0..127 with undo, 100 at start\n"
                 "  |Test Performance|Tracks         up to 16 storable tracks named by index, two at start\n"
                 "  |Test Performance|Tracks|N|Level integer 0..127 with undo, 64 at start\n");
    return 2;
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
        else if (arg == "--hide-root")
        {
            options.extraServices = [](Calypter::Server& server) {
                return std::vector<rpcz::service*> { new HiddenRootObjectService(server) };
            };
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
    std::mutex outputLock;
    options.eventSink = [&outputLock](const std::string& event) {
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
        std::printf("READY %d\n", simulator.getPort());
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "Cannot bind the server (port %d): %s\n", port, error.what());
        status = 1;
    }
    Calypter::DeletedAtShutdown::deleteAll();
    return status;
}
