/*
 * Checks publishing, browsing and resolving of DNS-SD services against a running avahi-daemon,
 * which the fixture demands before each test body. Delegate callbacks store results under a mutex
 * and signal a condition variable, and the test bodies wait on that with a timeout before they
 * compare results. Each direction has an independent counterpart: a service published through
 * Bonjour::Service is looked up with avahi-browse, and one announced by AvahiPublisher must be
 * found, resolved and lost by Bonjour::ServiceBrowser. The last test resolves a name that it never
 * publishes and follows the error to the delegate and to standard output.
 */
#include "Bonjour/ProcessResultHandler.h"
#include "Bonjour/Service.h"
#include "Bonjour/ServiceBrowser.h"
#include "DnsSdTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace DnsSdTest;

namespace
{

// Turns callbacks into state that a test can wait for. The two counters are atomic and read
// without the lock; the other results are written under lock, and each write is followed by a
// notify so that a waiter checks its condition again.
class ServiceEvents : public Bonjour::Service::Delegate
{
public:
    void servicePublishing(Bonjour::Service*) override { ++publishing; }
    void servicePublished(Bonjour::Service*, Bonjour::DNSServiceErrorType, const std::string& name,
        const std::string&, const std::string&) override
    {
        // Name and flag change under one lock, so a waiter that sees published also sees the name.
        std::lock_guard<std::mutex> guard(lock);
        publishedName = name;
        published = true;
        changed.notify_all();
    }
    void servicePublishFailed(Bonjour::Service*, Bonjour::DNSServiceErrorType errorCode, const std::string&,
        const std::string&, const std::string&) override
    {
        std::lock_guard<std::mutex> guard(lock);
        publishError = errorCode;
        changed.notify_all();
    }
    void serviceResolveFailed(Bonjour::Service*, uint32_t, Bonjour::DNSServiceErrorType errorCode) override
    {
        std::lock_guard<std::mutex> guard(lock);
        resolveError = errorCode;
        changed.notify_all();
    }
    void serviceStopped(Bonjour::Service*) override { ++stopped; }

    bool waitPublished(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(lock);
        // A register error ends the wait too, so a failure returns false at once instead of using
        // up the timeout. The trailing test of published tells the two outcomes apart.
        return changed.wait_for(guard, timeout, [this] { return published || publishError != 0; }) && published;
    }
    bool waitResolveFailed(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(lock);
        // The condition is tested before sleeping, so an error that arrived before this call is
        // not missed. False means that the timeout passed without one.
        return changed.wait_for(guard, timeout, [this] { return resolveError != 0; });
    }

    std::mutex lock;
    std::condition_variable changed;
    std::atomic<int> publishing { 0 };
    std::atomic<int> stopped { 0 };
    bool published = false;
    std::string publishedName;
    // Zero stands for no error so far; the waits take any other value as an arrived result.
    Bonjour::DNSServiceErrorType publishError = 0;
    Bonjour::DNSServiceErrorType resolveError = 0;
};

/** avahi-browse's parsable lines (-p) of resolved services (-r) with this name. */
std::vector<std::string> avahiBrowseLines(const std::string& name)
{
    // Parsable output writes a space as \032.
    std::string escaped;
    // "Zarv peer" becomes "Zarv\032peer". Only spaces are translated, so a name must not hold
    // other characters that the tool escapes.
    for (char c : name)
        escaped += c == ' ' ? std::string("\\032") : std::string(1, c);
    // -t waits for every resolve; one of a service that other tests remove at
    // that moment may never finish, so bound the run and keep its lines.
    const std::string output = runCommand("timeout 5 stdbuf -oL avahi-browse -rpt _zarv-synth._tcp 2>/dev/null");
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < output.size())
    {
        std::size_t end = output.find('\n', begin);
        // A last line without a newline runs to the end of the output; begin then lands past the
        // end and the loop stops.
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(begin, end - begin);
        // Searching backwards from position 0 makes this a prefix test. The semicolons around the
        // name demand a whole field, so a longer name that merely starts the same does not match.
        if (line.rfind("=;", 0) == 0 && line.find(";" + escaped + ";") != std::string::npos)
            lines.push_back(line);
        begin = end + 1;
    }
    return lines;
}

class ServiceTest : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(ensureAvahiDaemon()) << "no avahi-daemon"; }
};

} // namespace

