// MIDI-CI from several threads at once: inquiries arrive on three threads
// (as from the RPC, device and timer threads) while watched objects change
// and the shared timer flushes the subscription queue.
#include "../support/TestProductBase.h"
#include "MIDI/MidiResources.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "MIDI/MidiCi/MIDI_CI_SubscriptionDeviceManager.h"
#include "MIDI/MidiCi/MidiCiHandler.h"
#include "Object/ServerObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Calypter;
using namespace Calypter::Midi::MidiCi;

namespace
{

/** Every value change concerns subscription "s" with a new value. */
class ChangingProduct : public TestSupport::MidiCiTestProduct
{
public:
    bool getSubscriptionChanges(Context&, Object&, std::vector<SubscriptionChange>& changes) override
    {
        // The raised counter makes each reported value new, so no two changes look alike. It is
        // atomic, so the callback may come from different threads.
        changes.push_back({false, "s", {{"v", std::to_string(++counter)}}});
        return true;
    }
    void subscriptionNotified(Context&, const std::string&) override { ++notified; }

    std::atomic<int> counter{0};
    std::atomic<int> notified{0};
};

std::vector<uint8_t> body(uint8_t type, uint8_t source, const std::vector<uint8_t>& rest)
{
    // Builds a MIDI-CI message without the leading 0xF0. The type stands at index 3, where the
    // test reads it back; then come the source id and the broadcast address. The result has 13 +
    // rest + 1 bytes.
    std::vector<uint8_t> bytes = {0x7E, 0x7F, 0x0D, type, 0x01, source, 0, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
    bytes.reserve(bytes.size() + rest.size() + 1);
    for (const uint8_t byte : rest)
        bytes.push_back(byte);
    bytes.push_back(0xF7);
    return bytes;
}

std::vector<uint8_t> getInquiry(uint8_t source)
{
    const std::string header = R"({"resource":"Foo"})";
    // The header has 18 characters, so its length goes out as 18, 0 with the low seven bits first.
    // The upper byte is fixed at 0, which holds for headers below 128 characters.
    std::vector<uint8_t> rest = {1, static_cast<uint8_t>(header.size()), 0};
    rest.insert(rest.end(), header.begin(), header.end());
    rest.insert(rest.end(), {1, 0, 1, 0, 0, 0});
    return body(0x34, source, rest);
}

} // namespace

TEST(MidiCiConcurrency, InquiriesFromSeveralThreadsWhileWatchedObjectsChange)
{
    ChangingProduct product;
    EngineContext context;
    MIDI_CI_SubscriptionDeviceManager& subscriptions = *context.get<MidiResources>().midiCiSubscriptionManager;
    std::atomic<int> sent{0};
    // The lambda counts the messages in place of sending them.
    subscriptions.setSendFunction(
        [&sent](const MidiCiPropertyExchangeMessagePayloadBase&, const SubscriptionParameters&) { ++sent; });
    subscriptions.addSubscription("s", 9, true);

    ServerObject watched("Watched");
    subscriptions.watchObject(watched, MIDI_CI_SubscriptionDeviceManager::watch);
    subscriptions.cacheValue(watched.getFullPath(), "start");

    constexpr int rounds = 300;
    std::atomic<int> getReplies{0};
    std::vector<std::thread> inquirers;
    for (uint8_t t = 0; t < 3; ++t)
        inquirers.emplace_back([&, t] {
            // The thread number is captured by value, because the loop goes on counting while the
            // threads start. Each thread has its own source id, 0x10 to 0x12, as a separate device
            // would.
            const uint8_t source = static_cast<uint8_t>(0x10 + t);
            std::vector<uint8_t> identity(16, 0);
            identity[0] = 0x41;
            for (int i = 0; i < rounds; ++i)
            {
                // The Get comes after the discovery and before the message that withdraws the
                // source id, so each round introduces the device anew.
                const std::vector<uint8_t> inquiries[] = {
                    body(0x70, source, identity),
                    getInquiry(source),
                    body(0x30, source, {0x02}),
                    body(0x7E, source, {source, 0, 0, 0}),
                };
                for (const std::vector<uint8_t>& inquiry : inquiries)
                {
                    const std::vector<MidiMessage> replies = handlePropertyExchangeMessage(
                        inquiry.data(), static_cast<int32_t>(inquiry.size()), context, product);
                    if (inquiry[3] == 0x34)
                        getReplies += static_cast<int>(replies.size());
                }
            }
        });
    std::thread changer([&] {
        for (int i = 0; i < rounds; ++i)
        {
            watched.notifyValueChanged(2);
            // A second kind of notification next to the value change. It must not raise the
            // product's counter, which is expected to be one per round.
            watched.notifyChildAdded(0, 1);
            // Flushes at rounds 0, 50 and so on up to 250, six in all, next to those of the timer.
            if (i % 50 == 0)
                subscriptions.flushQueue();
        }
    });
    for (std::thread& inquirer : inquirers)
        inquirer.join();
    changer.join();

    EXPECT_EQ(getReplies.load(), 3 * rounds) << "every Get answered once";
    EXPECT_EQ(product.counter.load(), rounds);
    EXPECT_EQ(product.notified.load(), rounds);
    subscriptions.flushQueue();
    // Only more than zero is asked for, since the test does not fix how the changes fall between
    // the flushes.
    EXPECT_GT(sent.load(), 0);
    // With the only watch of this test gone, the timer must not be running any more.
    subscriptions.watchObject(watched, MIDI_CI_SubscriptionDeviceManager::stopWatching);
    EXPECT_FALSE(subscriptions.isTimerRunning());
}
