// The performance drives its physics modulator: the block per sub-rate step,
// the physics sources it feeds, MIDI under the system preference, the
// position request and query, and the recentre job.
#include "../context/EngineTestSupport.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"

#include "../support/AllocationCounter.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Engine/SystemPreferences.h"
#include "MIDI/MidiMessage.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/PerformanceModulationSource.h"
#include "Performance/Performance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

using namespace Calypter;

namespace
{

/** A product that offers the physics feature (or not). */
class PhysicsProduct : public EngineTest::EngineTestProduct
{
public:
    explicit PhysicsProduct(bool physics) : offered(physics) { makesSettings = false; }
    bool supportsWhirlaPhysicsMidi() const override { return offered; }
    const bool offered;
};

struct PhysicsPerformance
{
    explicit PhysicsPerformance(bool offered) : product(offered) {}

    // Runs the queued edit jobs on the calling thread. A position request does nothing to the
    // block until this has been called.
    void drainJobs() { context.get<EditResources>().editTransactionFifoSet->drainAll(); }
    // One block of processing. The values read by output() change here, not when a controller
    // message or a request arrives.
    void block()
    {
        performance->updateChannelValues();
        performance->processBlock();
    }
    void controller(uint8_t number, uint8_t value)
    {
        // The status byte 0xB5 is a control change on the sixth MIDI channel.
        const uint8_t bytes[3] = {0xB5, number, value};
        performance->receiveMidiMessage(MidiMessage(bytes, 3));
    }
    float output(int which) const { return performance->getModulationOutputs().physics[static_cast<size_t>(which)]; }
    /** The physics source of id (450..457) as the performance's channel values read it. */
    float source(int32_t id) const
    {
        const ModulationSource* physics = performance->findModulationSource(id);
        // A missing source gives NaN, which compares as neither near nor equal to any number, so a
        // failed lookup cannot pass for a value of 0.
        return physics != nullptr
                   ? physics->getValue(&performance->getChannelValues(1), Performance::getSourceOutput(id))[0]
                   : NAN;
    }
    void set(ServerObject& parameter, int32_t value)
    {
        parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
    }

    // Members are built in the order they are declared: the product before the context, the
    // context before the performance that refers to it. They are destroyed in reverse, so the
    // order must be kept.
    PhysicsProduct product;
    EngineContext context;
    std::unique_ptr<Performance> performance = std::make_unique<Performance>("Performance", context);
    // Refers into the performance above and therefore has to be declared after it.
    PerformancePhysicsBlock& physics = performance->getPhysicsBlock();
};

} // namespace

TEST(PerformancePhysicsTest, WithoutTheFeatureThePhysicsStandsAside)
{
    PhysicsPerformance test(false);
    EXPECT_FALSE(test.physics.isOffered());
    EXPECT_EQ(test.performance->getWhirlaPhysics().getEnablePhysics().getStoredValue(), 0)
        << "\"Enable Physics\" defaults to the product's answer";
    test.performance->activateInSlot(0);
    // The request is accepted into the queue even without the feature, so a true result does not
    // mean that the ball will move.
    ASSERT_TRUE(test.physics.requestPosition(true, 1.0f, 0.5f, 0.0f, 0.0f));
    test.drainJobs();
    test.block();
    EXPECT_EQ(test.output(0), 0.0f) << "the block is not processed";
}

