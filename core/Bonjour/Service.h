#pragma once

#include "Bonjour/DnsSd.h"

#include <Poco/Event.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Bonjour
{

class ServiceBrowser;

/** One DNS-SD service: name, type and domain, and the host, port and TXT
    record that a resolve finds or that publishing announces.

    Replies and their delegate calls run on the "Bonjour" thread. publish(),
    stop() and deletion run on the owner's thread; resolve() on any thread.
    The resolved data may be read from any thread while replies update it. */
class Service
{
public:
    /** Notifications of one service; every default does nothing. */
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void servicePublishing(Service* service);
        virtual void servicePublishFailed(Service* service, DNSServiceErrorType errorCode,
            const std::string& name, const std::string& type, const std::string& domain);
        /** The registered name may differ from the service's own after a name conflict. */
        virtual void servicePublished(Service* service, DNSServiceErrorType errorCode,
            const std::string& name, const std::string& type, const std::string& domain);
        virtual void serviceResolveFailed(Service* service, uint32_t interfaceIndex,
            DNSServiceErrorType errorCode);
        virtual void serviceResolved(Service* service);
        virtual void serviceStopped(Service* service);

        /** The process-wide delegate that does nothing. */
        static Delegate& noOp();
    };

    Service(const std::string& domain, const std::string& type, const std::string& name, uint16_t port);

    /** Stops (telling the delegate when a publisher or resolver existed). */
    ~Service();

    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    /** Does not take ownership; null installs the no-op delegate. */
    void setDelegate(Delegate* delegate);

    /** Registers the service (host, port and TXT record as set). Does nothing
        while publishing. */
    void publish(DNSServiceFlags flags = 0);

    /** Starts an asynchronous resolve without time-out; the resolver stays
        until stop() or deletion, and later replies update the data again.
        Does nothing while resolving. */
    void resolve();

    /** True at once when resolved; otherwise starts a resolve (unless one
        runs) and waits up to waitMs for a reply. Never call it on the
        "Bonjour" thread, which serves the reply. */
    bool resolveAndWait(int waitMs);

    /** Ends publishing and resolving and tells the delegate serviceStopped;
        does nothing when neither runs. */
    void stop();

    const std::string& getName() const { return name; }
    const std::string& getType() const { return type; }
    const std::string& getDomain() const { return domain; }

    std::string getHost() const;
    uint16_t getPort() const;
    std::vector<uint8_t> getTxtRecord() const;
    bool isResolved() const;

    /** The host to announce when publishing; empty means this machine. */
    void setHost(const std::string& host);
    /** The TXT record to announce when publishing (at most 65535 bytes are sent). */
    void setTxtRecord(const std::vector<uint8_t>& txtRecord);

private:
    friend class ServiceBrowser;
    class Publisher;
    class Resolver;

    static void registerReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode,
        const char* name, const char* regtype, const char* domain, void* context);
    static void resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t interfaceIndex,
        DNSServiceErrorType errorCode, const char* fullname, const char* hosttarget,
        uint16_t port, uint16_t txtLen, const unsigned char* txtRecord, void* context);

    void handleRegisterReply(DNSServiceErrorType errorCode, const char* name,
        const char* regtype, const char* domain);
    void handleResolveReply(uint32_t interfaceIndex, DNSServiceErrorType errorCode,
        const char* hosttarget, uint16_t portNetworkOrder, uint16_t txtLen,
        const unsigned char* txtRecord);

    Delegate& delegate() const { return *currentDelegate.load(); }

    const std::string domain;
    const std::string name;
    const std::string type;

    mutable std::mutex dataLock; // host, port, TXT record and resolved flag
    std::string host;
    std::vector<uint8_t> txtRecord;
    uint16_t port;
    bool resolved = false;

    std::atomic<Delegate*> currentDelegate;
    Poco::Event resolveEvent { Poco::Event::EVENT_AUTORESET };

    // Under the dispatch lock (ProcessResultHandler::dispatchLock()).
    Publisher* publisher = nullptr;
    Resolver* resolver = nullptr;
    int addCount = 0; // the browser's count of outstanding add replies
};

} // namespace Bonjour
