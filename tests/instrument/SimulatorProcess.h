#pragma once

#include "../support/TempFolder.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace InstrumentTest
{

/** One zarv_instrument_simulator process serving a fresh storage folder,
    bound to an address (port from --port, else a free one). Stopped (SIGTERM)
    and reaped by the destructor. When it does not serve, port is 0 and
    failure says why (also on the error output).

    The simulator's event lines ("EVENT <name>") are counted on a reader
    thread; the counters may be read from any thread. */
class SimulatorProcess
{
public:
    /** Which legacy PCM upload port it serves when the arguments name none. */
    enum class LegacyPort
    {
        free,            ///< one the OS hands out
        simulatorDefault ///< the simulator's own default (the service's fixed port)
    };

    /** environment: variables set for the process on top of this one's. */
    explicit SimulatorProcess(const std::vector<std::string>& extraArguments,
                              const std::string& bindAddress = "127.0.0.1",
                              const Poco::Process::Env& environment = Poco::Process::Env(),
                              LegacyPort legacyPort = LegacyPort::free);

    /** Runs the simulator with exactly these arguments until it ends by
        itself: its exit code (as getExitStatus), its error output into
        errorOutput. For a start that is meant to fail. */
    static int runUntilExit(const std::vector<std::string>& arguments, std::string* errorOutput);
    ~SimulatorProcess();

    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    /** Ends the process (SIGTERM) and waits for it. */
    void stop();
    /** How the ended process ended: its exit code (0 to 255), or 256 plus
        the signal that ended it; -1 while it has not ended. */
    int getExitStatus() const { return exitStatus; }
    /** Ends the process at once (SIGKILL), as a power cut would, and waits
        for it: its sockets close without a word to their peers. */
    void kill();
    /** Stops the process where it is (SIGSTOP): its sockets stay open and
        nothing answers, as with a hung instrument. stop() and kill() still
        end it. */
    void freeze();
    /** Lets a frozen process go on (SIGCONT). */
    void thaw();
    /** The process's id; 0 once it ended. */
    long processId() const { return handle ? static_cast<long>(handle->id()) : 0; }
    /** Whether the process runs (not stopped, not ended). */
    bool isRunning() const;
    /** A figure of the process's /proc status in KiB ("VmRSS", "VmHWM"); -1
        when unknown. */
    std::int64_t statusKiB(const std::string& field) const;

    /** How often the simulator reported an event ("client-add", "date-time"). */
    int countEvents(const std::string& name);
    /** Waits until the event was reported count times; false when timeoutMs passed. */
    bool waitForEvents(const std::string& name, int count, int timeoutMs);

    /** The blocks its audio driver ran and the late ones among them, as it
        reported them when it ended; -1 before. */
    std::int64_t audioBlocks() const { return reportedBlocks.load(); }
    std::int64_t lateAudioBlocks() const { return reportedLateBlocks.load(); }

    TestSupport::TempFolder storage { "zarv-instrument-process", true };
    /** The port it serves; 0 when it did not start. */
    int port = 0;
    /** The port of its legacy PCM upload service; 0 when it does not listen.
        A free one unless the arguments name one with --legacy-pcm-port. */
    int legacyPcmPort = 0;
    /** Why it did not start ("port 50000 at 127.0.0.1 is held by another
        program"); empty when it serves. */
    std::string failure;

private:
    void readEvents();
    void end(int signal);

    std::unique_ptr<Poco::ProcessHandle> handle;
    int exitStatus = -1;
    std::unique_ptr<Poco::Pipe> output;
    std::unique_ptr<Poco::PipeInputStream> in;
    std::thread reader;
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, int> events;
    std::atomic<std::int64_t> reportedBlocks{-1};
    std::atomic<std::int64_t> reportedLateBlocks{-1};
};

} // namespace InstrumentTest
