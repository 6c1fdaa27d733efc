/*
 * Keeps a list of the services that DNS-SD replies report for one browse, and tells a delegate
 * about changes. Each browse() creates a handler whose owner pointer leads back to the browser;
 * browseReply follows that pointer into handleBrowseReply, which updates the list. Clearing the
 * pointer is how stop() and a new browse() cut off an old handler. Public entry points take the
 * recursive dispatch lock, so they can nest and a delegate can call back into them.
 */
#include "Bonjour/ServiceBrowser.h"

#include "Bonjour/ProcessResultHandler.h"

#include <algorithm>

namespace Bonjour
{

using DispatchGuard = std::lock_guard<std::recursive_mutex>;

class ServiceBrowser::ServiceEnumerator : public OwnedProcessResultHandler<ServiceBrowser>
{
public:
    using OwnedProcessResultHandler::OwnedProcessResultHandler;
};

void ServiceBrowser::Delegate::serviceFound(ServiceBrowser*, Service*, bool) {}
void ServiceBrowser::Delegate::serviceLost(ServiceBrowser*, Service*, bool) {}
void ServiceBrowser::Delegate::browseStarting(ServiceBrowser*) {}
void ServiceBrowser::Delegate::browseFailed(ServiceBrowser*, uint32_t, DNSServiceErrorType) {}
void ServiceBrowser::Delegate::browseStopped(ServiceBrowser*) {}

ServiceBrowser::Delegate& ServiceBrowser::Delegate::noOp()
{
    // Never deleted, so a browser destroyed during static destruction can still call it.
    static Delegate* const instance = new Delegate; // lives for the whole run
    return *instance;
}

ServiceBrowser::ServiceBrowser()
    : delegate(&Delegate::noOp())
{
}

ServiceBrowser::~ServiceBrowser()
{
    DispatchGuard dispatch(ProcessResultHandler::dispatchLock());
    // Still calls browseStopped when browsing, so the delegate must outlive the browser or be
    // replaced first.
    stop();
    services.clear(); // each service drops its resolver
}

void ServiceBrowser::setDelegate(Delegate* newDelegate)
{
    DispatchGuard dispatch(ProcessResultHandler::dispatchLock());
    // The pointer is never null, which is why the calls through it are unchecked.
    delegate = newDelegate != nullptr ? newDelegate : &Delegate::noOp();
}

void ServiceBrowser::browse(const std::string& type, const std::string& domain)
{
    DispatchGuard dispatch(ProcessResultHandler::dispatchLock());
    services.clear();

    auto* handler = new ServiceEnumerator(this);
    delegate->browseStarting(this);
    DNSServiceBrowse(handler->reference(), 0, 0, type.c_str(), domain.c_str(),
        &ServiceBrowser::browseReply, handler);
    handler->start();
    // This reference belongs to the enumerator field; stop() or the next browse() releases it.
    handler->retain();

    // Read only after browseStarting, because a delegate that calls stop() there changes the
    // field.
    ServiceEnumerator* previous = enumerator;
    enumerator = handler;
    if (previous != nullptr)
    {
        previous->owner = nullptr; // its late replies must not reach the new list
        previous->stop();
        previous->release();
    }
}

void ServiceBrowser::stop()
{
    DispatchGuard dispatch(ProcessResultHandler::dispatchLock());
    if (enumerator == nullptr)
        return;
    enumerator->owner = nullptr;
    enumerator->stop();
    enumerator->release();
    enumerator = nullptr;
    // Told last, with enumerator already null, so a delegate may call browse() or stop() from
    // here.
    delegate->browseStopped(this);
}

std::vector<std::unique_ptr<Service>>::const_iterator ServiceBrowser::find(
    const std::string& name, const std::string& type, const std::string& domain) const
{
    return std::find_if(services.begin(), services.end(), [&](const std::unique_ptr<Service>& service) {
        return service->getName() == name && service->getType() == type && service->getDomain() == domain;
    });
}

Service* ServiceBrowser::findService(const std::string& name, const std::string& type, const std::string& domain) const
{
    DispatchGuard dispatch(ProcessResultHandler::dispatchLock());
    auto it = find(name, type, domain);
    return it == services.end() ? nullptr : it->get();
}

std::size_t ServiceBrowser::getNumServices() const
{
    DispatchGuard dispatch(ProcessResultHandler::dispatchLock());
    return services.size();
}

void ServiceBrowser::browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
    DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
    const char* replyDomain, void* context)
{
    auto* handler = static_cast<ServiceEnumerator*>(context);
    // A null owner marks a handler that was stopped or replaced; its reply is dropped.
    if (handler->owner != nullptr)
        handler->owner->handleBrowseReply(flags, interfaceIndex, errorCode, serviceName, regtype, replyDomain);
}

void ServiceBrowser::handleBrowseReply(DNSServiceFlags flags, uint32_t interfaceIndex,
    DNSServiceErrorType errorCode, const char* serviceName, const char* regtype, const char* replyDomain)
{
    if (errorCode != kDNSServiceErr_NoError)
    {
        // An error leaves both the list and the enumerator as they are.
        delegate->browseFailed(this, interfaceIndex, errorCode);
        return;
    }
    const std::string name = serviceName ? serviceName : "";
    const std::string type = regtype ? regtype : "";
    const std::string domain = replyDomain ? replyDomain : "";
    const bool moreComing = (flags & kDNSServiceFlagsMoreComing) != 0;

    // The interface is not part of the key, so the same service seen on two interfaces shares one
    // entry and its addCount.
    auto it = find(name, type, domain);
    // Saved now because push_back below invalidates the iterator.
    const bool wasListed = it != services.end();
    Service* service = nullptr;
    if (wasListed)
        service = it->get();
    else
    {
        services.push_back(std::make_unique<Service>(domain, type, name, 0));
        service = services.back().get();
    }

    if (flags & kDNSServiceFlagsAdd)
    {
        ++service->addCount;
        if (!wasListed)
            delegate->serviceFound(this, service, moreComing);
        // Nothing touches service after serviceFound, since the delegate may have browsed again
        // and deleted it.
        return;
    }

    // With a count starting at 0, two adds give 2; the first removal leaves 1 and keeps the
    // service, the second reaches 0 and reports it lost.
    if (--service->addCount <= 0)
    {
        delegate->serviceLost(this, service, moreComing);
        // The delegate may have browsed again, which emptied the list.
        auto again = std::find_if(services.begin(), services.end(),
            [service](const std::unique_ptr<Service>& listed) { return listed.get() == service; });
        // The search compares addresses only, as service may already be deleted.
        if (again != services.end())
            services.erase(again);
    }
}

} // namespace Bonjour
