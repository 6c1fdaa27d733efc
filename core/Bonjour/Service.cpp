/*
 * Publishes and resolves one DNS-SD service through handlers that point back to it. publish() and
 * resolve() start a library operation with the handler as its context. The "Bonjour" thread later
 * calls the static reply functions, which pass the reply to the Service while the handler still
 * has an owner, and from there to the delegate. stop() cuts that path under the dispatch lock.
 * That lock also covers the two handler pointers, while dataLock covers the values that replies
 * update and other threads read.
 */
#include "Bonjour/Service.h"

#include "Bonjour/ProcessResultHandler.h"

#include <arpa/inet.h>

#include <cstdio>

namespace Bonjour
{

using DispatchGuard = std::lock_guard<std::recursive_mutex>;

class Service::Publisher : public OwnedProcessResultHandler<Service>
{
public:
    using OwnedProcessResultHandler::OwnedProcessResultHandler;
};

class Service::Resolver : public OwnedProcessResultHandler<Service>
{
public:
    using OwnedProcessResultHandler::OwnedProcessResultHandler;
};

// --- Delegate ---------------------------------------------------------------

void Service::Delegate::servicePublishing(Service*) {}
void Service::Delegate::servicePublishFailed(Service*, DNSServiceErrorType, const std::string&,
    const std::string&, const std::string&) {}
void Service::Delegate::servicePublished(Service*, DNSServiceErrorType, const std::string&,
    const std::string&, const std::string&) {}
void Service::Delegate::serviceResolveFailed(Service*, uint32_t, DNSServiceErrorType) {}
void Service::Delegate::serviceResolved(Service*) {}
void Service::Delegate::serviceStopped(Service*) {}

Service::Delegate& Service::Delegate::noOp()
{
    static Delegate* const instance = new Delegate; // lives for the whole run
    return *instance;
}

// --- Service ----------------------------------------------------------------

Service::Service(const std::string& domain, const std::string& type, const std::string& name, uint16_t port)
    : domain(domain), name(name), type(type), port(port), currentDelegate(&Delegate::noOp())
{
}

Service::~Service()
{
    // A reply running on the "Bonjour" thread holds the dispatch lock that stop() takes, so it
    // finishes before the members go. The delegate must still be alive when a publisher or
    // resolver exists, because stop() calls it.
    stop();
}

void Service::setDelegate(Delegate* newDelegate)
{
    // Null is replaced here so that delegate() can dereference the pointer without a check.
    currentDelegate.store(newDelegate != nullptr ? newDelegate : &Delegate::noOp());
}

std::string Service::getHost() const
{
    std::lock_guard<std::mutex> guard(dataLock);
    return host;
}

uint16_t Service::getPort() const
{
    std::lock_guard<std::mutex> guard(dataLock);
    return port;
}

std::vector<uint8_t> Service::getTxtRecord() const
{
    std::lock_guard<std::mutex> guard(dataLock);
    return txtRecord;
}

bool Service::isResolved() const
{
    std::lock_guard<std::mutex> guard(dataLock);
    return resolved;
}

void Service::setHost(const std::string& newHost)
{
    std::lock_guard<std::mutex> guard(dataLock);
    host = newHost;
}

void Service::setTxtRecord(const std::vector<uint8_t>& newRecord)
{
    std::lock_guard<std::mutex> guard(dataLock);
    txtRecord = newRecord;
}

void Service::publish(DNSServiceFlags flags)
{
    // Held to the end, so the "Bonjour" thread cannot run the reply callback before publisher is
    // set.
    DispatchGuard dispatch(ProcessResultHandler::dispatchLock());
    if (publisher != nullptr)
        return;
    auto* handler = new Publisher(this);
    delegate().servicePublishing(this);

    std::string announcedHost;
    std::vector<uint8_t> record;
    uint16_t announcedPort = 0;
    {
        // Copies the values so that dataLock is not held during the library call.
        std::lock_guard<std::mutex> guard(dataLock);
        announcedHost = host;
        record = txtRecord;
        announcedPort = port;
    }
    const auto txtLength = static_cast<uint16_t>(record.size());
    // The port goes out in network byte order: 631 (0x0277) becomes the bytes 02 77. The context
    // is the handler, not this, because the handler can outlive a Service deleted while a reply is
    // on its way.
    DNSServiceRegister(handler->reference(), flags, 0, name.c_str(), type.c_str(), domain.c_str(),
        announcedHost.empty() ? nullptr : announcedHost.c_str(), htons(announcedPort), txtLength,
        txtLength != 0 ? record.data() : nullptr, &Service::registerReply, handler);
    handler->start();
    handler->retain();
    // Kept even when start() returned false, so publish() does nothing more until stop() has
    // cleared it.
    publisher = handler;
}

void Service::resolve()
{
    DispatchGuard dispatch(ProcessResultHandler::dispatchLock());
    if (resolver != nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(dataLock);
        // Only the flag is reset; host, port and TXT record keep their earlier values until a
        // reply replaces them.
        resolved = false;
    }
    auto* handler = new Resolver(this);
    DNSServiceResolve(handler->reference(), 0, 0, name.c_str(), type.c_str(), domain.c_str(),
        &Service::resolveReply, handler);
    handler->start();
    handler->retain();
    resolver = handler;
}

bool Service::resolveAndWait(int waitMs)
{
    if (isResolved())
        return true;
    resolve();
    resolveEvent.tryWait(static_cast<long>(waitMs < 0 ? 0 : waitMs));
    // The flag decides the result, not the outcome of the wait. A negative waitMs counts as 0.
    return isResolved();
}

void Service::stop()
{
    DispatchGuard dispatch(ProcessResultHandler::dispatchLock());
    if (publisher == nullptr && resolver == nullptr)
        return;
    if (publisher != nullptr)
    {
        // The order matters. Emptying owner silences a reply that servePass() has already picked,
        // and stop() must come before release(), after which the "Bonjour" thread may delete the
        // handler at any moment.
        publisher->owner = nullptr;
        publisher->stop();
        publisher->release();
        publisher = nullptr;
    }
    if (resolver != nullptr)
    {
        resolver->owner = nullptr;
        resolver->stop();
        resolver->release();
        resolver = nullptr;
    }
    // Reached only when something was running, so a second stop() does not notify again. The call
    // is made with the dispatch lock held.
    delegate().serviceStopped(this);
}

void Service::registerReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode,
    const char* name, const char* regtype, const char* domain, void* context)
{
    auto* handler = static_cast<Publisher*>(context);
    // The owner is empty when stop() ran after servePass() had picked this handler but before the
    // callback got the dispatch lock.
    if (handler->owner != nullptr)
        handler->owner->handleRegisterReply(errorCode, name, regtype, domain);
}

