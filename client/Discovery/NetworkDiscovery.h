#pragma once

#include "Bonjour/Service.h"
#include "Bonjour/ServiceBrowser.h"
#include "Discovery/ReportTimer.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

/** Lists the instruments on the local network.

    Browses "_zarv-synth._tcp" in "local.", resolves every service found and,
    reportDelayMs after the last change (found, lost, resolved or failed),
    hands the delegate the resolved services whose names begin with one of the
    accepted names (case-sensitive; an empty list accepts every service), with
    the number of services not resolved.

    Found, lost and resolve notifications run on the "Bonjour" thread; the
    report runs on the report timer's thread (the application's message
    thread), under the discovery's lock. */
class NetworkDiscovery : public Bonjour::ServiceBrowser::Delegate, public Bonjour::Service::Delegate
{
public:
    class Delegate
    {
    public:
        virtual ~Delegate() = default;

        /** The listed services stay valid until the next report (each until
            that service is lost). Runs under the discovery's lock: it must
            not wait for the "Bonjour" thread nor delete the discovery. */
        virtual void devicesChanged(const std::vector<Bonjour::Service*>& services, int unresolvedCount);
    };

    static constexpr const char* serviceType = "_zarv-synth._tcp";
    static constexpr const char* serviceDomain = "local.";
    static constexpr int defaultReportDelayMs = 100;

    /** Starts browsing at once.
        @param acceptedNames prefixes of the service names to report.
        @param timerFactory  makes the timer that delivers reports. */
    explicit NetworkDiscovery(const std::vector<std::string>& acceptedNames,
        const ReportTimer::Factory& timerFactory = defaultTimerFactory(),
        int reportDelayMs = defaultReportDelayMs);

    /** Stops browsing and reporting; no notification or report runs after it
        returns. Call it on the thread that delivers reports, never from
        inside devicesChanged. */
    ~NetworkDiscovery() override;

    NetworkDiscovery(const NetworkDiscovery&) = delete;
    NetworkDiscovery& operator=(const NetworkDiscovery&) = delete;

    /** Does not take ownership; null drops the reports. */
    void setDelegate(Delegate* delegate);

    /** A factory of ThreadReportTimer (reports on a thread of their own). */
    static ReportTimer::Factory defaultTimerFactory();

    // Bonjour::ServiceBrowser::Delegate
    void serviceFound(Bonjour::ServiceBrowser* browser, Bonjour::Service* service, bool moreComing) override;
    void serviceLost(Bonjour::ServiceBrowser* browser, Bonjour::Service* service, bool moreComing) override;

    // Bonjour::Service::Delegate
    void serviceResolveFailed(Bonjour::Service* service, uint32_t interfaceIndex,
        Bonjour::DNSServiceErrorType errorCode) override;
    void serviceResolved(Bonjour::Service* service) override;

private:
    void changed();
    void timerCallback();

    std::unique_ptr<Bonjour::ServiceBrowser> browser;
    std::vector<Bonjour::Service*> foundServices; // the browser's, in the order found
    std::recursive_mutex lock;                    // the discovery's lock
    std::vector<Bonjour::Service*> reportList;
    const std::vector<std::string> acceptedNames;
    Delegate* delegate = nullptr;
    const int reportDelayMs;
    bool closing = false;
    std::unique_ptr<ReportTimer> timer;
};

} // namespace Calypter
