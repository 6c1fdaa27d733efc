/*
 * Runs NetworkDiscovery against a live avahi-daemon and checks which peers it reports, when it
 * reports them and what remains after it is destroyed. AvahiPublisher supplies peers from outside
 * the process, the discovery hands its lists to a delegate, and the tests wait for the expected
 * state with a time limit. TimerStarts wraps the real report timer, so that a report's time can be
 * compared with the timer start before it. The delegates are declared before the discoveries that
 * use them, so they are destroyed later.
 */
#include "Bonjour/ProcessResultHandler.h"
#include "Bonjour/Service.h"
#include "DnsSdTestSupport.h"
#include "Discovery/NetworkDiscovery.h"
#include "Discovery/ThreadReportTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using namespace DnsSdTest;
using Calypter::NetworkDiscovery;
using Clock = std::chrono::steady_clock;

namespace
{

/** Makes the discovery's report timers and notes when a change last (re)started one. */
class TimerStarts
{
public:
    // The lambda and the timers it makes refer to this object, so it must outlive the discovery
    // that receives the factory.
    Calypter::ReportTimer::Factory factory()
    {
        return [this](Calypter::ReportTimer::Callback callback) -> std::unique_ptr<Calypter::ReportTimer> {
            return std::make_unique<Recording>(*this, std::move(callback));
        };
    }

    /** The last start before the given time. */
    Clock::time_point lastBefore(Clock::time_point time)
    {
        std::lock_guard<std::mutex> guard(lock);
        // Starts are stored in time order, so the last one that passes the test is the latest. If
        // none passes, the result is the clock's epoch.
        Clock::time_point found {};
        for (const auto& start : starts)
            if (start <= time)
                found = start;
        return found;
    }

private:
    class Recording : public Calypter::ReportTimer
    {
    public:
        Recording(TimerStarts& owner, Callback callback)
            : owner(owner), timer(std::move(callback)) {}
        // The start is noted before the real timer begins, so the measured delay cannot come out
        // shorter than the timer's own. The lock covers only the list and is released before the
        // timer is touched.
        void startTimer(int intervalMs) override
        {
            {
                std::lock_guard<std::mutex> guard(owner.lock);
                owner.starts.push_back(std::chrono::steady_clock::now());
            }
            timer.startTimer(intervalMs);
        }
        void stopTimer() override { timer.stopTimer(); }

    private:
        TimerStarts& owner;
        Calypter::ThreadReportTimer timer;
    };

    std::mutex lock;
    std::vector<Clock::time_point> starts;
};

class NetworkDiscoveryTest : public testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests do not wait for
    // reports that cannot come.
    void SetUp() override { ASSERT_TRUE(ensureAvahiDaemon()) << "no avahi-daemon"; }
};

} // namespace

TEST_F(NetworkDiscoveryTest, PeerServiceIsReportedAfterItResolvesAndRemovedWhenUnpublished)
{
    const std::string name = uniqueName("Zarv morphline");
    const uint16_t port = freePort();
    ReportRecorder recorder;
    TimerStarts timerStarts;
    // The discovery exists before the peer does, so the peer has to be picked up as a later
    // arrival.
    NetworkDiscovery discovery({ name }, timerStarts.factory());
    discovery.setDelegate(&recorder);

    AvahiPublisher publisher(name, port);
    const int listed = recorder.waitFor([&](const Report& r) { return r.count(name) > 0; }, 20s);
    ASSERT_GE(listed, 0);
    const Report report = recorder.reports()[listed];
    ASSERT_EQ(report.count(name), 1);
    const ReportedService* service = report.find(name);
    EXPECT_EQ(service->port, port);
    ASSERT_FALSE(service->host.empty());
    EXPECT_EQ(service->host.back(), '.'); // "<host>.local."

    // The report follows the last change (the resolve or a later one) after
    // the report delay, not before.
    const auto sinceLastChange = std::chrono::duration_cast<std::chrono::milliseconds>(
        report.time - timerStarts.lastBefore(report.time));
    // The cast drops fractions of a millisecond: 95.9 ms counts as 95 and passes, 94.9 ms counts
    // as 94 and fails.
    EXPECT_GE(sinceLastChange.count(), 95);
    EXPECT_LT(sinceLastChange.count(), 2000);

    publisher.unpublish();
    // The search begins after the report that listed the service, because an earlier report
    // without it would satisfy the predicate at once.
    EXPECT_GE(recorder.waitFor([&](const Report& r) { return r.count(name) == 0; }, 20s, listed + 1), 0);
}

