/*
 * Finds a host's IPv4 address by running one A-record query to its end on the calling thread.
 * queryHostAddress() starts the query, then alternates between polling the library's socket and
 * letting the library process what arrived, which calls queryReply() on the same thread. The two
 * share a QueryResult on the caller's stack, without a lock.
 */
#include "Bonjour/HostAddressQuery.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include <poll.h>

namespace Bonjour
{
namespace
{

struct QueryResult
{
    std::string address;
    bool failed = false;
};

void queryReply(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType errorCode, const char*,
    uint16_t rrtype, uint16_t rrclass, uint16_t rdlen, const void* rdata, uint32_t, void* context)
{
    auto& result = *static_cast<QueryResult*>(context);
    if (errorCode != kDNSServiceErr_NoError)
    {
        result.failed = true;
        return;
    }
    // Takes only an added IPv4 record of exactly four bytes, and only the first: a later one finds
    // the address filled.
    if ((flags & kDNSServiceFlagsAdd) == 0 || rrtype != kDNSServiceType_A || rrclass != kDNSServiceClass_IN
        || rdlen != 4 || rdata == nullptr || !result.address.empty())
        return;
    const auto* bytes = static_cast<const unsigned char*>(rdata);
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    result.address = text;
}

} // namespace

std::string queryHostAddress(const std::string& hostName, int timeoutMs, DnsSdLibrary& library)
{
    if (hostName.empty())
        return {};

    QueryResult result;
    DNSServiceRef rawRef = nullptr;
    const DNSServiceErrorType started = library.DNSServiceQueryRecord(&rawRef, 0, 0, hostName.c_str(),
        kDNSServiceType_A, kDNSServiceClass_IN, &queryReply, &result);
    auto deallocate = [&library](DNSServiceRef ref) { library.DNSServiceRefDeallocate(ref); };
    // Declared after result, so the query is released before the QueryResult its callback writes
    // to goes away.
    const std::unique_ptr<DNSServiceOpaque, decltype(deallocate)> ref(rawRef, deallocate);
    if (started != kDNSServiceErr_NoError || ref == nullptr)
        return {};
    const int fd = library.DNSServiceRefSockFD(ref.get());
    if (fd < 0)
        return {};

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (result.address.empty() && !result.failed)
    {
        // Recomputed each round so that fruitless wake-ups don't extend the wait: of 500 ms, an
        // interruption after 200 leaves at most 300.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd item { fd, POLLIN, 0 };
        const int ready = ::poll(&item, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        // A hang-up with data still readable is processed first.
        if ((item.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (item.revents & POLLIN) == 0)
            break;
        if (library.DNSServiceProcessResult(ref.get()) != kDNSServiceErr_NoError)
            break;
    }
    return result.address;
}

} // namespace Bonjour
