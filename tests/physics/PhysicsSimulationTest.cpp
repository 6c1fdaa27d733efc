/*
 * Drives the ball simulation directly, one processBlock call at a time. Launches, position
 * requests, MIDI controllers, gravity and walls change position and velocity on a field of 0 to
 * 100, and each block turns the result into four outputs. Settings and state are separate objects,
 * so a test can change either between blocks. Some tests write state fields directly to start from
 * a situation that would otherwise need earlier blocks.
 */
#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysicsSubRateParams.h"

#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Calypter;

namespace
{

using Physics = WhirlaPhysicsSubRateParams;

enum Output
{
    outX,
    outY,
    outR,
    outTheta
};

/** Physics on, no lag, "Time" 100. */
struct Simulation
{
    // With physics off and no "Hold Position", the ball would be recentred in each block.
    Simulation() { settings.enablePhysics = true; }

    float output(int which) const { return block.outputValue(which)[0]; }
    void run(bool launch = false) { block.processBlock(settings, launch); }

    Physics block;
    WhirlaPhysicsSettings settings;
};

// The high nibble 0xB marks a control change, the low nibble is the channel.
constexpr uint8_t controlChange = 0xB3; // any channel

} // namespace

TEST(PhysicsSimulationTest, OutputsOfPositions)
{
    // Expected outputs are (x - 50) / 50, the same for y, the distance of that pair from the
    // centre, and its angle divided by pi: (50, 100) lies at pi / 2, hence 0.5. The corner shows
    // that the radius may exceed 1.
    const struct
    {
        float x, y;
        float outX, outY, r, theta;
    } cases[] = {
        {50, 50, 0, 0, 0, 0},
        {100, 50, 1, 0, 1, 0},
        {50, 100, 0, 1, 1, 0.5f},
        {0, 50, -1, 0, 1, 1},
        {100, 100, 1, 1, std::sqrt(2.0f), 0.25f},
    };
    for (const auto& c : cases)
    {
        Simulation sim;
        // Positions are passed as fractions of the field, hence the division. The leading true
        // holds the ball, so the block outputs exactly this place.
        sim.block.setPosition(true, c.x / 100.0f, c.y / 100.0f, 0.0f, 0.0f);
        sim.run();
        SCOPED_TRACE(c.x);
        SCOPED_TRACE(c.y);
        EXPECT_NEAR(sim.output(outX), c.outX, 1e-6f);
        EXPECT_NEAR(sim.output(outY), c.outY, 1e-6f);
        EXPECT_NEAR(sim.output(outR), c.r, 1e-6f);
        EXPECT_NEAR(sim.output(outTheta), c.theta, 1e-6f);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(sim.block.outputValue(k)[3], sim.block.outputValue(k)[0]) << "all lanes";
            EXPECT_EQ(sim.block.outputDelta(k)[0], 0.0f);
        }
    }
}

TEST(PhysicsSimulationTest, LagSmoothsTheOutputs)
{
    // The lag covers 99 % of the distance in the given time. At 750 blocks a second, 1000 ms gives
    // 1 - 0.01^(1/750) = 0.0061214, and a lag of 0 takes over the target at once.
    EXPECT_NEAR(Physics::lagCoefficient(1000.0f), 0.0061214f, 1e-7f);
    EXPECT_EQ(Physics::lagCoefficient(0.0f), 1.0f);

    Simulation sim;
    sim.settings.lagMilliseconds = 1000.0f;
    sim.block.setPosition(true, 1.0f, 0.5f, 0.0f, 0.0f);
    sim.run();
    EXPECT_NEAR(sim.output(outX), 0.0061214f, 1e-6f);
    // Starts at 1 because one block has already run, which makes 750 in all.
    for (int block = 1; block < 750; ++block)
        sim.run();
    EXPECT_NEAR(sim.output(outX), 0.99f, 0.001f) << "40 dB down after the lag time";
}

