/*
 * Forwards the DNS service discovery calls to a shared library that is opened at run time, so the
 * program can start without it. The class methods get their function through entry(), which looks
 * a symbol up when first needed and caches its address; the free functions at the end pass
 * everything to one default library object. If the library or a symbol is missing, calls with an
 * error code report that the service is not running, the socket query gives -1 and deallocation
 * does nothing. An address from entry() is valid only until unload(), so no call may still be
 * under way at that point.
 */
#include "Bonjour/DnsSd.h"

#include <dlfcn.h>

namespace Bonjour
{
namespace
{
// entry() indexes this list with an Entry value, so the order must match that enumeration. With
// two names swapped, a function would be called through the wrong signature.
const char* const entryNames[] = {
    "DNSServiceRefSockFD", "DNSServiceProcessResult", "DNSServiceRefDeallocate",
    "DNSServiceRegister", "DNSServiceBrowse", "DNSServiceResolve", "DNSServiceQueryRecord",
};

using SockFDFunction = int (*)(DNSServiceRef);
using ProcessResultFunction = DNSServiceErrorType (*)(DNSServiceRef);
using DeallocateFunction = void (*)(DNSServiceRef);
using RegisterFunction = DNSServiceErrorType (*)(DNSServiceRef*, DNSServiceFlags, uint32_t,
    const char*, const char*, const char*, const char*, uint16_t, uint16_t, const void*,
    DNSServiceRegisterReply, void*);
using BrowseFunction = DNSServiceErrorType (*)(DNSServiceRef*, DNSServiceFlags, uint32_t,
    const char*, const char*, DNSServiceBrowseReply, void*);
using ResolveFunction = DNSServiceErrorType (*)(DNSServiceRef*, DNSServiceFlags, uint32_t,
    const char*, const char*, const char*, DNSServiceResolveReply, void*);
using QueryRecordFunction = DNSServiceErrorType (*)(DNSServiceRef*, DNSServiceFlags, uint32_t,
    const char*, uint16_t, uint16_t, DNSServiceQueryRecordReply, void*);

// dlsym returns a plain object pointer, and POSIX allows turning it into a function pointer. The
// compiler cannot check the result, so the aliases above must match the library's real signatures.
template <typename Function>
Function as(void* address)
{
    return reinterpret_cast<Function>(address);
}
} // namespace

// RTLD_NOW resolves the library's undefined symbols at once, so a missing dependency shows up here
// and not in the middle of a later call. RTLD_LOCAL keeps its symbols out of the lookup for
// libraries loaded afterwards. If opening fails, the handle is null, which entry() checks; nothing
// is thrown.
DnsSdLibrary::DnsSdLibrary(const std::string& fileName)
    : handle(dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL))
{
}

DnsSdLibrary::~DnsSdLibrary()
{
    unload();
}

DnsSdLibrary& DnsSdLibrary::getDefault()
{
    // Never destroyed: the result thread may still call in while the process ends.
    static DnsSdLibrary* const library = new DnsSdLibrary(defaultFileName);
    return *library;
}

void DnsSdLibrary::unload()
{
    // The cached addresses point into the library, so they are cleared before it is closed.
    for (auto& cached : entries)
        cached.store(nullptr);
    // The exchange hands the handle to one caller only. A second unload(), such as the
    // destructor's after an explicit call, gets null and does not close it again.
    if (void* opened = handle.exchange(nullptr))
        dlclose(opened);
}

void* DnsSdLibrary::entry(Entry which)
{
    std::atomic<void*>& cached = entries[which];
    // The handle is tested before the cache, so a leftover address is not returned once the
    // library has been unloaded.
    void* opened = handle.load();
    if (opened == nullptr)
    {
        // A lookup that overlaps unload() can store its address after the table was cleared; this
        // removes it.
        cached.store(nullptr);
        return nullptr;
    }
    void* address = cached.load();
    if (address == nullptr)
    {
        // Two threads may both get here for the same entry; they find the same address, so storing
        // it twice changes nothing. A symbol that is not found stays null and is looked up again
        // on the next call.
        address = dlsym(opened, entryNames[which]);
        cached.store(address);
    }
    return address;
}

int DnsSdLibrary::DNSServiceRefSockFD(DNSServiceRef sdRef)
{
    // A null reference and a missing library both give -1, so callers must test for it before
    // waiting on the descriptor.
    if (sdRef == nullptr)
        return -1;
    void* address = entry(SockFD);
    return address ? as<SockFDFunction>(address)(sdRef) : -1;
}

// The library invokes the registered callbacks from within this call, on the calling thread. A
// missing library is reported ahead of a null reference, so a null sdRef gives
// kDNSServiceErr_BadReference only when the function was found.
DNSServiceErrorType DnsSdLibrary::DNSServiceProcessResult(DNSServiceRef sdRef)
{
    void* address = entry(ProcessResult);
    if (address == nullptr)
        return kDNSServiceErr_ServiceNotRunning;
    if (sdRef == nullptr)
        return kDNSServiceErr_BadReference;
    return as<ProcessResultFunction>(address)(sdRef);
}

