// Runs with the system bus pointed where nothing listens: DNS-SD is unavailable.
#include "Bonjour/Service.h"
#include "Bonjour/ServiceBrowser.h"
#include "DnsSdTestSupport.h"
#include "Discovery/NetworkDiscovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// Before the first DNS-SD call: silences the compatibility library's warning.
const int quiet = setenv("AVAHI_COMPAT_NOWARN", "1", 1);
}

// Without a daemon the failure must show as a message on standard error, not as an exception or as
// an empty report to the delegate.
TEST(NoDaemonTest, DiscoveryReportsUnavailableAndNeverCallsItsDelegate)
{
    // Guards the setup: without this variable the default system bus would be used, where a real
    // daemon might answer.
    ASSERT_NE(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), nullptr);
    DnsSdTest::ReportRecorder recorder;
    testing::internal::CaptureStderr();
    {
        Calypter::NetworkDiscovery discovery({});
        discovery.setDelegate(&recorder);
        // Leaves time for a stray report to arrive while the discovery lives. The recorder is
        // declared outside the block, so it is still there when the discovery is destroyed.
        std::this_thread::sleep_for(500ms);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("mDNS service is not available.\n"), std::string::npos) << err;
    EXPECT_TRUE(recorder.reports().empty());
}

TEST(NoDaemonTest, PublishAndResolveFailQuietlyAfterTheMessage)
{
    // Published, publish-failed and resolved events share one counter, because none of them may
    // occur here; a zero rules out all three at once.
    struct Events : Bonjour::Service::Delegate
    {
        void servicePublishing(Bonjour::Service*) override { ++publishing; }
        void servicePublished(Bonjour::Service*, Bonjour::DNSServiceErrorType, const std::string&,
            const std::string&, const std::string&) override { ++replies; }
        void servicePublishFailed(Bonjour::Service*, Bonjour::DNSServiceErrorType, const std::string&,
            const std::string&, const std::string&) override { ++replies; }
        void serviceResolved(Bonjour::Service*) override { ++replies; }
        void serviceStopped(Bonjour::Service*) override { ++stopped; }
        std::atomic<int> publishing { 0 }, replies { 0 }, stopped { 0 };
    } events;

    testing::internal::CaptureStderr();
    {
        Bonjour::Service service("local", "_zarv-synth._tcp", "Zarv nobody", 1);
        service.setDelegate(&events);
        service.publish();
        EXPECT_FALSE(service.resolveAndWait(200));
        service.stop();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("mDNS service is not available."), std::string::npos) << err;
    // publish() announces the attempt and stop() the end although nothing was published, so each
    // is expected once, with no reply in between, not even a failed publish.
    EXPECT_EQ(events.publishing.load(), 1);
    EXPECT_EQ(events.replies.load(), 0);
    EXPECT_EQ(events.stopped.load(), 1);
}
