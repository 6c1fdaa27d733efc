#include "Bonjour/HostAddressQuery.h"
#include "Bonjour/Service.h"
#include "Client.h"
#include "DnsSdTestSupport.h"

#include <gtest/gtest.h>

using namespace DnsSdTest;

namespace
{

/** The host target that DNS-SD resolves for a service of this machine
    ("vm.local." or the like). */
std::string resolvedOwnHostName()
{
    const std::string name = uniqueName("Zarv host query");
    AvahiPublisher publisher(name, freePort());
    Bonjour::Service service("local.", "_zarv-synth._tcp", name, 0);
    if (!service.resolveAndWait(15000))
        return {};
    return service.getHost();
}

} // namespace

TEST(HostAddressQueryTest, LocalNamesResolveThroughDnsSd)
{
    ASSERT_TRUE(ensureAvahiDaemon());
    const std::string host = resolvedOwnHostName();
    ASSERT_FALSE(host.empty());
    ASSERT_EQ(host.back(), '.');
    const std::string bare = host.substr(0, host.size() - 1);

    // The daemon serves the loopback interface only.
    EXPECT_EQ(Bonjour::queryHostAddress(bare, 5000), "127.0.0.1");
    EXPECT_EQ(Bonjour::queryHostAddress(host, 5000), "127.0.0.1");

    std::string rpc, notification;
    ASSERT_EQ(Calypter::Client::makeEndpoints(host, 50000, rpc, notification), Calypter::Client::connected);
    EXPECT_EQ(rpc, "tcp://127.0.0.1:50000");
    EXPECT_EQ(notification, "tcp://127.0.0.1:50001");
}

TEST(HostAddressQueryTest, UnknownNamesGiveNothingAndHostNotResolved)
{
    ASSERT_TRUE(ensureAvahiDaemon());
    // DNS-SD asks the daemon on the loopback interface only.
    const std::string unknown = "zarv-nobody-" + std::to_string(freePort()) + ".local";
    EXPECT_EQ(Bonjour::queryHostAddress(unknown, 300), "");
    EXPECT_EQ(Bonjour::queryHostAddress("", 300), "");

    // ".local" names go to DNS-SD only. A label of more than 63 characters
    // cannot be put into a DNS query, so the system resolver refuses the other
    // name itself and no name server beyond the machine is asked.
    const std::string longLabel = "zarv-nobody-" + std::string(60, 'x');
    std::string rpc, notification;
    EXPECT_EQ(Calypter::Client::makeEndpoints(longLabel + ".local.", 50000, rpc, notification),
        Calypter::Client::hostNotResolved);
    // Only ".local" names are asked of DNS-SD.
    EXPECT_EQ(Calypter::Client::makeEndpoints(longLabel + ".invalid", 50000, rpc, notification),
        Calypter::Client::hostNotResolved);
}

TEST(HostAddressQueryTest, WithoutTheLibraryNothingAnswers)
{
    Bonjour::DnsSdLibrary missing("libzarv-no-such-dns-sd.so.1");
    EXPECT_EQ(Bonjour::queryHostAddress("vm.local", 300, missing), "");
}