TEST(PerformancePhysicsTest, BlocksMidiAndPositionRequestsReachTheSources)
{
    PhysicsPerformance test(true);
    ASSERT_TRUE(test.physics.isOffered());
    WhirlaPhysics& modulator = test.performance->getWhirlaPhysics();
    EXPECT_EQ(modulator.getEnablePhysics().getStoredValue(), 1) << "the product offers physics";
    IntParameter* protocol =
        test.context.get<EngineResources>().engine->getSystemPreferences()->getWhirlaPhysicsProtocol();
    ASSERT_NE(protocol, nullptr);
    test.set(*protocol, 1); // "18-20, 105-110"

    // While the performance does not sound a request does not reach the block.
    EXPECT_EQ(test.physics.getActivePhysicsBlock(), nullptr);
    ASSERT_TRUE(test.physics.requestPosition(true, 1.0f, 1.0f, 0.0f, 0.0f));
    test.drainJobs();
    EXPECT_FALSE(test.physics.getBlock().externalControl);

    test.performance->activateInSlot(0);
    EXPECT_EQ(test.physics.getActivityCount(), 1);
    test.block();
    EXPECT_EQ(test.output(0), 0.0f) << "at rest in the centre";

    // MIDI: the pad, X MSB and X LSB hold the ball at x = 100.
    test.controller(20, 127);
    // Both halves at 127 give the highest 14-bit value, which places the ball at the right edge, x
    // = 100.
    test.controller(18, 127);
    test.controller(105, 127);
    test.block();
    // Positions run from 0 to 100 around a centre of 50, while outputs run from -1 to 1: (100 -
    // 50) / 50 = 1.
    EXPECT_NEAR(test.output(0), 1.0f, 1e-6f);
    EXPECT_NEAR(test.source(450), 1.0f, 1e-6f) << "Performance Whirla Physics X";
    EXPECT_NEAR(test.source(454), 1.0f, 1e-6f) << "its unipolar form";
    // The query uses a third scale, 0 to 1, so x = 100 reads as 1.
    EXPECT_NEAR(test.physics.queryPosition().positionX, 1.0f, 1e-6f);
    test.controller(20, 0);
    // The release acts as soon as the message is received; no block has to run first.
    EXPECT_FALSE(test.physics.getBlock().externalControl) << "the pad's release";

    // The position request through the job queue; the query reads the block.
    ASSERT_TRUE(test.physics.requestPosition(true, 0.0f, 0.5f, 0.0f, 0.0f));
    EXPECT_NE(test.physics.getBlock().position.x, 0.0f) << "not at once";
    test.drainJobs();
    EXPECT_NE(test.physics.getBlock().position.x, 0.0f) << "the job leaves it for the next block";
    test.block();
    // x = 0 gives (0 - 50) / 50 = -1.
    EXPECT_NEAR(test.output(0), -1.0f, 1e-6f);
    // With y in the centre the ball lies at an angle of pi, which the output scales to 1.
    EXPECT_NEAR(test.output(3), 1.0f, 1e-6f) << "Theta on the negative X axis";
    EXPECT_NEAR(test.source(453), 1.0f, 1e-6f);
    const PerformancePhysicsBlock::Position position = test.physics.queryPosition();
    EXPECT_TRUE(position.physicsEnabled);
    EXPECT_EQ(position.positionX, 0.0f);
    EXPECT_EQ(position.positionY, 0.5f);
    EXPECT_EQ(position.gravityPointX, 0.5f);

    // Non-finite input is ignored; finite input out of range is kept.
    ASSERT_TRUE(test.physics.requestPosition(true, NAN, 0.5f, 0.0f, 0.0f));
    // The request with NaN was queued like the others and is dropped later, so the ball stays at x
    // = 0 from the request before.
    test.drainJobs();
    test.block();
    EXPECT_EQ(test.physics.getBlock().position.x, 0.0f);

    // Turning physics off recentres the block of the sounding performance.
    test.set(modulator.getEnablePhysics(), 0);
    // Switching physics off also goes through the job queue: the job only asks for the recentring,
    // and the following block carries it out.
    test.drainJobs();
    EXPECT_EQ(test.physics.getBlock().position.x, 0.0f) << "recentred by the next block";
    test.block();
    EXPECT_EQ(test.physics.getBlock().position.x, 50.0f);
    EXPECT_EQ(test.physics.getBlock().position.y, 50.0f);

    // Blocks and MIDI allocate nothing.
    {
        // The counter lives in its own scope, so only the loop is measured and not the setup
        // before it.
        TestSupport::AllocationCounter counter;
        for (int i = 0; i < 1000; ++i)
        {
            // Alternates between pressing and releasing the pad, so both kinds of message are
            // covered.
            test.controller(20, i % 2 == 0 ? 127 : 0);
            test.block();
        }
        EXPECT_EQ(counter.getCount(), 0u);
    }

    test.performance->deactivateFromSlot();
    EXPECT_EQ(test.physics.getActivityCount(), 0);
    const float x = test.physics.getBlock().position.x;
    ASSERT_TRUE(test.physics.requestPosition(true, 0.9f, 0.5f, 0.0f, 0.0f));
    test.drainJobs();
    test.block();
    EXPECT_EQ(test.physics.getBlock().position.x, x) << "no sound: the request does nothing";
}