void DnsSdLibrary::DNSServiceRefDeallocate(DNSServiceRef sdRef)
{
    // Accepting null lets cleanup code call this for a reference that was never filled in.
    if (sdRef == nullptr)
        return;
    if (void* address = entry(Deallocate))
        as<DeallocateFunction>(address)(sdRef);
}

// On the two early returns nothing is written through sdRef, so the caller's reference keeps its
// earlier value. The port is passed on unchanged, and the API expects it in network byte order.
DNSServiceErrorType DnsSdLibrary::DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, const char* name, const char* regtype, const char* domain,
    const char* host, uint16_t port, uint16_t txtLen, const void* txtRecord,
    DNSServiceRegisterReply callBack, void* context)
{
    void* address = entry(Register);
    if (address == nullptr)
        return kDNSServiceErr_ServiceNotRunning;
    if (sdRef == nullptr)
        return kDNSServiceErr_BadParam;
    return as<RegisterFunction>(address)(sdRef, flags, interfaceIndex, name, regtype, domain, host,
        port, txtLen, txtRecord, callBack, context);
}

DNSServiceErrorType DnsSdLibrary::DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, const char* regtype, const char* domain,
    DNSServiceBrowseReply callBack, void* context)
{
    void* address = entry(Browse);
    if (address == nullptr)
        return kDNSServiceErr_ServiceNotRunning;
    // sdRef is where the library puts the new reference, so null is a bad parameter here, not a
    // bad reference as in DNSServiceProcessResult.
    if (sdRef == nullptr)
        return kDNSServiceErr_BadParam;
    return as<BrowseFunction>(address)(sdRef, flags, interfaceIndex, regtype, domain, callBack, context);
}

DNSServiceErrorType DnsSdLibrary::DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, const char* name, const char* regtype, const char* domain,
    DNSServiceResolveReply callBack, void* context)
{
    void* address = entry(Resolve);
    if (address == nullptr)
        return kDNSServiceErr_ServiceNotRunning;
    if (sdRef == nullptr)
        return kDNSServiceErr_BadParam;
    // The context pointer is handed back to the callback, so what it points to must live until the
    // reference is deallocated.
    return as<ResolveFunction>(address)(sdRef, flags, interfaceIndex, name, regtype, domain,
        callBack, context);
}

DNSServiceErrorType DnsSdLibrary::DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, const char* fullname, uint16_t rrtype, uint16_t rrclass,
    DNSServiceQueryRecordReply callBack, void* context)
{
    // The lookup comes before the parameter check, as in the other calls that start an operation,
    // so a missing library hides a null sdRef.
    void* address = entry(QueryRecord);
    if (address == nullptr)
        return kDNSServiceErr_ServiceNotRunning;
    if (sdRef == nullptr)
        return kDNSServiceErr_BadParam;
    return as<QueryRecordFunction>(address)(sdRef, flags, interfaceIndex, fullname, rrtype, rrclass,
        callBack, context);
}

// The first use of any of these free functions opens the default library. They carry the API's own
// names inside this namespace, so code written for that API can call them with the same arguments.
int DNSServiceRefSockFD(DNSServiceRef sdRef)
{
    return DnsSdLibrary::getDefault().DNSServiceRefSockFD(sdRef);
}

DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef sdRef)
{
    return DnsSdLibrary::getDefault().DNSServiceProcessResult(sdRef);
}

void DNSServiceRefDeallocate(DNSServiceRef sdRef)
{
    DnsSdLibrary::getDefault().DNSServiceRefDeallocate(sdRef);
}

DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, const char* name, const char* regtype, const char* domain,
    const char* host, uint16_t port, uint16_t txtLen, const void* txtRecord,
    DNSServiceRegisterReply callBack, void* context)
{
    return DnsSdLibrary::getDefault().DNSServiceRegister(sdRef, flags, interfaceIndex, name,
        regtype, domain, host, port, txtLen, txtRecord, callBack, context);
}

DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, const char* regtype, const char* domain,
    DNSServiceBrowseReply callBack, void* context)
{
    return DnsSdLibrary::getDefault().DNSServiceBrowse(sdRef, flags, interfaceIndex, regtype,
        domain, callBack, context);
}

DNSServiceErrorType DNSServiceResolve(DNSServiceRef* sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, const char* name, const char* regtype, const char* domain,
    DNSServiceResolveReply callBack, void* context)
{
    return DnsSdLibrary::getDefault().DNSServiceResolve(sdRef, flags, interfaceIndex, name,
        regtype, domain, callBack, context);
}

DNSServiceErrorType DNSServiceQueryRecord(DNSServiceRef* sdRef, DNSServiceFlags flags,
    uint32_t interfaceIndex, const char* fullname, uint16_t rrtype, uint16_t rrclass,
    DNSServiceQueryRecordReply callBack, void* context)
{
    // The call is made on the library object and so reaches the class method, not this function
    // again.
    return DnsSdLibrary::getDefault().DNSServiceQueryRecord(sdRef, flags, interfaceIndex, fullname,
        rrtype, rrclass, callBack, context);
}

} // namespace Bonjour
