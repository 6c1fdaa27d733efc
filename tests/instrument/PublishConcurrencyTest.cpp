// The server's notifications published from several RPC workers and the ping
// thread at once. Also run under ThreadSanitizer (tests/client/tsan).
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace Calypter;
using namespace Calypter::Testing;
using namespace InstrumentTest;
namespace pb = ZarvProtocolMessage;

// Checkpoints from four callers keep the server's workers publishing while
// its ping thread publishes every millisecond: every checkpoint gets its own
// id, each one published reaches the subscriber whole, and pings go on.
TEST(ServerPublish, WorkersAndThePingThreadPublishAtOnce)
{
    TempFolder storage;
    InstrumentSimulator::Options options;
    options.storageRoot = storage.path;
    options.pingIntervalMs = 1;
    InstrumentSimulator simulator(options);
    ASSERT_TRUE(simulator.start());

    Subscriber subscriber(simulator.getPort());
    ASSERT_TRUE(subscriber.waitForPing(10000));

    constexpr int callers = 4;
    constexpr int callsEach = 40;
    constexpr std::size_t total = callers * callsEach;

    // Read while the calls run, so that the pings cannot fill the queues.
    std::set<std::uint32_t> published;
    int pings = 0;
    std::thread receiving([&] {
        pb::ServerPublishMessage message;
        while (published.size() < total && subscriber.receive(message, 5000))
        {
            if (message.has_checkpoint())
                published.insert(message.checkpoint().checkpoint_id());
            else if (message.has_server_ping())
                ++pings;
        }
    });

    StubConnection connection(simulator.getPort());
    std::mutex idsLock;
    std::set<std::uint32_t> replied;
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < callsEach; ++i)
            {
                pb::CheckpointResponse response;
                connection.client().Checkpoint(pb::CheckpointRequest(), &response, 5000);
                std::lock_guard<std::mutex> guard(idsLock);
                replied.insert(response.checkpoint_id());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    receiving.join();

    EXPECT_EQ(total, replied.size()) << "ids are unique";
    EXPECT_EQ(replied, published);
    EXPECT_GT(pings, 0);
}
