#pragma once

#include "Bonjour/DnsSd.h"
#include "Bonjour/Service.h"

#include <memory>
#include <string>
#include <vector>

namespace Bonjour
{

/** Browses one service type in one domain and keeps the services seen, in the
    order first seen; reports each as found once and as lost after its last
    removal.

    Replies and delegate calls run on the "Bonjour" thread; browse(), stop()
    and deletion run on the owner's thread. The browser owns its services; a
    delegate must not keep a service pointer beyond its lost notification. */
class ServiceBrowser
{
public:
    /** Notifications of a browser; every default does nothing. */
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void serviceFound(ServiceBrowser* browser, Service* service, bool moreComing);
        /** The service is deleted when this returns. */
        virtual void serviceLost(ServiceBrowser* browser, Service* service, bool moreComing);
        virtual void browseStarting(ServiceBrowser* browser);
        virtual void browseFailed(ServiceBrowser* browser, uint32_t interfaceIndex, DNSServiceErrorType errorCode);
        virtual void browseStopped(ServiceBrowser* browser);

        /** The process-wide delegate that does nothing. */
        static Delegate& noOp();
    };

    ServiceBrowser();

    /** Stops (telling the delegate when browsing), then deletes the services. */
    virtual ~ServiceBrowser();

    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

    /** Does not take ownership; null installs the no-op delegate. */
    void setDelegate(Delegate* delegate);

    /** Deletes the listed services and starts browsing afresh. */
    void browse(const std::string& type, const std::string& domain);

    /** Ends browsing and tells the delegate browseStopped; the list stays.
        Does nothing when not browsing. */
    void stop();

    /** The listed service with exactly these strings, or null. */
    Service* findService(const std::string& name, const std::string& type, const std::string& domain) const;

    /** The number of listed services. */
    std::size_t getNumServices() const;

private:
    class ServiceEnumerator;

    static void browseReply(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
        DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
        const char* replyDomain, void* context);
    void handleBrowseReply(DNSServiceFlags flags, uint32_t interfaceIndex, DNSServiceErrorType errorCode,
        const char* serviceName, const char* regtype, const char* replyDomain);

    std::vector<std::unique_ptr<Service>>::const_iterator find(
        const std::string& name, const std::string& type, const std::string& domain) const;

    Delegate* delegate;
    // Under the dispatch lock (ProcessResultHandler::dispatchLock()).
    ServiceEnumerator* enumerator = nullptr;
    std::vector<std::unique_ptr<Service>> services;
};

} // namespace Bonjour
