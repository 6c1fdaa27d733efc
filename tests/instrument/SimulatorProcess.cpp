#include "SimulatorProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

namespace InstrumentTest
{

namespace
{

/** Whether another socket holds the TCP port on the IPv4 address (a bind as
    ZeroMQ's, with SO_REUSEADDR, fails with EADDRINUSE). */
bool portIsHeld(const std::string& address, int port)
{
    sockaddr_in where {};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const bool held = ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof(where)) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return held;
}

/** Why a simulator asked for the port (0: any) at the address did not serve. */
std::string startFailure(const std::string& address, int port)
{
    // It serves the port and the one above it.
    for (int candidate : { port, port + 1 })
        if (port != 0 && portIsHeld(address, candidate))
            return "port " + std::to_string(candidate) + " at " + address + " is held by another program";
    return "the instrument simulator did not serve " + (port != 0 ? "port " + std::to_string(port) : std::string("a port"))
           + " at " + address + " (see its error output)";
}

/** Reaps the child: its exit code, or 256 plus the signal that ended it; -1
    when it cannot be reaped. */
int waitForExit(pid_t pid)
{
    int status = 0;
    pid_t reaped = 0;
    do
        reaped = ::waitpid(pid, &status, 0);
    while (reaped < 0 && errno == EINTR);
    if (reaped != pid)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 256 + WTERMSIG(status) : -1;
}

} // namespace

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& extraArguments, const std::string& bindAddress,
                                   const Poco::Process::Env& environment, LegacyPort legacyPort)
{
    std::vector<std::string> arguments { "--storage", storage.path, "--bind", bindAddress };
    // Never the service's fixed port, which another test or program may hold.
    if (legacyPort == LegacyPort::free
        && std::find(extraArguments.begin(), extraArguments.end(), "--legacy-pcm-port") == extraArguments.end())
        arguments.insert(arguments.end(), {"--legacy-pcm-port", "0"});
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    output = std::make_unique<Poco::Pipe>();
    handle = std::make_unique<Poco::ProcessHandle>(
        Poco::Process::launch(ZARV_SIMULATOR_EXECUTABLE, arguments, "", nullptr, output.get(), nullptr, environment));

    // The first lines are "READY <port>" and "LEGACY <port>"; the reader takes the rest.
    in = std::make_unique<Poco::PipeInputStream>(*output);
    std::string word;
    *in >> word >> port;
    std::string legacy;
    if (word == "READY" && (!(*in >> legacy >> legacyPcmPort) || legacy != "LEGACY"))
        legacyPcmPort = 0;
    if (word != "READY")
    {
        port = 0;
        int requested = 0;
        for (size_t i = 0; i + 1 < extraArguments.size(); ++i)
            if (extraArguments[i] == "--port")
                requested = std::atoi(extraArguments[i + 1].c_str());
        failure = startFailure(bindAddress, requested);
        std::cerr << "SimulatorProcess: " << failure << std::endl;
    }
    reader = std::thread(&SimulatorProcess::readEvents, this);
}

int SimulatorProcess::runUntilExit(const std::vector<std::string>& arguments, std::string* errorOutput)
{
    Poco::Pipe errors;
    Poco::ProcessHandle process =
        Poco::Process::launch(ZARV_SIMULATOR_EXECUTABLE, arguments, "", nullptr, nullptr, &errors);
    std::mutex done;
    std::condition_variable ended;
    bool read = false;
    std::string text;
    // The error output ends with the process.
    std::thread reader(
        [&]
        {
            Poco::PipeInputStream in(errors);
            std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::lock_guard<std::mutex> guard(done);
            text = std::move(all);
            read = true;
            ended.notify_all();
        });
    {
        // One that keeps running (it started after all) is ended.
        std::unique_lock<std::mutex> guard(done);
        if (!ended.wait_for(guard, std::chrono::seconds(30), [&] { return read; }))
            ::kill(process.id(), SIGTERM);
    }
    reader.join();
    if (errorOutput != nullptr)
        *errorOutput = text;
    return waitForExit(process.id());
}

SimulatorProcess::~SimulatorProcess()
{
    stop();
}

void SimulatorProcess::stop()
{
    end(SIGTERM);
}

void SimulatorProcess::kill()
{
    end(SIGKILL);
}

void SimulatorProcess::freeze()
{
    if (handle)
        ::kill(handle->id(), SIGSTOP);
}

void SimulatorProcess::thaw()
{
    if (handle)
        ::kill(handle->id(), SIGCONT);
}

void SimulatorProcess::end(int signal)
{
    if (handle)
    {
        ::kill(handle->id(), signal);
        ::kill(handle->id(), SIGCONT); // a frozen process takes the signal now
        exitStatus = waitForExit(handle->id());
        handle.reset();
    }
    if (reader.joinable())
        reader.join(); // the pipe ends with the process
}

bool SimulatorProcess::isRunning() const
{
    // An ended process that is not reaped yet has no resident memory line.
    return statusKiB("VmRSS") > 0;
}

std::int64_t SimulatorProcess::statusKiB(const std::string& field) const
{
    if (!handle)
        return -1;
    std::ifstream status("/proc/" + std::to_string(handle->id()) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atoll(line.c_str() + field.size() + 1);
    return -1;
}

void SimulatorProcess::readEvents()
{
    std::string word;
    while (*in >> word)
    {
        if (word == "AUDIO")
        {
            std::int64_t blocks = -1;
            std::int64_t late = -1;
            if (*in >> blocks >> late)
            {
                reportedLateBlocks.store(late);
                reportedBlocks.store(blocks);
            }
            continue;
        }
        if (word != "EVENT")
            continue;
        std::string name;
        if (!(*in >> name))
            break;
        std::lock_guard<std::mutex> guard(lock);
        ++events[name];
        changed.notify_all();
    }
}

int SimulatorProcess::countEvents(const std::string& name)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = events.find(name);
    return it != events.end() ? it->second : 0;
}

bool SimulatorProcess::waitForEvents(const std::string& name, int count, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return events[name] >= count; });
}

} // namespace InstrumentTest
