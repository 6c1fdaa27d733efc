/*
 * Checks how DnsSdLibrary forwards DNS-SD calls to a shared library loaded at run time, and what
 * its functions give back when that library, or one entry in it, is missing. The first test names
 * a library that cannot be loaded, the second loads the one at FAKE_DNS_SD_PATH and then unloads
 * it, and the third uses the default library. The first two share one helper that expects fixed
 * failure values, so an absent library and an unloaded one must look alike to callers.
 */
#include "Bonjour/DnsSd.h"

#include <gtest/gtest.h>

using namespace Bonjour;

namespace
{
// Never dereferenced: only handed to functions that must not reach a library.
DNSServiceRef fakeReference()
{
    // The address of a static is never null, so the handling of null references cannot answer in
    // place of the missing-library path.
    static int cell;
    return reinterpret_cast<DNSServiceRef>(&cell);
}

void browseReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*,
    const char*, const char*, void*) {}
void resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*,
    const char*, uint16_t, uint16_t, const unsigned char*, void*) {}
void registerReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType, const char*, const char*,
    const char*, void*) {}
void queryReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*, uint16_t,
    uint16_t, uint16_t, const void*, uint32_t, void*) {}

// The library passed in must be missing or unloaded. ref starts out null and is checked after the
// calls, which shows that a failing call leaves the caller's reference as it was.
void expectEveryCallFailsAsMissing(DnsSdLibrary& library)
{
    DNSServiceRef ref = nullptr;
    EXPECT_EQ(library.DNSServiceBrowse(&ref, 0, 0, "_zarv-synth._tcp", "local.", browseReply, nullptr),
        kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(library.DNSServiceResolve(&ref, 0, 0, "x", "_zarv-synth._tcp", "local.", resolveReply, nullptr),
        kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(library.DNSServiceRegister(&ref, 0, 0, "x", "_zarv-synth._tcp", "local.", nullptr, 1, 0,
                  nullptr, registerReply, nullptr),
        kDNSServiceErr_ServiceNotRunning);
    EXPECT_EQ(library.DNSServiceQueryRecord(&ref, 0, 0, "vm.local", kDNSServiceType_A, kDNSServiceClass_IN,
                  queryReply, nullptr),
        kDNSServiceErr_ServiceNotRunning);
    // Covers Resolve, Register and QueryRecord together, as all three were given the same ref.
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(library.DNSServiceRefSockFD(fakeReference()), -1);
    EXPECT_EQ(library.DNSServiceProcessResult(fakeReference()), kDNSServiceErr_ServiceNotRunning);
    library.DNSServiceRefDeallocate(fakeReference()); // does nothing
}
} // namespace

TEST(DnsSdLibraryTest, MissingLibraryFailsLikeAServiceThatIsNotRunning)
{
    DnsSdLibrary library("libzarv-no-such-dns-sd.so.1");
    EXPECT_FALSE(library.isLoaded());
    expectEveryCallFailsAsMissing(library);
}

TEST(DnsSdLibraryTest, MissingEntryFailsOnlyThatFunctionAndUnloadFailsAll)
{
    DnsSdLibrary library(FAKE_DNS_SD_PATH);
    ASSERT_TRUE(library.isLoaded());

    // Present entries are reached with the arguments unchanged.
    EXPECT_EQ(library.DNSServiceRefSockFD(fakeReference()), 7);
    DNSServiceRef ref = nullptr;
    // The fake's Browse returns -65549 and stores 0x1, so seeing both shows that its result and
    // its write through the pointer come back unaltered.
    EXPECT_EQ(library.DNSServiceBrowse(&ref, 0, 0, "_zarv-synth._tcp", "local.", browseReply, nullptr), -65549);
    EXPECT_EQ(ref, reinterpret_cast<DNSServiceRef>(0x1));

    // Missing ones fail alone, every time they are asked for.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        DNSServiceRef untouched = nullptr;
        EXPECT_EQ(library.DNSServiceResolve(&untouched, 0, 0, "x", "_zarv-synth._tcp", "local.", resolveReply, nullptr),
            kDNSServiceErr_ServiceNotRunning);
        EXPECT_EQ(untouched, nullptr);
        EXPECT_EQ(library.DNSServiceProcessResult(fakeReference()), kDNSServiceErr_ServiceNotRunning);
        library.DNSServiceRefDeallocate(fakeReference());
    }

    // Unloading must also drop entries that were already found: SockFD gave 7 above, and the
    // helper now expects -1 from it.
    library.unload();
    EXPECT_FALSE(library.isLoaded());
    expectEveryCallFailsAsMissing(library);
}

TEST(DnsSdLibraryTest, NullReferencesNeverReachTheSystemLibrary)
{
    // Avahi's library asserts (and aborts) on a null reference.
    DnsSdLibrary& library = DnsSdLibrary::getDefault();
    ASSERT_TRUE(library.isLoaded()) << "libdns_sd.so.1 (libavahi-compat-libdnssd1) is not installed";
    EXPECT_EQ(library.DNSServiceRefSockFD(nullptr), -1);
    // A null reference has its own error while the library is loaded; a missing library gives
    // ServiceNotRunning instead.
    EXPECT_EQ(library.DNSServiceProcessResult(nullptr), kDNSServiceErr_BadReference);
    library.DNSServiceRefDeallocate(nullptr);
    EXPECT_EQ(library.DNSServiceBrowse(nullptr, 0, 0, "_zarv-synth._tcp", "local.", browseReply, nullptr),
        kDNSServiceErr_BadParam);
}
