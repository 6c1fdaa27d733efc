/* Exports only two of the six DNS-SD entries. */
#include <stdint.h>

int DNSServiceRefSockFD(void* sdRef)
{
    return sdRef ? 7 : -2;
}

int32_t DNSServiceBrowse(void** sdRef, uint32_t flags, uint32_t interfaceIndex, const char* regtype,
    const char* domain, void* callBack, void* context)
{
    (void) flags; (void) interfaceIndex; (void) regtype; (void) domain; (void) callBack; (void) context;
    *sdRef = (void*) 0x1;
    return -65549;
}