TEST(PhysicsSimulationTest, LaunchMovesTheBallOneStepPerBlock)
{
    Simulation sim;
    sim.settings.launchX = 50.0f;
    sim.settings.launchY = 50.0f;
    sim.settings.launchDirection = 0.0f;
    sim.settings.launchForce = 100.0f;
    // The launching block already takes the first step, so the outputs are 1, 2 and 3 times 0.4 /
    // 50 = 0.008.
    sim.run(true);
    EXPECT_NEAR(sim.output(outX), 0.008f, 1e-5f);
    sim.run();
    EXPECT_NEAR(sim.output(outX), 0.016f, 1e-5f);
    sim.run();
    EXPECT_NEAR(sim.output(outX), 0.024f, 1e-5f);
    EXPECT_NEAR(sim.output(outY), 0.0f, 1e-6f);

    // At "Time" 50 a step follows every second block; between them the halfway point.
    Simulation half;
    half.settings = sim.settings;
    half.settings.time = 50.0f;
    half.run(true);
    // Comparing differences keeps the result independent of where between two steps the launch
    // falls.
    const float first = half.output(outX);
    half.run();
    const float second = half.output(outX);
    half.run();
    EXPECT_NEAR(second - first, 0.004f, 1e-5f);
    EXPECT_NEAR(half.output(outX) - second, 0.004f, 1e-5f);

    // "Time" 0 stands still after a launch.
    Simulation still;
    still.settings = sim.settings;
    still.settings.time = 0.0f;
    still.run(true);
    const float x = still.output(outX);
    for (int block = 0; block < 10; ++block)
        still.run();
    EXPECT_EQ(still.output(outX), x);
}

TEST(PhysicsSimulationTest, WallsReflectStopOrLetThrough)
{
    // No walls: leaving on the right reappears at x = 0 with the same speed.
    Simulation open;
    open.settings.removeWalls = true;
    open.block.setPosition(true, 0.998f, 0.5f, 3.0f, 0.0f); // 0.4 per step
    open.run();
    // The release takes a block of its own. Had that block moved the ball, the next step would
    // leave x at 0.4 instead of 0.
    open.block.setPosition(false, 0.998f, 0.5f, 3.0f, 0.0f);
    open.run(); // the hold ends
    open.run(); // one step: 99.8 + 0.4 leaves on the right
    EXPECT_EQ(open.block.position.x, 0.0f);
    EXPECT_NEAR(open.block.velocity.x, 0.4f, 1e-6f);

    // A left edge reflection of -100 stops the ball at the wall.
    Simulation stop;
    stop.settings.edgeLeft = -100.0f;
    stop.block.setPosition(false, 0.002f, 0.5f, -3.0f, 0.0f);
    // Marks the previous block as held, so the first run is the release and the second one steps:
    // 0.2 - 0.4 = -0.2 crosses the left wall.
    stop.block.externalControlWasActive = true;
    stop.run();
    stop.run();
    EXPECT_EQ(stop.block.velocity.x, 0.0f);
    EXPECT_EQ(stop.block.velocity.y, 0.0f);
    const float x = stop.block.position.x;
    stop.run();
    EXPECT_EQ(stop.block.position.x, x);
    EXPECT_GE(x, 0.0f);

    // +100 doubles the speed at each bounce up to the limit.
    Simulation bounce;
    bounce.settings.edgeTop = 100.0f;
    bounce.settings.edgeBottom = 100.0f;
    bounce.block.setPosition(false, 0.5f, 0.5f, 0.0f, 30.0f); // 4 per step
    bounce.block.externalControlWasActive = true;
    for (int block = 0; block < 200; ++block)
    {
        bounce.run();
        // Speeds go 4, 8, 16 and so on. Checking after each block catches an overshoot that a
        // later block would hide.
        ASSERT_LE(std::fabs(bounce.block.velocity.y), Physics::speedLimit);
    }
    EXPECT_EQ(std::fabs(bounce.block.velocity.y), Physics::speedLimit);
}

