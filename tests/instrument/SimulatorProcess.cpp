#include "SimulatorProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>

namespace InstrumentTest
{

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& extraArguments, const std::string& bindAddress,
                                   const Poco::Process::Env& environment)
{
    std::vector<std::string> arguments { "--storage", storage.path, "--bind", bindAddress };
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    output = std::make_unique<Poco::Pipe>();
    handle = std::make_unique<Poco::ProcessHandle>(
        Poco::Process::launch(ZARV_SIMULATOR_EXECUTABLE, arguments, "", nullptr, output.get(), nullptr, environment));

    // The first line is "READY <port>"; the reader takes the rest.
    in = std::make_unique<Poco::PipeInputStream>(*output);
    std::string word;
    *in >> word >> port;
    if (word != "READY")
        port = 0;
    reader = std::thread(&SimulatorProcess::readEvents, this);
}

SimulatorProcess::~SimulatorProcess()
{
    stop();
}

void SimulatorProcess::stop()
{
    if (handle)
    {
        ::kill(handle->id(), SIGTERM);
        handle->wait();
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
