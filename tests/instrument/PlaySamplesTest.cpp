// The running simulator with its sample collection in the storage root,
// played from a client: the bank opens at start-up and the default
// performance's voices play its samples.
#include "../support/TempFolder.h"
#include "../support/WaitFor.h"
#include "PlayTestSupport.h"
#include "SimulatorBank.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace play = PlaySupport;
using TestSupport::waitFor;

namespace
{

/** A simulator process whose storage root holds the simulator's collection,
    with the default performance selected. */
class PlaySamplesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SamplePlayer::writeSimulatorBank(storage.path));
        session = std::make_unique<play::Session>(std::vector<std::string>{"--storage", storage.path});
        std::string why;
        ASSERT_TRUE(session->ready(why)) << why;
        ASSERT_TRUE(play::stopStealingForLateBlocks(client()));
        ASSERT_TRUE(play::selectPerformance(client(), 0)) << "the default performance does not sound";
    }

    Calypter::VKMClient& client() { return session->client; }

    ::testing::AssertionResult meterReaches(const std::string& name, std::int64_t value)
    {
        if (play::waitForMeter(client(), name, value))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << name << " never showed " << value << " (" << play::describeVoices(client())
               << ", Streaming Buffer Count " << play::meter(client(), "Streaming Buffer Count") << ")";
    }
    bool streams()
    {
        return waitFor([&] { return play::meter(client(), "Streaming Buffer Count") >= 1; }, play::waitMs);
    }

    TestSupport::TempFolder storage{"play-samples", true};
    std::unique_ptr<play::Session> session;
};

} // namespace

TEST_F(PlaySamplesTest, TheDefaultPerformancePlaysTheBankOfItsStorageRoot)
{
    // Low velocity, key 72: the long one-shot sine streams, then runs out while its key is held.
    ASSERT_TRUE(play::noteOn(client(), 1, 72, 30));
    EXPECT_TRUE(streams()) << "the long sample streams beyond its cached start";
    EXPECT_TRUE(meterReaches("Voice Count", 0)) << "the one-shot ends its voice while held";
    EXPECT_TRUE(meterReaches("Streaming Buffer Count", 0)) << "its stream is given back";
    ASSERT_TRUE(play::noteOff(client(), 1, 72));

    // High velocity: the looped noise streams while held and ends when released.
    ASSERT_TRUE(play::noteOn(client(), 1, 69, 100));
    EXPECT_TRUE(meterReaches("Voice Count", 1));
    EXPECT_TRUE(streams()) << "the loop streams beyond its cached start";
    ASSERT_TRUE(play::noteOff(client(), 1, 69));
    EXPECT_TRUE(meterReaches("Voice Count", 0));
    EXPECT_TRUE(meterReaches("Streaming Buffer Count", 0));
}