TEST(PerformancePhysicsTest, ANewSoundStartsFromTheConstructedState)
{
    PhysicsPerformance test(true);
    WhirlaPhysicsSubRateParams& block = test.physics.getBlock();
    // Moves the state away from its starting values so that the reset on activation can be seen.
    block.position = {10.0f, 90.0f};
    block.externalControl = true;
    block.midiState[0] = 1;
    block.lagState[0] = 0.5;
    block.stepCount = 7;
    test.performance->activateInSlot(1);
    EXPECT_EQ(block.position.x, 50.0f);
    EXPECT_EQ(block.position.y, 50.0f);
    EXPECT_FALSE(block.externalControl);
    EXPECT_EQ(block.midiState[0], 0);
    // The centre of a 14-bit controller is 8192 = 64 * 128, so the high byte rests at 64 and not
    // at 0.
    EXPECT_EQ(block.midiState[2], 64) << "X MSB at the centre";
    EXPECT_EQ(block.lagState[0], 0.0);
    EXPECT_EQ(block.stepCount, 0);
}

TEST(PerformancePhysicsTest, RequestsFromAnotherThreadReachTheBlocksWhole)
{
    PhysicsPerformance test(true);
    test.performance->activateInSlot(0);
    constexpr int requests = 2000;
    // Ends the block loop below; it is atomic because one thread writes it while the other reads
    // it.
    std::atomic<bool> done{false};
    // The requests come through the job queue on this thread while the test's thread runs blocks.
    std::thread requester([&] {
        for (int i = 0; i < requests; ++i)
        {
            // x runs from 0 to 0.99 and y is 1 - x, so in block units every request adds up to
            // 100. This sum reveals a mixture of two requests.
            const float x = static_cast<float>(i % 100) / 100.0f;
            EXPECT_TRUE(test.physics.requestPosition(true, x, 1.0f - x, 0.0f, 0.0f));
            test.drainJobs();
            const PerformancePhysicsBlock::Position seen = test.physics.queryPosition();
            EXPECT_GE(seen.positionX, 0.0f);
        }
        done.store(true);
    });
    int torn = 0;
    while (!done.load())
    {
        test.block();
        // A request is applied whole: y = 100 - x (or the centre before the first).
        const WhirlaPhysicsSubRateParams& block = test.physics.getBlock();
        // Taking x = 10 from one request and y = 80 from the next would give 90 and count as torn.
        // The tolerance covers float rounding.
        torn += std::fabs(block.position.x + block.position.y - 100.0f) > 1e-3f ? 1 : 0;
    }
    requester.join();
    EXPECT_EQ(torn, 0);
    // The last request may have been queued after the final block of the loop, so one more block
    // is needed to apply it.
    test.block();
    // The last index is 1999, and 1999 % 100 = 99 gives x = 0.99 and y = 0.01.
    EXPECT_NEAR(test.physics.queryPosition().positionX, 0.99f, 1e-6f) << "the last request is applied";
    EXPECT_NEAR(test.physics.queryPosition().positionY, 0.01f, 1e-6f);
}
