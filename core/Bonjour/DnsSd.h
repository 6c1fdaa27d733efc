#pragma once

#include <atomic>
#include <cstdint>
#include <string>

/** The DNS-SD client interface, bound at run time.

    The system's Bonjour-compatible client library (Avahi's libdns_sd.so.1)
    is opened on first use and each entry is looked up on first call. When
    the library or an entry is missing, the calls fail the way DNS-SD fails
    when its service is not running (kDNSServiceErr_ServiceNotRunning; no
    socket; nothing released), so the program runs without discovery.

    The functions live in namespace Bonjour so that they never interpose on
    the library's own symbols of the same names. */
namespace Bonjour
{

struct DNSServiceOpaque;
using DNSServiceRef = DNSServiceOpaque*;
using DNSServiceFlags = uint32_t;
using DNSServiceErrorType = int32_t;

constexpr DNSServiceFlags kDNSServiceFlagsMoreComing = 0x1;
constexpr DNSServiceFlags kDNSServiceFlagsAdd = 0x2;

constexpr uint16_t kDNSServiceType_A = 1;
constexpr uint16_t kDNSServiceClass_IN = 1;

constexpr DNSServiceErrorType kDNSServiceErr_NoError = 0;
constexpr DNSServiceErrorType kDNSServiceErr_BadParam = -65540;
constexpr DNSServiceErrorType kDNSServiceErr_BadReference = -65541;
constexpr DNSServiceErrorType kDNSServiceErr_ServiceNotRunning = -65563;

using DNSServiceRegisterReply = void (*)(DNSServiceRef sdRef, DNSServiceFlags flags,
    DNSServiceErrorType errorCode, const char* name, const char* regtype, const char* domain,
    void* context);

using DNSServiceBrowseReply = void (*)(DNSServiceRef sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, DNSServiceErrorType errorCode, const char* serviceName,
    const char* regtype, const char* replyDomain, void* context);

using DNSServiceResolveReply = void (*)(DNSServiceRef sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, DNSServiceErrorType errorCode, const char* fullname,
    const char* hosttarget, uint16_t port /* network byte order */, uint16_t txtLen,
    const unsigned char* txtRecord, void* context);

using DNSServiceQueryRecordReply = void (*)(DNSServiceRef sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, DNSServiceErrorType errorCode, const char* fullname, uint16_t rrtype,
    uint16_t rrclass, uint16_t rdlen, const void* rdata, uint32_t ttl, void* context);

/** One opened DNS-SD client library with its cached entries.

    Callable from any thread. A null service reference is never handed to the
    library (Avahi's library asserts on one): the socket query answers -1,
    processing answers kDNSServiceErr_BadReference and releasing does nothing.
    A null out-reference answers kDNSServiceErr_BadParam. */
class DnsSdLibrary
{
public:
    /** The library the process uses. */
    static constexpr const char* defaultFileName = "libdns_sd.so.1";

    /** Opens the library by file name (the loader's search order). A library
        that cannot be opened leaves every call at its failure value. */
    explicit DnsSdLibrary(const std::string& fileName);

    /** Closes the library. */
    ~DnsSdLibrary();

    DnsSdLibrary(const DnsSdLibrary&) = delete;
    DnsSdLibrary& operator=(const DnsSdLibrary&) = delete;

    /** The process-wide library, opened on the first call and kept open until
        the process ends (threads may call into it until then). */
    static DnsSdLibrary& getDefault();

    bool isLoaded() const { return handle.load() != nullptr; }

    /** Closes the library early; from then on every call fails as if it
        were missing. Only for when no other thread calls into it. */
    void unload();

    int DNSServiceRefSockFD(DNSServiceRef sdRef);
    DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef);
    void DNSServiceRefDeallocate(DNSServiceRef sdRef);
    DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags,
        uint32_t interfaceIndex, const char* name, const char* regtype, const char* domain,
        const char* host, uint16_t port, uint16_t txtLen, const void* txtRecord,
        DNSServiceRegisterReply callBack, void* context);
    DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags,
        uint32_t interfaceIndex, const char* regtype, const char* domain,
        DNSServiceBrowseReply callBack, void* context);
    DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
        uint32_t interfaceIndex, const char* name, const char* regtype, const char* domain,
        DNSServiceResolveReply callBack, void* context);
    DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags,
        uint32_t interfaceIndex, const char* fullname, uint16_t rrtype, uint16_t rrclass,
        DNSServiceQueryRecordReply callBack, void* context);

private:
    enum Entry { SockFD, ProcessResult, Deallocate, Register, Browse, Resolve, QueryRecord, EntryCount };

    /** The entry's address, looked up and cached on first use; null when the
        library or the entry is missing (a missing entry is asked for again
        on the next call). */
    void* entry(Entry which);

    std::atomic<void*> handle { nullptr };
    std::atomic<void*> entries[EntryCount] = {};
};

// The process-wide binding: each forwards to DnsSdLibrary::getDefault().
int DNSServiceRefSockFD(DNSServiceRef sdRef);
DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef);
void DNSServiceRefDeallocate(DNSServiceRef sdRef);
DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, const char* name, const char* regtype, const char* domain,
    const char* host, uint16_t port, uint16_t txtLen, const void* txtRecord,
    DNSServiceRegisterReply callBack, void* context);
DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, const char* regtype, const char* domain,
    DNSServiceBrowseReply callBack, void* context);
DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, const char* name, const char* regtype, const char* domain,
    DNSServiceResolveReply callBack, void* context);
DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, const char* fullname, uint16_t rrtype, uint16_t rrclass,
    DNSServiceQueryRecordReply callBack, void* context);

} // namespace Bonjour
