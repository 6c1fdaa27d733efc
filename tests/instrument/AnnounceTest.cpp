// The server announces itself as "_zarv-synth._tcp" through the DNS-SD
// wrapper, on a real (loopback-only) avahi-daemon.
#include "DnsSdTestSupport.h"
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"

#include "Discovery/NetworkDiscovery.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace DnsSdTest;
using Calypter::NetworkDiscovery;
using Calypter::Testing::InstrumentSimulator;

// One announcement is followed through three states: listed, renamed and withdrawn. Each wait
// returns the index of the report that met its condition, and the next wait starts one past it, so
// an older report can't satisfy a later step.
TEST(ServerAnnouncement, IsFoundUnderItsNameAndPortRenamedAndWithdrawnOnStop)
{
    ASSERT_TRUE(ensureAvahiDaemon()) << "no avahi-daemon";
    InstrumentTest::TempFolder storage;
    InstrumentSimulator::Options options;
    options.storageRoot = storage.path;
    options.serverName = uniqueName("Zarv morphline");
    options.announce = true;
    InstrumentSimulator simulator(options);
    ASSERT_TRUE(simulator.start());
    const std::string renamed = options.serverName + " renamed";

    ReportRecorder recorder;
    // Both names are given at the start, so one discovery reports the service before and after the
    // rename.
    NetworkDiscovery discovery({options.serverName, renamed});
    discovery.setDelegate(&recorder);
    const int listed = recorder.waitFor([&](const Report& r) { return r.count(options.serverName) > 0; }, 20s);
    ASSERT_GE(listed, 0);
    const Report report = recorder.reports()[listed];
    const ReportedService* service = report.find(options.serverName);
    ASSERT_NE(nullptr, service);
    EXPECT_EQ(simulator.getPort(), service->port);

    simulator.getServer().setServerName(renamed);
    EXPECT_EQ(renamed, simulator.getServer().getAnnouncedName());
    // One single report must show the new name and lack the old one; a report listing both doesn't
    // end the wait.
    const int moved = recorder.waitFor(
        [&](const Report& r) { return r.count(renamed) > 0 && r.count(options.serverName) == 0; }, 20s, listed + 1);
    ASSERT_GE(moved, 0);

    simulator.stop();
    EXPECT_EQ("", simulator.getServer().getAnnouncedName());
    // Reports from before the rename lack the new name too, so the search starts after the report
    // that showed it.
    EXPECT_GE(recorder.waitFor([&](const Report& r) { return r.count(renamed) == 0; }, 20s, moved + 1), 0);
}
