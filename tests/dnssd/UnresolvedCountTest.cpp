// The discovery's count of unresolved services covers every service of the
// type that the daemon knows, so these tests run alone (RUN_SERIAL): another
// test's service being resolved would change the count.
#include "Bonjour/Service.h"
#include "DnsSdTestSupport.h"
#include "Discovery/NetworkDiscovery.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using namespace DnsSdTest;
using Calypter::NetworkDiscovery;

TEST(UnresolvedCount, AFailedResolveIsCountedButNotListedUntilLost)
{
    ASSERT_TRUE(ensureAvahiDaemon()) << "no avahi-daemon";
    // A service that no daemon answers for: its resolve times out.
    const std::string name = uniqueName("Zarv ghost");
    Bonjour::Service ghost("local.", "_zarv-synth._tcp", name, 0);
    ReportRecorder recorder;
    {
        NetworkDiscovery discovery({ "Zarv ghost" });
        discovery.setDelegate(&recorder);

        StdoutCapture output;
        discovery.serviceFound(nullptr, &ghost, false);
        const int unresolved = recorder.waitFor([](const Report& r) { return r.unresolved >= 1; }, 20s);
        ASSERT_GE(unresolved, 0);
        EXPECT_EQ(recorder.reports()[unresolved].count(name), 0);

        // The failure is printed after the discovery heard of it; one more
        // report follows it: still counted, never listed.
        ASSERT_TRUE(output.waitFor("DNSServiceResolve Error #", 60s)) << output.text();
        const int afterFailure = recorder.waitFor([](const Report&) { return true; }, 20s, unresolved + 1);
        ASSERT_GE(afterFailure, 0);
        const Report report = recorder.reports()[afterFailure];
        EXPECT_GE(report.unresolved, 1);
        EXPECT_EQ(report.count(name), 0);
        EXPECT_FALSE(ghost.isResolved());

        const std::size_t before = recorder.reports().size();
        const int baseline = recorder.reports().back().unresolved;
        discovery.serviceLost(nullptr, &ghost, false);
        // A timed report may still come before the loss is taken in.
        const int afterLoss =
            recorder.waitFor([&](const Report& r) { return r.unresolved == baseline - 1; }, 20s, before);
        EXPECT_GE(afterLoss, 0);
        ghost.stop();
    }
}
