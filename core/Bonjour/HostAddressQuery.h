#pragma once

#include "Bonjour/DnsSd.h"

#include <string>

namespace Bonjour
{

/** The IPv4 address of a multicast-DNS host name (for example "vm.local"),
    found by an A-record query of the DNS-SD library.

    Serves the query on the calling thread (not through the "Bonjour" thread)
    and waits at most timeoutMs. Returns the first address in dotted form, or
    an empty text when none answered in time, the query failed or DNS-SD is not
    available. Callable from any thread. */
std::string queryHostAddress(const std::string& hostName, int timeoutMs,
    DnsSdLibrary& library = DnsSdLibrary::getDefault());

} // namespace Bonjour