TEST(PhysicsSimulationTest, MidiControl)
{
    // Protocol 5: controller 18 = 127 holds the ball at x = 100.
    Simulation seven;
    seven.block.handleMidiMessage(Physics::protocol2D, controlChange, 18, 127);
    EXPECT_TRUE(seven.block.externalControl);
    for (int block = 0; block < 5; ++block)
        seven.run();
    EXPECT_EQ(seven.block.outputPosition.x, 100.0f);
    EXPECT_NEAR(seven.output(outX), 1.0f, 1e-6f);
    seven.block.handleMidiMessage(Physics::protocol2D, controlChange, 20, 0);
    EXPECT_TRUE(seven.block.externalControl) << "no release under protocol 5";

    // Protocol 1: pad, X MSB and X LSB hold x = 50; the pad's release lets go.
    Simulation fourteen;
    fourteen.block.handleMidiMessage(Physics::protocol1, controlChange, 20, 127);
    fourteen.block.handleMidiMessage(Physics::protocol1, controlChange, 18, 64);
    // The position has 14 bits, high byte first: 64 * 128 + 0 = 8192, and 8192 / 16384 of the
    // field is 50.
    fourteen.block.handleMidiMessage(Physics::protocol1, controlChange, 105, 0);
    EXPECT_TRUE(fourteen.block.externalControl);
    for (int block = 0; block < 5; ++block)
        fourteen.run();
    EXPECT_FLOAT_EQ(fourteen.block.outputPosition.x, 50.0f);
    // The 16 * 128 = 2048 units arrive while the ball is held. The pad release then lets it go
    // with them, at about 1.67 per step; of the two runs that follow, the first ends the hold and
    // the second moves the ball.
    fourteen.block.handleMidiMessage(Physics::protocol1, controlChange, 107, 16); // VX MSB: +2048
    fourteen.block.handleMidiMessage(Physics::protocol1, controlChange, 20, 0);
    EXPECT_FALSE(fourteen.block.externalControl);
    EXPECT_NEAR(fourteen.block.velocity.x, 2048 * 0.0008138518f, 1e-6f) << "the last velocity bytes";
    fourteen.run();
    fourteen.run();
    EXPECT_GT(fourteen.block.position.x, 50.0f) << "the ball goes on";

    // Other messages, controllers and protocols change nothing.
    Simulation idle;
    // Each call spoils one thing: the status byte, the protocol (twice) or the controller number.
    idle.block.handleMidiMessage(Physics::protocol1, 0x90, 20, 127);
    idle.block.handleMidiMessage(Physics::protocolNone, controlChange, 20, 127);
    idle.block.handleMidiMessage(7, controlChange, 20, 127);
    idle.block.handleMidiMessage(Physics::protocol1, controlChange, 21, 127);
    EXPECT_FALSE(idle.block.externalControl);
    EXPECT_EQ(idle.block.midiState[0], 0);
    // A negative 14-bit velocity.
    idle.block.handleMidiMessage(Physics::protocol2C, controlChange, 113, 100);
    // Both bytes together are 127 * 128 + 127 = 16383, which is -1 in 14-bit two's complement.
    idle.block.handleMidiMessage(Physics::protocol2C, controlChange, 118, 0x7F);
    idle.block.handleMidiMessage(Physics::protocol2C, controlChange, 119, 0x7F);
    EXPECT_NEAR(idle.block.velocity.y, -0.0008138518f, 1e-9f);
}

TEST(PhysicsSimulationTest, PositionRequestsIgnoreNonFiniteValues)
{
    Simulation sim;
    sim.block.setPosition(true, 1.5f, -0.25f, 50.0f, 0.0f);
    EXPECT_EQ(sim.block.position.x, 150.0f) << "kept outside the field";
    EXPECT_EQ(sim.block.position.y, -25.0f);
    sim.run();
    EXPECT_EQ(sim.block.outputPosition.x, 100.0f) << "the outputs clamp";
    EXPECT_EQ(sim.block.outputPosition.y, 0.0f);

    // A NaN or infinite value leaves the earlier one in place: x stays 150 and its velocity stays
    // 50 * 0.1333 = 6.67. Once stored, such a value could spread into the state and outputs of
    // later blocks.
    sim.block.setPosition(true, NAN, 0.5f, INFINITY, 1.0f);
    EXPECT_EQ(sim.block.position.x, 150.0f);
    EXPECT_NEAR(sim.block.velocity.x, 50.0f * 0.13333334f, 1e-5f);
    sim.run();
    EXPECT_TRUE(std::isfinite(sim.output(outX)));
    EXPECT_TRUE(std::isfinite(sim.output(outTheta)));
}

