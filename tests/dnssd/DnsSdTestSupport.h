#pragma once

#include "Bonjour/Service.h"
#include "Discovery/NetworkDiscovery.h"

#include <Poco/Process.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace DnsSdTest
{

/** Makes sure a loopback-only avahi-daemon answers (starts one, with a
    system bus, when none does and we may). */
bool ensureAvahiDaemon();

/** A service name no other test or run uses. */
std::string uniqueName(const std::string& prefix);

/** A TCP port that nothing on 127.0.0.1 used a moment ago. */
uint16_t freePort();

/** Output of a shell command. */
std::string runCommand(const std::string& command);

/** `avahi-publish -s <name> _zarv-synth._tcp <port>` for its lifetime. */
class AvahiPublisher
{
public:
    AvahiPublisher(const std::string& name, uint16_t port);
    ~AvahiPublisher();
    void unpublish();

private:
    std::unique_ptr<Poco::ProcessHandle> process;
};

struct ReportedService
{
    std::string name;
    std::string host;
    uint16_t port = 0;
};

struct Report
{
    std::chrono::steady_clock::time_point time;
    std::vector<ReportedService> services;
    int unresolved = 0;

    int count(const std::string& name) const;
    const ReportedService* find(const std::string& name) const;
};

/** Sends this process's standard output to a temporary file while it lives,
    so a test can wait for a line that another thread prints. */
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    /** True once the output holds text; false after timeout. */
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout);
    /** What was printed so far. */
    std::string text();

private:
    std::string path;
    int savedStdout = -1;
};

/** Records every report of a discovery. */
class ReportRecorder : public Calypter::NetworkDiscovery::Delegate
{
public:
    void devicesChanged(const std::vector<Bonjour::Service*>& services, int unresolvedCount) override;

    /** Waits until a report satisfies the predicate; returns its index or -1. */
    int waitFor(const std::function<bool(const Report&)>& predicate, std::chrono::milliseconds timeout,
        std::size_t fromIndex = 0);

    std::vector<Report> reports();

private:
    std::mutex lock;
    std::condition_variable added;
    std::vector<Report> recorded;
};

} // namespace DnsSdTest
