/*
 * Turns browser and resolver notifications into delayed reports to one delegate. A notification
 * updates the list of found services where needed and restarts the timer through changed(); when
 * the timer fires, timerCallback() filters the list and calls the delegate. The lock guards the
 * list, the delegate and the closing flag, which the notifying and reporting threads share.
 */
#include "Discovery/NetworkDiscovery.h"

#include "Discovery/ThreadReportTimer.h"

#include <algorithm>

namespace Calypter
{

void NetworkDiscovery::Delegate::devicesChanged(const std::vector<Bonjour::Service*>&, int) {}

ReportTimer::Factory NetworkDiscovery::defaultTimerFactory()
{
    return &ThreadReportTimer::create;
}

NetworkDiscovery::NetworkDiscovery(const std::vector<std::string>& names,
    const ReportTimer::Factory& timerFactory, int delayMs)
    : browser(std::make_unique<Bonjour::ServiceBrowser>()),
      acceptedNames(names),
      reportDelayMs(delayMs)
{
    // The timer must exist before browsing starts, since a notification may come at once and
    // changed() uses the timer without a null check.
    timer = timerFactory([this] { timerCallback(); });
    browser->setDelegate(this);
    browser->browse(serviceType, serviceDomain);
}

NetworkDiscovery::~NetworkDiscovery()
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        closing = true; // notifications no longer start the timer; a firing does nothing
    }
    // Done with the lock released: a callback that has already begun may be waiting for the lock,
    // and the timer's destruction waits for that callback.
    timer.reset(); // no report runs after this
    browser->stop();
    browser.reset(); // deletes the services; their resolvers go with them
}

void NetworkDiscovery::setDelegate(Delegate* newDelegate)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    delegate = newDelegate;
}

void NetworkDiscovery::changed()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!closing)
        timer->startTimer(reportDelayMs);
}

void NetworkDiscovery::serviceFound(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool)
{
    service->setDelegate(this);
    service->resolve();
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        foundServices.push_back(service);
    }
    changed();
}

void NetworkDiscovery::serviceLost(Bonjour::ServiceBrowser*, Bonjour::Service* service, bool)
{
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // From here on timerCallback() can no longer reach this service, which belongs to the
        // browser.
        foundServices.erase(std::remove(foundServices.begin(), foundServices.end(), service), foundServices.end());
    }
    changed();
}

void NetworkDiscovery::serviceResolveFailed(Bonjour::Service*, uint32_t, Bonjour::DNSServiceErrorType)
{
    // The service stays in the list and counts as unresolved for as long as isResolved() is false.
    changed();
}

void NetworkDiscovery::serviceResolved(Bonjour::Service*)
{
    changed();
}

void NetworkDiscovery::timerCallback()
{
    // The lock is held through the delegate call; being recursive, it lets the delegate call
    // setDelegate() from inside the report.
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (closing)
        return;
    timer->stopTimer(); // one report per burst of changes

    reportList.clear();
    int unresolvedCount = 0;
    for (Bonjour::Service* service : foundServices)
    {
        if (!service->isResolved())
        {
            // Counted before the name test, so services with names outside the accepted ones are
            // included.
            ++unresolvedCount;
            continue;
        }
        const std::string& name = service->getName();
        if (acceptedNames.empty())
        {
            reportList.push_back(service);
            continue;
        }
        // Compares prefixes: "Ab" accepts "Abc" but not "abc". A name shorter than the prefix
        // simply compares unequal.
        for (const std::string& accepted : acceptedNames)
            if (name.compare(0, accepted.size(), accepted) == 0)
                reportList.push_back(service);
    }

    if (delegate != nullptr)
        delegate->devicesChanged(reportList, unresolvedCount);
}

} // namespace Calypter
