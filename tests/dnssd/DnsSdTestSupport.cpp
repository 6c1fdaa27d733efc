/*
 * Supplies what the DNS-SD tests share: a running avahi-daemon, names and ports that do not
 * collide, a service published from another process, and recorders that turn output and callbacks
 * into something a test can wait for. ReportRecorder copies discovery reports under its mutex and
 * wakes the waiting test, while StdoutCapture polls a temporary file. ensureAvahiDaemon has to
 * succeed before a test publishes or browses.
 */
#include "DnsSdTestSupport.h"

#include "../support/FreePorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace DnsSdTest
{

StdoutCapture::StdoutCapture()
{
    // mkstemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char name[] = "/tmp/zarv-stdout-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("cannot create a file for standard output");
    path = name;
    // Text buffered before the switch belongs to the old output; without this flush it would end
    // up in the file.
    std::fflush(stdout);
    savedStdout = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture()
{
    // Flush while the descriptor still points at the file, or captured text left in the buffer
    // would come out on the restored output.
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);
    ::unlink(path.c_str());
}

std::string StdoutCapture::text()
{
    // A printed line may still sit in the stdio buffer, where reading the file would miss it.
    std::fflush(stdout);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool StdoutCapture::waitFor(const std::string& expected, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The text is searched before the deadline is tested, so output that is already there succeeds
    // even with a zero timeout.
    while (text().find(expected) == std::string::npos)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Gives an empty string when the pipe cannot be opened, just as for a command that prints nothing.
// The exit status is dropped, and standard error is included only if the command redirects it.
std::string runCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

bool ensureAvahiDaemon()
{
    // The initialiser of a local static runs once per process, and concurrent callers wait for it.
    // A failure is kept too: later calls return false without another try.
    static const bool ready = [] {
        setenv("AVAHI_COMPAT_NOWARN", "1", 1);
        // The steps of scripts/lib/services.sh (zarv_start_avahi), serialised
        // between test processes; what starts here keeps running for the
        // other tests. The daemons must not inherit the lock's descriptor,
        // or they hold the lock for as long as they run.
        const char* script = R"SH(
exec 9>/tmp/zarv-avahi-start.lock; flock -w 120 9 || exit 1
ready() { dbus-send --system --dest=org.freedesktop.Avahi --print-reply / org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'; }
ready && exit 0
[ "$(id -u)" -eq 0 ] || exit 1
if ! dbus-send --system --dest=org.freedesktop.DBus --print-reply / org.freedesktop.DBus.GetId >/dev/null 2>&1; then
  mkdir -p /run/dbus; rm -f /run/dbus/pid; dbus-daemon --system --fork >/dev/null 9>&-
fi
conf=$(mktemp /tmp/zarv-avahi.XXXXXX.conf)
printf '[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n' > "$conf"
rm -f /run/avahi-daemon/pid
avahi-daemon -D -f "$conf" >/dev/null 2>&1 9>&-
for i in $(seq 1 100); do ready && exit 0; sleep 0.1; done
exit 1
)SH";
        char path[] = "/tmp/zarv-start-avahi.XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return false;
        const std::string text(script);
        // A short write counts as a failure, so a truncated script is not run.
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        const bool started = written && std::system((std::string("bash ") + path).c_str()) == 0;
        unlink(path);
        return started;
    }();
    return ready;
}

std::string uniqueName(const std::string& prefix)
{
    // The process id separates processes running at the same time, the salt (0 to 99999) separates
    // runs that get the same id again, and the counter separates calls. With prefix "Zarv churn",
    // id 4321 and salt 77 the first name is "Zarv churn 4321-77-1".
    static std::atomic<int> counter { 0 };
    static const unsigned salt = std::random_device {}() % 100000;
    return prefix + " " + std::to_string(getpid()) + "-" + std::to_string(salt) + "-"
        + std::to_string(++counter);
}

uint16_t freePort()
{
    return static_cast<uint16_t>(TestSupport::freeTcpPorts());
}

AvahiPublisher::AvahiPublisher(const std::string& name, uint16_t port)
    : process(std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(
          "avahi-publish", { "-s", name, "_zarv-synth._tcp", std::to_string(port) })))
{
}

AvahiPublisher::~AvahiPublisher()
{
    unpublish();
}

// Resetting the handle makes a second call do nothing, so the destructor can follow an explicit
// unpublish. The wait collects the killed child, which would otherwise remain as a zombie.
void AvahiPublisher::unpublish()
{
    if (!process)
        return;
    Poco::Process::kill(*process);
    process->wait();
    process.reset();
}

int Report::count(const std::string& name) const
{
    int n = 0;
    for (const auto& service : services)
        n += service.name == name ? 1 : 0;
    return n;
}

// Returns the first match. The pointer leads into this report's own vector, so it lasts only as
// long as the report does.
const ReportedService* Report::find(const std::string& name) const
{
    for (const auto& service : services)
        if (service.name == name)
            return &service;
    return nullptr;
}

void ReportRecorder::devicesChanged(const std::vector<Bonjour::Service*>& services, int unresolvedCount)
{
    // The values are copied out during the callback, so a recorded report does not depend on the
    // Service objects afterwards.
    Report report;
    report.time = std::chrono::steady_clock::now();
    report.unresolved = unresolvedCount;
    for (Bonjour::Service* service : services)
        report.services.push_back({ service->getName(), service->getHost(), service->getPort() });
    {
        std::lock_guard<std::mutex> guard(lock);
        recorded.push_back(std::move(report));
    }
    added.notify_all();
}

// next keeps its place between wake-ups, so each report from fromIndex on is tested once. The
// predicate runs with the mutex held and must not call back into this recorder.
int ReportRecorder::waitFor(const std::function<bool(const Report&)>& predicate,
    std::chrono::milliseconds timeout, std::size_t fromIndex)
{
    std::unique_lock<std::mutex> guard(lock);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t next = fromIndex;
    for (;;)
    {
        for (; next < recorded.size(); ++next)
            if (predicate(recorded[next]))
                return static_cast<int>(next);
        // A timeout gives up only when no untested report is left; one that arrives right at the
        // deadline still gets its turn in the loop.
        if (added.wait_until(guard, deadline) == std::cv_status::timeout && next >= recorded.size())
            return -1;
    }
}

std::vector<Report> ReportRecorder::reports()
{
    std::lock_guard<std::mutex> guard(lock);
    return recorded;
}

} // namespace DnsSdTest