void Service::resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex,
    DNSServiceErrorType errorCode, const char*, const char* hosttarget, uint16_t port,
    uint16_t txtLen, const unsigned char* txtRecord, void* context)
{
    auto* handler = static_cast<Resolver*>(context);
    if (handler->owner != nullptr)
        handler->owner->handleResolveReply(interfaceIndex, errorCode, hosttarget, port, txtLen, txtRecord);
}

void Service::handleRegisterReply(DNSServiceErrorType errorCode, const char* registeredName,
    const char* regtype, const char* registeredDomain)
{
    // A std::string must not be built from a null pointer, so a missing text becomes an empty one.
    const std::string n = registeredName ? registeredName : "";
    const std::string t = regtype ? regtype : "";
    const std::string d = registeredDomain ? registeredDomain : "";
    if (errorCode != kDNSServiceErr_NoError)
        delegate().servicePublishFailed(this, errorCode, n, t, d);
    else
        delegate().servicePublished(this, errorCode, n, t, d);
}

void Service::handleResolveReply(uint32_t interfaceIndex, DNSServiceErrorType errorCode,
    const char* hosttarget, uint16_t portNetworkOrder, uint16_t txtLen, const unsigned char* record)
{
    // A failed reply leaves the stored data and the resolved flag as they were. It does not set
    // resolveEvent either, so it does not end the wait in resolveAndWait().
    if (errorCode != kDNSServiceErr_NoError)
    {
        delegate().serviceResolveFailed(this, interfaceIndex, errorCode);
        std::printf("DNSServiceResolve Error #%d\n", static_cast<int>(errorCode));
        std::fflush(stdout);
        return;
    }
    {
        // Released before the delegate is called, so that serviceResolved() may use getHost() and
        // the other getters; they take the same lock, which is not recursive.
        std::lock_guard<std::mutex> guard(dataLock);
        host = hosttarget ? hosttarget : "";
        port = ntohs(portNetworkOrder);
        if (record != nullptr)
            txtRecord.assign(record, record + txtLen);
        else
            txtRecord.clear();
        resolved = true;
    }
    // Set after the data is stored, so a waiter woken by it finds the new values.
    resolveEvent.set();
    delegate().serviceResolved(this);
}

} // namespace Bonjour