TEST(PhysicsSimulationTest, StepClockIsRebased)
{
    Simulation sim;
    sim.block.velocity = {0.01f, 0.0f}; // no friction: the ball keeps moving
    // A float cannot count in ones beyond 2^24: 16777216 + 1 rounds back to 16777216. A clock that
    // kept growing would stop producing steps and the ball would stand still. The frame count
    // starts one ahead of the steps, the relation checked again at the end.
    sim.block.timeAccumulator = 16777216.0f;
    sim.block.stepCount = 1 << 24;
    sim.block.frameCount = (1 << 24) + 1;
    for (int block = 0; block < 3000; ++block)
    {
        const int32_t before = sim.block.stepCount;
        const float x = sim.block.position.x;
        sim.run();
        // A rebase restarts the count and the same block still takes its step, so 1 is the other
        // accepted value.
        ASSERT_TRUE(sim.block.stepCount == before + 1 || sim.block.stepCount == 1) << "one step in block " << block;
        ASSERT_NE(sim.block.position.x, x) << block;
    }
    // A single rebase at the start would leave a count near 3000.
    EXPECT_LE(sim.block.stepCount, 1024);
    EXPECT_EQ(sim.block.frameCount, sim.block.stepCount + 1);
}

TEST(PhysicsSimulationTest, GravityAndPhysicsOff)
{
    // An attracting point pulls the ball and settles it.
    Simulation sim;
    sim.settings.inverseStrength = -100.0f; // attracts
    sim.settings.contour = 1;
    sim.settings.gravityPointX = 80.0f;
    // Starts at rest, 60 units from the point, so the approach is due to gravity alone.
    sim.block.setPosition(false, 0.2f, 0.5f, 0.0f, 0.0f);
    sim.block.externalControlWasActive = true;
    for (int block = 0; block < 60000; ++block)
        sim.run();
    EXPECT_NEAR(sim.block.position.x, 80.0f, 5.0f);
    EXPECT_GT(sim.block.settleCounter, 0);

    // Steep gives no pull near the point; a repelling point then pushes.
    EXPECT_EQ(Physics::contourEntry(3, 0), 0.0f);
    EXPECT_EQ(Physics::contourEntry(3, 1), 0.95f);
    EXPECT_EQ(Physics::contourEntry(0, 0), 0.5f);
    // This is 1 / 539.8, about 0.00185.
    EXPECT_NEAR(Physics::contourEntry(2, 10), 1.0 / (300.0 + 100.0 * std::log(11.0)), 1e-4);

    // Physics off without "Hold Position": the ball recentres every block.
    Simulation off;
    off.settings.enablePhysics = false;
    off.block.position = {10.0f, 90.0f};
    off.run();
    EXPECT_EQ(off.block.position.x, 50.0f);
    off.settings.holdPosition = true;
    // Set again because the block before has moved the ball to the centre.
    off.block.position = {10.0f, 90.0f};
    off.run();
    EXPECT_EQ(off.block.position.x, 10.0f);
}

TEST(PhysicsSimulationTest, BlocksAllocateNothing)
{
    Simulation sim;
    sim.settings.inverseStrength = -50.0f;
    sim.settings.lagMilliseconds = 200.0f;
    sim.settings.launchForce = 80.0f;
    // Created after the simulation, so that its setup is not counted.
    TestSupport::AllocationCounter counter;
    for (int block = 0; block < 1000; ++block)
    {
        // Launches fall on blocks 0, 300, 600 and 900. The pad goes down at 50 and up at 150,
        // repeating every 200 blocks, so the launches at 300 and 900 arrive with the pad down.
        sim.run(block % 300 == 0);
        if (block % 100 == 50)
            sim.block.handleMidiMessage(Physics::protocol1, controlChange, 20, block % 200 == 50 ? 127 : 0);
    }
    EXPECT_EQ(counter.getCount(), 0u);
}