TEST_F(ServiceTest, OwnPublishIsFoundByAvahiBrowseAndGoesWithStop)
{
    const std::string name = uniqueName("Zarv-own");
    const uint16_t port = freePort();
    ServiceEvents events;
    Bonjour::Service service("local", "_zarv-synth._tcp", name, port);
    service.setDelegate(&events);
    // The leading 7 is the length byte of the TXT string "ver=1.0", which has seven characters.
    service.setTxtRecord({ 7, 'v', 'e', 'r', '=', '1', '.', '0' });

    service.publish();
    service.publish(); // already publishing: nothing happens
    ASSERT_TRUE(events.waitPublished(10s)) << "register error " << events.publishError;
    EXPECT_EQ(events.publishing.load(), 1);
    EXPECT_EQ(events.publishedName, name);

    std::vector<std::string> lines;
    // A confirmed registration need not be visible to a separate browse yet, so this tries up to
    // 100 times with a pause after each empty result.
    for (int attempt = 0; attempt < 100 && lines.empty(); ++attempt)
    {
        lines = avahiBrowseLines(name);
        if (lines.empty())
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(";" + std::to_string(port) + ";\"ver=1.0\""), std::string::npos) << lines[0];

    service.stop();
    // Checked without waiting, so stop() has to call the delegate before it returns.
    EXPECT_EQ(events.stopped.load(), 1);
    service.stop(); // nothing left to stop
    EXPECT_EQ(events.stopped.load(), 1);
    for (int attempt = 0; attempt < 100 && !lines.empty(); ++attempt)
    {
        std::this_thread::sleep_for(100ms);
        lines = avahiBrowseLines(name);
    }
    EXPECT_TRUE(lines.empty());
}

TEST_F(ServiceTest, BrowserFindsResolvesAndLosesAPeerService)
{
    struct BrowserEvents : Bonjour::ServiceBrowser::Delegate
    {
        void browseStarting(Bonjour::ServiceBrowser*) override { ++starting; }
        void serviceFound(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool) override
        {
            std::lock_guard<std::mutex> guard(lock);
            // Services of the same type from other tests may turn up as well; only the wanted name
            // counts.
            if (service->getName() == wanted)
            {
                ++found;
                domain = service->getDomain();
                type = service->getType(); // as the daemon spells it ("_zarv-synth._tcp.")
            }
            changed.notify_all();
        }
        void serviceLost(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool) override
        {
            std::lock_guard<std::mutex> guard(lock);
            if (service->getName() == wanted)
                ++lost;
            changed.notify_all();
        }
        void browseStopped(Bonjour::ServiceBrowser*) override { ++stopped; }
        std::string wanted;
        std::string domain;
        std::string type;
        std::mutex lock;
        std::condition_variable changed;
        int found = 0;
        int lost = 0;
        std::atomic<int> starting { 0 };
        std::atomic<int> stopped { 0 };
    } events;
    // Set before browsing starts, because the callbacks compare against it.
    events.wanted = uniqueName("Zarv peer");
    const uint16_t port = freePort();

    Bonjour::ServiceBrowser browser;
    browser.setDelegate(&events);
    browser.browse("_zarv-synth._tcp", "local.");
    EXPECT_EQ(events.starting.load(), 1);

    // Announced only after browsing began, so the service has to arrive as a live change.
    AvahiPublisher publisher(events.wanted, port);
    {
        std::unique_lock<std::mutex> guard(events.lock);
        ASSERT_TRUE(events.changed.wait_for(guard, 15s, [&] { return events.found > 0; }));
    }
    // The lookup uses type and domain as the callback reported them, since the daemon's spelling
    // differs from the one given to browse().
    Bonjour::Service* service = browser.findService(events.wanted, events.type, events.domain);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->getPort(), 0); // browsed services start without a port
    ASSERT_TRUE(service->resolveAndWait(10000));
    EXPECT_EQ(service->getPort(), port);
    const std::string host = service->getHost();
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(host.back(), '.');
    EXPECT_TRUE(service->resolveAndWait(0)); // already resolved: no wait

    publisher.unpublish();
    {
        std::unique_lock<std::mutex> guard(events.lock);
        ASSERT_TRUE(events.changed.wait_for(guard, 15s, [&] { return events.lost > 0; }));
        // Resolving and losing the service must not have reported it as found a second time.
        EXPECT_EQ(events.found, 1);
    }
    EXPECT_EQ(browser.findService(events.wanted, events.type, events.domain), nullptr);

    browser.stop();
    browser.stop();
    EXPECT_EQ(events.stopped.load(), 1);
}

TEST_F(ServiceTest, ResolveErrorReachesTheDelegateAndStandardOutput)
{
    ServiceEvents events;
    Bonjour::Service ghost("local.", "_zarv-synth._tcp", uniqueName("Zarv ghost"), 0);
    ghost.setDelegate(&events);
    // The capture has to exist before resolve(), or an early error line would be missed.
    StdoutCapture output;
    ghost.resolve();
    ASSERT_TRUE(events.waitResolveFailed(30s));
    EXPECT_FALSE(ghost.isResolved());
    // The line follows the delegate call.
    EXPECT_TRUE(output.waitFor("DNSServiceResolve Error #" + std::to_string(events.resolveError) + "\n", 10s))
        << output.text();
}