TEST_F(NetworkDiscoveryTest, AcceptedNamesArePrefixesComparedWithCase)
{
    const std::string name = uniqueName("Zarv morphline");
    std::string lowerCase = name;
    lowerCase[0] = 'z';
    // Dropping the last character leaves a proper prefix: a name ending in "-12" gives one ending
    // in "-1".
    const std::string prefixOfName = name.substr(0, name.size() - 1);

    struct Case
    {
        std::vector<std::string> accepted;
        // How often the last report must list the published name: once for each accepted entry
        // that it begins with, or once if the list is empty.
        int expectedCount;
    };
    const Case cases[] = {
        { {}, 1 },                            // an empty list accepts all
        { { "" }, 1 },                        // an empty name matches every name
        { { name }, 1 },
        { { name, prefixOfName }, 2 },        // two matching prefixes list it twice
        { { lowerCase }, 0 },                 // letter case counts
        { { name + "X" }, 0 },                // longer than the name
    };
    std::vector<std::unique_ptr<ReportRecorder>> recorders;
    std::vector<std::unique_ptr<NetworkDiscovery>> discoveries;
    for (const Case& c : cases)
    {
        recorders.push_back(std::make_unique<ReportRecorder>());
        discoveries.push_back(std::make_unique<NetworkDiscovery>(c.accepted));
        discoveries.back()->setDelegate(recorders.back().get());
    }

    // A resolved peer shows in the discoveries that accept it.
    AvahiPublisher publisher(name, freePort());
    // Only cases that expect the name can be waited for. Nothing signals that a name was left out,
    // so the other cases are judged after the pause below.
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        if (cases[i].expectedCount > 0)
        {
            ASSERT_GE(recorders[i]->waitFor([&](const Report& r) { return r.count(name) > 0; }, 20s), 0)
                << "case " << i;
        }
    }
    // Every discovery has seen the resolve by now; let the last reports run.
    std::this_thread::sleep_for(500ms);
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const auto reports = recorders[i]->reports();
        // This holds for the cases that expect 0 as well, so a discovery that never reported
        // cannot pass as one that filtered the name out.
        ASSERT_FALSE(reports.empty()) << "case " << i;
        EXPECT_EQ(reports.back().count(name), cases[i].expectedCount) << "case " << i;
    }
}

TEST_F(NetworkDiscoveryTest, TearingDownWhileRepliesFlowIsSafeAndLeavesNoHandler)
{
    // Our own services keep replies coming while discoveries come and go.
    std::vector<std::unique_ptr<Bonjour::Service>> published;
    for (int i = 0; i < 4; ++i)
    {
        published.push_back(std::make_unique<Bonjour::Service>(
            "local", "_zarv-synth._tcp", uniqueName("Zarv churn"), freePort()));
        published.back()->publish();
    }
    AvahiPublisher peer(uniqueName("Zarv churn peer"), freePort());
    std::this_thread::sleep_for(1s);
    // Taken with the four published services alive and no discovery, so it is the number to return
    // to once the rounds are over. The peer lives in another process and adds nothing to it.
    const int baseline = Bonjour::ProcessResultHandler::getLiveCount();

    std::atomic<int> reportsSeen { 0 };
    // The count is atomic so that reports may come in on a thread other than the test's.
    struct Counter : NetworkDiscovery::Delegate
    {
        explicit Counter(std::atomic<int>& n) : n(n) {}
        void devicesChanged(const std::vector<Bonjour::Service*>& services, int) override
        {
            for (Bonjour::Service* service : services)
                (void) service->getHost(); // touch what the report hands out
            ++n;
        }
        std::atomic<int>& n;
    } counter(reportsSeen);

    // Each round tears down at a different moment: the pause is 0 ms in round 0, 37 ms in round 1
    // and 7 ms in round 11 (407 % 400). The last constructor argument cycles through 1, 2 and 3.
    for (int round = 0; round < 25; ++round)
    {
        auto discovery = std::make_unique<NetworkDiscovery>(std::vector<std::string> {}, NetworkDiscovery::defaultTimerFactory(), 1 + round % 3);
        discovery->setDelegate(&counter);
        std::this_thread::sleep_for(std::chrono::milliseconds((round * 37) % 400));
        discovery.reset();
    }
    // Without this check, rounds in which no report ever arrived would pass without having tested
    // teardown among reports.
    EXPECT_GT(reportsSeen.load(), 0);

    // The "Bonjour" thread deletes released handlers on its next pass.
    for (int i = 0; i < 200 && Bonjour::ProcessResultHandler::getLiveCount() != baseline; ++i)
        std::this_thread::sleep_for(100ms);
    // The loop above stops after 200 waits of 100 ms, about 20 s, without failing by itself; this
    // comparison gives the verdict.
    EXPECT_EQ(Bonjour::ProcessResultHandler::getLiveCount(), baseline);

    // Each published service accounts for one handler, so destroying all four must lower the count
    // by four.
    published.clear();
    for (int i = 0; i < 200 && Bonjour::ProcessResultHandler::getLiveCount() != baseline - 4; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Bonjour::ProcessResultHandler::getLiveCount(), baseline - 4);
}
